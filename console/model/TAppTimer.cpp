/*
 * Turns an on switch and a tick per timer into work posted to the main loop. The setters write the
 * tick before raising the switch, because ProcessTimers runs on the timer thread and may read both
 * at any moment. Delayed search, dialling-box clear and answer time-out store their deadline in
 * the tick, while the others store their start and have a period added when they are checked. What
 * is posted looks at the terminated flag again once the loop runs it, since a shutdown can come in
 * between.
 */
#include "console/model/TAppTimer.h"

#include "console/model/TCallDisplayObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <chrono>

namespace console {

namespace {
constexpr uint32_t DialBoxClearMs = 3000;
constexpr uint32_t BlindXFerMs = 1000;
constexpr int RecordImageOn = 15;
constexpr int RecordImageOff = 12;
}  // namespace

TAppTimer::TAppTimer(TConsoleContext& context)
    : ctx_(context), thread_(std::chrono::milliseconds(50), [this] { ProcessTimers(); })
{
    // Delayed search and answer time-out get no period here: their delay is read from the settings
    // when they are switched on and is already part of their tick.
    period_[kDial] = 500;
    period_[kRing] = 5000;
    period_[kBeep] = 10000;
    period_[kBlindXFer] = BlindXFerMs;
    period_[kRecordFlash] = 1000;
    period_[kAutoAnswer] = 1000;
    period_[kRevertedPlay] = 10000;
    period_[kDialBoxClear] = DialBoxClearMs;
}

TAppTimer::~TAppTimer() { Terminate(); }

uint64_t TAppTimer::Now() const { return ctx_.Clock->TickCountMs(); }

void TAppTimer::Log(std::string_view text) { ctx_.WriteLog(text); }

void TAppTimer::Start()
{
    // Cleared before the thread starts, because actions posted by an early pass would return at
    // once if it were still set.
    terminated_ = false;
    thread_.Start();
}

void TAppTimer::ApplySettings(const TRegistryObject& s)
{
    // A negative delay becomes 0 rather than wrapping to a huge unsigned period. A period of 0
    // makes the timer due on the next pass, so a ring delay of -5 passes the test for non-zero and
    // gives a period of 0.
    auto positive = [](int32_t ms) { return static_cast<uint32_t>(ms > 0 ? ms : 0); };
    if (s.AutoDial && s.DialDelay != 0) SetDialPeriod(positive(s.DialDelay));
    if (s.RingDelay != 0) SetRingPeriod(positive(s.RingDelay));
    if (s.BeepDelay != 0) SetBeepPeriod(positive(s.BeepDelay));
    if (s.AutoAnswerCalls) SetAutoAnswerPeriod(positive(s.AutoAnswerDelay));
    DialTimerOn(false);
    SetRingTimerOn(true);
    SetBeepTimerOn(false);
}

void TAppTimer::Terminate()
{
    // Raised before the wait for the thread, so actions the main loop still has queued do nothing
    // when they run.
    terminated_ = true;
    thread_.Terminate();
}

void TAppTimer::SwitchRepeating(int timer, bool on)
{
    // Switching on a timer that is already on restarts its period, as the tick is written without
    // looking at the old switch.
    tick_[static_cast<size_t>(timer)] = on ? Now() : 0;
    on_[static_cast<size_t>(timer)] = on;
}

void TAppTimer::SetRevertedPlayTimerOn(bool on)
{
    if (on_[kRevertedPlay] == on) return;
    SwitchRepeating(kRevertedPlay, on);
}

void TAppTimer::SetDialBoxClearTimerOn(bool on)
{
    // Each call with true moves the deadline back: switched on at 10000 it is due at 13000, and
    // switched on again at 12000 it is due at 15000.
    tick_[kDialBoxClear] = on ? Now() + DialBoxClearMs : 0;
    on_[kDialBoxClear] = on;
}

void TAppTimer::SetAutoSearchTimerState(bool on, intptr_t searchEditTag)
{
    try {
        // A second request while one is waiting keeps the first tag and deadline. To restart the
        // delay, switch off first.
        if (on_[kAutoSearch] == on) return;
        if (on) {
            // Tag and tick are stored before the switch goes on, because the timer thread reads
            // them as soon as it sees the switch. Without settings the delay is 0 and the search
            // is due on the next pass.
            searchEditTag_ = searchEditTag;
            const int32_t delay = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->DelaySearchDelayMilliseconds : 0;
            tick_[kAutoSearch] = Now() + static_cast<uint64_t>(delay > 0 ? delay : 0);
        } else {
            tick_[kAutoSearch] = 0;
        }
        on_[kAutoSearch] = on;
    } catch (const std::exception& e) {
        ctx_.Log.LogException(Quoted("TAppTimer.SetAutoSearchTimerState") + "," + Quoted(e.what()));
    }
}

void TAppTimer::SetAnswerTimeoutOn(bool on)
{
    if (on_[kAnswerTimeout] == on) return;
    const int32_t timeout = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->ServerRequestsTimeOutMS : 0;
    if (timeout == 0) return;
    tick_[kAnswerTimeout] = on ? Now() + static_cast<uint64_t>(timeout > 0 ? timeout : 0) : 0;
    on_[kAnswerTimeout] = on;
}

void TAppTimer::BlindXFerTimerOn(bool on)
{
    if (on_[kBlindXFer] == on) return;
    if (on) {
        tick_[kBlindXFer] = Now();
    } else {
        tick_[kBlindXFer] = 0;
        // The lock covers only the string, which both threads use. Emptying it keeps an old
        // destination from reaching the next transfer, so a destination must be set after the
        // timer is switched off, not before.
        std::scoped_lock guard(destinationLock_);
        destination_.clear();
    }
    on_[kBlindXFer] = on;
}

void TAppTimer::SetBlindXFerDestination(const std::string& destination)
{
    std::scoped_lock guard(destinationLock_);
    destination_ = destination;
}

std::string TAppTimer::BlindXFerDestination() const
{
    std::scoped_lock guard(destinationLock_);
    return destination_;
}

void TAppTimer::PostAction(int timer, void (TAppTimer::*action)())
{
    if (!ctx_.MainLoop) return;
    const size_t t = static_cast<size_t>(timer);
    // The exchange tests and sets in one step, so only the caller that finds the flag clear posts
    // the action.
    if (pending_[t].exchange(true)) return;
    ctx_.MainLoop->Post([this, t, action] {
        pending_[t] = false;
        if (!terminated_) (this->*action)();
    });
}

void TAppTimer::ProcessTimers()
{
    const uint64_t now = Now();
    auto due = [&](int timer, uint64_t period) {
        const size_t t = static_cast<size_t>(timer);
        // A repeating timer with period 5000 and tick 20000 is due on the first pass at or after
        // 25000. A one-shot timer passes period 0 because its tick is the deadline itself.
        return on_[t] && !pending_[t] && now >= tick_[t] + period;
    };
    // One-shot timers switch off here, on the timer thread, before their
    // action is handed to the main loop.
    auto fire = [&](int timer) {
        bool expected = true;
        // Succeeds only if the switch is still on, so a timer switched off since the due check
        // does not fire.
        return on_[static_cast<size_t>(timer)].compare_exchange_strong(expected, false);
    };

    if (due(kAutoSearch, 0) && fire(kAutoSearch)) {
        tick_[kAutoSearch] = 0;
        const intptr_t tag = searchEditTag_;
        if (ctx_.MainLoop) {
            ctx_.MainLoop->Post([this, tag] {
                if (!terminated_ && ctx_.Actions) ctx_.Actions->PerformSearch(tag);
            });
        }
    }
    if (due(kDialBoxClear, 0) && fire(kDialBoxClear)) {
        tick_[kDialBoxClear] = 0;
        if (ctx_.MainLoop) {
            ctx_.MainLoop->Post([this] {
                if (!terminated_ && ctx_.Window) ctx_.Window->ClearDialingBox();
            });
        }
    }
    if (due(kAnswerTimeout, 0) && fire(kAnswerTimeout)) {
        tick_[kAnswerTimeout] = 0;
        PostAction(kAnswerTimeout, &TAppTimer::AnswerTimeout);
    }
    if (due(kBlindXFer, BlindXFerMs)) {
        // Copied first, because switching the timer off empties the stored destination.
        std::string destination = BlindXFerDestination();
        BlindXFerTimerOn(false);
        if (ctx_.MainLoop) {
            ctx_.MainLoop->Post([this, destination] { DeferredBlindXFer(destination); });
        }
    }

    static constexpr int repeating[] = {kRevertedPlay, kDial, kRing, kBeep, kRecordFlash, kAutoAnswer};
    for (int timer : repeating) {
        if (due(timer, period_[static_cast<size_t>(timer)])) {
            // Checked before the pending flag is set; otherwise the flag would stay set with
            // nothing posted to clear it.
            if (!ctx_.MainLoop) continue;
            const size_t t = static_cast<size_t>(timer);
            if (pending_[t].exchange(true)) continue;
            ctx_.MainLoop->Post([this, timer] { RunRepeating(timer); });
        }
    }
}

void TAppTimer::RunRepeating(int timer)
{
    const size_t t = static_cast<size_t>(timer);
    // Cleared ahead of the early return, so a timer found switched off here can be posted again
    // once it is switched back on.
    pending_[t] = false;
    if (terminated_ || !on_[t]) return;
    IConsoleWindow* window = ctx_.Window;
    switch (timer) {
    case kRevertedPlay:
        if (window) window->ExecRevertedPlayTimer();
        break;
    case kDial:
        if (window) window->ExecDialTimer();
        break;
    case kRing:
        if (window) window->ExecRingTimer();
        break;
    case kBeep:
        if (window) window->ExecBeepTimer();
        break;
    case kRecordFlash: {
        // The flag starts false, so the first flash shows image 15 and the next image 12.
        // Switching the flashing off leaves the flag as it is.
        const bool alternate = !recordImageAlternate_;
        recordImageAlternate_ = alternate;
        if (window) window->SetRecordActionImage(alternate ? RecordImageOn : RecordImageOff);
        break;
    }
    case kAutoAnswer: AutoAnswerCall(); break;
    default: break;
    }
    // The next period counts from the end of the action.
    if (on_[t]) tick_[t] = Now();
}

void TAppTimer::AnswerTimeout()
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (ids.AnswerNextQCall != 0) {
        Log(Quoted("TAppTimer.ProcessTimers") + "," + Quoted("Resetting G_InvokeIDs.AnswerNextQCall"));
        // The call may have left the queue by now; then there are no marks to reset and only the
        // request id is cleared.
        TCallObject* call = ctx_.Queues ? ctx_.Queues->FindQueuedCall(ids.AnswerNextCallID) : nullptr;
        if (call) {
            call->AnswerRequested = false;
            call->FailedAnswerAttempts = 0;
            Log(Quoted("TAppTimer.ProcessTimers") + "," + Quoted("Allow call to be answered again") + "," +
                Quoted("IPCID: " + std::to_string(ids.AnswerNextCallID)));
            ids.AnswerNextCallID = -1;
        }
        ids.AnswerNextQCall = 0;
    }
    if (ids.AnswerQCall != 0) {
        Log(Quoted("TAppTimer.ProcessTimers") + "," + Quoted("Resetting G_InvokeIDs.AnswerQCall"));
        ids.AnswerQCall = 0;
    }
}

void TAppTimer::DeferredBlindXFer(std::string destination)
{
    if (terminated_) return;
    // The dial processing is busy: come back once it is done.
    if (ctx_.G_ProcessingDialKey && ctx_.MainLoop) {
        ctx_.MainLoop->Post([this, destination] { DeferredBlindXFer(destination); });
        return;
    }
    PerformConsultXFer(destination);
}

void TAppTimer::PerformConsultXFer(const std::string& destination)
{
    try {
        const bool wait = ctx_.G_WaitForBlindXFer;
        Log(Quoted("TAppTimer.PerformConsultXFer") + "," + Quoted("G_WaitForBlindXFer: " + GP_GetStrFromBool(wait)) +
            "," + Quoted("Destination: " + destination));
        // The destination is dialled only if the wait flag is still set when the action runs;
        // otherwise it is merely logged.
        if (wait && ctx_.Actions) ctx_.Actions->DialEnter(destination);
        ctx_.G_WaitForBlindXFer = false;
    } catch (const std::exception& e) {
        ctx_.Log.LogException(Quoted("TAppTimer.PerformConsultXFer") + "," + Quoted(e.what()));
    }
}

// Acts only when there is no current call, and prefers a reverted held call to a queued one.
void TAppTimer::AutoAnswerCall()
{
    if (terminated_) return;
    IConsoleWindow* window = ctx_.Window;
    ICallListView* lists = ctx_.CallLists();
    if (lists && lists->CurrentCallCount() == 0) {
        const std::vector<THeldCallDisplayObject*> lines = lists->HeldCallLines();
        int best = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            const THeldCallDisplayObject* line = lines[i];
            if (!line || !line->Call || !line->Call->Reverted || line->RecallPriority >= 100) continue;
            // The lowest priority number wins and a tie keeps the earlier line. Reverted lines
            // with priorities 100, 30, 20 and 20 give index 2: the first is ruled out by the
            // limit, and the last does not beat an equal.
            if (best < 0 || line->RecallPriority < lines[static_cast<size_t>(best)]->RecallPriority) {
                best = static_cast<int>(i);
            }
        }
        if (best >= 0) {
            Log(Quoted("TAppTimer.AutoAnswerCall") + "," + Quoted("Auto answering reverted call."));
            // The selection comes first because Retrieve acts on the selected held line, and its
            // enabled state is read only after that.
            lists->SelectHeldCallLine(best);
            if (lists->RetrieveActionEnabled()) lists->ExecuteRetrieveAction();
        } else if (lists->QueuedCallCount() > 0) {
            Log(Quoted("TAppTimer.AutoAnswerCall") + "," + Quoted("WM_ANSWERNEXTCALL"));
            window->PostMessage(WM_ANSWERNEXTCALL, 1, 0);
        }
    }
    // Makes this timer run once per switching on, although it is checked with the repeating ones;
    // it must be switched on again for another attempt, even when nothing was answered.
    SetAutoAnswerTimerOn(false);
}

}  // namespace console
