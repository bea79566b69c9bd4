/*
 * Keeps one process-wide sound player behind a mutex. SetSoundPlayer swaps it. PlaySoundByName
 * plays a file or a built-in sound. PlayEventSound reads the event's setting first. Until a player
 * is set, nothing plays.
 */
#include "utils/uSounds.h"

#include <filesystem>
#include <mutex>

#include "utils/uAppSettings.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {

std::mutex& PlayerLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ISoundPlayer>& SoundPlayer() {
    static std::shared_ptr<ISoundPlayer> player;
    return player;
}

}  // namespace

void SetSoundPlayer(std::shared_ptr<ISoundPlayer> player) {
    std::lock_guard lock(PlayerLock());
    SoundPlayer() = std::move(player);
}

void PlaySoundByName(const std::string& nameOrPath) {
    std::shared_ptr<ISoundPlayer> player;
    {
        std::lock_guard lock(PlayerLock());
        // The pointer is copied under the lock and used after it, so a concurrent SetSoundPlayer
        // cannot free the player mid-call.
        player = SoundPlayer();
    }
    if (!player || nameOrPath.empty()) return;
    std::error_code ec;
    if (fs::is_regular_file(nameOrPath, ec))
        player->PlayFile(nameOrPath);
    else
        player->PlayBuiltIn(nameOrPath);
}

void PlayEventSound(TAppSettings& settings, const std::string& eventName) {
    if (settings.GetBool(keys::NoSound)) return;
    // Event "Startup" reads setting "SndStartup"; an empty setting plays nothing.
    PlaySoundByName(settings.GetString("Snd" + eventName));
}

}  // namespace brevant
