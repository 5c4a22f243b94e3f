#include "Server/Source/model/TVexaProfileInfoEx.h"

#include <vector>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TLockHold.h"

namespace server {

namespace {

// Holds a list's lock to the end of the scope, also when the body throws.
using THeldList = TLockHold<const TListLock>;

// The records a list refers to, taken under its lock so that the caller can
// then reach into other lists without holding two list locks at once.
template <class TList>
auto SnapshotOf(const TList& list)
{
    std::vector<decltype(list.GetObjectAt(0))> records;
    THeldList held(list);
    for (const auto& entry : list) records.push_back(entry.Object());
    return records;
}

}  // namespace

TVexaProfileMeetingEx::~TVexaProfileMeetingEx()
{
    Profile = nullptr;
    Meeting = nullptr;
}

TVexaProfileInfoEx::~TVexaProfileInfoEx()
{
    for (TVexaProfileMeetingEx* link : SnapshotOf(Meetings)) {
        if (link->Meeting != nullptr) DetachIfListed(link->Meeting->Attendees, ProfileRef, this);
    }
    Meetings.ClearObjects();
}

TVexaMeetingInfoEx::~TVexaMeetingInfoEx()
{
    for (TVexaProfileInfoEx* profile : SnapshotOf(Attendees)) {
        THeldList held(profile->Meetings);
        if (auto* link = profile->Meetings.FindObject(MeetingRef); link != nullptr && link->Meeting == this) {
            link->Meeting = nullptr;
        }
    }
    Attendees.ClearObjects();
}

}  // namespace server
