// TPresenceManager: the main service thread's side of the outside presence
// status manager. It starts and stops the manager (IPresenceProvider), hands
// it every presence status definition and contact status and keeps it up to
// date through presence runtime events, answers its events, and works out
// the automatic call redirect of a contact's device from its status.
//
// Threads: StartPresenceManager, ShutdownPresenceManager, ProcessPresenceEvent
// and the provider's events run on the main service thread (the provider
// raises events only inside Dispatch, called from the main loop).
// CreatePresenceEvent, ProcessPresenceAutoRedirect and
// ReapplyPresenceRedirects may run on any thread (the configuration handlers
// call them on the client protocol's read thread). The state is atomic.
//
// Locks: the extension directory's lock and the routing lock are never held
// together: what a redirect needs of the directory is copied under the
// directory's lock, the router's device is then found under the routing
// lock, and the redirect is posted to the router with neither held. The
// contact status list's lock is never held while the directory's is taken
// (the configuration handlers take them the other way round).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/model/TPresenceEventRequest.h"
#include "Server/Source/presence/IPresenceProvider.h"

namespace server {

class TDeviceQueueItem;
class TExtensionDirectory;
class TExtensionDirectoryNode;
class TICDEnvironment;
class TICDStaticDetails;
class TRuntimeTimerEventItem;

enum TICDPresenceServerStatus : uint8_t {
    pssUnknown = 0,
    pssInitializing = 1,
    pssRunning = 2,
    pssShutdown = 3,
    pssStopped = 4,
};

// "pssUnknown" ... "pssStopped"; "pss???" for any other value.
const char* PresenceServerStatusName(int status);
// "prtConfigurationProperty" ... "prtContactStatus".
const char* PresenceRequestTypeName(int type);

// What the automatic redirect destination is worked out from.
struct TRedirectInputs {
    std::string DeviceNumber;      // the contact's extension
    std::string DefaultContactNo;  // of the contact status
    std::string RegionVoicemail;   // of the contact's directory region ("" none)
    std::string SiteVoicemail;     // the site default Voice_Mail_FWD_Dest
    std::string ExternalPrefix;
    int32_t MinInternalDigits = 1, MaxInternalDigits = 4;
};
// The destination: the status's own number (unless it is the device's), else
// the region's voicemail, else the site's; a number outside the internal
// length takes the external prefix.
std::string AutoRedirectDestination(const TRedirectInputs& inputs);

class TPresenceManager {
public:
    using TTraceEvent = std::function<void(const std::string& line)>;
    using TRunErrorEvent = std::function<void(const std::string& code, const std::string& subCode,
                                              const std::string& description, const std::string& information)>;
    using TProviderFactory = std::function<std::unique_ptr<IPresenceProvider>()>;

    // Neither owned; the router may be null (no redirects).
    TPresenceManager(TICDStaticDetails& configuration, TICDEnvironment* router);
    ~TPresenceManager();
    TPresenceManager(const TPresenceManager&) = delete;
    TPresenceManager& operator=(const TPresenceManager&) = delete;

    // Main-process trace lines (fields already quoted); unset: none.
    TTraceEvent OnTrace;
    // The presence log category ("|P|" lines); unset: none.
    TTraceEvent OnPresenceLog;
    // One error-file record; unset: icdrun.log.
    TRunErrorEvent OnRunError;
    // Creates the manager's wrapper (null: none can be made).
    TProviderFactory CreateProvider;
    // Hands a device's redirect to the router (on, destination).
    std::function<void(TDeviceQueueItem*, bool, const std::string&)> RuntimeAutoRedirect;
    // Queues a runtime event on the main service thread.
    std::function<void(std::unique_ptr<TRuntimeTimerEventItem>)> PostRuntimeEvent;
    // The "PRESENCE" service's status to every client.
    std::function<void(bool up)> BroadcastServiceStatus;
    // Writes a contact status row through the immediate configuration
    // update (insert, update or delete); false when it failed.
    std::function<bool(std::unique_ptr<class TContactStatusUpdates>)> WriteContactStatus;
    // A fresh contact status reference ("" when none can be had).
    std::function<std::string()> NextContactStatusReference;
    // The change notice of a contact status (reference, contact; 1 add,
    // 2 modify, 3 delete).
    std::function<void(const std::string& contactStatusRef, const std::string& contactRef, uint16_t kind)>
        ContactStatusChanged;
    // The local date and time (days since 30 December 1899); unset: the clock.
    std::function<double()> Now;
    // "Presence Management" (the object's log events) and its level.
    std::function<bool()> LogEnabled;
    std::function<int32_t()> LogLevel;

    TICDPresenceServerStatus State() const { return state_.load(); }

    // The start and shutdown steps of the main service thread.
    void StartPresenceManager();
    void ShutdownPresenceManager();
    // Once per main-loop pass: the directory changes' router work, then the
    // provider's queued events.
    void Dispatch();

    void CreatePresenceEvent(TPresenceRequestType type, const std::string& reference, bool deleted);
    void ProcessPresenceEvent(const TPresenceEventRequest& request);
    void ProcessPresenceAutoRedirect(const std::string& contactStatusRef, bool deleted);
    // Every contact whose device's redirect points at the old voicemail
    // destination has its redirect worked out again.
    void ReapplyPresenceRedirects(const std::string& oldDestination);
    // The destination a contact's device should be redirected to now (the
    // CT link's check of a user's own forwarding). Takes no lock: the caller
    // holds the entry steady.
    std::string ExpectedRedirectDestination(const TExtensionDirectoryNode& entry) const;

    // The extension directory's events, attached at start-up's messaging
    // devices step; raised under the directory's lock on the thread that
    // changed it. The change event does its directory work there and leaves
    // what needs the router (the redirect, the device link and messaging
    // mark, the message service's device configuration) to Dispatch: the
    // routing lock is never taken under the directory's.
    void ExtensionDirectoryChangeEvent(TExtensionDirectory& directory, bool deleted, const std::string& extension,
                                       TExtensionDirectoryNode* entry);
    void ExtensionDirectoryRequestEvent(TExtensionDirectory& directory, TExtensionDirectoryNode* entry);
    // Reloads a new entry's five contact properties and its user contact
    // status from the configuration database (called under the directory's
    // lock); false when it could not.
    std::function<bool(TExtensionDirectoryNode* entry)> FetchDirectoryEntry;
    // Hands the message service a device's configuration (extension; create
    // or cancel).
    std::function<void(const std::string& extension, bool create)> PostDeviceConfiguration;

    // The provider's events (public for the tests).
    int32_t OnSetContactStatus(const TSetContactStatusEvent& event);
    int32_t OnGetContactStatus(TPresenceContactStatus& status);
    void OnLogEvent(int32_t level, const std::string& text);

private:
    void Trace(std::initializer_list<std::string_view> fields) const;
    void RunError(const std::string& code, const std::string& subCode, const std::string& description,
                  const std::string& information) const;
    void SetState(TICDPresenceServerStatus state) { state_.store(state); }
    std::string StatusText() const;
    // A property of the presence manager's own section; the fallback on a failure.
    std::string GetDBProperty(const std::string& name, const std::string& fallback) const;
    std::string Step() const { return "DC=" + std::to_string(step_.load()); }
    TRedirectInputs SiteInputs() const;
    std::string RegionVoicemail(const TExtensionDirectoryNode& entry) const;
    void PushContactStatus(const TExtensionDirectoryNode& entry);
    static TPresenceContactStatus ContactOf(const TExtensionDirectoryNode& entry);

    // What a directory change leaves for the main service thread.
    struct TDirectoryWork {
        std::string Extension, ContactStatusRef;
        bool Deleted = false, First = false, HadStatus = false;
    };
    void RunDirectoryWork(const TDirectoryWork& work);

    // The steps of a status change from the provider.
    struct TContactStatusStart;
    void ReadContactStatusStart(const TSetContactStatusEvent& e, TContactStatusStart& start);
    int32_t DeleteOldContactStatus(const TSetContactStatusEvent& e, const std::string& oldRef);
    int32_t WriteContactStatusRow(const TSetContactStatusEvent& e, const TContactStatusStart& start, bool modify,
                                  std::string& key);
    int32_t ApplyContactStatus(const TSetContactStatusEvent& e, const TContactStatusStart& start, bool modify,
                               const std::string& key);

    TICDStaticDetails& configuration_;
    std::mutex directoryWorkLock_;  // never held while another is taken
    std::deque<TDirectoryWork> directoryWork_;
    TICDEnvironment* router_;
    std::unique_ptr<IPresenceProvider> provider_;
    std::atomic<TICDPresenceServerStatus> state_{pssUnknown};
    std::atomic<int32_t> step_{0};
};

}  // namespace server
