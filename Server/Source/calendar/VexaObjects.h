// The calendar objects the calendar client keeps: profiles (mailboxes),
// meetings and the links between them. A profile owns its links (keyed by
// MeetingRef); a meeting names the profiles that attend it (keyed by
// ProfileRef) without owning them; a link names its profile and meeting.
// Shared pointers carry them into queued events, so an object removed from
// the lists lives until its delete event has been delivered and is freed
// once, when the last holder lets go.
#pragma once

#include "Server/Source/calendar/VexaRecords.h"

#include <map>
#include <memory>
#include <string>

namespace server::calendar {

struct TVexaProfileMeetingEx;
struct TVexaMeetingInfoEx;

struct TVexaProfileInfoEx : TVexaProfileInfo {
    std::map<std::string, std::shared_ptr<TVexaProfileMeetingEx>> Links;  // by MeetingRef
};

struct TVexaMeetingInfoEx : TVexaMeetingInfo {
    std::map<std::string, std::weak_ptr<TVexaProfileInfoEx>> Profiles;  // by ProfileRef
};

struct TVexaProfileMeetingEx : TVexaProfileMeeting {
    std::weak_ptr<TVexaProfileInfoEx> Profile;
    std::weak_ptr<TVexaMeetingInfoEx> Meeting;
};

using TVexaProfiles = std::map<std::string, std::shared_ptr<TVexaProfileInfoEx>>;  // by ProfileRef
using TVexaMeetings = std::map<std::string, std::shared_ptr<TVexaMeetingInfoEx>>;  // by MeetingRef

}  // namespace server::calendar
