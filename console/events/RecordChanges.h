// The configuration change events: an administrator or another client
// changed a record the console downloaded at logon. An addition or
// amendment asks the server again for that one record (the answer comes
// back through the download's replies, which put it into the lists, and its
// identifier is listed with the download until then); a deletion removes
// the record from the console's lists at once. Kinds whose lists the
// console does not hold change nothing when deleted.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/LogonDownload.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <functional>
#include <string>

namespace console {

class TDeviceLoader;
class TDirectory;
struct TMeeting;
struct TProfile;
struct TProfileMeeting;

// Record kinds of the change event.
enum TConfigEventType : int32_t {
    ICDCTE_QUEUE = 3,
    ICDCTE_FILTERITEM = 6,
    ICDCTE_HUNTDEVICE = 12,
    ICDCTE_CONTACTDETAILS = 14,
    ICDCTE_CONTACTNUMBERS = 15,
    ICDCTE_CONTACTINFO = 16,
    ICDCTE_DIRECTORYGROUP_NUMBER = 19,
    ICDCTE_QUEUEOVERFLOW = 21,
    ICDCTE_CONTACTITEM = 35,
    ICDCTE_EXTSOURCEDETAILS = 40,
    ICDCTE_EXTSOURCEMAPPING = 41,
    ICDCTE_NOTES_KEYWORD = 44,
    ICDCTE_SPEED_DIALS = 45,
    ICDCTE_EXCHPROFILES = 51,
    ICDCTE_EXCHMEETINGS = 52,
    ICDCTE_EXCHPROFILE_MEETINGS = 53,
    ICDCTE_CONTACTSTATUS = 56,
    ICDCTE_PERMISSIONGROUP = 69,
    ICDCTE_PERMISSIONGROUPITEM = 70,
};

// One change event as the session reports it.
struct TRecordChange {
    int32_t EventType = 0;
    int32_t DataState = 0;  // 1 added, 2 amended, 3 deleted
    std::string UniqueRef;
    std::string SecondaryRef;
    std::string TernaryRef;
};

class TRecordChanges {
public:
    TRecordChanges(TConsoleContext& ctx, IDownloadLink& link, TLogonDownload& download);

    // The directory loaded from the server; none: contact deletions do nothing.
    TDirectory* Directory = nullptr;
    // The contact editor finishes the contact it created (its items,
    // numbers, information and group) when that contact is announced.
    std::function<void(const std::string& contactRef)> NewContactAnnounced;
    // Reloads the operator's feature permissions.
    std::function<void()> LoadFeaturePermissions;
    // The hunt and park devices of the download; none: their deletions do
    // nothing.
    TDeviceLoader* Devices = nullptr;
    // A calendar profile, meeting or profile meeting is about to be freed:
    // the meetings window, when shown, drops it first.
    std::function<void(const TProfile*)> ProfileGoing;
    std::function<void(const TMeeting*)> MeetingGoing;
    std::function<void(const TProfileMeeting*)> ProfileMeetingGoing;
    // A speed dial the server deleted leaves the console's list and panel.
    std::function<void(const std::string& reference)> RemoveSpeedDial;
    // A contact status the server removed leaves its contact (its status
    // reference and the contact's reference); the status window follows.
    std::function<void(const std::string& reference, const std::string& contactRef)> RemoveContactStatus;
    // A deleted notes keyword: the directory lists repaint their notes
    // pictures.
    std::function<void()> NotesChanged;
    // A contact item of the contact database (contact source "DIRECT") is
    // read again from the database, not from the server.
    std::function<void(const TRecordChange&)> UpdateDirectDBContactItem;
    // The hooks the window's routines bind (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(NewContactAnnounced), BRENVO_SEAM(LoadFeaturePermissions), BRENVO_SEAM(ProfileGoing),
                BRENVO_SEAM(MeetingGoing),        BRENVO_SEAM(ProfileMeetingGoing),    BRENVO_SEAM(RemoveSpeedDial),
                BRENVO_SEAM(RemoveContactStatus), BRENVO_SEAM(NotesChanged),        BRENVO_SEAM(UpdateDirectDBContactItem)};
    }

    void EVT_ProcessRecordChangeEvent(const TRecordChange& change);

private:
    void ReRequest(const char* routine, int32_t code, const std::string& reference);
    void Log(const char* routine, const std::string& text);
    template <class F>
    void Guarded(const char* routine, const F& handle);
    void EVT_ProcessQueueChange(const TRecordChange& change);
    void EVT_ProcessContactChange(const TRecordChange& change);
    void EVT_ProcessHuntDeviceChange(const TRecordChange& change);
    void CalendarDeletion(const TRecordChange& change);
    void ContactInfoDeleted(const TRecordChange& change);
    bool Native() const;

    TConsoleContext& ctx_;
    IDownloadLink& link_;
    TLogonDownload& download_;
};

}  // namespace console
