// TEnvironmentController: builds and owns everything one request executor
// needs: the clients that talk to the server, the directory service, the
// PBX, LDAP directories and the databases, and the managers that route
// requests to them. Each client or manager sits in a slot that its own unit
// fills by registering a creator; an empty slot is simply absent, and a
// request that needs it ends as an exception (EXCEPTION_ERROR).
//
// The controller is a framework object: made with Make() (initialised in its
// creation, on the management module's log settings), freed by its last
// release. Start-up creates the slots in a fixed order and waits for each
// threaded client's start-up on one shared event, up to 25000 ms for each
// client; a client that did not answer is used all the same. Every client
// signals at the end of its start-up whether or not it came up, so an
// executor whose peers are down is handed back without waiting out a budget. Requests are routed by
// request type; configuration requests get their follow-up (online login,
// external-source properties) here. The online client's events reach the
// executor through the dispatcher. Finalising stops every threaded client
// before anything is freed. Each step is logged, and an exception record
// names the step that was reached.
#pragma once

#include "admin/execution/TRequestExecutor.h"
#include "admin/framework/LockOrder.h"
#include "admin/framework/ManagerBases.h"
#include "admin/framework/Synchronizers.h"
#include "admin/framework/TAPIClientBase.h"

#include <array>
#include <functional>
#include <memory>

namespace admin {

enum class TControllerSlot {
    DbServerClient,
    QuarnServerClient,
    QuarnUlmetraClient,
    ZelkClient,
    MSIClient,
    QuarnLDAPDriverClient,
    DbConfigMgr,
    ServerMgr,
    SyncMgr,
    DbServerConfigMgr,
};
inline constexpr size_t kControllerSlots = 10;
const char* SlotName(TControllerSlot slot);

class TEnvironmentController;

// What the controller does with the object in a slot; each kind of object
// overrides what applies to it.
class TControlledPart {
public:
    virtual ~TControlledPart() = default;

    // A client with a worker thread: given the start-up event (signalled
    // once at the end of its start-up), resumed, stopped (its worker ended)
    // before anything is freed, and handed internal events (a client whose
    // worker holds its lock across a wait takes them without that lock).
    virtual bool Threaded() const { return false; }
    // The controller that makes a part owns it: the part's object names it.
    virtual void SetOwner(IUnknown* owner) { (void)owner; }
    virtual void SetAPIInitWait(TWaitEvent* wait) { (void)wait; }
    virtual void Resume() {}
    virtual void Stop() {}
    virtual void SetInternalEvent(int32_t number) { (void)number; }
    // A database client: whether its database can be reached.
    virtual bool Up() { return false; }

    // A manager: wired to the clients it routes to, initialised (the sync
    // and database-server configuration managers only once wired), serves
    // requests.
    virtual void Wire(TEnvironmentController& controller) { (void)controller; }
    virtual ReturnCodes InitializeManager() { return SUCCESS; }
    virtual ReturnCodes ExecuteRequest(IRequest* request)
    {
        (void)request;
        return NOT_IMPLEMENTED;
    }

    // A client that a manager routes requests to (AcceptRequest, then
    // ExecuteRequest); null for a part that is not such a client.
    virtual TAPIClientBase* APIClient() { return nullptr; }

    // The online configuration client.
    virtual TOnlineClientView* OnlineView() { return nullptr; }
    virtual void SetOnClientEvent(TExecutionController::TSystemEvent handler) { (void)handler; }
    // Keeps the login's agent for the automatic login at the server.
    virtual ReturnCodes CopyToReLoginRequest(IRequest* login)
    {
        (void)login;
        return NOT_IMPLEMENTED;
    }
};

using TControlledPartCreator = std::function<std::unique_ptr<TControlledPart>()>;
// Fills a slot for every controller made from then on; returns the creator
// it replaces (empty: the slot stays empty).
TControlledPartCreator SetControllerSlotCreator(TControllerSlot slot, TControlledPartCreator creator);

class TEnvironmentController : public TControllerBase {
public:
    using TSystemEvent = TExecutionController::TSystemEvent;
    static constexpr uint32_t kStartWaitMs = 25000;
    static constexpr uint32_t kLoginWaitMs = 25000;

    // A new controller, its slots created and its clients started (see the
    // file comment).
    static com::ComPtr<TEnvironmentController> Make();

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    using TControllerBase::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    const char* ClassName() const override { return "TEnvironmentController"; }

    void SetOnSystemEvent(TSystemEvent handler);
    TOnlineClientView* OnlineClient();
    bool DatabaseClientUp();

    // The dispatcher: kind 0 an internal event, kind 1 an online client's
    // event passed on to the executor; anything else FAILURE.
    int32_t DispatchEvent(const char* senderClass, uint8_t kind, int32_t code);

    TControlledPart* Part(TControllerSlot slot) const { return parts_[static_cast<size_t>(slot)].get(); }
    // The start-up results, for the log and for tests: the wait result of
    // each started client (0 signalled, 258 timed out) in start order.
    const std::vector<std::pair<TControllerSlot, uint32_t>>& StartWaits() const { return startWaits_; }
    ReturnCodes InitializeResult() const { return initializeResult_; }

protected:
    TEnvironmentController() = default;
    friend class TBaseInterfacedObject;

private:
    // The start-up of one client: `setStep` gives the client the wait event,
    // the next three steps unsignal it, resume the client and wait.
    uint32_t StartAndWait(TControllerSlot slot, int32_t setStep, int32_t& step);
    uint32_t WaitFor(uint32_t ms);
    ReturnCodes ProcessDbConfigRequest(IRequest* request);
    int32_t ProcessInternalEvent(int32_t number);
    int32_t ProcessOnlineLoginSuccessEvent();
    TControlledPart& Need(TControllerSlot slot) const;
    void Note(int32_t step, const char* routine, const std::string& text, LogLevels level = LogLevels::NormalLog);

    std::array<std::unique_ptr<TControlledPart>, kControllerSlots> parts_;
    com::ComPtr<TWaitEvent> apiInitWait_;
    TLeafMutex eventLock_;  // guards onSystemEvent_
    TSystemEvent onSystemEvent_;
    std::vector<std::pair<TControllerSlot, uint32_t>> startWaits_;
    ReturnCodes initializeResult_ = FAILURE;
};

}  // namespace admin
