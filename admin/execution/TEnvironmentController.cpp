#include "admin/execution/TEnvironmentController.h"

#include "admin/framework/ExceptionLog.h"
#include "common/platform/TDateTime.h"

#include <algorithm>
#include <stdexcept>

namespace admin {

namespace {

std::mutex g_slotLock;
std::array<TControlledPartCreator, kControllerSlots>& SlotCreators()
{
    static std::array<TControlledPartCreator, kControllerSlots> creators;
    return creators;
}

constexpr uint32_t kPollMs = 10;
constexpr const char* kModule = "M";

void Record(int32_t errorNumber, const char* operation)
{
    GlobalLogObjectException(errorNumber, 101, kModule, std::current_exception(),
                             std::string("TEnvironmentController.") + operation, "TEnvironmentController");
}

// Every executor made in the program gets this controller.
const bool kRegistered = [] {
    SetExecutionControllerCreator([] { return std::make_unique<TEnvironmentController>(); });
    return true;
}();

}  // namespace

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
    std::swap(SlotCreators()[static_cast<size_t>(slot)], creator);
    return creator;
}

TEnvironmentController::TEnvironmentController()
{
    (void)kRegistered;
    using S = TControllerSlot;
    std::array<TControlledPartCreator, kControllerSlots> creators;
    {
        std::lock_guard lock(g_slotLock);
        creators = SlotCreators();
    }
    auto create = [&](S slot) {
        auto& creator = creators[static_cast<size_t>(slot)];
        if (creator) parts_[static_cast<size_t>(slot)] = creator();
        return Part(slot);
    };
    // A failing step ends the start-up there: what was made so far stays
    // (and is stopped and freed in order when the controller goes).
    ReturnCodes rc = SUCCESS;
    try {
        apiInitWait_ = TBaseInterfacedObject::Create<TWaitEvent>();
        // Every start-up wait draws on one budget.
        const uint64_t deadline = common::TickCountMs() + kStartBudgetMs;

        create(S::DbServerClient);
        if (create(S::QuarnServerClient)) StartAndWait(S::QuarnServerClient, deadline);
        if (create(S::QuarnUlmetraClient)) StartAndWait(S::QuarnUlmetraClient, deadline);
        create(S::ZelkClient);
        if (TControlledPart* msi = create(S::MSIClient)) {
            msi->SetOnClientEvent(
                [this](const char* sender, uint8_t kind, int32_t code) { return DispatchEvent(sender, kind, code); });
            StartAndWait(S::MSIClient, deadline);
        }
        create(S::QuarnLDAPDriverClient);
        if (TControlledPart* mgr = create(S::DbConfigMgr)) mgr->Wire(*this);
        if (TControlledPart* mgr = create(S::ServerMgr)) mgr->Wire(*this);
        if (TControlledPart* mgr = create(S::SyncMgr)) {
            mgr->Wire(*this);
            rc = mgr->InitializeManager();
            if (Part(S::ZelkClient)) StartAndWait(S::ZelkClient, deadline);
        }
        if (TControlledPart* mgr = create(S::DbServerConfigMgr)) {
            mgr->Wire(*this);
            rc = mgr->InitializeManager();
            if (Part(S::DbServerClient)) StartAndWait(S::DbServerClient, deadline);
        }
    } catch (...) {
        Record(10060, "InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    initializeResult_ = rc;
}

TEnvironmentController::~TEnvironmentController()
{
    using S = TControllerSlot;
    // Every threaded client stops before anything is freed, so no worker
    // runs into a client, a manager or the wait event that is gone. The PBX
    // client stops first: its worker reaches the online and offline clients
    // through the managers (its connection data are fetched there), and a
    // fetch that is under way still finds their workers to serve it.
    for (S slot : {S::ZelkClient, S::DbServerClient, S::MSIClient, S::QuarnServerClient, S::QuarnUlmetraClient}) {
        auto& part = parts_[static_cast<size_t>(slot)];
        try {
            if (part && part->Threaded()) part->Stop();
        } catch (...) {
            Record(10070, "FinalizeObject");
        }
    }
    for (S slot : {S::DbServerClient, S::MSIClient, S::QuarnServerClient, S::QuarnUlmetraClient, S::ZelkClient})
        parts_[static_cast<size_t>(slot)].reset();
    for (S slot : {S::QuarnLDAPDriverClient, S::DbConfigMgr, S::ServerMgr, S::SyncMgr, S::DbServerConfigMgr})
        parts_[static_cast<size_t>(slot)].reset();
    apiInitWait_.Reset();
}

uint32_t TEnvironmentController::WaitUntil(uint64_t deadline)
{
    if (!apiInitWait_) throw std::runtime_error("No APIInitWait");
    for (;;) {
        if (apiInitWait_->IsSignalled()) return TWaitEvent::kWaitObject0;
        const uint64_t now = common::TickCountMs();
        if (now >= deadline) return TWaitEvent::kWaitTimeout;
        common::Clock().SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kPollMs, deadline - now)));
    }
}

uint32_t TEnvironmentController::StartAndWait(TControllerSlot slot, uint64_t deadline)
{
    TControlledPart& client = Need(slot);
    client.SetAPIInitWait(apiInitWait_.Get());
    apiInitWait_->UnSignal();
    client.Resume();
    const uint32_t result = WaitUntil(deadline);
    startWaits_.emplace_back(slot, result);
    return result;
}

TControlledPart& TEnvironmentController::Need(TControllerSlot slot) const
{
    TControlledPart* part = Part(slot);
    if (!part) throw std::runtime_error(std::string("No ") + SlotName(slot));
    return *part;
}

void TEnvironmentController::SetOnSystemEvent(TSystemEvent handler)
{
    std::lock_guard lock(eventLock_);
    onSystemEvent_ = std::move(handler);
}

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
    try {
        return Route(request);
    } catch (...) {
        Record(10080, "ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TEnvironmentController::Route(IRequest* request)
{
    using S = TControllerSlot;
    RequestTypes type = RequestTypes::UnknownRequestType;
    request->Get_RequestType(&type);
    switch (type) {
    case RequestTypes::DBConfigRequest: return ProcessDbConfigRequest(request);
    case RequestTypes::ServerRequest: return Need(S::ServerMgr).ExecuteRequest(request);
    case RequestTypes::SyncRequest: return Need(S::SyncMgr).ExecuteRequest(request);
    case RequestTypes::DBServerConfigRequest: return Need(S::DbServerConfigMgr).ExecuteRequest(request);
    default: break;
    }
    auto unknown = com::ComPtr<IUnknown>(request);
    if (auto base = unknown.As<IBaseAutoObject>()) base->Set_LastError(REQUEST_TYPE_NOT_SUPPORTED);
    if (auto error = unknown.As<IAPIError>()) {
        error->Set_ErrorCode(-1);
        error->Set_ErrorString("");
    }
    return FAILURE;
}

ReturnCodes TEnvironmentController::ProcessDbConfigRequest(IRequest* request)
{
    using S = TControllerSlot;
    ReturnCodes result = Need(S::DbConfigMgr).ExecuteRequest(request);
    auto base = com::ComPtr<IUnknown>(request).As<IBaseAutoObject>();
    ReturnCodes last = FAILURE;
    if (base) base->Get_LastError(&last);
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    request->Get_RequestSubType(&subType);
    if (subType == RequestSubTypes::AmendExtSourcePropRequest) {
        if (last == SUCCESS) {
            DispatchEvent(nullptr, 0, 2);
            result = SUCCESS;
        }
    } else if (subType == RequestSubTypes::AgentLoginRequest) {
        if (last == ONLINE_LOGIN_SUCCESS) {
            TControlledPart& msi = Need(S::MSIClient);
            if (!apiInitWait_) throw std::runtime_error("No APIInitWait");
            apiInitWait_->UnSignal();
            msi.SetAPIInitWait(apiInitWait_.Get());
            DispatchEvent(nullptr, 0, 1);
            result = SUCCESS;
            // The online client signals once it has stored the PBX version.
            WaitUntil(common::TickCountMs() + kLoginWaitMs);
        } else if (last == OFFLINE_LOGIN_SUCCESS) {
            result = Need(S::MSIClient).CopyToReLoginRequest(request);
        }
    }
    return result;
}

int32_t TEnvironmentController::DispatchEvent(const char* senderClass, uint8_t kind, int32_t code)
{
    try {
        if (kind == 0) return ProcessInternalEvent(code);
        if (kind == 1) {
            TSystemEvent handler;
            {
                std::lock_guard lock(eventLock_);
                handler = onSystemEvent_;
            }
            return handler ? handler(senderClass, 1, code) : FAILURE;
        }
        return FAILURE;
    } catch (...) {
        Record(10250, "DispatchEvent");
        return EXCEPTION_ERROR;
    }
}

int32_t TEnvironmentController::ProcessInternalEvent(int32_t number)
{
    using S = TControllerSlot;
    try {
        // The PBX client is told only when it was made: without it the
        // online client must still get its event 3, or an online login
        // waits out its whole budget for the PBX version.
        if (number == 1) {
            if (TControlledPart* zelk = Part(S::ZelkClient)) zelk->SetInternalEvent(1);
            Need(S::MSIClient).SetInternalEvent(3);
            return SUCCESS;
        }
        if (number == 2) {
            if (TControlledPart* zelk = Part(S::ZelkClient)) zelk->SetInternalEvent(2);
            return SUCCESS;
        }
        return FAILURE;
    } catch (...) {
        Record(number == 1 ? 10300 : 10250, "ProcessInternalEvent");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
