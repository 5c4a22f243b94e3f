// TLogonDownload: the configuration download that follows a logon. It asks
// the server, block by block, for the configuration the console works with
// (queue filter items, queues, park devices, speed dials, contact
// properties, directory regions, page messages, notes keywords, external
// sources and mappings, contacts with their items and numbers, directory
// groups, calendar details, presence statuses), collects each block's
// records into a list, hands each finished list to the runtime events
// scheduler, drives the download's progress display and starts the next
// request of its chain. The same three entry points serve the single-record
// re-requests sent after a configuration change.
//
// Ownership: a collection list is the download's until it is handed to the
// scheduler (then its job's); a list still held when the download is reset
// or freed is freed with it. Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TRuntimeEventsThread.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace console {

// Request codes of the configuration fetch.
enum TConfigRequestCode : int32_t {
    ICDCTR_QUEUE = 2,
    ICDCTR_FILTERITEM = 4,
    ICDCTR_HUNTDEVICE = 8,
    ICDCTR_CONTACTDETAILS = 11,
    ICDCTR_CONTACTNUMBERS = 12,  // one number, re-requested after a change
    ICDCTR_CONTACTINFO = 13,
    ICDCTR_DIRECTORYGROUP_DETAILS = 16,
    ICDCTR_DIRECTORYGROUP_NUMBERS = 17,
    ICDCTR_DIRECTORYGROUP_ALLOCATIONS = 18,
    ICDCTR_CONTACTNUMBERSINT = 19,
    ICDCTR_CONTACTNUMBERSEXT = 20,
    ICDCTR_ENVIRONMENTPROPERTY = 29,
    ICDCTR_CONTACTPROPERTY = 34,
    ICDCTR_CONTACTITEM = 35,
    ICDCTR_DIRECTORYREGION = 36,
    ICDCTR_EXTSOURCEDETAILS = 40,
    ICDCTR_EXTSOURCEMAPPING = 41,
    ICDCTR_NOTESKEYWORD = 44,
    ICDCTR_SPEEDDIALS = 45,
    ICDCTR_MESSAGEGROUPS = 49,
    ICDCTR_EXCHMEETINGS = 52,
    ICDCTR_EXCHPROFILE_MEETINGS = 53,
    ICDCTR_EXCHPROFILE_DETAILS = 54,
    ICDCTR_PRESENCESTATUS = 55,
    ICDCTR_CONTACTSTATUS = 56,
    ICDCTR_DATABASE_DETAILS = 62,
};

// The request code's name as the log writes it ("Unknown(" code ")" for
// another).
std::string GetConfigRequestName(int32_t code);

// A copy of one downloaded record; the list it goes into owns it.
class TDownloadRecord {
public:
    virtual ~TDownloadRecord() = default;
};

// Final: a copy's type is told by its typeid, not searched for (each field
// of each downloaded record is read through it).
template <class T>
class TDownloadCopy final : public TDownloadRecord {
public:
    explicit TDownloadCopy(T value) : Value(std::move(value)) {}
    T Value;
};

using TDownloadList = TRuntimeRecordList<TDownloadRecord>;

// One record of a reply as the event processing hands it over.
struct TDownloadItem {
    int32_t Kind = 0;  // the configuration kind
    std::string Key;   // the key the next block starts after
    bool Keep = true;  // collected; otherwise only counted
    std::unique_ptr<TDownloadRecord> Copy;
};

// What the download needs of the server link.
class IDownloadLink {
public:
    virtual ~IDownloadLink() = default;
    virtual bool LoggedIn() const = 0;
    // 0 sent, with the request's identifier.
    virtual int32_t ICDGetConfigurationInfo(int32_t code, int32_t count, const std::string& reference,
                                            int32_t& invokeId) = 0;
};

// The neighbours the download calls; an empty one is skipped.
struct TDownloadServices {
    std::function<void()> CreateSearchThread;
    std::function<void()> SetFilterButtonStates;
    std::function<bool()> PresenceServiceAvailable;
    std::function<bool()> CalendarServiceAvailable;
    // Kind 29 (environment property) and kind 62 (database details).
    std::function<void(const TDownloadItem&)> EnvironmentProperty;
    std::function<void(const TDownloadItem&)> DatabaseDetails;
    // The "Duplicate Device" form of a logon whose extension several
    // devices share.
    std::function<void()> ClearDuplicateDevices;
    std::function<void(const TDownloadItem&)> AddDuplicateDevice;
    std::function<void()> ShowDuplicateDevices;
    // The window binds every one (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(CreateSearchThread),       BRENVO_SEAM(SetFilterButtonStates),
                BRENVO_SEAM(PresenceServiceAvailable), BRENVO_SEAM(CalendarServiceAvailable),
                BRENVO_SEAM(EnvironmentProperty),      BRENVO_SEAM(DatabaseDetails),
                BRENVO_SEAM(ClearDuplicateDevices),    BRENVO_SEAM(AddDuplicateDevice),
                BRENVO_SEAM(ShowDuplicateDevices)};
    }
};

struct TDownloadFlags {
    bool LogonDownloadStarted = false;
    bool ExtSourcesLoaded = false;
    bool ContactPropertiesLoaded = false;
    bool ContactPropertiesApplied = false;
    bool ContactHeadersPending = false;
    bool ContactHeadersLoaded = false;
    bool ContactNumbersRequested = false;
    bool DirGroupsRequested = false;
    bool DirGroupAllocsLoaded = false;
    bool PresenceStatusesLoaded = false;
    bool ExternalNumbersLoaded = false;
    bool FilterItemsLoaded = false;
    bool DirGroupsLoaded = false;
    bool FilterContactsReady = false;
};

class TLogonDownload {
public:
    // The download's progress shows in the window's status bar.
    TLogonDownload(TConsoleContext& context, IDownloadLink& link, TRuntimeEventsThread* events,
                   TDownloadServices services);
    ~TLogonDownload();
    TLogonDownload(const TLogonDownload&) = delete;
    TLogonDownload& operator=(const TLogonDownload&) = delete;
    // The neighbours it was given (checked at start-up).
    common::TSeamMembers Seams() const { return services_.Seams(); }

    TDownloadFlags Flags;
    int32_t DirGroupNumberTotal = 0;
    int32_t ExternalNumberTotal = 0;
    // Clears the flags and totals and frees the lists not handed over.
    void Reset();

    // The records per block: "No Of Records Per Config Request", at least 1.
    int32_t RecordsPerRequest() const;

    // The set-up the logon handler starts: the environment property
    // "CONTACTDB"; the download follows its reply.
    void RequestEnvironment();

    // Agent event 17: 100, a record, 101.
    void ConfigurationStart(uint32_t invokeId);
    void Configuration(uint32_t invokeId, TDownloadItem item);
    void ConfigurationEnd(uint32_t invokeId);

    void StartLogonDownload();
    void DownloadContactHeaders();
    void DownloadDirGroups();
    void DownloadDirGroupNos();
    void DownloadDirGroupAllocs();
    void DownloadExchangeDetails();
    void DownloadPresenceDetails();
    void DownloadContactStatusDetails();

    // A single-record re-request of the kind sent with this identifier.
    void AddReRequest(int32_t code, uint32_t invokeId);

    // A refused request of the download or a re-request: false when the
    // identifier is none of them. Otherwise the slot is cleared (the block
    // dropped) or the re-request's entry removed, and `message` is the
    // text to show (empty: nothing). A refused environment property or
    // database details request starts the download without them.
    bool ProcessFailure(uint32_t invokeId, std::string& message);

private:
    struct TBlock {
        std::unique_ptr<TDownloadList> List;
        std::unique_ptr<TDownloadList> Second;  // message group items; queue details of a re-request
        int32_t Received = 0;
        std::string Requested;  // the reference the block was asked from
        std::string NextRef;
    };

    bool Native() const;
    bool Outstanding(int32_t code) const;
    uint32_t& Slot(int32_t code);
    // Sends the request; on failure logs, shows the kind's message and
    // answers false.
    // Logged under the routine's name; the download's requests go out from
    // the end of a block.
    bool Send(int32_t code, int32_t count, const std::string& reference,
              const char* routine = "EVT_Process_ConfigurationEnd");
    bool SendFirst(int32_t code) { return Send(code, RecordsPerRequest(), ""); }
    void ProgressStep();
    // The code whose download slot or re-request list holds the identifier;
    // 0 for none. `reRequest` tells which.
    int32_t CodeOf(uint32_t invokeId, bool& reRequest) const;
    void HandOver(std::unique_ptr<TDownloadList>& list, TRuntimeEventType type);
    void Completed(int32_t code);
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    IDownloadLink& link_;
    TRuntimeEventsThread* events_;
    TDownloadServices services_;
    std::map<int32_t, TBlock> blocks_;
    std::map<int32_t, std::vector<uint32_t>> reRequests_;
};

}  // namespace console
