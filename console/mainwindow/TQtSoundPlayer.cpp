/*
 * Plays local sound files through one QSoundEffect, made at the first playable sound and reused,
 * so a new sound takes the place of the last.
 */
#include "console/mainwindow/TQtSoundPlayer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace console {

TQtSoundPlayer::TQtSoundPlayer(TLog log) : log_(std::move(log)) {}

TQtSoundPlayer::~TQtSoundPlayer() = default;

void TQtSoundPlayer::Play(const std::string& file)
{
    // Looked up for each sound, so a changed default output is followed.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        // Logged once per player, as the flag is never reset.
        if (!noDeviceLogged_ && log_) log_("No audio output: sounds are not played (" + file + ")");
        noDeviceLogged_ = true;
        return;
    }
    if (!effect_) effect_ = std::make_unique<QSoundEffect>();
    effect_->setAudioDevice(device);
    effect_->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    effect_->play();
}

void TQtSoundPlayer::Stop()
{
    if (effect_) effect_->stop();
}

}  // namespace console
