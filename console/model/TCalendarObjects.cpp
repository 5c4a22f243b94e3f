/*
 * Keeps the calendar's profiles, meetings and profile meetings in maps that own them, while the
 * objects refer to one another by bare pointers. The destructors keep those pointers true:
 * whichever object goes first clears the references the others hold to it. Deleting a profile or a
 * meeting therefore frees its profile meetings first, and each of these takes itself out of the
 * lists on both sides. A second index finds profiles by upper-cased mailbox and has to change
 * together with the profile's Mailbox.
 */
#include "console/model/TCalendarObjects.h"

#include "console/model/TDirectoryModel.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TStringConstants.h"

#include <algorithm>
#include <cstdio>

namespace console {

namespace {

// Closes the gap without reordering the rest, which AddOrdered's binary search depends on. An item
// that is not listed changes nothing.
template <class T>
void Forget(std::vector<T*>& list, const T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

std::string HoursMinutes(common::TDateTime dt)
{
    const common::TDateTimeParts p = common::DecodeDateTime(dt);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", p.Hour, p.Minute);
    return text;
}

}  // namespace

void AddOrdered(std::vector<TProfileMeeting*>& list, TProfileMeeting* profileMeeting)
{
    if (std::find(list.begin(), list.end(), profileMeeting) != list.end()) return;
    // The start comes through Meeting, so that must be set before filing. With starts 9:00, 10:00
    // and 10:00 listed, a new 9:30 goes to index 1 and a new 10:00 to index 3. Changing a listed
    // meeting's Start does not move its entry.
    const common::TDateTime start = profileMeeting->GetStartTime();
    const auto at = std::upper_bound(list.begin(), list.end(), start, [](common::TDateTime time, const TProfileMeeting* pm) {
        return time < pm->GetStartTime();
    });
    list.insert(at, profileMeeting);
}

// ---- TProfile ----

TProfile::~TProfile()
{
    // Each contact is off the list and has lost its Profile before it is refreshed, so the refresh
    // finds no reference to the dying profile. Contacts still listed here must be alive.
    while (!Contacts.empty()) {
        TContactRepository* contact = Contacts.back();
        Contacts.pop_back();
        if (contact->Profile == this) {
            contact->Profile = nullptr;
            contact->RefreshOnScreen();
        }
    }
    // Clear frees profiles before profile meetings, whose destructors would otherwise reach into a
    // freed profile.
    for (TProfileMeeting* pm : Meetings)
        if (pm->Profile == this) pm->Profile = nullptr;
}

void TProfile::AddContact(TContactRepository* contact)
{
    if (contact->Profile == this) return;
    // Leaving the former profile first keeps a contact in one profile's list at a time.
    if (contact->Profile) contact->Profile->RemoveContact(contact);
    contact->Profile = this;
    Contacts.push_back(contact);
}

void TProfile::RemoveContact(TContactRepository* contact)
{
    Forget(Contacts, contact);
    if (contact->Profile == this) contact->Profile = nullptr;
}

// ---- TMeeting ----

TMeeting::~TMeeting()
{
    for (TProfileMeeting* pm : ProfileMeetings)
        if (pm->Meeting == this) pm->Meeting = nullptr;
}

std::string TMeeting::GetBusyStatusText(const TStringConstants& t) const
{
    switch (Status) {
    case 0: return t.strFREE_TEXT;
    case 1: return t.strTENTATIVE_TEXT;
    case 2: return t.strBUSY_CAPTION;
    case 3: return t.strOUT_OF_OFFICE_TEXT;
    case 9: return t.strUNKNOWN_TEXT;
    // A status outside the list, such as 4, gives empty text, not the unknown text of 9.
    default: return {};
    }
}

std::string TMeeting::GetTimeRangeText(const TStringConstants& t) const
{
    if (AllDay) return t.strALL_DAY_TEXT;
    // Dates are not shown, so nothing here tells that a meeting ends on a later day.
    return HoursMinutes(Start) + " - " + HoursMinutes(End);
}

// ---- TProfileMeeting ----

TProfileMeeting::~TProfileMeeting()
{
    // A side that went first has already set its pointer to null and is skipped. The profile's
    // list must lose this entry before the test for empty, or the last meeting would never trigger
    // the refresh.
    if (Meeting) Forget(Meeting->ProfileMeetings, this);
    if (Profile) {
        Forget(Profile->Meetings, this);
        // The contacts' meeting pictures go with the last meeting.
        if (Profile->Meetings.empty())
            for (const TContactRepository* contact : Profile->Contacts) contact->RefreshOnScreen();
    }
}

common::TDateTime TProfileMeeting::GetStartTime() const { return Meeting ? Meeting->Start : common::TDateTime(); }

std::string TProfileMeeting::GetAttendeeTypeText(const TStringConstants& t) const
{
    if (AttendeeType == "O") return t.strOPTIONAL_TEXT;
    if (AttendeeType == "R") return t.strREQUIRED_TEXT;
    if (AttendeeType == "S") return t.strRESOURCE_TEXT;
    return {};
}

// ---- TCalendar ----

TCalendar::~TCalendar() { Clear(); }

TProfile* TCalendar::FindProfile(std::string_view ref) const
{
    const auto it = profiles_.find(ref);
    return it == profiles_.end() ? nullptr : it->second.get();
}

TProfile* TCalendar::FindByMailbox(std::string_view mailbox) const
{
    // The index keys are upper-cased too. Profiles without a mailbox are not in the index.
    const auto it = byMailbox_.find(UpperCase(mailbox));
    return it == byMailbox_.end() ? nullptr : it->second;
}

TMeeting* TCalendar::FindMeeting(std::string_view ref) const
{
    const auto it = meetings_.find(ref);
    return it == meetings_.end() ? nullptr : it->second.get();
}

TProfileMeeting* TCalendar::FindProfileMeeting(std::string_view key) const
{
    const auto it = profileMeetings_.find(key);
    return it == profileMeetings_.end() ? nullptr : it->second.get();
}

TProfile* TCalendar::AddProfile(std::unique_ptr<TProfile> profile)
{
    TProfile* raw = profile.get();
    const std::string ref = raw->Ref;
    // An earlier profile with this reference goes first, with its profile meetings, because
    // emplace would keep the old entry and free the new profile.
    DeleteProfile(ref);
    if (!raw->Mailbox.empty()) byMailbox_[UpperCase(raw->Mailbox)] = raw;
    profiles_.emplace(ref, std::move(profile));
    return raw;
}

void TCalendar::ChangeMailbox(TProfile* profile, std::string mailbox)
{
    const auto it = byMailbox_.find(UpperCase(profile->Mailbox));
    // When two profiles share a mailbox, the one filed later holds the entry. If A and then B were
    // filed, removing A must leave B's entry alone.
    if (it != byMailbox_.end() && it->second == profile) byMailbox_.erase(it);
    profile->Mailbox = std::move(mailbox);
    if (!profile->Mailbox.empty()) byMailbox_[UpperCase(profile->Mailbox)] = profile;
}

TMeeting* TCalendar::AddMeeting(std::unique_ptr<TMeeting> meeting)
{
    TMeeting* raw = meeting.get();
    const std::string ref = raw->Ref;
    // Replacing a meeting also frees its profile meetings, so attendance has to be added after the
    // meeting.
    DeleteMeeting(ref);
    meetings_.emplace(ref, std::move(meeting));
    return raw;
}

TProfileMeeting* TCalendar::AddProfileMeeting(std::unique_ptr<TProfileMeeting> profileMeeting)
{
    TProfileMeeting* raw = profileMeeting.get();
    // An older object under the same key is freed here and leaves its lists through its
    // destructor. The new one is only stored; its Profile, Meeting and list entries are not set
    // here.
    profileMeetings_.insert_or_assign(raw->Key(), std::move(profileMeeting));
    return raw;
}

void TCalendar::FreeProfileMeetings(const std::vector<TProfileMeeting*>& list)
{
    // A copy: each one leaves the list as it goes.
    const std::vector<TProfileMeeting*> going = list;
    for (const TProfileMeeting* pm : going) profileMeetings_.erase(pm->Key());
}

void TCalendar::DeleteProfile(std::string_view ref)
{
    const auto it = profiles_.find(ref);
    if (it == profiles_.end()) return;
    // An empty mailbox takes the profile out of the index, which would otherwise keep a pointer to
    // freed memory.
    ChangeMailbox(it->second.get(), {});
    // Runs while the profile is still alive, since each profile meeting's destructor edits the
    // profile's list.
    FreeProfileMeetings(it->second->Meetings);
    profiles_.erase(it);
}

bool TCalendar::DeleteProfileMeeting(std::string_view key)
{
    const auto it = profileMeetings_.find(key);
    if (it == profileMeetings_.end()) return false;
    profileMeetings_.erase(it);
    return true;
}

void TCalendar::DeleteMeeting(std::string_view ref)
{
    const auto it = meetings_.find(ref);
    if (it == meetings_.end()) return;
    FreeProfileMeetings(it->second->ProfileMeetings);
    meetings_.erase(it);
}

std::vector<TProfile*> TCalendar::Profiles() const
{
    std::vector<TProfile*> out;
    out.reserve(profiles_.size());
    for (const auto& [ref, profile] : profiles_) out.push_back(profile.get());
    return out;
}

std::vector<TMeeting*> TCalendar::Meetings() const
{
    std::vector<TMeeting*> out;
    out.reserve(meetings_.size());
    for (const auto& [ref, meeting] : meetings_) out.push_back(meeting.get());
    return out;
}

void TCalendar::Clear()
{
    // The index goes first as it owns nothing. Freeing profiles and meetings then clears the
    // pointers in the profile meetings, so these have no list left to search when they go last.
    byMailbox_.clear();
    profiles_.clear();
    meetings_.clear();
    profileMeetings_.clear();
}

}  // namespace console
