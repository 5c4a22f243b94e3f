// TAppTimer: the console's one-shot and repeating deadlines (delayed search,
// dialling-box clear, answer time-out, deferred blind transfer, reverted-call
// sound, auto dial, queued-call ring, beep, record indicator, auto answer) on
// a 64-bit monotonic clock.
//
// The timer thread only decides what is due, every 50 ms (Pass() runs one
// pass, for tests); every action runs on the main loop, so the actions touch
// the window, the pending requests and the queues on the thread that owns
// them. The switches and ticks are atomic, set from either thread. A
// repeating timer's next period counts from the end of its action; while an
// action waits to run it is not posted again.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/TPeriodicThread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace console {

class TAppTimer {
public:
    // Starts with every switch off and the periods of the defaults; the
    // context's seams, settings, requests and queues are used when present.
    explicit TAppTimer(TConsoleContext& context);
    ~TAppTimer();
    TAppTimer(const TAppTimer&) = delete;
    TAppTimer& operator=(const TAppTimer&) = delete;

    void Start();
    // What the main window does after creating the timer: the dial period
    // from "Dial Delay" with "Auto Dial", the ring and beep periods from
    // "Ring Delay" and "Beep Delay" when not 0, the auto-answer period from
    // "Auto Answer Delay" with "Auto Answer Calls"; dial off, ring on, beep off.
    void ApplySettings(const TRegistryObject& settings);
    // Stops the thread and waits for it; actions posted later do nothing.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // One pass of the timer thread.
    void ProcessTimers();

    // Repeating timers: on starts the period now, off stops it.
    void DialTimerOn(bool on) { SwitchRepeating(kDial, on); }
    void SetRingTimerOn(bool on) { SwitchRepeating(kRing, on); }
    void SetBeepTimerOn(bool on) { SwitchRepeating(kBeep, on); }
    // Does nothing when the switch already has the value.
    void SetRevertedPlayTimerOn(bool on);
    // A flashing that stays on keeps its period: every recount of the call
    // actions asks for it again.
    void SetRecordFlashTimerOn(bool on)
    {
        if (on_[kRecordFlash] != on) SwitchRepeating(kRecordFlash, on);
    }
    void SetAutoAnswerTimerOn(bool on) { SwitchRepeating(kAutoAnswer, on); }

    // One-shot timers.
    void SetDialBoxClearTimerOn(bool on);
    // Only when the switch changes; remembers the search edit's tag.
    void SetAutoSearchTimerState(bool on, intptr_t searchEditTag = 0);
    // Nothing when the switch already has the value or the time-out is 0.
    void SetAnswerTimeoutOn(bool on);
    // Only when the switch changes; off also empties the destination.
    void BlindXFerTimerOn(bool on);
    void SetBlindXFerDestination(const std::string& destination);
    std::string BlindXFerDestination() const;

    void SetDialPeriod(uint32_t ms) { period_[kDial] = ms; }
    void SetRingPeriod(uint32_t ms) { period_[kRing] = ms; }
    void SetBeepPeriod(uint32_t ms) { period_[kBeep] = ms; }
    void SetAutoAnswerPeriod(uint32_t ms) { period_[kAutoAnswer] = ms; }
    uint32_t Period(int timer) const { return period_[static_cast<size_t>(timer)]; }
    bool IsOn(int timer) const { return on_[static_cast<size_t>(timer)]; }

    // The timers, in the order a pass checks them.
    enum TTimer : int {
        kAutoSearch,
        kDialBoxClear,
        kAnswerTimeout,
        kBlindXFer,
        kRevertedPlay,
        kDial,
        kRing,
        kBeep,
        kRecordFlash,
        kAutoAnswer,
        kTimerCount
    };

    // The actions as the main loop runs them (public for the main window's
    // own use and for tests).
    void AnswerTimeout();
    void PerformConsultXFer(const std::string& destination);
    void AutoAnswerCall();

private:
    uint64_t Now() const;
    void SwitchRepeating(int timer, bool on);
    // Posts an action to the main loop; `pending` keeps it from being posted
    // twice before it ran.
    void PostAction(int timer, void (TAppTimer::*action)());
    void RunRepeating(int timer);
    void DeferredBlindXFer(std::string destination);
    void Log(std::string_view text);

    TConsoleContext& ctx_;
    std::array<std::atomic<bool>, kTimerCount> on_{};
    std::array<std::atomic<uint64_t>, kTimerCount> tick_{};
    std::array<std::atomic<uint32_t>, kTimerCount> period_{};
    std::array<std::atomic<bool>, kTimerCount> pending_{};
    std::atomic<intptr_t> searchEditTag_{0};
    std::atomic<bool> recordImageAlternate_{false};
    std::atomic<bool> terminated_{false};

    mutable std::mutex destinationLock_;  // never held while another lock is taken
    std::string destination_;

    TPeriodicThread thread_;
};

}  // namespace console
