#include "Server/Source/model/TVexaProfileInfoEx.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TLockHold.h"

namespace server {

namespace {

// Holds a list's lock to the end of the scope, also when the body throws.
using THeldList = TLockHold<const TListLock>;

}  // namespace

TVexaProfileMeetingEx::~TVexaProfileMeetingEx()
{
    Profile = nullptr;
    Meeting = nullptr;
}

TVexaProfileInfoEx::~TVexaProfileInfoEx()
{
    for (TVexaProfileMeetingEx* link : RecordsOf(Meetings)) {
        if (link->Meeting != nullptr) DetachIfListed(link->Meeting->Attendees, ProfileRef, this);
    }
    Meetings.ClearObjects();
}

TVexaMeetingInfoEx::~TVexaMeetingInfoEx()
{
    for (TVexaProfileInfoEx* profile : RecordsOf(Attendees)) {
        THeldList held(profile->Meetings);
        if (auto* link = profile->Meetings.FindObject(MeetingRef); link != nullptr && link->Meeting == this) {
            link->Meeting = nullptr;
        }
    }
    Attendees.ClearObjects();
}

}  // namespace server
