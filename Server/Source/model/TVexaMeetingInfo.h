// A calendar meeting as the calendar client receives it.
//
// Only the seed of the calendar client's meeting record: the field the data
// model relies on (the meeting's reference, its key among a profile's
// meetings). The calendar client adds the rest of the record.
#pragma once

#include <string>

namespace server {

class TVexaMeetingInfo {
public:
    TVexaMeetingInfo() = default;
    TVexaMeetingInfo(const TVexaMeetingInfo&) = delete;
    TVexaMeetingInfo& operator=(const TVexaMeetingInfo&) = delete;
    virtual ~TVexaMeetingInfo() = default;

    std::string MeetingRef;
};

}  // namespace server
