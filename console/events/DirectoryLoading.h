// The directory's download jobs: the contact properties, contacts, their
// numbers and items, the directory groups, their numbers and their
// allocations, applied to the server-loaded directory as the runtime events
// scheduler hands their record lists over. Each job runs on the main loop in
// slices of a few hundred records (from the last record to the first), each
// slice under the directory's write lock, so the window stays responsive and
// a running search yields between slices.
//
// The presence statuses and the contacts' presence statuses are loaded here
// too, into the same directory, and so is the calendar.
//
// A group's numbers are filed in the operator's directory panes when the
// group is allocated to this operator ("CNSLA" with the operator's client
// reference), and in a call filter's lists when allocated to that filter
// (any other type), whichever of the numbers and the allocation arrives last.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/LogonDownload.h"
#include "console/link/TICDAgent.h"
#include "console/model/TContactList.h"
#include "console/model/TRuntimeEventsThread.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace console {

// The text of a column of a downloaded record (numbers as digits), or "".
std::string DownloadField(const TDownloadRecord& record, std::string_view column);
// As above, the column's place in the record's layout kept in `place`,
// which stands for this column name only.
std::string DownloadField(const TDownloadRecord& record, std::string_view column, TColumnPlace& place);

// A column name given as a template argument: each has a place of its own.
template <size_t N>
struct TColumnName {
    char Text[N] = {};
    constexpr TColumnName(const char (&text)[N]) { std::copy_n(text, N, Text); }
    constexpr std::string_view View() const { return {Text, N - 1}; }
};

// The column's text, as DownloadField reads it: a job's rows share their
// layout, so the column's name is looked up in it once, not in every row
// (once per thread: a place is the thread's own).
template <TColumnName Column>
std::string DownloadField(const TDownloadRecord& record)
{
    thread_local TColumnPlace place;
    return DownloadField(record, Column.View(), place);
}
// A date-time column of a downloaded item record; zero when there is none.
common::TDateTime DownloadDateTime(const TDownloadRecord& record, std::string_view column);

class TDirectoryLoader {
public:
    TDirectoryLoader(TConsoleContext& ctx, TDirectory& directory);

    // Sets this loader as the handler of its job kinds.
    void Bind(TRuntimeEventsThread& events);
    // Forgets the group numbers still to be filed (their job was dropped
    // with the session) and the information still waiting for its contact.
    void ForgetPendingFilings()
    {
        filing_.clear();
        waitingInfo_.clear();
        dir_.HoldShownFilings(false);
    }

    // The operator's client reference (the session's unless set).
    std::function<std::string()> OperatorRef;
    // Run after the last contact property: starts the directory search.
    std::function<void()> PropertiesLoaded;
    // Around each slice (true before, false after): the panes stop painting
    // while a slice changes many rows.
    std::function<void(bool)> BulkChange;
    // After the last slice of a job: the panes show the rows still waiting.
    std::function<void()> JobEnded;
    // Records per slice, and group numbers an allocation files per slice.
    size_t SliceRecords = 100;
    size_t SliceFilings = 25;

    // One slice of each job; true while records are left.
    bool ProcessContactProperties(TRuntimeEventItem& item);
    bool ProcessContactDetails(TRuntimeEventItem& item);
    bool ProcessContactNumbers(TRuntimeEventItem& item);
    bool ProcessContactItems(TRuntimeEventItem& item);
    bool ProcessDirGroup(TRuntimeEventItem& item);
    bool ProcessDirGroupNo(TRuntimeEventItem& item);
    bool ProcessDirGroupAlloc(TRuntimeEventItem& item);
    // The directory regions (their names in the panes, and the paging
    // locations of the page groups).
    bool ProcessDirRegions(TRuntimeEventItem& item);
    // The contacts' information records, and the keywords that mark one as
    // important. The information of a contact not held yet is kept until
    // its details arrive (with the server-loaded directory).
    bool ProcessContactInfo(TRuntimeEventItem& item);
    size_t WaitingInformation() const { return waitingInfo_.size(); }
    bool ProcessImportantNotes(TRuntimeEventItem& item);
    // After the important-notes keywords: the panes repaint. Optional.
    std::function<void()> NotesChanged;
    // The outside contact sources (a known one takes the record's texts)
    // and their property mappings (a mapping of an unknown source, or one
    // without reference, is dropped).
    bool ProcessExtSourceDetails(TRuntimeEventItem& item);
    bool ProcessExtSourceMapping(TRuntimeEventItem& item);
    // The presence statuses (in display order) and the contacts' statuses.
    bool ProcessPresenceStatus(TRuntimeEventItem& item);
    bool ProcessContactStatus(TRuntimeEventItem& item);
    // The server removed a contact status: its contact (found by the
    // contact reference, else by holding that status) drops it, its rows are
    // repainted and ContactStatusChanged runs with the reference and none. A
    // status still waiting for its database contact is forgotten. A status
    // the console does not hold changes nothing, but a copy of it fetched
    // before its removal and applied after it (the copies wait in the job
    // queue; status references are never used again) is not taken in.
    void RemoveContactStatus(const std::string& reference, const std::string& contactRef);
    // A contact's status was set from the download (its reference and the
    // status): the status window showing it follows. Optional.
    std::function<void(const std::string& reference, const TOPRContactStatus* status)> ContactStatusChanged;
    // With the contact source "DIRECT" the directory holds no contacts: a
    // status's contact is read from the contact database (and kept for its
    // status), and the owner of a status's alternate number is the contact
    // whose extension it is there. Bound by the directory panes; none
    // (no database search) leaves such a status out, as with the server's
    // directory.
    std::function<TContactRepository*(const std::string& contactRef)> DatabaseContact;
    std::function<std::string(const std::string& number)> DatabaseNumberOwner;
    // Whether the contact database can be read now (its link made and up).
    // A status whose contact it could not give while it could not be read
    // is kept, and applied by RetryDatabaseStatuses once it can (the panes
    // call it when the link is made or made again); DropDatabaseStatuses
    // forgets them (clear-down).
    std::function<bool()> DatabaseReady;
    void RetryDatabaseStatuses();
    void DropDatabaseStatuses() { pendingStatuses_.clear(); }
    size_t PendingDatabaseStatuses() const { return pendingStatuses_.size(); }
    // The calendar: profiles (each linked to the contacts whose e-mail is
    // its mailbox), meetings, and the profile meetings joining them; a
    // profile meeting of an unknown profile or meeting is dropped.
    bool ProcessExchangeProfiles(TRuntimeEventItem& item);
    bool ProcessExchangeMeetings(TRuntimeEventItem& item);
    bool ProcessExchangeProfileMeetings(TRuntimeEventItem& item);
    // A known meeting changed, and a new profile meeting came: the meetings
    // window, when open, follows. Optional.
    std::function<void(const TMeeting*)> MeetingUpdated;
    std::function<void(const TProfileMeeting*)> ProfileMeetingAdded;
    // The hooks the window and its directory panes bind (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_OPTIONAL_SEAM(OperatorRef, "the session's reference"),
                BRENVO_SEAM(PropertiesLoaded),
                BRENVO_SEAM(BulkChange),
                BRENVO_SEAM(JobEnded),
                BRENVO_SEAM(NotesChanged),
                BRENVO_SEAM(ContactStatusChanged),
                BRENVO_SEAM(DatabaseContact),
                BRENVO_SEAM(DatabaseNumberOwner),
                BRENVO_SEAM(DatabaseReady),
                BRENVO_SEAM(MeetingUpdated),
                BRENVO_SEAM(ProfileMeetingAdded)};
    }

private:
    void ApplyContactStatus(const TDownloadRecord& record);
    std::vector<std::unique_ptr<TDownloadRecord>> pendingStatuses_;
    std::set<std::string> removedStatuses_;
    template <class Apply>
    bool Slice(TRuntimeEventItem& item, const char* name, const Apply& apply);
    void EndJob();
    std::string Operator() const;
    // The contacts come from the server (contact source "NATIVE").
    bool Native() const;
    // Information records of contacts not held yet, by contact reference.
    std::map<std::string, std::unique_ptr<TInformationDetails>> waitingInfo_;
    void AllocationRecord(const TDownloadRecord& record);
    void DoDirGroupAllocProcessing(TDirectoryGroupAlloc* allocation);
    // A directory group of type "PAGE": a page group in its paging location.
    void ProcessPageGroup(const TDownloadRecord& record);
    // Files a group number's contact where its group is shown: the
    // operator's panes and each call filter the group is allocated to.
    void FileGroupNumber(TDirectoryGroupNo* number, TContactRepository* repository);

    TConsoleContext& ctx_;
    TDirectory& dir_;
    // The group numbers an allocation still has to file, a slice at a time,
    // with the call filter they go to (none: the operator's panes).
    std::deque<std::pair<TDirectoryGroupNo*, TCallFilter*>> filing_;
    // The jobs' thread, whose progress bar the allocations advance.
    TRuntimeEventsThread* events_ = nullptr;
    // The progress bar set up for an allocation: this operator's contacts or
    // a call filter's; filled once its numbers are filed.
    void AllocationProgress(const TDownloadRecord& record);
    void AllocationDone();
};

}  // namespace console
