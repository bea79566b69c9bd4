/*
 * Pure geometry and arithmetic for the main window: snapping a proposed placement to a work area's
 * edges, and turning byte counts into a whole percent.
 */
#include "utils/uMainWindowRules.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace brevant {

TWindowPlacement SnapToWorkArea(TWindowPlacement p, const TScreenRect& w, int threshold) {
    bool snapped = false;
    // This also fires when the window already lies left of the area: with Left 0 and threshold 20,
    // an X of 15 and an X of -30 both become 0.
    if (w.Left + threshold >= p.X) {
        p.X = w.Left;
        snapped = true;
    }
    if (p.X + p.Width >= w.Right - threshold) {
        p.X = w.Right - p.Width;
        snapped = true;
    }
    if (w.Top + threshold >= p.Y) {
        p.Y = w.Top;
        snapped = true;
    }
    if (p.Y + p.Height >= w.Bottom - threshold) {
        p.Y = w.Bottom - p.Height;
        snapped = true;
    }
    // The clamp runs only after a snap, so a placement that snapped to no edge comes back exactly
    // as proposed.
    if (snapped) {
        if (p.X < w.Left) p.X = w.Left;
        if (p.X + p.Width > w.Right) p.X = w.Right - p.Width;
        if (p.Y < w.Top) p.Y = w.Top;
        if (p.Y + p.Height > w.Bottom) p.Y = w.Bottom - p.Height;
    }
    return p;
}

int GetProgressPercent(std::int64_t transferred, std::int64_t total) {
    if (total == 0) return 0;
    // nearbyint rounds half to even in the default rounding mode.
    const long double exact = 100.0L * static_cast<long double>(transferred) / static_cast<long double>(total);
    const long double rounded = std::nearbyint(exact);
    // For example, 1 of 8 is 12.5 and gives 12, while 3 of 8 gives 38; more transferred than the
    // total clamps to 100.
    return static_cast<int>(std::clamp<long double>(rounded, 0, 100));
}

}  // namespace brevant
