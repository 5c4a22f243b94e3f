// TZelkClient: the client through which the sync manager serves the PBX
// device synchronisation requests: the device synchronisation itself, the
// template-device listing, the connection test, the report, the route
// partitions, device lines and the synchronisation status.
//
// The synchronisation is a state machine that advances one PBX operation
// per worker cycle (ExecuteSync); the PBX client (TZelk) reports every
// outcome through its response and error events while the operation runs,
// and those handlers decide the next state. Retries wait 5000 ms (transport
// failures, at most ZelkMaxRetries in a row) or 30000 ms (PBX busy, without
// limit); a step waits 1000 ms (5000 ms per association) before its request.
// Every wait runs on the process clock (common::Clock()).
//
// A step that makes no progress (no handler names a next state, or the step
// ends by an exception) is never left hanging: it counts as a retry against
// the same limit, and the sync fails once the limit is spent; an exception
// fails the sync at once. The retry count is cleared whenever a sync ends.
//
// The report of each run is written through TSyncReportDoc after every
// change. The PBX password is never logged and never written to the report.
//
// Threads: the caller's (synchronous requests, acceptance of a sync) and the
// worker's (the sync, one step per cycle); both hold the client's write lock
// for whole steps and handlers. The lock is not re-entrant: the routines
// marked "lock held" expect their caller to hold it.
#pragma once

#include "admin/devicesync/DeviceRecords.h"
#include "admin/devicesync/client/TSyncReportDoc.h"
#include "admin/devicesync/zelk/TZelk.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/TAsyncClient.h"
#include "admin/items/PbxItems.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace admin {

// One device of a kind list: its directory number (or PBX identifier in the
// keep list) and the client's copy of the hunt device.
struct TSyncDeviceEntry {
    std::string Text;
    com::ComPtr<IHuntDeviceDetails> Device;
};
using TSyncDeviceList = std::vector<TSyncDeviceEntry>;

// The device lists of one sync, by kind.
struct TSynchParameters {
    TSyncDeviceList DeviceList_PreCTGateWay;  // route points
    TSyncDeviceList DeviceList_CTGateWay;     // CTI ports "GW"
    TSyncDeviceList DeviceList_Service;       // CTI ports "SV"
    TSyncDeviceList DeviceList_Park;          // CTI ports "PK"
    std::vector<std::unique_ptr<TDeviceEx>> DeviceList_Operator;
};

// The client's own interface to its report: the writers the sync uses and
// the add form, which appends a new entry whatever is there. The writers
// expect the caller to hold the client's write lock; without an open
// report they answer -1 and write nothing.
struct ISyncReportDoc : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{8D1D5A9F-6713-42B9-9BAE-4FDCA9DAA341}");
    virtual int32_t AmendSyncStatusElement(const std::string& status, const std::string& start,
                                           const std::string& end) = 0;
    virtual int32_t AmendTemplateDeviceElement(const std::string& name) = 0;
    // The entry that belongs to a sync step: 1 the user, 3 to 6 the step's
    // current device, 8 the association.
    virtual int32_t AddSyncElement(int32_t state, const std::string& status, const std::string& code,
                                   const std::string& description) = 0;
    // For the association user.
    virtual int32_t AddUserValidationElement(const std::string& status, const std::string& code,
                                             const std::string& description) = 0;
    // For the current device of the step.
    virtual int32_t AddDeviceSyncElement(int32_t state, const std::string& status, const std::string& code,
                                         const std::string& description) = 0;
    // For the association user and the number of devices handled so far.
    virtual int32_t AddDeviceAssociationElement(const std::string& status, const std::string& code,
                                                const std::string& description) = 0;
    virtual int32_t AddUserValidationElement(const std::string& user, const std::string& status,
                                             const std::string& code, const std::string& description) = 0;
    virtual int32_t AddDeviceSyncElement(const std::string& dn, const std::string& type, const std::string& status,
                                         const std::string& code, const std::string& description) = 0;
    virtual int32_t AddDeviceAssociationElement(const std::string& user, uint32_t count, const std::string& status,
                                                const std::string& code, const std::string& description) = 0;
    virtual int32_t AmendSyncElement(int32_t state, const std::string& status, const std::string& code,
                                     const std::string& description) = 0;
    virtual int32_t AmendUserValidationElement(const std::string& status, const std::string& code,
                                               const std::string& description) = 0;
    virtual int32_t AmendDeviceSyncElement(const std::string& status, const std::string& code,
                                           const std::string& description) = 0;
    virtual int32_t AmendAllAssociationDevices(const std::string& status, const std::string& code,
                                               const std::string& description) = 0;

protected:
    ~ISyncReportDoc() = default;
};

class TZelkClient;

// The client's own interface, through which the sync manager reaches it (not
// in the type library): the connection data, the sync's state and device
// collections, then the sync's routines. The accessors read or write the
// field and nothing else, and take no lock.
struct IZelkClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{E03D9843-E73A-4CDA-BDDF-6ED83AC63C84}");
    // The owner's handler: (client, kind 2, code 1 open the API / 2 sync complete).
    using TSystemEvent = std::function<int32_t(TZelkClient* sender, uint8_t kind, int32_t code)>;

    virtual bool GetSyncInProgress() = 0;
    virtual std::string GetZelkServer() = 0;
    virtual void SetZelkServer(const std::string& value) = 0;
    virtual int32_t GetZelkPort() = 0;
    virtual void SetZelkPort(int32_t value) = 0;
    virtual std::string GetZelkUserName() = 0;
    virtual void SetZelkUserName(const std::string& value) = 0;
    virtual std::string GetZelkPassword() = 0;
    virtual void SetZelkPassword(const std::string& value) = 0;
    virtual int32_t GetZelkTimeOut() = 0;
    virtual void SetZelkTimeOut(int32_t value) = 0;
    virtual int32_t GetZelkSearchCount() = 0;
    virtual void SetZelkSearchCount(int32_t value) = 0;
    virtual std::string GetZelkTemplateDevice() = 0;
    virtual std::string GetZelkUserNameForDeviceAssociation() = 0;
    virtual TSystemEvent GetOnSystemEvent() = 0;
    virtual void SetOnSystemEvent(TSystemEvent value) = 0;
    // A reference only when the collection exists (null otherwise).
    virtual void GetNewDevices(IHuntDeviceDetailsResponse** devices) = 0;
    virtual void GetExistingDevices(IHuntDeviceDetailsResponse** devices) = 0;
    virtual int32_t GetSyncState() = 0;
    virtual bool GetReActivateSource() = 0;
    virtual void SetReActivateSource(bool value) = 0;
    virtual void ZelkError(const std::string& code, const std::string& text, const std::string& data) = 0;
    virtual void ZelkResponse(TZelkResponse& response) = 0;
    virtual void ZelkDebug(const std::string& text) = 0;
    virtual int32_t InitializeZelk() = 0;
    virtual ReturnCodes FinalizeZelk() = 0;
    virtual ReturnCodes ResetZelkData() = 0;
    virtual void ExecuteSync() = 0;
    virtual void ProcessSyncState() = 0;

protected:
    ~IZelkClient() = default;
};

class TZelkClient : public TAsyncClient, public ISyncReportDoc, public IZelkClient {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    using TSystemEvent = IZelkClient::TSystemEvent;

    static constexpr const char* kOnlineLoginSetting = "WEB_ADM_REQ_EXCTR_OnlineLogin";
    static constexpr const char* kTavikVersionSetting = "WEB_ADM_QUARN_DB_ENV_PROPS_TavikVersion";
    static constexpr const char* kCtiPortsOnlySetting = "CC_WEB_ADM_DEFS_CTI Ports Only";
    static constexpr uint32_t kStepWaitMs = 1000;
    static constexpr uint32_t kAssociationWaitMs = 5000;
    static constexpr uint32_t kRetryWaitMs = 5000;
    static constexpr uint32_t kBusyWaitMs = 30000;

    // The sync as a whole.
    enum : int32_t { SYNC_STATE_NONE = 0, SYNC_STATE_ACCEPTED = 1, SYNC_STATE_RUNNING = 2,
                     SYNC_STATE_COMPLETING = 3, SYNC_STATE_COMPLETED = 4 };

    TZelkClient() = default;
    ~TZelkClient() override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TZelkClient"; }

    // Requests.
    using TAPIClientBase::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;
    ReturnCodes ProcessAsyncRequest() override;
    HRESULT Execute() override;

    // The API.
    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    bool RequiresAPI(IRequest* request) override;
    ReturnCodes ValidateRequestObject(IRequest* request) override;
    ReturnCodes ProcessInternalEvent() override;
    // An internal event from another thread, taken by the next worker
    // cycle. It never waits for the client's lock: the worker holds that
    // lock while its API-opening event fetches the connection data through
    // the online client, and the online client's worker is the one that
    // posts the events of an online login.
    void PostInternalEvent(int32_t number);

    // IZelkClient: the accessors.
    bool GetSyncInProgress() override { return SyncInProgress; }
    std::string GetZelkServer() override { return ZelkServer; }
    void SetZelkServer(const std::string& value) override { ZelkServer = value; }
    int32_t GetZelkPort() override { return ZelkPort; }
    void SetZelkPort(int32_t value) override { ZelkPort = value; }
    std::string GetZelkUserName() override { return ZelkUserName; }
    void SetZelkUserName(const std::string& value) override { ZelkUserName = value; }
    std::string GetZelkPassword() override { return ZelkPassword; }
    void SetZelkPassword(const std::string& value) override { ZelkPassword = value; }
    int32_t GetZelkTimeOut() override { return ZelkTimeOut; }
    void SetZelkTimeOut(int32_t value) override { ZelkTimeOut = value; }
    int32_t GetZelkSearchCount() override { return ZelkSearchCount; }
    void SetZelkSearchCount(int32_t value) override { ZelkSearchCount = value; }
    std::string GetZelkTemplateDevice() override { return ZelkTemplateDevice; }
    std::string GetZelkUserNameForDeviceAssociation() override { return ZelkUserNameForDeviceAssociation; }
    TSystemEvent GetOnSystemEvent() override { return OnSystemEvent; }
    void SetOnSystemEvent(TSystemEvent value) override { OnSystemEvent = std::move(value); }
    void GetNewDevices(IHuntDeviceDetailsResponse** devices) override
    {
        if (devices) *devices = com::ComPtr<IHuntDeviceDetailsResponse>(m_NewDevices).Detach();
    }
    void GetExistingDevices(IHuntDeviceDetailsResponse** devices) override
    {
        if (devices) *devices = com::ComPtr<IHuntDeviceDetailsResponse>(m_ExistingDevices).Detach();
    }
    int32_t GetSyncState() override { return SyncState; }
    bool GetReActivateSource() override { return ReActivateSource; }
    void SetReActivateSource(bool value) override { ReActivateSource = value; }

    // Start and end of a sync (lock held).
    int32_t InitializeZelk() override;
    ReturnCodes FinalizeZelk() override;
    ReturnCodes ResetZelkData() override;

    // The sync's input (lock held).
    int32_t CopyDevicesFromRequest();
    int32_t CopyDevices(IHuntDeviceDetailsResponse* source, IHuntDeviceDetailsResponse* destination);
    int32_t CopyDevices(IHuntDeviceDetailsResponse* devices);
    int32_t CopyOperatorDevices(IHuntDeviceDetailsResponse* devices);
    ReturnCodes UpdateNewDevSyncID(const std::string& syncId, const std::string& deviceIdentifier,
                                   const std::string& zelkDeviceType);
    ReturnCodes UpdateNewDevSyncID(const std::string& syncId);
    int32_t AddExistingDevsToAllDevsList();
    int32_t VerifyZelkConnectionData(bool verifyAssociationUser);
    int32_t GetValidOperatorDevices(std::vector<TDevice>& out);

    // The engine (worker thread; each takes the lock).
    void ExecuteSync() override;
    void ProcessSyncState() override;
    // The PBX client's events (inside a step or a synchronous handler).
    void ZelkResponse(TZelkResponse& response) override;
    void ZelkError(const std::string& code, const std::string& text, const std::string& data) override;
    void ZelkDebug(const std::string& text) override;

    // ISyncReportDoc: the report writers that read the sync's state (lock
    // held).
    int32_t AmendSyncStatusElement(const std::string& status, const std::string& start,
                                   const std::string& end) override;
    int32_t AmendTemplateDeviceElement(const std::string& name) override;
    int32_t AddSyncElement(int32_t state, const std::string& status, const std::string& code,
                           const std::string& description) override;
    int32_t AddUserValidationElement(const std::string& status, const std::string& code,
                                     const std::string& description) override;
    int32_t AddDeviceSyncElement(int32_t state, const std::string& status, const std::string& code,
                                 const std::string& description) override;
    int32_t AddDeviceAssociationElement(const std::string& status, const std::string& code,
                                        const std::string& description) override;
    int32_t AddUserValidationElement(const std::string& user, const std::string& status, const std::string& code,
                                     const std::string& description) override;
    int32_t AddDeviceSyncElement(const std::string& dn, const std::string& type, const std::string& status,
                                 const std::string& code, const std::string& description) override;
    int32_t AddDeviceAssociationElement(const std::string& user, uint32_t count, const std::string& status,
                                        const std::string& code, const std::string& description) override;
    int32_t AmendSyncElement(int32_t state, const std::string& status, const std::string& code,
                             const std::string& description) override;
    int32_t AmendUserValidationElement(const std::string& status, const std::string& code,
                                       const std::string& description) override;
    int32_t AmendDeviceSyncElement(const std::string& status, const std::string& code,
                                   const std::string& description) override;
    int32_t AmendAllAssociationDevices(const std::string& status, const std::string& code,
                                       const std::string& description) override;
    TSyncReportDoc& Report() { return report_; }
    // The run log setting the report's folder comes from.
    std::string ReportLogSetting();

    // The synchronous handlers (lock held).
    ReturnCodes ProcessSynchronizeDevicesRequest();
    ReturnCodes ProcessGetTemplateDevicesRequest(IRequest* request);
    ReturnCodes ProcessConnectionTestRequest(IRequest* request);
    ReturnCodes ProcessGetSyncReportRequest(IRequest* request);
    ReturnCodes ProcessGetDorvanRoutePartitionsRequest(IRequest* request);
    ReturnCodes ProcessGetSyncStatusRequest(IRequest* request);
    ReturnCodes ProcessGetDevLinesPropsRequest(IRequest* request);
    ReturnCodes ProcessGetDevsLinesPropsRequest(IRequest* request);

    // The connection properties (the owner's setters).
    std::string ZelkServer;
    int32_t ZelkPort = 443;
    std::string ZelkUserName;
    std::string ZelkPassword;
    int32_t ZelkTimeOut = 15000;
    int32_t ZelkSearchCount = 5000;
    std::string ZelkTemplateDevice;
    std::string ZelkUserNameForDeviceAssociation;
    TSystemEvent OnSystemEvent;
    bool ReActivateSource = false;
    int32_t ZelkMaxRetries = 10;
    com::ComPtr<IHuntDeviceDetailsResponse> m_NewDevices;
    com::ComPtr<IHuntDeviceDetailsResponse> m_ExistingDevices;

    // The sync's state.
    std::unique_ptr<TZelk> Zelk;
    int32_t ZelkSynchState = 0;
    int32_t LastZelkSynchState = 0;
    int32_t SyncState = 0;
    bool SyncInProgress = false;
    int32_t DeviceCount = 0;
    int32_t RetryCount = 0;
    bool UserValidated = false;
    std::string LastZelkErrorCode;
    std::string LastZelkResponseCode;
    std::string TavikVersion = "6";
    std::unique_ptr<TSynchParameters> SynchParams;
    std::unique_ptr<TSyncDeviceList> AllDeviceList;
    std::unique_ptr<std::vector<std::string>> PreCTRemovalList;
    std::unique_ptr<std::vector<std::string>> CTRemovalList;
    std::unique_ptr<std::vector<std::string>> DeassociationList;
    IHuntDeviceDetails* CurrentDevice = nullptr;  // not owned
    TDeviceEx* CurrentOperatorDevice = nullptr;   // not owned

protected:
    void* GetInterface(const com::IID& iid) override;

private:
    std::string StateFields() const;
    // The report's line for a device whose type has no text.
    std::string NoDeviceTypeLine(IHuntDeviceDetails* device, const std::string& type, const std::string& status,
                                 const std::string& code, const std::string& description) const;
    bool MajorVersion4() const;
    // A new PBX client on the given connection data, events hooked.
    std::unique_ptr<TZelk> NewZelk(const std::string& server, int32_t port, const std::string& user,
                                   const std::string& password, int32_t timeOut, int32_t searchCount);
    // The step's list for a creating state (3 to 6), or null.
    TSyncDeviceList* StateList(int32_t state) const;
    // The common frame of the PBX query handlers: the connection data
    // checked and a PBX client made (null: the request carries why, and
    // `finalLog` says whether the handler still writes its last line).
    std::unique_ptr<TZelk> QueryZelk(IRequest* request, const char* routine, ReturnCodes& result, bool& finalLog);
    // Ends a sync on an error: report "Error", SyncState 4.
    void FailSync(int32_t step, const std::string& why);
    // A step that moved nothing on: counted as a retry, or the sync fails.
    void RetryOrFail(int32_t step, const std::string& why);

    // One pass of the engine over the state it found: the step it reached
    // (an exception record carries it), whether it sent the PBX a request,
    // and whether the state ended early (no retry line, no stall check).
    struct TSyncPass {
        int32_t state = 0;
        int32_t step = 101;
        bool issued = false;
        bool endedEarly = false;
    };
    // Logs the state's opening line and leaves it: its outcome names the
    // next state.
    void EnterSyncState(TSyncPass& pass, int32_t step, LogLevels level, const std::string& line);
    // Goes on to the next state, its device count from the start.
    void MoveOnToState(int32_t next);
    // The text of every device the sync keeps.
    std::vector<std::string> KeptDeviceTexts() const;
    // The states of a sync, one each (lock held).
    void RunSyncState(TSyncPass& pass);
    void SyncVerifyUser(TSyncPass& pass);
    void SyncCleanUpDirectoryNumbers(TSyncPass& pass);
    void SyncCreateDevice(TSyncPass& pass);
    void SyncCleanUpDevices(TSyncPass& pass);
    void SyncAssociateDevices(TSyncPass& pass);
    void SyncListDevicesForRemoval(TSyncPass& pass);
    void SyncRemoveDevice(TSyncPass& pass);
    void SyncListOperatorDevices(TSyncPass& pass);
    void SyncDeassociateOperatorDevice(TSyncPass& pass);
    void SyncAssociateOperatorDevice(TSyncPass& pass);
    // The end of a pass: the retry line, and a stalled step counted.
    void FinishSyncPass(TSyncPass& pass);

    TSyncReportDoc report_;
    IRequest* syncRequest_ = nullptr;  // the synchronous request being served
    std::atomic<int32_t> postedInternalEvent_{0};  // 0: none posted
};

// The controller's slot: the client with its worker.
class TZelkClientPart : public TControlledPart {
public:
    TZelkClientPart();
    void SetOwner(IUnknown* owner) override
    {
        if (client_) client_->Set_Owner(owner);
    }
    ~TZelkClientPart() override;

    bool Threaded() const override { return true; }
    void SetAPIInitWait(TWaitEvent* wait) override;
    void Resume() override;
    void Stop() override;
    void SetInternalEvent(int32_t number) override;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    TAPIClientBase* APIClient() override { return client_.Get(); }
    TZelkClient* Client() const { return client_.Get(); }

private:
    com::ComPtr<TZelkClient> client_;
    bool stopped_ = false;
};

}  // namespace admin
