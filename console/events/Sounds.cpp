/*
 * Plays the alert sounds when the application timer's routines run. Each routine first asks
 * Silent, then tests its own ring setting and, except for the repeating beep, whether there are
 * calls to announce. Ring and beep work together: the ring routine plays the first beep and starts
 * the beep timer, and ExecBeepTimer plays the following ones. Exceptions are logged, so a failed
 * sound does not disturb the timer.
 */
#include "console/events/Sounds.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace console {

namespace {

// The error code form of is_regular_file returns false for a path that cannot be read instead of
// throwing.
bool FileExists(const std::string& file)
{
    std::error_code error;
    return !file.empty() && std::filesystem::is_regular_file(file, error);
}

}  // namespace

TSounds::TSounds(TConsoleContext& ctx, ISoundPlayer& player, std::function<bool()> unavailableShowing)
    : ctx_(ctx), player_(player), unavailableShowing_(std::move(unavailableShowing))
{
}

// A missing registry counts as silent. The timer routines rely on this: they test Silent first and
// then use the registry without a check of their own.
bool TSounds::Silent() const
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    return !s || (s->NoTonesWhenUnavailable && unavailableShowing_ && unavailableShowing_());
}

// Needs a loaded registry. The name is joined to WaveLocation with nothing between them, so the
// setting must end in its own separator: "Waves\" and "Ring.Wav" give "Waves\Ring.Wav".
std::string TSounds::SoundFile(const std::string& name, const std::string& ownFile) const
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    if (s.AllowBrowseForWaveFile && FileExists(ownFile)) return ownFile;
    return s.WaveLocation + name;
}

std::string TSounds::QueuedSoundFile(const std::string& name) const
{
    return SoundFile(name, ctx_.G_Operator_Registry->QueuedWaveFile);
}

std::string TSounds::RevertedSoundFile(const std::string& name) const
{
    return SoundFile(name, ctx_.G_Operator_Registry->RevertedWaveFile);
}

void TSounds::ExecRingTimer()
{
    try {
        if (Silent() || !ctx_.G_Operator_Registry->QueuedRingOn || !ctx_.Queues) return;
        bool queuedCalls = false;
        {
            // The call lock is held only while looking at the queues; the result is kept in a flag
            // so that the sound starts after the lock is released.
            std::lock_guard guard(ctx_.Queues->CallLock());
            queuedCalls = ctx_.Queues->Count() > 0 && !ctx_.Queues->AllQueues().Calls.empty();
        }
        if (!queuedCalls) return;
        const bool activeCalls = ctx_.CallLists() && ctx_.CallLists()->CurrentCallCount() > 0;
        if (!activeCalls) {
            player_.Play(QueuedSoundFile("Ring.Wav"));
        } else if (ctx_.G_AppTimer && !ctx_.G_AppTimer->IsOn(TAppTimer::kBeep)) {
            // Beeps only when the beep timer is off and then turns it on, so later ring ticks do
            // not add beeps of their own while it runs.
            player_.Play(QueuedSoundFile("Beep.Wav"));
            ctx_.G_AppTimer->SetBeepTimerOn(true);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ExecRingTimer") + "," + Quoted(e.what()));
    }
}

void TSounds::ExecBeepTimer()
{
    try {
        if (Silent() || !ctx_.G_Operator_Registry->QueuedRingOn) return;
        const std::string file = QueuedSoundFile("Beep.Wav");
        if (FileExists(file)) player_.Play(file);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ExecBeepTimer") + "," + Quoted(e.what()));
    }
}

void TSounds::ExecRevertedPlayTimer()
{
    try {
        if (Silent() || !ctx_.G_Operator_Registry->RevertedRingOn || !ctx_.ServiceQueues) return;
        const TCallPriorityList& calls = ctx_.ServiceQueues->Calls;
        if (calls.empty()) return;
        // One reverted call is enough, and empty entries in the list are passed over.
        const bool reverted =
            std::any_of(calls.begin(), calls.end(), [](const TCallObject* c) { return c && c->Reverted; });
        // Calls are waiting but none has reverted, so the timer turns itself off.
        if (!reverted) {
            if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRevertedPlayTimerOn(false);
            return;
        }
        const std::string file = RevertedSoundFile("Reverted.wav");
        // A missing file is passed over without a sound or a log entry.
        if (FileExists(file)) player_.Play(file);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.ExecRevertedPlayTimer") + "," + Quoted(e.what()));
    }
}

}  // namespace console
