// The calendar fetches of the clients (configuration kinds 51 to 54): each
// builds one reply stream (fetch start 61, record sets 199 to 202, fetch
// end 62) from the calendar client's lists and the mailbox addresses of the
// contacts, or answers the result code of a failure. The walk holds the
// calendar data lock shared, so no profile, meeting or link it reads can
// change or go meanwhile.
#pragma once

#include "Server/Source/calendar/TVexaClientEX.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace server::calendar {

// Record and set types of the reply stream.
inline constexpr uint16_t VexaFetchStart = 61;
inline constexpr uint16_t VexaFetchEnd = 62;
inline constexpr uint16_t VexaSetProfiles = 199;
inline constexpr uint16_t VexaSetMeetings = 200;
inline constexpr uint16_t VexaSetProfileMeetings = 201;
inline constexpr uint16_t VexaSetProfileDetails = 202;

// Result codes.
inline constexpr int32_t VexaFetchInvalidParam = 10;      // ICDEC_INVALIDPARAM
inline constexpr int32_t VexaFetchInvalidReference = 14;  // ICDEC_INVALIDREFERENCE

struct TVexaFetchRequest {
    int32_t Invoke = 0;
    int32_t ConfigType = 0;  // 51 to 54
    int32_t Records = 0;
    std::string Reference;
};

struct TVexaFetchSources {
    TVexaClientEX& Client;
    // The mailbox list: true when the key (lower-cased, trimmed) is there,
    // with the reference of the profile it refers to ("" for none). Called
    // under the calendar data lock.
    std::function<bool(const std::string& key, std::string& profileRef)> Mailbox;
    // Fetch 51: (contact reference, mailbox address) pairs of the contacts
    // with a mailbox address, of one contact when the reference is not empty.
    std::function<bool(const std::string& reference, std::vector<std::pair<std::string, std::string>>& pairs)>
        ContactMailboxes;
    std::function<void(const std::string& text)> Trace;
};

// Runs the fetch of the request's type into `stream` (appended). Answers 0
// (the stream may still be empty for a type outside 51 to 54) or a failure
// code.
int32_t RunVexaFetch(const TVexaFetchRequest& request, const TVexaFetchSources& sources, std::string& stream);

}  // namespace server::calendar
