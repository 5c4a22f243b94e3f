// The calendar data the server's calendar service gives: profiles (one per
// mailbox), meetings, and the profile meetings that tie a profile to a
// meeting with its attendance. TCalendar owns all three; a profile and a
// meeting each list their profile meetings ordered by the meeting's start
// (not owned), and each side forgets the others when it goes. A profile
// also lists the contacts whose e-mail is its mailbox (not owned; each
// contact points back at it). Main thread only.
#pragma once

#include "common/platform/TDateTime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TContactRepository;
class TStringConstants;
struct TProfileMeeting;

// A calendar profile. Busy marks a profile whose owner is busy now.
struct TProfile {
    ~TProfile();

    std::string Ref;
    std::string Name;
    std::string Mailbox;
    std::string Domain;
    std::string DomainID;
    std::string AliasName;
    bool Busy = false;
    // The profile's meetings by start (equal starts in arrival order).
    std::vector<TProfileMeeting*> Meetings;
    // The contacts linked to the profile (each has Profile set to it).
    std::vector<TContactRepository*> Contacts;

    void AddContact(TContactRepository* contact);
    void RemoveContact(TContactRepository* contact);
};

// A meeting. Status is the busy status: 0 free, 1 tentative, 2 busy,
// 3 out of office, 9 unknown.
struct TMeeting {
    ~TMeeting();

    std::string Ref;
    std::string Location;
    std::string Subject;
    std::string RecurrencePattern;
    int32_t Status = 0;
    common::TDateTime Start;
    common::TDateTime End;
    bool AllDay = false;
    bool Recurring = false;
    int32_t ExtraValue = 0;
    // The meeting's profile meetings by start.
    std::vector<TProfileMeeting*> ProfileMeetings;

    std::string GetBusyStatusText(const TStringConstants& texts) const;
    // "All Day", or the start and end as "hh:nn - hh:nn".
    std::string GetTimeRangeText(const TStringConstants& texts) const;
};

// A profile's part in a meeting. AttendeeType: "O" optional, "R" required,
// "S" resource.
struct TProfileMeeting {
    ~TProfileMeeting();

    std::string MeetingRef;
    std::string ProfileRef;
    std::string Text;
    std::string AttendeeType;
    int32_t Response = 0;
    bool Active = false;
    TProfile* Profile = nullptr;
    TMeeting* Meeting = nullptr;

    // The key in the calendar: meeting reference then profile reference.
    std::string Key() const { return MeetingRef + ProfileRef; }
    // The meeting's start; zero without a meeting.
    common::TDateTime GetStartTime() const;
    std::string GetAttendeeTypeText(const TStringConstants& texts) const;
};

// Files the profile meeting in the list by its start, after the entries
// with an equal start; nothing when it is listed already.
void AddOrdered(std::vector<TProfileMeeting*>& list, TProfileMeeting* profileMeeting);

class TCalendar {
public:
    TCalendar() = default;
    ~TCalendar();
    TCalendar(const TCalendar&) = delete;
    TCalendar& operator=(const TCalendar&) = delete;

    TProfile* FindProfile(std::string_view ref) const;
    // The profile with that mailbox (compared without regard to case).
    TProfile* FindByMailbox(std::string_view mailbox) const;
    TMeeting* FindMeeting(std::string_view ref) const;
    TProfileMeeting* FindProfileMeeting(std::string_view key) const;

    TProfile* AddProfile(std::unique_ptr<TProfile> profile);
    // Files a known profile under its new mailbox.
    void ChangeMailbox(TProfile* profile, std::string mailbox);
    TMeeting* AddMeeting(std::unique_ptr<TMeeting> meeting);
    TProfileMeeting* AddProfileMeeting(std::unique_ptr<TProfileMeeting> profileMeeting);

    // Each frees the object and its profile meetings, which mean nothing
    // without it (a freed profile's contacts lose their profile).
    void DeleteProfile(std::string_view ref);
    void DeleteMeeting(std::string_view ref);
    // Frees the profile meeting of that key (meeting then profile reference);
    // false when there is none.
    bool DeleteProfileMeeting(std::string_view key);
    // Frees the profiles, then the meetings, then the profile meetings.
    void Clear();

    // Every profile and every meeting, in reference order.
    std::vector<TProfile*> Profiles() const;
    std::vector<TMeeting*> Meetings() const;

    size_t ProfileCount() const { return profiles_.size(); }
    size_t MeetingCount() const { return meetings_.size(); }
    size_t ProfileMeetingCount() const { return profileMeetings_.size(); }

private:
    void FreeProfileMeetings(const std::vector<TProfileMeeting*>& list);

    std::map<std::string, std::unique_ptr<TProfile>, std::less<>> profiles_;
    std::map<std::string, TProfile*, std::less<>> byMailbox_;
    std::map<std::string, std::unique_ptr<TMeeting>, std::less<>> meetings_;
    std::map<std::string, std::unique_ptr<TProfileMeeting>, std::less<>> profileMeetings_;
};

}  // namespace console
