// Business hours of a queue: the headers (Out_Of_Hours) and their items
// (Out_Of_Hours_Details). A queue owns its headers; a header owns its items.
// The configuration's business-hours lists only refer to them.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "common/TCustomSearchList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDBHBreak;
class TICDQueueDetails;
class TICDReasonCodeList;

// Out_Of_Hours_Details: one period of a business-hours header.
class TICDBHBreakItem {
public:
    TICDBHBreakItem(TICDBHBreak* header, const TICDReasonCodeList* reasonCodes)
        : ReasonCodes(reasonCodes), Break(header)
    {
    }
    TICDBHBreakItem(const TICDBHBreakItem&) = delete;
    TICDBHBreakItem& operator=(const TICDBHBreakItem&) = delete;

    // The Reason_Description of the item's reason code; empty when
    // Reason_Unique_Ref is blank or a TAB, or names no code of the list.
    std::string ReasonDescription() const;

    const TICDReasonCodeList* ReasonCodes;  // the configuration's reason codes
    TICDBHBreak* Break;
    TFixedText<9> BHI_Unique_Ref;  // key
    TFixedText<9> BH_Unique_Ref;
    TFixedText<9> Reason_Unique_Ref;
    common::TDateTime Break_Date{};
    common::TDateTime From_Time{};
    common::TDateTime To_Time{};
    TFixedText<5> Destination_Type;
    TFixedText<40> Destination;
};

// Out_Of_Hours: one business-hours header of a queue, owning its items
// (keyed by BHI_Unique_Ref).
class TICDBHBreak {
public:
    explicit TICDBHBreak(TICDQueueDetails* queue) : Queue(queue) {}
    TICDBHBreak(const TICDBHBreak&) = delete;
    TICDBHBreak& operator=(const TICDBHBreak&) = delete;

    TICDQueueDetails* Queue;
    TFixedText<9> BH_Unique_Ref;  // key
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<5> Type;  // "DAY" for day rows
    int32_t Day_Type = 0;
    TFixedText<10> Day_Desc;
    common::TDateTime Date_Time{};
    common::TCustomSearchList<TICDBHBreakItem, common::TOwnership::Owns> Items;
};

// The Reason_Description of the code the reference names, the reference
// trimmed first; empty when it is blank (a lone TAB is blank), when there is
// no list, or when no code carries it.
std::string ReasonTextOf(const TICDReasonCodeList* reasonCodes, std::string_view reference);

}  // namespace server
