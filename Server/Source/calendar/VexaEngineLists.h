// The three lists of the calendar client's event engine: the pending
// triggers (sorted by due time), the requests waiting for an answer (sorted
// by deadline) and the queue of events waiting for delivery. Each list has a
// lock of its own, always taken after the engine lock and the calendar data
// lock.
#pragma once

#include "common/platform/TDateTime.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server::calendar {

enum TVexaTimerEventType : uint8_t {
    rteVexaNoEvent,
    rteVexaConnect,
    rteVexaRegister,
    rteVexaKeepAlive,
    rteVexaReConnect,
    rteVexaConfig,
    rteVexaStop,
    rteVexaProfileChange,
    rteVexaMeetingChange,
    rteVexaProfileMeetingChange,
    rteVexaFailover,
    rteVexaSystem,
};

enum TVexaTimerEventSubType : uint8_t {
    rteVexaNone,
    rteVexaConfigProfile,
    rteVexaConfigMeeting,
    rteVexaConfigAttendees,
    rteVexaNew,
    rteVexaUpdate,
    rteVexaDelete,
    rteVexaNewProfile,
    rteVexaNewMeeting,
    rteVexaNewProfileMeeting,
    rteVexaProfileUnavailable,
};

// A date-time as the calendar client's traces write it:
// "DD/MM/YYYY HH:MM:SS:ZZZ AM/PM", the hour on the 12-hour clock.
std::string VexaTraceTime(common::TDateTime dt);
const char* TimerEventTypeName(TVexaTimerEventType type);
const char* TimerEventSubTypeName(TVexaTimerEventSubType type);

// Milliseconds a request waits for its answer.
inline constexpr int64_t VexaTransactionTimeoutMs = 15000;

struct TVexaTimerEventItem {
    TVexaTimerEventItem(TVexaTimerEventType type, TVexaTimerEventSubType subType, std::shared_ptr<void> data,
                        common::TDateTime due);
    common::TDateTime DueTime;
    TVexaTimerEventType Type;
    TVexaTimerEventSubType SubType;
    std::shared_ptr<void> Data;  // the profile, meeting or link concerned
    common::TDateTime Created;
};
using TVexaTimerEventPtr = std::unique_ptr<TVexaTimerEventItem>;

class TVexaTimerEventList {
public:
    // Of two equal due times the older is taken first; null is ignored.
    void Add(TVexaTimerEventPtr item);
    // The earliest trigger when it is due by `now`, else null.
    TVexaTimerEventPtr PopDue(common::TDateTime now);
    bool Exists(TVexaTimerEventType type) const;
    bool Empty() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex lock_;  // never held while another is taken
    std::vector<TVexaTimerEventPtr> items_;  // due time descending: the next is last
};

struct TVexaTransactionNode {
    TVexaTransactionNode(int32_t invoke, const TVexaTimerEventItem& trigger);
    int32_t InvokeIdentifier;
    TVexaTimerEventType Type;
    TVexaTimerEventType Job;
    TVexaTimerEventSubType SubJob;
    common::TDateTime Deadline;
    common::TDateTime Created;
    std::shared_ptr<void> Data;
};
using TVexaTransactionNodePtr = std::unique_ptr<TVexaTransactionNode>;

class TVexaTransactionNodeList {
public:
    void Add(TVexaTransactionNodePtr node);
    // The first node when its deadline has passed by `now`, else null.
    TVexaTransactionNodePtr PopExpired(common::TDateTime now);
    // The first node with that identifier (and, for rteVexaKeepAlive, that type).
    TVexaTransactionNodePtr Extract(int32_t invoke, TVexaTimerEventType type);
    bool Empty() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex lock_;  // never held while another is taken
    std::vector<TVexaTransactionNodePtr> nodes_;  // deadline ascending
};

// The calendar client's own first-in first-out queue of events to deliver.
class TOfflineEventQueueList {
public:
    void Add(TVexaTimerEventPtr item);
    TVexaTimerEventPtr Pop();
    bool Empty() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex lock_;  // never held while another is taken
    std::deque<TVexaTimerEventPtr> items_;
};

}  // namespace server::calendar
