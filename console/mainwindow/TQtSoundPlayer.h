// TQtSoundPlayer: plays the console's sound files through Qt Multimedia,
// without waiting. Without an audio output nothing plays; that is logged
// once. Main thread only.
#pragma once

#include "console/events/Sounds.h"

#include <functional>
#include <memory>
#include <string>

class QSoundEffect;

namespace console {

class TQtSoundPlayer final : public ISoundPlayer {
public:
    using TLog = std::function<void(const std::string&)>;
    explicit TQtSoundPlayer(TLog log);
    ~TQtSoundPlayer() override;
    void Play(const std::string& file) override;
    void Stop() override;

private:
    TLog log_;
    std::unique_ptr<QSoundEffect> effect_;
    bool noDeviceLogged_ = false;
};

}  // namespace console
