/*
 * Keeps the engine's pending work in order and hands it out one item at a time. Each list owns its
 * items, and taking one moves the ownership to the caller, so two threads cannot get the same
 * item. When a request is sent for a trigger, a node copies the trigger's type, subtype and data
 * and then waits in the second list until it is extracted or expires. Empty and Count describe
 * only the moment of the call, so callers must still expect null from a pop.
 */
#include "Server/Source/calendar/VexaEngineLists.h"

#include <algorithm>

namespace server::calendar {

std::string VexaTraceTime(common::TDateTime dt)
{
    const common::TDateTimeParts p = common::DecodeDateTime(dt);
    // Hours 0 and 12 both show as 12: 00:05 gives "12:05" with AM, and 15:05 gives "03:05" with
    // PM.
    const int hour = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
    return common::FormatDateTime("dd/mm/yyyy", dt) + " " + (hour < 10 ? "0" : "") + std::to_string(hour) +
           common::FormatDateTime(":nn:ss:zzz", dt) + (p.Hour < 12 ? " AM" : " PM");
}

const char* TimerEventTypeName(TVexaTimerEventType type)
{
    // Indexed by the enum's value, so the names must keep the enum's order. The check below must
    // name the last enumerator, or a new type would print as unknown.
    static const char* const names[] = {"rteVexaNoEvent", "rteVexaConnect", "rteVexaRegister", "rteVexaKeepAlive",
                                        "rteVexaReConnect", "rteVexaConfig", "rteVexaStop", "rteVexaProfileChange",
                                        "rteVexaMeetingChange", "rteVexaProfileMeetingChange", "rteVexaFailover",
                                        "rteVexaSystem"};
    return type <= rteVexaSystem ? names[type] : "rteVexa???";
}

const char* TimerEventSubTypeName(TVexaTimerEventSubType type)
{
    // Follows the order of TVexaTimerEventSubType in the same way.
    static const char* const names[] = {"rteVexaNone", "rteVexaConfigProfile", "rteVexaConfigMeeting",
                                        "rteVexaConfigAttendees", "rteVexaNew", "rteVexaUpdate", "rteVexaDelete",
                                        "rteVexaNewProfile", "rteVexaNewMeeting", "rteVexaNewProfileMeeting",
                                        "rteVexaProfileUnavailable"};
    return type <= rteVexaProfileUnavailable ? names[type] : "rteVexa???";
}

TVexaTimerEventItem::TVexaTimerEventItem(TVexaTimerEventType type, TVexaTimerEventSubType subType,
                                         std::shared_ptr<void> data, common::TDateTime due)
    : DueTime(due), Type(type), SubType(subType), Data(std::move(data)), Created(common::Now())
{
}

void TVexaTimerEventList::Add(TVexaTimerEventPtr item)
{
    if (!item) return;
    std::lock_guard guard(lock_);
    // Descending by due time; an equal one goes in front of those already
    // there, so the older is nearer the end and taken first.
    const auto at = std::upper_bound(items_.begin(), items_.end(), item->DueTime,
                                     [](common::TDateTime due, const TVexaTimerEventPtr& e) { return due > e->DueTime; });
    // upper_bound puts it after the equal ones: move it in front of them.
    auto pos = at;
    while (pos != items_.begin() && (*(pos - 1))->DueTime == item->DueTime) --pos;
    // With due times 30, 20, 10 and a new 20, the search stops at the 10 and the loop steps back
    // over the old 20. The list becomes 30, new 20, old 20, 10, and taking from the end yields the
    // old 20 first.
    items_.insert(pos, std::move(item));
}

TVexaTimerEventPtr TVexaTimerEventList::PopDue(common::TDateTime now)
{
    std::lock_guard guard(lock_);
    // The last item is the earliest, so if it is not due, none is. One due exactly at `now` is
    // taken.
    if (items_.empty() || items_.back()->DueTime > now) return nullptr;
    TVexaTimerEventPtr item = std::move(items_.back());
    items_.pop_back();
    return item;
}

// A trigger that is being executed has already been popped and is not found here.
bool TVexaTimerEventList::Exists(TVexaTimerEventType type) const
{
    std::lock_guard guard(lock_);
    return std::any_of(items_.begin(), items_.end(), [type](const TVexaTimerEventPtr& e) { return e->Type == type; });
}

bool TVexaTimerEventList::Empty() const
{
    std::lock_guard guard(lock_);
    return items_.empty();
}

size_t TVexaTimerEventList::Count() const
{
    std::lock_guard guard(lock_);
    return items_.size();
}

void TVexaTimerEventList::Clear()
{
    // Declared before the guard and so destroyed after it: the items, and any data they were the
    // last to hold, are freed with the lock released.
    std::vector<TVexaTimerEventPtr> gone;
    std::lock_guard guard(lock_);
    gone.swap(items_);
}

// Type and Job both start as the trigger's type. The deadline counts from construction: a node
// made at 10:00:00 expires at 10:00:15. Sharing Data keeps the object alive while the request
// waits.
TVexaTransactionNode::TVexaTransactionNode(int32_t invoke, const TVexaTimerEventItem& trigger)
    : InvokeIdentifier(invoke), Type(trigger.Type), Job(trigger.Type), SubJob(trigger.SubType),
      Deadline(common::IncMilliSeconds(common::Now(), VexaTransactionTimeoutMs)), Created(common::Now()),
      Data(trigger.Data)
{
}

void TVexaTransactionNodeList::Add(TVexaTransactionNodePtr node)
{
    if (!node) return;
    std::lock_guard guard(lock_);
    // lower_bound places a new node in front of those with an equal deadline, so of two equal ones
    // the newer expires first.
    const auto at = std::lower_bound(nodes_.begin(), nodes_.end(), node->Deadline,
                                     [](const TVexaTransactionNodePtr& n, common::TDateTime d) { return n->Deadline < d; });
    nodes_.insert(at, std::move(node));
}

TVexaTransactionNodePtr TVexaTransactionNodeList::PopExpired(common::TDateTime now)
{
    std::lock_guard guard(lock_);
    // A deadline equal to `now` counts as expired.
    if (nodes_.empty() || nodes_.front()->Deadline > now) return nullptr;
    TVexaTransactionNodePtr node = std::move(nodes_.front());
    nodes_.erase(nodes_.begin());
    return node;
}

// Removing the node settles whether the answer or the time-out handles a request: whichever takes
// it first leaves the other nothing. Null means no match, for instance because the request has
// expired.
TVexaTransactionNodePtr TVexaTransactionNodeList::Extract(int32_t invoke, TVexaTimerEventType type)
{
    std::lock_guard guard(lock_);
    const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const TVexaTransactionNodePtr& n) {
        // The type matters only for keep-alives: Extract(7, rteVexaRegister) takes the first node
        // numbered 7 whatever its type, while Extract(7, rteVexaKeepAlive) passes over a node 7 of
        // another type.
        return n->InvokeIdentifier == invoke && (type != rteVexaKeepAlive || n->Type == rteVexaKeepAlive);
    });
    if (it == nodes_.end()) return nullptr;
    // Moved out first, because erase destroys the slot and would delete a node still in it.
    TVexaTransactionNodePtr node = std::move(*it);
    nodes_.erase(it);
    return node;
}

bool TVexaTransactionNodeList::Empty() const
{
    std::lock_guard guard(lock_);
    return nodes_.empty();
}

size_t TVexaTransactionNodeList::Count() const
{
    std::lock_guard guard(lock_);
    return nodes_.size();
}

void TVexaTransactionNodeList::Clear()
{
    // Outlives the guard, as in the trigger list, so nodes are freed outside the lock.
    std::vector<TVexaTransactionNodePtr> gone;
    std::lock_guard guard(lock_);
    gone.swap(nodes_);
}

void TOfflineEventQueueList::Add(TVexaTimerEventPtr item)
{
    if (!item) return;
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
}

TVexaTimerEventPtr TOfflineEventQueueList::Pop()
{
    std::lock_guard guard(lock_);
    // The null for an empty queue is what ends the loop in DeliveryPass.
    if (items_.empty()) return nullptr;
    TVexaTimerEventPtr item = std::move(items_.front());
    items_.pop_front();
    return item;
}

bool TOfflineEventQueueList::Empty() const
{
    std::lock_guard guard(lock_);
    return items_.empty();
}

size_t TOfflineEventQueueList::Count() const
{
    std::lock_guard guard(lock_);
    return items_.size();
}

// Events still queued are dropped without being delivered.
void TOfflineEventQueueList::Clear()
{
    std::deque<TVexaTimerEventPtr> gone;
    std::lock_guard guard(lock_);
    gone.swap(items_);
}

}  // namespace server::calendar
