// TBHBreakBaseItem: one business-hours break of a queue: from StartTime to
// EndTime (times of day; EndTime 0 is the midnight ending the day) the
// queue's calls go to Destination. TBHBreakDayItem repeats weekly on its
// day; TBHBreakDateItem holds on its date only.
//
// Owned by the queue's TOutOfHoursObject lists; changed only under the
// routing lock.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBHBreakBaseItem {
public:
    virtual ~TBHBreakBaseItem() = default;

    TFixedText<9> ReasonCode{"\t"};
    double StartTime = 0;  // fraction of a day
    double EndTime = 0;    // fraction of a day; 0: midnight at the day's end
    TRouteDestination Destination;
    void* ConfigItem = nullptr;  // the configuration record; not owned
    const TICDReasonCodeList* ReasonCodes = nullptr;  // the system's reason codes; not owned

    // The description of the break's reason code, for the diagnostic dumps;
    // empty when the break names no reason or a code that is not there.
    std::string GetReasonText() const { return ReasonTextOf(ReasonCodes, ReasonCode); }

    bool IsCurrentAt(double t) const { return StartTime <= t && (t < EndTime || EndTime == 0); }
    bool IsNextAt(double t) const { return t < StartTime; }
};

class TBHBreakDayItem : public TBHBreakBaseItem {
public:
    int32_t DayCode = 0;  // 0 Sunday ... 6 Saturday
    TFixedText<10> BreakRef;
};

class TBHBreakDateItem : public TBHBreakBaseItem {
public:
    double BreakDate = 0;  // whole days
    TFixedText<10> BreakRef;
};

}  // namespace server
