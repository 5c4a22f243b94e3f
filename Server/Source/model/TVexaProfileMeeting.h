// One profile's part in one calendar meeting (an attendance).
//
// Only the seed of the calendar client's link record: the two references the
// data model relies on. The calendar client adds the rest of the record.
#pragma once

#include <string>

namespace server {

class TVexaProfileMeeting {
public:
    TVexaProfileMeeting() = default;
    TVexaProfileMeeting(const TVexaProfileMeeting&) = delete;
    TVexaProfileMeeting& operator=(const TVexaProfileMeeting&) = delete;
    virtual ~TVexaProfileMeeting() = default;

    std::string MeetingRef;
    std::string ProfileRef;
};

}  // namespace server
