/*
 * Builds the clients and managers behind one request executor, routes requests among them and
 * takes them down again. Loading the unit registers a creator that hands every executor a
 * TControllerReference, whose constructor runs the whole start-up and whose destructor runs the
 * whole shutdown. Start-up fills the slots in a fixed order, because managers are wired to clients
 * that must already exist, and runs the threaded clients one at a time because they share the
 * single event apiInitWait_. Requests then go to a manager by type, while events come back through
 * DispatchEvent, either to a client or to the executor's handler.
 */
#include "admin/execution/TEnvironmentController.h"

#include "admin/framework/LockOrder.h"
#include "common/platform/TDateTime.h"

#include <algorithm>
#include <stdexcept>

namespace admin {

namespace {

// Guards the table of creators only. It is held just long enough to copy or swap entries, never
// while a creator runs.
TLeafMutex g_slotLock;
std::array<TControlledPartCreator, kControllerSlots>& SlotCreators()
{
    // A function-local static is constructed on first use, so a unit that registers its creator
    // during its own static initialisation finds the table ready whatever the order of the units.
    static std::array<TControlledPartCreator, kControllerSlots> creators;
    return creators;
}

// The pause between two looks at the wait event: a signal is noticed at most about this long after
// it was given.
constexpr uint32_t kPollMs = 10;

// The controller as an executor holds it: the framework object lives as long
// as the executor's reference.
class TControllerReference final : public TExecutionController {
public:
    // Make() returns only after the start-up has run, so constructing the reference can block for
    // several client start-ups in a row.
    TControllerReference() : controller_(TEnvironmentController::Make()) {}
    // The clients stop while this reference still leads to the controller:
    // an event of theirs may still reach it until they have.
    ~TControllerReference() override
    {
        // The result is dropped, as a destructor has nobody to hand it to; FinalizeObject has
        // already recorded any exception itself.
        ReturnCodes rc = FAILURE;
        if (controller_) controller_->FinalizeObject(&rc);
    }
    ReturnCodes ExecuteRequest(IRequest* request) override { return controller_->ExecuteRequest(request); }
    void SetOwner(IUnknown* owner) override { controller_->Set_Owner(owner); }
    void SetOnSystemEvent(TSystemEvent handler) override { controller_->SetOnSystemEvent(std::move(handler)); }
    TOnlineClientView* OnlineClient() override { return controller_->OnlineClient(); }
    bool DatabaseClientUp() override { return controller_->DatabaseClientUp(); }

private:
    com::ComPtr<TEnvironmentController> controller_;
};

// Every executor made in the program gets this controller.
const bool kRegistered = [] {
    // Runs during static initialisation of this unit. The constant exists only to give the
    // registration a place to run, and Make() mentions it so that it counts as used.
    SetExecutionControllerCreator([] { return std::make_unique<TControllerReference>(); });
    return true;
}();

}  // namespace

// The names stand in the order of TControllerSlot and are picked by the enum's number, so a slot
// added or moved there must be added or moved here too. Slot 3, for example, is ZelkClient in
// both. The names go into log lines and exception texts.
const char* SlotName(TControllerSlot slot)
{
    static const char* const names[kControllerSlots] = {
        "DbServerClient", "QuarnServerClient", "QuarnUlmetraClient", "ZelkClient", "MSIClient",
        "QuarnLDAPDriverClient", "DbConfigMgr", "ServerMgr", "SyncMgr", "DbServerConfigMgr"};
    return names[static_cast<size_t>(slot)];
}

TControlledPartCreator SetControllerSlotCreator(TControllerSlot slot, TControlledPartCreator creator)
{
    std::lock_guard lock(g_slotLock);
    // After the swap the parameter holds the previous creator, which is returned so that the
    // caller can put it back later. Controllers already made keep their parts, since they read the
    // table only in InitializeObject.
    std::swap(SlotCreators()[static_cast<size_t>(slot)], creator);
    return creator;
}

com::ComPtr<TEnvironmentController> TEnvironmentController::Make()
{
    (void)kRegistered;
    return TBaseInterfacedObject::Create<TEnvironmentController>();
}

void TEnvironmentController::Note(int32_t step, const char* routine, const std::string& text, LogLevels level)
{
    Log(level, step, std::string("TEnvironmentController.") + routine, text);
}

// Sets the object up before any part exists. An exception is recorded and swallowed here, so
// creation goes on to InitializeObject.
void TEnvironmentController::Initialize()
{
    try {
        TControllerBase::Initialize();
        onSystemEvent_ = nullptr;
        ModuleID = "M";
        ProcessSettingName = "Management Process";
        LevelSettingName = "Management Level";
    } catch (...) {
        RecordException(10050, 101, "TEnvironmentController.Initialize");
    }
}

HRESULT TEnvironmentController::InitializeObject(ReturnCodes* RetVal)
{
    using S = TControllerSlot;
    // Works on a copy of the table, so the lock is free while the creators run and wait, and a
    // registration made meanwhile affects only later controllers.
    std::array<TControlledPartCreator, kControllerSlots> creators;
    {
        std::lock_guard lock(g_slotLock);
        creators = SlotCreators();
    }
    // Makes the part for one slot and names this controller as its owner. The result is null when
    // no creator is registered or the creator made nothing, and the callers skip that slot's
    // steps. The part is stored before SetOwner is called, so it is still freed in order if that
    // call throws.
    const auto create = [&](S slot) {
        auto& creator = creators[static_cast<size_t>(slot)];
        if (creator) parts_[static_cast<size_t>(slot)] = creator();
        if (TControlledPart* part = Part(slot)) part->SetOwner(static_cast<IRequestExecutor*>(this));
        return Part(slot);
    };
    const auto created = [&](int32_t at, S slot, const std::string& more = std::string()) {
        Note(at, "InitializeObject", std::string(SlotName(slot)) + " created" + more);
    };
    // A failing step ends the start-up there: what was made so far stays
    // (and is stopped and freed in order when the controller goes).
    ReturnCodes rc = FAILURE;
    // The number of the step under way. It goes into the log lines and, through the reference
    // passed to StartAndWait, also tells the catch block how far a client's start got.
    int32_t step = 101;
    try {
        TControllerBase::InitializeObject(&rc);
        step = 110;
        // The event must exist before the first client starts, because StartAndWait hands out a
        // plain pointer to it.
        apiInitWait_ = TBaseInterfacedObject::Create<TWaitEvent>();
        apiInitWait_->Set_Owner(static_cast<IRequestExecutor*>(this));
        Note(step, "InitializeObject", "APIInitWait created, WaitRet: 0");

        step = 140;
        // Only created here, not started: its worker is resumed at step 470, once the
        // database-server configuration manager has been wired and initialised. Creating it now
        // means the managers find it in its slot when they are wired.
        if (create(S::DbServerClient)) created(step, S::DbServerClient);
        step = 160;
        if (create(S::QuarnServerClient)) {
            created(step, S::QuarnServerClient);
            // The base step 170 gives the steps 170, 180, 190 and 200 for handing over the event,
            // unsignalling it, resuming the client and waiting.
            StartAndWait(S::QuarnServerClient, 170, step);
        }
        step = 210;
        if (create(S::QuarnUlmetraClient)) {
            created(step, S::QuarnUlmetraClient);
            StartAndWait(S::QuarnUlmetraClient, 220, step);
        }
        step = 260;
        // Created early for the managers' wiring but started only at step 410, since its worker
        // fetches its connection data through managers that do not exist yet.
        if (create(S::ZelkClient)) created(step, S::ZelkClient);
        step = 280;
        if (TControlledPart* msi = create(S::MSIClient)) {
            created(step, S::MSIClient);
            // The handler is set before the client is resumed, so an event raised during its
            // start-up already has somewhere to go. The lambda keeps a plain this, which holds
            // because the client is stopped before the controller goes.
            msi->SetOnClientEvent(
                [this](const char* sender, uint8_t kind, int32_t code) { return DispatchEvent(sender, kind, code); });
            StartAndWait(S::MSIClient, 290, step);
        }
        step = 341;
        if (create(S::QuarnLDAPDriverClient)) created(step, S::QuarnLDAPDriverClient);
        step = 350;
        if (TControlledPart* mgr = create(S::DbConfigMgr)) {
            mgr->Wire(*this);
            created(step, S::DbConfigMgr);
        }
        step = 370;
        if (TControlledPart* mgr = create(S::ServerMgr)) {
            mgr->Wire(*this);
            created(step, S::ServerMgr);
        }
        step = 390;
        if (TControlledPart* mgr = create(S::SyncMgr)) {
            // Wiring comes before initialisation, as this manager can be initialised only once it
            // knows its clients.
            mgr->Wire(*this);
            rc = mgr->InitializeManager();
            created(step, S::SyncMgr, ", Result: " + std::to_string(static_cast<int32_t>(rc)));
            // Nested in the manager's branch on purpose: without the sync manager the client stays
            // created but is never resumed.
            if (Part(S::ZelkClient)) StartAndWait(S::ZelkClient, 410, step);
        }
        step = 450;
        if (TControlledPart* mgr = create(S::DbServerConfigMgr)) {
            mgr->Wire(*this);
            rc = mgr->InitializeManager();
            created(step, S::DbServerConfigMgr, ", Result: " + std::to_string(static_cast<int32_t>(rc)));
            // The last client to start, because it depends on the manager just initialised.
            // Without that manager it is not resumed.
            if (Part(S::DbServerClient)) StartAndWait(S::DbServerClient, 470, step);
        }
        step = 530;
        Note(step, "InitializeObject", "Environment initialized");
    } catch (...) {
        RecordException(10060, step, "TEnvironmentController.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    // Holds the last value assigned: the result of the manager initialised last, the base's result
    // when neither of those two slots is filled, or EXCEPTION_ERROR. A client whose wait timed out
    // does not change it.
    initializeResult_ = rc;
    if (RetVal) *RetVal = rc;
    // The call itself always reports S_OK; the outcome travels in RetVal, which may be null.
    return com::S_OK;
}

// Shuts down in three passes: stop the workers, free the parts, then free the wait event. Empty
// slots are skipped in each pass, so it also works after a start-up that broke off halfway, and a
// second call finds nothing left to stop or free.
HRESULT TEnvironmentController::FinalizeObject(ReturnCodes* RetVal)
{
    using S = TControllerSlot;
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Every threaded client stops before anything is freed, so no worker
        // runs into a client, a manager or the wait event that is gone. The
        // PBX client stops first: its worker reaches the online and offline
        // clients through the managers (its connection data are fetched
        // there), and a fetch that is under way still finds their workers to
        // serve it.
        for (S slot : {S::ZelkClient, S::DbServerClient, S::MSIClient, S::QuarnServerClient, S::QuarnUlmetraClient}) {
            auto& part = parts_[static_cast<size_t>(slot)];
            // Parts without a worker are passed over here and simply freed below.
            if (part && part->Threaded()) part->Stop();
        }
        // Remembers whether the slot was filled before emptying it, so the log line is written
        // after the part's destructor has finished and only for a part that existed.
        const auto destroy = [&](int32_t at, S slot, bool logged) {
            step = at;
            auto& part = parts_[static_cast<size_t>(slot)];
            const bool existed = part != nullptr;
            part.reset();
            if (logged && existed) Note(at, "FinalizeObject", std::string(SlotName(slot)) + " destroyed");
        };
        destroy(101, S::DbServerClient, true);
        destroy(120, S::MSIClient, true);
        destroy(140, S::QuarnServerClient, true);
        destroy(160, S::QuarnUlmetraClient, true);
        destroy(180, S::ZelkClient, true);
        destroy(200, S::QuarnLDAPDriverClient, false);
        destroy(210, S::DbConfigMgr, true);
        destroy(220, S::ServerMgr, true);
        destroy(230, S::SyncMgr, true);
        destroy(230, S::DbServerConfigMgr, false);
        step = 250;
        // Freed after all parts, because the clients were given a plain pointer to it and may hold
        // that pointer until they are destroyed.
        if (apiInitWait_) {
            apiInitWait_.Reset();
            Note(step, "FinalizeObject", "APIInitWait destroyed");
        }
        step = 260;
        Note(step, "FinalizeObject", "Environment finalized");
        TControllerBase::FinalizeObject(&rc);
    } catch (...) {
        RecordException(10070, step, "TEnvironmentController.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Waits by polling until the event is signalled or ms have passed, and returns 0 or 258
// accordingly. The event is looked at before the clock, so a signal that arrives during the last
// pause still counts, and a wait of 0 ms still looks once.
uint32_t TEnvironmentController::WaitFor(uint32_t ms)
{
    if (!apiInitWait_) throw std::runtime_error("No APIInitWait");
    // Computed in 64 bits, so adding the budget cannot wrap round as a 32-bit tick count would.
    const uint64_t deadline = common::TickCountMs() + ms;
    for (;;) {
        if (apiInitWait_->IsSignalled()) return TWaitEvent::kWaitObject0;
        const uint64_t now = common::TickCountMs();
        if (now >= deadline) {
            // The wait event's own line, as its Wait writes it.
            apiInitWait_->LogWaitTimeout(ms);
            return TWaitEvent::kWaitTimeout;
        }
        // The last pause is cut to what is left: with 4 ms remaining it asks for 4, not 10. The
        // check above ensures the difference is above zero.
        common::Clock().SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kPollMs, deadline - now)));
    }
}

// Starts one client and waits for its signal. The caller's step is advanced before each action, so
// an exception here is recorded under the exact action that failed.
uint32_t TEnvironmentController::StartAndWait(TControllerSlot slot, int32_t setStep, int32_t& step)
{
    TControlledPart& client = Need(slot);
    step = setStep;
    client.SetAPIInitWait(apiInitWait_.Get());
    step = setStep + 10;
    // Must come before Resume. The event is shared, so a signal left by the previous client would
    // end this wait at once, and clearing it after Resume could wipe out the signal of a client
    // that starts quickly.
    apiInitWait_->UnSignal();
    step = setStep + 20;
    client.Resume();
    step = setStep + 30;
    const uint32_t result = WaitFor(kStartWaitMs);
    // A timeout is recorded and logged, not treated as an error, so the start-up goes on with the
    // next slot.
    startWaits_.emplace_back(slot, result);
    Note(step, "InitializeObject", std::string(SlotName(slot)) + " wait ret: " + std::to_string(result));
    return result;
}

// Turns an empty slot into an exception, which the calling routines catch, record with their step
// and answer with EXCEPTION_ERROR. Use Part instead where an absent part is acceptable.
TControlledPart& TEnvironmentController::Need(TControllerSlot slot) const
{
    TControlledPart* part = Part(slot);
    if (!part) throw std::runtime_error(std::string("No ") + SlotName(slot));
    return *part;
}

// Locked because events arrive on client threads while the executor sets the handler. A call that
// already copied the old handler may still run after this returns.
void TEnvironmentController::SetOnSystemEvent(TSystemEvent handler)
{
    std::lock_guard lock(eventLock_);
    onSystemEvent_ = std::move(handler);
}

// The pointer is borrowed from the part in the slot and is valid only until FinalizeObject frees
// that part. It is null when there is no online client.
TOnlineClientView* TEnvironmentController::OnlineClient()
{
    TControlledPart* msi = Part(TControllerSlot::MSIClient);
    return msi ? msi->OnlineView() : nullptr;
}

bool TEnvironmentController::DatabaseClientUp()
{
    // Either database client: the offline one, or the online one while the
    // server serves the configuration.
    TControlledPart* offline = Part(TControllerSlot::DbServerClient);
    TControlledPart* online = Part(TControllerSlot::MSIClient);
    return (offline && offline->Up()) || (online && online->Up());
}

ReturnCodes TEnvironmentController::ExecuteRequest(IRequest* request)
{
    using S = TControllerSlot;
    int32_t step = 101;
    try {
        // Starts as unknown, so a getter that leaves the value alone leads to the unsupported
        // branch rather than to a random manager.
        RequestTypes type = RequestTypes::UnknownRequestType;
        request->Get_RequestType(&type);
        switch (type) {
        case RequestTypes::DBConfigRequest: return ProcessDbConfigRequest(request);
        case RequestTypes::ServerRequest: return Need(S::ServerMgr).ExecuteRequest(request);
        case RequestTypes::SyncRequest: return Need(S::SyncMgr).ExecuteRequest(request);
        case RequestTypes::DBServerConfigRequest: return Need(S::DbServerConfigMgr).ExecuteRequest(request);
        default: break;
        }
        step = 110;
        // The request itself carries the refusal, since callers read the outcome from its error
        // fields as well as from the return value.
        AssignErrors(request, REQUEST_TYPE_NOT_SUPPORTED, -1, "");
        RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&subType);
        VARIANT_BOOL processed = 0;
        request->Get_Processed(&processed);
        Note(step, "ExecuteRequest",
             "UNSUPPORTED REQUEST TYPE: " + std::to_string(static_cast<int32_t>(type)) +
                 ", RequestSubType: " + std::to_string(static_cast<int32_t>(subType)) +
                 ", Processed: " + (processed ? "-1" : "0") + ", Result: -1, RequestObj.LastError: " +
                 std::to_string(static_cast<int32_t>(REQUEST_TYPE_NOT_SUPPORTED)),
             LogLevels::CriticalLog);
        return FAILURE;
    } catch (...) {
        RecordException(10080, step, "TEnvironmentController.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

// Lets the configuration manager serve the request and then does the follow-up work for two kinds
// of request. Other kinds return the manager's result unchanged.
ReturnCodes TEnvironmentController::ProcessDbConfigRequest(IRequest* request)
{
    using S = TControllerSlot;
    int32_t step = 101;
    try {
        ReturnCodes result = Need(S::DbConfigMgr).ExecuteRequest(request);
        step = 110;
        auto base = com::ComPtr<IUnknown>(request).As<IBaseAutoObject>();
        // The follow-up depends on the error left in the request, not on the manager's return
        // value, because only it tells an online login from an offline one. A request without
        // IBaseAutoObject keeps FAILURE here and gets no follow-up.
        ReturnCodes last = FAILURE;
        if (base) base->Get_LastError(&last);
        step = 130;
        RequestTypes type = RequestTypes::UnknownRequestType;
        request->Get_RequestType(&type);
        RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&subType);
        const std::string kinds = "RequestType " + std::to_string(static_cast<int32_t>(type)) +
                                  ", RequestSubType " + std::to_string(static_cast<int32_t>(subType));
        if (subType == RequestSubTypes::AmendExtSourcePropRequest) {
            step = 140;
            if (last == SUCCESS) {
                step = 150;
                // Kind 0, number 2 ends in ProcessInternalEvent, which passes the change to the
                // PBX client if there is one. The result is SUCCESS either way, as the change
                // itself has been stored.
                DispatchEvent(nullptr, 0, 2);
                result = SUCCESS;
                Note(step, "ProcessDbConfigRequest",
                     "InternalEvent generated. INT_EVT_AMEND_EXT_SOURCE_PROPS. , " + kinds + ", Result: 0",
                     LogLevels::GeneralLog);
            }
        } else if (subType == RequestSubTypes::AgentLoginRequest) {
            step = 170;
            if (last == ONLINE_LOGIN_SUCCESS) {
                step = 180;
                TControlledPart& msi = Need(S::MSIClient);
                if (!apiInitWait_) throw std::runtime_error("No APIInitWait");
                // Cleared before the event at step 181 goes out, so a signal left from start-up
                // cannot end the wait early and a quick answer from the client is not lost.
                apiInitWait_->UnSignal();
                msi.SetAPIInitWait(apiInitWait_.Get());
                step = 181;
                // Leads to ProcessOnlineLoginSuccessEvent, which informs the PBX client and then
                // the online client.
                DispatchEvent(nullptr, 0, 1);
                result = SUCCESS;
                Note(step, "ProcessDbConfigRequest",
                     "InternalEvent generated. INT_EVT_ONLINE_LOGIN_SUCCESS. Waiting for API init., " + kinds +
                         ", Result: 0",
                     LogLevels::GeneralLog);
                // The online client signals once it has stored the PBX version.
                step = 182;
                // A timeout is only logged. The login has already succeeded, so the request still
                // returns SUCCESS, at worst 25 seconds later.
                const uint32_t waited = WaitFor(kLoginWaitMs);
                Note(step, "ProcessDbConfigRequest", "MSIClient wait ret: " + std::to_string(waited));
            } else if (last == OFFLINE_LOGIN_SUCCESS) {
                step = 190;
                // Nobody is logged in at the server yet, so the online client keeps this login for
                // when the server can be reached. Its answer replaces the manager's result.
                result = Need(S::MSIClient).CopyToReLoginRequest(request);
            }
        }
        return result;
    } catch (...) {
        RecordException(10200, step, "TEnvironmentController.ProcessDbConfigRequest");
        return EXCEPTION_ERROR;
    }
}

int32_t TEnvironmentController::DispatchEvent(const char* senderClass, uint8_t kind, int32_t code)
{
    if (kind == 0) return ProcessInternalEvent(code);
    if (kind != 1) return FAILURE;
    TSystemEvent handler;
    {
        std::lock_guard lock(eventLock_);
        // Copies the handler and calls it after releasing the lock, because the handler runs
        // executor code that takes its time and may need other locks.
        handler = onSystemEvent_;
    }
    // FAILURE also while no handler is set, which is the case for events raised during start-up,
    // as the executor sets its handler only once the controller is complete.
    return handler ? handler(senderClass, 1, code) : FAILURE;
}

// Number 1 announces an online login and number 2 changed external-source properties; any other
// number gives FAILURE. Exceptions end here and do not reach the thread that raised the event.
int32_t TEnvironmentController::ProcessInternalEvent(int32_t number)
{
    try {
        if (number == 1) return ProcessOnlineLoginSuccessEvent();
        if (number == 2) {
            // The PBX client is told only when it was made.
            if (TControlledPart* zelk = Part(TControllerSlot::ZelkClient)) zelk->SetInternalEvent(2);
            return SUCCESS;
        }
        return FAILURE;
    } catch (...) {
        RecordException(10250, 101, "TEnvironmentController.ProcessInternalEvent");
        return EXCEPTION_ERROR;
    }
}

int32_t TEnvironmentController::ProcessOnlineLoginSuccessEvent()
{
    int32_t step = 101;
    try {
        // Without the PBX client the online client must still get its event
        // 3, or an online login waits out its whole budget for the PBX
        // version.
        if (TControlledPart* zelk = Part(TControllerSlot::ZelkClient)) zelk->SetInternalEvent(1);
        step = 110;
        // Unlike the PBX client, the online client is required: an empty slot throws and gives
        // EXCEPTION_ERROR.
        Need(TControllerSlot::MSIClient).SetInternalEvent(3);
        return SUCCESS;
    } catch (...) {
        RecordException(10300, step, "TEnvironmentController.ProcessOnlineLoginSuccessEvent");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
