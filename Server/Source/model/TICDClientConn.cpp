#include "Server/Source/model/TICDClientConn.h"

#include "Server/Source/model/TICDClientConnList.h"

#include <cstdint>
#include "common/model/ClientTypes.h"

namespace server {

TICDClientConn::TICDClientConn(common::TConnectionNode* node)
    : Node(node), ConnectTime(common::Now()), LastActivity(ConnectTime)
{
}

void TICDClientConn::AddRef()
{
    std::scoped_lock guard(lock_);
    ++useCount_;
}

void TICDClientConn::Release()
{
    std::string report;
    TICDClientConnList* owner = nullptr;
    {
        std::scoped_lock guard(lock_);
        // A release without a matching AddRef must not wrap the count round:
        // the connection could then never be destroyed.
        if (useCount_ > 0) --useCount_;
        if (FreeDPLocked(&report)) owner = Owner;
    }
    if (owner != nullptr) owner->Report(report);
}

bool TICDClientConn::FreeDP()
{
    std::string report;
    TICDClientConnList* owner = nullptr;
    {
        std::scoped_lock guard(lock_);
        if (FreeDPLocked(&report)) owner = Owner;
    }
    if (owner != nullptr) owner->Report(report);
    return false;
}

bool TICDClientConn::FreeDPLocked(std::string* report)
{
    if (LoginState != clfLoggedOut || !Destroyable || useCount_ != 0 || Owner == nullptr) return false;
    if (!Owner->PostDestroy(this)) return false;
    if (report != nullptr)
        *report = "\"TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)\",\"" + ReportAddress() + "\",\"" +
                  ReportIdentity() + "\"";
    return true;
}

TClientConnUse TICDClientConn::PartnerUse() const
{
    // Owner is set once, when the list takes the connection; a connection of
    // no list (a service companion, a test's) has no deferred destroy to hold
    // off.
    // A walk of the list may already hold it on this thread.
    TICDClientConnList* list = Owner;
    // The use takes the partner's own lock: a thread that holds a
    // connection's lock may follow a partner only inside a walk of the list,
    // where two connections' locks are taken together (a connection of no
    // list cannot be followed so). Checked in debug and test builds.
    if constexpr (lockorder::kChecked) {
        if (lockorder::HoldsRank(TLockRank::ClientConnection) && (list == nullptr || !list->HeldByThisThread()))
            lockorder::Refused("a partner followed under a client connection's lock without the client list");
    }
    std::unique_lock<TClientListMutex> listGuard;
    if (list != nullptr && !list->HeldByThisThread()) listGuard = std::unique_lock<TClientListMutex>(list->lock_);
    TICDClientConn* partner = PartnerConnection.load();
    if (partner == nullptr) return {};
    partner->AddRef();
    return TClientConnUse::Adopt(partner);
}

uint32_t TICDClientConn::UseCount() const
{
    std::scoped_lock guard(lock_);
    return useCount_;
}

void TICDClientConn::LoadAgentSlots()
{
    if (Agent == nullptr) return;
    LogonEventSlot = Agent->LogonEventSlot;
    ReadyEventSlot = Agent->ReadyEventSlot;
    NotReadyEventSlot = Agent->NotReadyEventSlot;
    OtherEventSlot = Agent->OtherEventSlot;
}

void TICDClientConn::SaveAgentSlots()
{
    if (Agent == nullptr) return;
    Agent->LogonEventSlot = LogonEventSlot;
    Agent->ReadyEventSlot = ReadyEventSlot;
    Agent->NotReadyEventSlot = NotReadyEventSlot;
    Agent->OtherEventSlot = OtherEventSlot;
}

std::string TICDClientConn::ClientTypeText() const
{
    switch (ClientType) {
    case common::ctAgent: return "ctAgent";
    case common::ctSupervisor: return "ctSupervisor";
    case common::ctWallboard: return "ctWallboard";
    case common::ctApplication: return "ctApplication";
    case common::ctOperator: return "ctOperator";
    case common::ctOther: return "ctOther";
    default: return "ct[" + std::to_string(ClientType) + "]";
    }
}

std::string TICDClientConn::LoginStateText() const
{
    switch (LoginState) {
    case clfLoggedOut: return "clfLoggedOut";
    case clfLoggedIn: return "clfLoggedIn";
    case clfLoggedOutTidyUp: return "clfLoggedOutTidyUp";
    default: return "clf[" + std::to_string(static_cast<int>(LoginState)) + "]";
    }
}

std::string TICDClientConn::ReportAddress() const
{
    return "IP:" + IPAddress.str() + ":" + std::to_string(Port);
}

std::string TICDClientConn::ReportIdentity() const
{
    return "CPtr:" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

}  // namespace server
