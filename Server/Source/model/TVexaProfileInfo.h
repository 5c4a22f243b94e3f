// A calendar profile as the calendar client receives it.
//
// Only the seed of the calendar client's profile record: the fields the data
// model relies on (the profile's reference, its key among a meeting's
// attendees, and the e-mail address by which mailbox addresses find it). The
// calendar client adds the rest of the record and its meeting list.
#pragma once

#include <string>

namespace server {

class TVexaProfileInfo {
public:
    TVexaProfileInfo() = default;
    TVexaProfileInfo(const TVexaProfileInfo&) = delete;
    TVexaProfileInfo& operator=(const TVexaProfileInfo&) = delete;
    virtual ~TVexaProfileInfo() = default;

    std::string ProfileRef;
    std::string EmailAddress;
};

}  // namespace server
