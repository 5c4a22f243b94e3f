#include "Server/Source/model/TVexaProfileInfoEx.h"

#include <vector>

#include "Server/Source/model/RecordLinks.h"

namespace server {

namespace {

// The records a list refers to, taken under its lock so that the caller can
// then reach into other lists without holding two list locks at once.
template <class TList>
auto SnapshotOf(const TList& list)
{
    std::vector<decltype(list.GetObjectAt(0))> records;
    list.Lock();
    for (const auto& entry : list) records.push_back(entry.Object());
    list.Unlock();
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
        profile->Meetings.Lock();
        if (auto* link = profile->Meetings.FindObject(MeetingRef); link != nullptr && link->Meeting == this) {
            link->Meeting = nullptr;
        }
        profile->Meetings.Unlock();
    }
    Attendees.ClearObjects();
}

}  // namespace server
