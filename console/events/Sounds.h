// TSounds: the console's alert sounds, run by the application timer: the
// ring of queued calls (a beep instead while the operator has a call), the
// repeating beep, and the sound of calls reverted to the service queue.
// Nothing plays while the go-available dialog shows and "No Tones When
// Unavailable" is set. Sound files are "Wave Location" followed by the
// file's name, or the operator's own file when "Allow Browse For Wave File"
// is set and that file exists. Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/TConsoleContext.h"

#include <functional>
#include <string>

namespace console {

// Plays a sound file without waiting for it.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void Play(const std::string& file) = 0;
    // Stops the sound playing, if any.
    virtual void Stop() = 0;
};

class TSounds {
public:
    // `unavailableShowing`: the go-available dialog is on screen.
    TSounds(TConsoleContext& ctx, ISoundPlayer& player, std::function<bool()> unavailableShowing);

    void ExecRingTimer();
    void ExecBeepTimer();
    void ExecRevertedPlayTimer();

    // The file for a sound name, queued or reverted.
    std::string QueuedSoundFile(const std::string& name) const;
    std::string RevertedSoundFile(const std::string& name) const;

    // Checked at start-up.
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(unavailableShowing_)}; }

private:
    bool Silent() const;
    std::string SoundFile(const std::string& name, const std::string& ownFile) const;

    TConsoleContext& ctx_;
    ISoundPlayer& player_;
    std::function<bool()> unavailableShowing_;
};

}  // namespace console
