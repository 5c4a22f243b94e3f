/*
 * Keeps waiting times moving by cycling counters through a queue. AddTimeObject appends a counter;
 * Pass, run by the periodic thread or called directly, takes the front one, posts its time to the
 * main loop and appends it again. RemoveTimeObject only records the call's id in a stop set, which
 * Pass consults once that counter reaches the front. One lock guards both queue and stop set.
 */
#include "console/model/TTimeThread.h"

#include "console/model/ConsoleServices.h"

#include <chrono>

namespace console {

TTimeThread::TTimeThread(ICallListView* lists, common::IMessageLoop* mainLoop, common::IClock& clock)
    : lists_(lists), mainLoop_(mainLoop), clock_(clock), thread_(std::chrono::milliseconds(100), [this] { Pass(); })
{
}

TTimeThread::~TTimeThread() { Terminate(); }

void TTimeThread::Start() { thread_.Start(); }

void TTimeThread::Terminate() { thread_.Terminate(); }

void TTimeThread::AddTimeObject(int32_t callId, int32_t baseSeconds, const std::string& text, int32_t kind)
{
    auto object = std::make_unique<TTimeObject>();
    const uint64_t now = clock_.TickCountMs();
    object->StartTick = now;
    object->DueTick = now + object->Period;
    object->BaseSeconds = baseSeconds;
    object->CallID = callId;
    object->Kind = kind;
    object->Text = text;
    std::scoped_lock guard(lock_);
    objects_.push_back(std::move(object));
}

void TTimeThread::RemoveTimeObject(int32_t callId)
{
    std::scoped_lock guard(lock_);
    stop_.insert(std::to_string(callId));
}

void TTimeThread::ClearTimeObjects()
{
    std::scoped_lock guard(lock_);
    while (!objects_.empty()) objects_.pop_back();
    stop_.clear();
}

void TTimeThread::MinutesAndSeconds(const TTimeObject& object, uint64_t now, int32_t& minutes, int32_t& seconds)
{
    // The comparison keeps the unsigned subtraction from wrapping when now is before StartTick.
    // With 75400 ms elapsed and 50 base seconds the total is 125, so 2 minutes and 5 seconds.
    const uint64_t elapsed = now > object.StartTick ? (now - object.StartTick) / 1000 : 0;
    const int64_t total = static_cast<int64_t>(elapsed) + object.BaseSeconds;
    minutes = static_cast<int32_t>(total / 60);
    seconds = static_cast<int32_t>(total % 60);
}

void TTimeThread::Pass()
{
    const uint64_t now = clock_.TickCountMs();
    std::unique_ptr<TTimeObject> object;
    {
        std::scoped_lock guard(lock_);
        // Counters join at the back with the same period, so the front one is due first and one
        // test is enough.
        if (objects_.empty() || now < objects_.front()->DueTick) return;
        object = std::move(objects_.front());
        objects_.erase(objects_.begin());
        const auto stopped = stop_.find(std::to_string(object->CallID));
        if (stopped != stop_.end()) {
            stop_.erase(stopped);
            return;  // the counter is dropped
        }
    }
    if (lists_ && mainLoop_) {
        int32_t minutes = 0;
        int32_t seconds = 0;
        MinutesAndSeconds(*object, now, minutes, seconds);
        ICallListView* lists = lists_;
        const int32_t callId = object->CallID;
        const int32_t kind = object->Kind;
        const std::string text = kind == 1 ? object->Text : std::string();
        // The closure holds copies, because the counter returns to the queue and may be destroyed
        // before the main loop runs this.
        mainLoop_->Post([lists, callId, kind, text, minutes, seconds] {
            if (kind == 0) {
                lists->TimerChangeEvent(callId, minutes, text, seconds);
            } else {
                lists->QCallTimerChangeEvent(callId, minutes, text, seconds);
            }
        });
    }
    // Counted from this pass, not from the old due time, so a late counter does not fire several
    // times to catch up.
    object->DueTick = now + object->Period;
    std::scoped_lock guard(lock_);
    objects_.push_back(std::move(object));
}

size_t TTimeThread::Count() const
{
    std::scoped_lock guard(lock_);
    return objects_.size();
}

size_t TTimeThread::StopCount() const
{
    std::scoped_lock guard(lock_);
    return stop_.size();
}

}  // namespace console
