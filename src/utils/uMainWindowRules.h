#pragma once
// The main window's geometry and progress rules, free of any toolkit.

#include <cstdint>

namespace brevant {

struct TScreenRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;   // exclusive
    int Bottom = 0;  // exclusive
};

struct TWindowPlacement {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

inline constexpr int SnapThreshold = 20;

// A proposed placement stuck to the edges of the work area it comes within
// threshold pixels of (or passes), then kept inside the work area.
TWindowPlacement SnapToWorkArea(TWindowPlacement proposed, const TScreenRect& workArea, int threshold = SnapThreshold);

// 0 for a total of 0; else 100 * transferred / total rounded half to even,
// clamped to 0..100.
int GetProgressPercent(std::int64_t transferred, std::int64_t total);

}  // namespace brevant
