// TOutOfHoursObject: a queue's business-hours breaks (weekly day breaks and
// breaks on particular dates) and the evaluation that decides which break
// is current, applies it to the queue (out-of-hours flag and destination)
// and answers when to evaluate again.
//
// Owned by its queue; owns its breaks. The evaluation runs on the main
// service thread and every change of the lists runs through the methods
// below: all of them hold the routing lock, so the routing thread sees a
// queue wholly in or wholly out of its break and never a break being freed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Server/Source/routing/TBHBreakBaseItem.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TICDEnvironment;

class TOutOfHoursObject {
public:
    TOutOfHoursObject(TICDEnvironment& environment, TBaseQueue* queue) : Environment(environment), Queue(queue) {}
    TOutOfHoursObject(const TOutOfHoursObject&) = delete;
    TOutOfHoursObject& operator=(const TOutOfHoursObject&) = delete;

    TICDEnvironment& Environment;
    TBaseQueue* const Queue;
    TRouteDestination DefaultDestination;
    void* RuntimeEvent = nullptr;  // the main service thread's driving event; not owned

    // ---- list changes (loader and amendment handlers), under the routing lock
    TBHBreakDayItem* AddDayBreak(std::unique_ptr<TBHBreakDayItem> item);
    TBHBreakDateItem* AddDateBreak(std::unique_ptr<TBHBreakDateItem> item);
    // Frees the break; false when it is not held here.
    bool RemoveBreak(const TBHBreakBaseItem* item);
    void Clear();

    // Evaluates the breaks at the clock's now; the moment of the next
    // evaluation.
    common::TDateTime SetBreakPeriod();
    // Applies the break (nil: ends the queue's break) at time of day t.
    void UpdateBreakPeriod(const TBHBreakBaseItem* item, double t);
    // date + time; the next midnight for a time of 0.
    static double BreakMoment(double time, double date) { return time == 0 ? date + 1 : date + time; }

    size_t DateBreakCount() const { return dateBreaks_.size(); }
    // The break lists as they stand (read under the routing lock).
    const std::vector<std::unique_ptr<TBHBreakDayItem>>& DayBreaks(size_t day) const { return dayBreaks_.at(day); }
    const std::vector<std::unique_ptr<TBHBreakDateItem>>& DateBreaks() const { return dateBreaks_; }
    static constexpr size_t kDays = 7;

private:
    void PurgeExpired(double t, double today);

    std::array<std::vector<std::unique_ptr<TBHBreakDayItem>>, 7> dayBreaks_;
    std::vector<std::unique_ptr<TBHBreakDateItem>> dateBreaks_;  // by date, then start
};

// The breaks of a queue of a class that keeps them (ICD, script, console,
// service queues); nullptr for any other queue.
TOutOfHoursObject* OutOfHoursOf(TBaseQueue* queue);

}  // namespace server
