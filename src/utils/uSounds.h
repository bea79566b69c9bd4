#pragma once
// Sounds the core plays through a player the front end installs.

#include <memory>
#include <string>

namespace brevant {

class TAppSettings;

// Plays sounds for the core; the front end installs one.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing a sound file and returns at once.
    virtual void PlayFile(const std::string& path) = 0;
    // Starts playing the built-in sound of that name (matched without regard
    // to case); a name it does not know plays nothing.
    virtual void PlayBuiltIn(const std::string& name) = 0;
};

void SetSoundPlayer(std::shared_ptr<ISoundPlayer> player);

// A file when one exists at nameOrPath, else the built-in sound of that name.
void PlaySoundByName(const std::string& nameOrPath);
// "Startup", "TransferStarted", "TransferFinished": the sound of setting
// "Snd" + eventName, unless NoSound is set.
void PlayEventSound(TAppSettings& settings, const std::string& eventName);

}  // namespace brevant
