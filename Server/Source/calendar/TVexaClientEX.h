// TVexaClientEX: the server's calendar client. It connects to the calendar
// server through TVexaClient, registers, downloads every profile, meeting
// and profile-meeting link, follows the server's change records, keeps the
// result in two keyed lists, supervises the link with keep-alives and
// reconnects by itself. Its owner (the main service thread) learns of its
// state, of the downloaded objects and of every change through its events.
//
// Threads and locks:
//  - the application thread (the loop given at construction) owns the
//    socket: start, stop, every record of the server and the connect and
//    disconnect that the events thread asks for (posted there);
//  - the events thread (TVexaOfflineEventsThread) runs the triggers and
//    time-outs under the engine lock and delivers the queued events;
//  - the fetches of the clients read the lists on other threads.
// Lock order: engine lock, calendar data lock (DataLock: the lists and each
// object's own lists; shared for readers), then a list's lock. State changes
// happen under the engine lock; the counters are atomic.
#pragma once

#include "Server/Source/calendar/TVexaClient.h"
#include "Server/Source/calendar/TVexaOfflineEventsThread.h"
#include "Server/Source/calendar/VexaObjects.h"
#include "common/platform/IMessageLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include "Server/Source/model/TRankedMutex.h"

namespace server::calendar {

enum TVexaServiceStatus : uint8_t {
    VexaUnknown,
    VexaInitializing,
    VexaInitializeInProgress,
    VexaInitialized,
    VexaRegistering,
    VexaRegistered,
    VexaStarting,
    VexaRunning,
    VexaUnInitializing,
    VexaUnInitialized,
    VexaStopped,
    VexaConnectionLost,
};
enum class TVexaServiceSubStatus : uint8_t { None, VexaProfilesDownloaded, VexaMeetingsDownloaded, VexaProfileMeetingsDownloaded };
enum TVexaConfigType : uint8_t { cfgVexaProfile, cfgVexaMeeting, cfgVexaProfileMeeting };
enum TVexaConfigSubType : uint8_t { cfgSubNew, cfgSubUpdate, cfgSubDelete, cfgProfileUnavailable };

const char* ServiceStatusName(TVexaServiceStatus status);
const char* ConfigTypeName(TVexaConfigType type);
const char* ConfigSubTypeName(TVexaConfigSubType type);

// The "Calendar Settings" of the server's configuration.
struct TVexaSettings {
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t KeepAliveRetries = 0;    // 0: no keep-alive is sent
    int32_t KeepAliveInterval = 0;   // ms; below 1000 counts as 1000
    int32_t ConnectionRetries = 0;   // 0: no limit
    int32_t ConnectionInterval = 0;  // ms; below 1000 counts as 1000
};

// The window message that starts (0) or stops (1) the client.
inline constexpr uint32_t WM_CALENDARMESSAGE = 0x8089;

class TVexaClientEX : public IVexaEngineOwner {
public:
    using TErrorEvent = std::function<void(const std::string& PrimaryErrorType, const std::string& SecondaryErrorType,
                                           const std::string& ErrorDesc, const std::string& ErrorInfo)>;
    using TDebugEvent = std::function<void(const std::string& DebugStr)>;
    using TStatusEvent = std::function<void(TVexaServiceStatus EventType)>;
    using TDataEvent = std::function<void(TVexaConfigType EventType, TVexaConfigSubType EventSubType,
                                          const std::shared_ptr<void>& Data)>;

    // settings is read whenever a value is needed (an online change takes
    // effect on the next use). With startThread false no events thread runs:
    // a test drives its passes through EventsThread().
    TVexaClientEX(common::IMessageLoop& appLoop, std::function<TVexaSettings()> settings, bool startThread = true);
    ~TVexaClientEX() override;
    TVexaClientEX(const TVexaClientEX&) = delete;
    TVexaClientEX& operator=(const TVexaClientEX&) = delete;

    // Application thread.
    void StartVexaClient();
    void StopVexaClient();
    // A calendar server setting changed (any thread).
    void AddSystemRuntimeEvent();
    // WM_CALENDARMESSAGE: wParam 0 start, 1 stop, run on the application thread.
    void PostCalendarMessage(uint32_t wParam);

    // The first profile whose mailbox key equals the address's; null when none.
    // Takes the data lock shared.
    std::shared_ptr<TVexaProfileInfoEx> FindProfileByMailbox(const std::string& address);

    // --- data (hold DataLock while reading) ---
    server::TCalendarDataMutex& DataLock() const { return dataLock_; }
    const TVexaProfiles& Profiles() const { return profiles_; }
    const TVexaMeetings& Meetings() const { return meetings_; }

    TVexaServiceStatus VexaServerStatus() const { return state_.load(); }
    TVexaServiceStatus LastState() const { return lastState_.load(); }
    TVexaServiceSubStatus VexaServerSubStatus() const { return subState_.load(); }
    int32_t KeepAliveRetries() const override { return keepAliveRetries_.load(); }
    int32_t ConnectionRetries() const { return connectionRetries_.load(); }
    TVexaClient* Client() { return client_.get(); }
    TVexaOfflineEventsThread* EventsThread() { return thread_.get(); }
    // The events thread's pthread handle and kernel thread id; zeros while
    // it does not run. Any thread.
    std::pair<uint64_t, uint32_t> EventsThreadIdentity() const;
    server::TCalendarEngineMutex& EngineLock() { return engineLock_; }

    // --- engine owner ---
    TVexaTimerEventList& RuntimeEventsList() override { return triggers_; }
    TVexaTransactionNodeList& VexaTransactionNodeList() override { return transactions_; }
    TOfflineEventQueueList& OfflineEventQueue() override { return offline_; }
    void ExecuteTrigger(TVexaTimerEventItem& trigger) override;
    void ExecuteTimeout(TVexaTransactionNode& node) override;
    void DeliverOfflineEvent(TVexaTimerEventItem& event) override;
    void EngineTrace(const std::string& text) override { Trace(text); }
    void EngineError(const std::string& p, const std::string& s, const std::string& d, const std::string& i) override;

    TErrorEvent OnVexaCalendarErrorEvent;
    TDebugEvent OnVexaCalendarDebugEvent;
    TStatusEvent OnCalendarStatusEvent;
    TDataEvent OnCalendarChangeEvent;
    TDataEvent OnCalendarConfigEvent;

private:
    void Trace(const std::string& text);
    void Error(const std::string& code, const std::string& desc, const std::string& info = {});
    // A handler's exception: traced ("Exception", the handler, "Error: "
    // and the message), then the error event.
    void Failed(const std::string& code, const std::string& handler, const std::string& desc, const std::string& what);
    void Status(TVexaServiceStatus status);
    void SetState(TVexaServiceStatus status) { state_ = status; }
    int32_t ConnectionIntervalMs() const;
    int32_t KeepAliveIntervalMs() const;
    void AddRuntimeTimerEvent(TVexaTimerEventType type, TVexaTimerEventSubType sub, std::shared_ptr<void> data,
                              common::TDateTime due);
    void AddReconnectTrigger();
    void AddOfflineEvent(TVexaTimerEventType type, TVexaTimerEventSubType sub, std::shared_ptr<void> data);
    void AddVexaTransactionNode(int32_t invoke, const TVexaTimerEventItem& trigger);
    void ClearTriggersAndTransactions();
    // Runs on the application thread (posted there from other threads).
    void RunOnAppThread(std::function<void()> task);
    void VexaClientConnect(const std::string& name, uint16_t port);
    void VexaClientDisconnect();
    void FailoverProcessing();
    void DisconnectRecovery();
    void FreeAllData();

    void NotifyEvent(int32_t code);
    void ConnectionNotify();
    void ConfirmationNotify(bool failure);
    void RegisterNotify();
    void KeepAliveReplyNotify();
    void ConfigNotify();
    void ChangeNotify();
    void ProfileData(bool change);
    void MeetingData(bool change);
    void LinkData(bool change);

    common::IMessageLoop& appLoop_;
    std::function<TVexaSettings()> settings_;
    bool startThread_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::unique_ptr<TVexaClient> client_;
    // Guards the pointer against the readers of the thread's identity; the
    // thread itself is terminated outside it.
    mutable std::mutex threadLock_;  // never held while another is taken
    std::unique_ptr<TVexaOfflineEventsThread> thread_;
    TVexaTimerEventList triggers_;
    TVexaTransactionNodeList transactions_;
    TOfflineEventQueueList offline_;

    mutable server::TCalendarDataMutex dataLock_;
    TVexaProfiles profiles_;
    TVexaMeetings meetings_;

    std::atomic<TVexaServiceStatus> state_{VexaUnknown};
    std::atomic<TVexaServiceStatus> lastState_{VexaUnknown};
    std::atomic<TVexaServiceSubStatus> subState_{TVexaServiceSubStatus::None};
    std::atomic<int32_t> keepAliveRetries_{0};
    std::atomic<int32_t> connectionRetries_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hasClient_{false};
    // The engine lock (recursive: a trigger's action adds triggers, and the
    // connection events that a disconnect raises run inside it).
    server::TCalendarEngineMutex engineLock_;
};

}  // namespace server::calendar
