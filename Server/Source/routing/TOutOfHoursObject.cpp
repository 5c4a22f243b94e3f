/*
 * Decides whether a queue is in one of its breaks and where its calls then go. Breaks are kept in
 * start order, in one list per weekday and one for dated breaks. SetBreakPeriod drops expired
 * dated breaks, picks the one that applies now, has UpdateBreakPeriod write state and destination
 * to the queue, and returns the moment of the next boundary. A dated break outranks a weekday one.
 * The lists are guarded by the routing lock, which UpdateBreakPeriod takes again inside
 * SetBreakPeriod's hold, so that hold must be able to nest on one thread.
 */
#include "Server/Source/routing/TOutOfHoursObject.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TOverflowQueue.h"
#include "common/ExceptionText.h"

namespace server {

namespace {

// Holds the routing lock for a scope.
using TRouterGuard = TRouterHold<TICDEnvironment>;

// Gives the first item in list order that passes IsCurrentAt or, with `current` false, IsNextAt;
// as the lists are sorted by start, that is the earliest such break. The requires test lets the
// same code serve items that have no BreakDate. The result still belongs to the list.
template <class List>
auto FindFirst(const List& list, double date, bool byDate, bool current, double t) -> decltype(list.front().get())
{
    for (const auto& item : list) {
        if constexpr (requires { item->BreakDate; })
            if (byDate && item->BreakDate != date) continue;
        if (current ? item->IsCurrentAt(t) : item->IsNextAt(t)) return item.get();
    }
    return nullptr;
}

// The copy of a break's destination into the queue: its kind, and the
// number for a device or a voice-mail destination, else its queue.
void CopyDestination(const TRouteDestination& source, TRouteDestination& target)
{
    target.Kind = source.Kind;
    if (source.Kind == rdtDevice || source.Kind == rdtVoiceMail) {
        target.SetDestination(source.DestinationText());
        target.Queue = nullptr;
    } else {
        // The target's text stays as it was; UpdateBreakPeriod passes a fresh target, so no old
        // number lingers there.
        target.Queue = source.Queue;
    }
}

}  // namespace

TBHBreakDayItem* TOutOfHoursObject::AddDayBreak(std::unique_ptr<TBHBreakDayItem> item)
{
    // DayCode indexes dayBreaks_, so a value outside 0 to 6 is refused and the item is freed with
    // the parameter.
    if (!item || item->DayCode < 0 || item->DayCode > 6) return nullptr;
    TRouterGuard guard(Environment);
    auto& list = dayBreaks_[static_cast<size_t>(item->DayCode)];
    // upper_bound puts a break after those with the same start, so among equals the one added
    // first is found first.
    auto at = std::upper_bound(list.begin(), list.end(), item->StartTime,
                               [](double start, const auto& other) { return start < other->StartTime; });
    return list.insert(at, std::move(item))->get();
}

TBHBreakDateItem* TOutOfHoursObject::AddDateBreak(std::unique_ptr<TBHBreakDateItem> item)
{
    if (!item) return nullptr;
    TRouterGuard guard(Environment);
    // Date and time of day add up to one sortable moment: day 45000 at 0.5 gives 45000.5, ahead of
    // day 45001 at 0.25.
    const double key = item->BreakDate + item->StartTime;
    auto at = std::upper_bound(dateBreaks_.begin(), dateBreaks_.end(), key,
                               [](double k, const auto& other) { return k < other->BreakDate + other->StartTime; });
    return dateBreaks_.insert(at, std::move(item))->get();
}

bool TOutOfHoursObject::RemoveBreak(const TBHBreakBaseItem* item)
{
    TRouterGuard guard(Environment);
    auto drop = [item](auto& list) {
        // Matches by address, not by content, so an equal copy removes nothing; after a match the
        // item is freed and the caller's pointer must not be used again.
        auto at = std::find_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
        if (at == list.end()) return false;
        list.erase(at);
        return true;
    };
    for (auto& day : dayBreaks_)
        if (drop(day)) return true;
    return drop(dateBreaks_);
}

void TOutOfHoursObject::Clear()
{
    TRouterGuard guard(Environment);
    for (auto& day : dayBreaks_) day.clear();
    dateBreaks_.clear();
}

void TOutOfHoursObject::PurgeExpired(double t, double today)
{
    // Runs from the back so that an erase shifts only items already visited. The caller holds the
    // routing lock.
    for (size_t i = dateBreaks_.size(); i-- > 0;) {
        const TBHBreakDateItem& item = *dateBreaks_[i];
        // An EndTime of 0 does not count as passed, so such a break stays until its date is over.
        // One ending exactly at t is kept for this evaluation, and UpdateBreakPeriod treats it as
        // ended.
        if (item.BreakDate < today || (item.BreakDate == today && item.EndTime != 0 && item.EndTime < t)) {
            dateBreaks_[i]->ConfigItem = nullptr;
            dateBreaks_.erase(dateBreaks_.begin() + static_cast<long>(i));
        }
    }
}

common::TDateTime TOutOfHoursObject::SetBreakPeriod()
{
    // Marks how far the evaluation got; the exception report gives it after "DC:".
    int32_t step = 1000;
    const common::TDateTime now = Environment.Now();
    // Stays the present moment if the evaluation throws, since it is replaced only in the last
    // step.
    double result = now.Value;
    // The whole evaluation holds the routing lock: the amendment handlers
    // change these lists under it, and the queue changes wholly at once.
    TRouterGuard guard(Environment);
    try {
        step = 1010;
        const TRouteDestination* outOfService = nullptr;
        const TRouteDestination* emergency = nullptr;
        const TRouteDestination* outOfHours = nullptr;
        bool emergencyOn = false;
        bool wasOut = false;
        Queue->GetServiceState(outOfService, emergency, emergencyOn, outOfHours, wasOut);
        step = 1030;
        const double today = std::floor(now.Value);
        // The time of day to the millisecond, so that a break's end given as
        // a fraction of a day compares equal at that very moment.
        const double t = std::round((now.Value - today) * 86400000.0) / 86400000.0;
        step = 1040;
        PurgeExpired(t, today);
        step = 1050;
        const TBHBreakDateItem* dateCurrent = FindFirst(dateBreaks_, today, true, true, t);
        const TBHBreakDateItem* dateNext = FindFirst(dateBreaks_, today, true, false, t);
        // DayOfWeek less 1 gives the 0 to 6 index under which AddDayBreak files a break by its
        // DayCode.
        const size_t day = static_cast<size_t>(common::DayOfWeek(now) - 1);
        const TBHBreakDayItem* dayCurrent = FindFirst(dayBreaks_[day], today, false, true, t);
        const TBHBreakDayItem* dayNext = FindFirst(dayBreaks_[day], today, false, false, t);
        step = 1090;
        // With no break current, the queue is touched only if it was out of hours, to bring it
        // back to the default destination.
        if (dateCurrent)
            UpdateBreakPeriod(dateCurrent, t);
        else if (dayCurrent)
            UpdateBreakPeriod(dayCurrent, t);
        else if (wasOut)
            UpdateBreakPeriod(nullptr, t);
        step = 1100;
        const TBHBreakBaseItem* current = dateCurrent ? static_cast<const TBHBreakBaseItem*>(dateCurrent) : dayCurrent;
        auto start = [today](const TBHBreakBaseItem* item) { return BreakMoment(item->StartTime, today); };
        // The running break lasts to its end unless a later one takes over: a weekday break from
        // 12:00 to 14:00 with a dated break starting at 13:00 gives 13:00. While a dated break
        // runs, a coming weekday break is ignored because it ranks lower.
        if (current) {
            const double end = BreakMoment(current->EndTime, today);
            if (dateNext)
                result = std::min(end, start(dateNext));
            else if (current == dateCurrent || !dayNext)
                result = end;
            else
                result = std::min(end, start(dayNext));
        } else if (dateNext && dayNext) {
            result = std::min(start(dateNext), start(dayNext));
        } else if (dateNext || dayNext) {
            result = dateNext ? start(dateNext) : start(dayNext);
        } else {
            // Nothing more starts today, so the next boundary is midnight, when another weekday
            // list and date apply.
            result = today + 1;
        }
        step = 1300;
    } catch (...) {
        Environment.ReportException("7124", "QT:" + std::to_string(Queue->QueueType) + ", QN:" + Queue->QueueRef +
                                                ", QD:" + Queue->QueueName + ", DC:" + std::to_string(step));
        if (Environment.RouterTraceOn())
            Environment.TraceRouter(TraceFields({"SetBreakPeriod", "Exception", common::CurrentExceptionText()}));
    }
    return common::TDateTime(result);
}

void TOutOfHoursObject::UpdateBreakPeriod(const TBHBreakBaseItem* item, double t)
{
    TRouterGuard guard(Environment);
    const bool trace = Environment.RouterTraceOn();
    const std::string qt = "QT:" + std::to_string(Queue->QueueType);
    TRouteDestination destination;
    bool inBreak = false;
    // The end is exclusive: a break ending at 0.75 is over when t is 0.75. With EndTime 0 the
    // break has no end within the day.
    if (!item || (item->EndTime != 0 && t >= item->EndTime)) {
        if (trace)
            Environment.TraceRouter(TraceFields({"TOutOfHoursObject.UpdateBreakPeriod.OutBreak", qt, "QN:" + Queue->QueueRef,
                                                 "QD:" + Queue->QueueName}));
        CopyDestination(DefaultDestination, destination);
    } else {
        if (trace)
            Environment.TraceRouter(TraceFields({"TOutOfHoursObject.UpdateBreakPeriod.InBreak", qt, "QN:" + Queue->QueueRef,
                                                 "QD:" + Queue->QueueName, "RUR:" + item->ReasonCode.str()}));
        CopyDestination(item->Destination, destination);
        inBreak = true;
    }
    Queue->SetOutOfHours(inBreak, destination);
    TQueueServiceStatus status;
    Queue->UpdateServiceStatus(status);
}

TOutOfHoursObject* OutOfHoursOf(TBaseQueue* queue)
{
    // A null queue, or one that is not a TOverflowQueue, gives nullptr; otherwise the queue keeps
    // ownership of the object returned.
    auto* q = dynamic_cast<TOverflowQueue*>(queue);
    return q ? q->OutOfHoursObject.get() : nullptr;
}

}  // namespace server
