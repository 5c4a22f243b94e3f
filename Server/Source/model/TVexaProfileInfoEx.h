// The server's extensions of the calendar client's records, which make the
// calendar graph: a profile (TVexaProfileInfoEx) owns its links to meetings
// (TVexaProfileMeetingEx, keyed by meeting reference), and a meeting
// (TVexaMeetingInfoEx) lists its attending profiles (keyed by profile
// reference, refers only). All lists lock themselves per operation.
//
// The graph stays sound whichever side is freed first: a profile that is
// freed takes itself out of the attendees of each meeting it links to before
// its links go; a meeting that is freed clears the meeting link of every
// attending profile's link to it.
#pragma once

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TVexaMeetingInfo.h"
#include "Server/Source/model/TVexaProfileInfo.h"
#include "Server/Source/model/TVexaProfileMeeting.h"

namespace server {

class TVexaMeetingInfoEx;
class TVexaProfileInfoEx;

// One profile's part in one meeting.
class TVexaProfileMeetingEx : public TVexaProfileMeeting {
public:
    ~TVexaProfileMeetingEx() override;

    TVexaProfileInfoEx* Profile = nullptr;
    TVexaMeetingInfoEx* Meeting = nullptr;
};

class TVexaProfileInfoEx : public TVexaProfileInfo {
public:
    TVexaProfileInfoEx() : Meetings(true) {}
    ~TVexaProfileInfoEx() override;

    // Owned links, keyed by the meeting's reference.
    // Its lock is never held while another is taken.
    TGenericObjectList<TVexaProfileMeetingEx, TOwnership::Owns> Meetings;
};

class TVexaMeetingInfoEx : public TVexaMeetingInfo {
public:
    TVexaMeetingInfoEx() : Attendees(true) {}
    ~TVexaMeetingInfoEx() override;

    // The attending profiles, keyed by the profile's reference; refers only.
    // Its lock is never held while another is taken.
    TGenericObjectList<TVexaProfileInfoEx> Attendees;
};

}  // namespace server
