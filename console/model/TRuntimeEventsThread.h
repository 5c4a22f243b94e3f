// The console's runtime events: deferred jobs (the download's record lists,
// a transaction of device snapshots, the status and progress messages of the
// download, the keep-alive check of the server link, the check for the
// primary server's return, the database link's reconnection and the freeing
// of discarded search lists) carried out in the order of their due times.
//
// TRuntimeEventList keeps the jobs ordered by due time (equal times in the
// order they were added) under its own lock. TRuntimeEventsThread decides
// what is due: its thread waits on a condition until the next due time or a
// new job, and hands the first due job to the main loop, where the job runs
// in slices (one slice per main-loop task, so the window stays responsive
// without a nested loop); the next job starts only when the last slice of
// the one before has ended. Every model list is thus changed on the main
// loop only. One scheduling pass (Pass) is callable from a test, which then
// runs the main loop's tasks itself.
//
// Ownership: a job owns its payload from the moment it is posted; the
// payload is freed once, when the job ends (normally, by an exception, for
// want of a handler), or with the list when the scheduler is stopped.
#pragma once

#include "console/model/LockOrder.h"
#include "console/model/TConsoleContext.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace console {

enum TRuntimeEventType : uint8_t {
    retCallDeviceSnapShot = 0,
    retContactDetails,
    retContactNumbers,
    retContactInfo,
    retDirGroup,
    retDirGroupNo,
    retParkDevices,
    retPresenceStatus,
    retContactStatus,
    retContactItemDetails,
    retContactPropertyDetails,
    retExtStatusPanel,
    retDownLoadCompleteStatusPanel,
    retStatusPanelRemoveStatus,
    retQFilterItemDetails,
    retQueueDetails,
    retReserved16,  // nothing posts it
    retQOverflowDetails,
    retSpeedDials,
    retImportantNotes,
    retExtSourceDetails,
    retExtSourceMapping,
    retExchangeProfiles,
    retExchangeMeetings,
    retExchangeProfileMeetings,
    retPageMessageHdrDetails,
    retPageMessageItmDetails,
    retDirRegionDetails,
    retClearDBSearchList,
    retReconnectDB,
    retDirGroupAlloc,
    retCheckIPStatus,
    retCheckPrimaryConnection,
};
inline constexpr size_t RuntimeEventTypeCount = 33;

// The member's name as the log writes it ("retContactDetails").
const char* RuntimeEventTypeName(TRuntimeEventType type);

// A job's payload; the job owns it.
class TRuntimePayload {
public:
    virtual ~TRuntimePayload() = default;
};

// A payload of records (a download list): the job's handler takes them from
// the last to the first; whatever it leaves is freed with the payload.
template <class T>
class TRuntimeRecordList : public TRuntimePayload {
public:
    std::vector<std::unique_ptr<T>> Records;
};

// One device snapshot of a transaction: the device number it belongs to.
class TRuntimeSnapShot {
public:
    virtual ~TRuntimeSnapShot() = default;
    virtual std::string DeviceNumber() const = 0;
};

// The snapshots of one broadcast bracket, in arrival order.
class TSnapShotTransaction : public TRuntimePayload {
public:
    std::vector<std::unique_ptr<TRuntimeSnapShot>> SnapShots;
};

struct TRuntimeEventItem {
    uint64_t RunAt = 0;  // milliseconds of the context's monotonic clock
    TRuntimeEventType EventType = retCheckIPStatus;
    std::unique_ptr<TRuntimePayload> EventObject;
    common::TDateTime CreatedAt;
    // The session the job was queued in (see DropSessionJobs).
    uint64_t Session = 0;
};

class TRuntimeEventList {
public:
    // Inserts before the first item due later; nullptr is ignored.
    void AddEvent(std::unique_ptr<TRuntimeEventItem> item);
    // The first item, when it is due at `now`, taken out of the list.
    std::unique_ptr<TRuntimeEventItem> PopDueEvent(uint64_t now);
    // The due time of the first item, if any.
    std::optional<uint64_t> NextDue() const;
    size_t Count() const;
    size_t Count(TRuntimeEventType type) const;
    // Frees every item with its payload.
    void Clear();
    // Frees every item the predicate names, with its payload; the others
    // keep their order.
    void RemoveIf(const std::function<bool(const TRuntimeEventItem&)>& drop);

private:
    // Index before which an item due at `runAt` goes (past equal times).
    size_t FindInsertPosition(uint64_t runAt) const;
    mutable TRankedMutex<TLockRank::RuntimeEventList> lock_;
    std::deque<std::unique_ptr<TRuntimeEventItem>> items_;
};

// What the runtime jobs need of the server link.
class IRuntimeLink {
public:
    virtual ~IRuntimeLink() = default;
    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    // 0 sent, 1 failed, 2 not connected; the request's identifier.
    virtual int32_t KeepAliveRequest(int32_t& invokeId) = 0;
    // 0 a probe of the server started, otherwise not.
    virtual int32_t NewConnectionRequest(int32_t addressType, const std::string& host, uint16_t port) = 0;
};

// What the runtime jobs need of the main window beyond IConsoleWindow (the
// download's progress goes to the window's status bar).
class IRuntimeHost {
public:
    virtual ~IRuntimeHost() = default;
    // The lost-connection processing of the event processing.
    virtual void ProcessLostConnection() = 0;
    // Shows the phone-out-of-service picture instead of the in-service one
    // (or back).
    virtual void ShowOutOfServicePicture(bool shown) = 0;
    // The unavailable dialog: shown (through its own thread) or closed.
    virtual void ShowUnavailableForm(bool show) = 0;
    virtual bool UnavailableFormShowing() const = 0;
    // The call filters' download ended: the filters are available.
    virtual void CallFiltersAvailable() = 0;
    // Updates a device of the snapshot's number (every device under it, in
    // list order, each looked up afresh); false when the number names none.
    virtual bool ApplySnapShot(const TRuntimeSnapShot& snapShot) = 0;
};

class TRuntimeEventsThread {
public:
    // One slice of a job on the main loop: true while the job has more.
    using TJobHandler = std::function<bool(TRuntimeEventItem& item)>;

    // The link and the host may be set later (before Start); the settings
    // come from the context.
    explicit TRuntimeEventsThread(TConsoleContext& context);
    ~TRuntimeEventsThread();
    TRuntimeEventsThread(const TRuntimeEventsThread&) = delete;
    TRuntimeEventsThread& operator=(const TRuntimeEventsThread&) = delete;

    void SetLink(IRuntimeLink* link) { link_ = link; }
    void SetHost(IRuntimeHost* host) { host_ = host; }
    // The handler of a job kind; a kind without one frees its payload. Set
    // before Start.
    void SetHandler(TRuntimeEventType type, TJobHandler handler);

    // Schedules the first keep-alive check and starts the thread.
    void Start();
    // Stops the thread and waits for it; the jobs not yet run are dropped
    // with their payloads, a running job ends at its next slice.
    void Terminate();
    bool Terminated() const;

    void AddOfflineEvent(std::unique_ptr<TRuntimePayload> object, TRuntimeEventType type, int32_t delayMs);
    void AddDeviceSnapShotStartEvent();
    void AddDeviceSnapShotEvent(std::unique_ptr<TRuntimeSnapShot> snapShot);
    void AddDeviceSnapShotEndEvent();
    void AddCheckIPEvent();
    // The clear-down: every queued job that would refill the session's lists
    // (downloads, snapshots, status panels) is dropped with its payload, an
    // open snapshot bracket with it, and a job under way stops before its
    // next slice. The keep-alive and primary-server checks stay. Main loop.
    void DropSessionJobs();

    // One scheduling pass: when no job runs and one is due, takes it and
    // posts its first slice to the main loop. Answers the milliseconds until
    // the next job is due (0: one is due or running; none: the list is
    // empty).
    std::optional<uint64_t> Pass();
    bool JobRunning() const;
    TRuntimeEventList& EventList() { return list_; }

    // The console-wide count of unanswered keep-alives: 0 at start, at
    // logon and on every keep-alive reply.
    void ResetKeepAliveCount() { unanswered_ = 0; }
    int32_t UnansweredKeepAlives() const { return unanswered_; }

    // The status and progress of the download.
    std::string ProgressText;
    int32_t ProgressMax = 0;
    int32_t ProgressStep = 1;
    // The number of contact numbers downloaded (the progress bar's maximum
    // when the external contacts are created).
    int32_t ContactNumbersDownloaded = 0;
    void SetupProgressBar();
    void StepProgressBar();

private:
    void Execute();
    void RunSlice(std::shared_ptr<TRuntimeEventItem> item);
    void EndJob();
    bool RunJob(TRuntimeEventItem& item);
    void Log(std::string_view routine, std::string_view text) const;
    void LogException(std::string_view routine, std::string_view message) const;
    uint64_t Now() const;

    // The built-in jobs.
    bool DoIPCheck();
    bool DoPrimaryConnectionCheck();
    bool ProcessDeviceSnapShot(TRuntimeEventItem& item);
    bool ProcessExtStatusPanel();
    bool ProcessDownloadCompleteStatusPanel();
    bool ProcessStatusPanelRemoveStatus();

    TConsoleContext& ctx_;
    IRuntimeLink* link_ = nullptr;
    IRuntimeHost* host_ = nullptr;
    TRuntimeEventList list_;
    std::array<TJobHandler, RuntimeEventTypeCount> handlers_;

    // Guards the fields below and the wake-up; a pass reads the list inside.
    mutable TRankedMutex<TLockRank::RuntimeEvents> lock_;
    std::condition_variable_any wake_;
    bool terminated_ = false;
    bool running_ = false;  // a job's slices are under way on the main loop
    uint64_t changes_ = 0;  // counts every change the thread waits for
    std::unique_ptr<TSnapShotTransaction> transaction_;
    std::thread thread_;
    // Counts the clear-downs; a job queued before the last one is dropped.
    std::atomic<uint64_t> session_{0};

    // Main loop only.
    int32_t unanswered_ = 0;
    // Posted slices find the scheduler through this token; once it is gone
    // they do nothing.
    std::shared_ptr<TRuntimeEventsThread*> self_;
};

}  // namespace console
