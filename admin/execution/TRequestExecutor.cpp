/*
 * Takes requests from the front end one at a time, lets through those the login state permits and
 * passes them to its environment controller. The lock serve_ serialises requests, whereas events
 * from the online client arrive on other threads and take no such lock, reaching the controller
 * through eventController_. Both paths change the two login flags: m_IsLoggedIn says that somebody
 * is logged in, and m_OnlineLogin that the server knows about it. A login or logout request sets
 * them from its outcome, and later events move a login between online and offline or end it.
 */
#include "admin/execution/TRequestExecutor.h"

#include "admin/execution/dbserverconfig/TDbServerConfigMgr.h"
#include "admin/framework/LockOrder.h"

#include <strings.h>

namespace admin {

namespace {

// Guards only the registered creator, and is released before the creator is called.
TLeafMutex g_creatorLock;
TExecutionControllerCreator& Creator()
{
    // Constructed on first use, because the controller's unit registers its creator during static
    // initialisation, possibly before this unit's own statics are set up.
    static TExecutionControllerCreator creator;
    return creator;
}

const char* Bit(bool value) { return value ? "1" : "0"; }

// Compares without regard to case. The lengths are checked first, so "Agent7" equals "AGENT7" but
// not "Agent70", of which it is only the beginning.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Reads the outcome that the serving code left in the request. An object without IBaseAutoObject
// yields FAILURE, which the login code treats as a failed login.
ReturnCodes LastErrorOf(IRequest* request)
{
    auto base = com::ComPtr<IUnknown>(request).As<IBaseAutoObject>();
    ReturnCodes last = FAILURE;
    if (base) base->Get_LastError(&last);
    return last;
}

}  // namespace

// Installs the creator for executors initialised from then on and returns the one it replaces, so
// the caller can restore it. Executors that already have a controller keep it.
TExecutionControllerCreator SetExecutionControllerCreator(TExecutionControllerCreator creator)
{
    std::lock_guard lock(g_creatorLock);
    std::swap(Creator(), creator);
    return creator;
}

TRequestExecutor::~TRequestExecutor() = default;

// Puts the executor into the logged-out state with no controller. The controller is made in
// InitializeObject.
void TRequestExecutor::Initialize()
{
    try {
        TCoordinatedAutoClient::Initialize();
        controller_.reset();
        eventController_ = nullptr;
        m_IsLoggedIn = false;
        m_OnlineLogin = false;
        ModuleID = "C";
        ProcessSettingName = "Clients Process";
        LevelSettingName = "Clients Level";
    } catch (...) {
        RecordException(kErrInitialize, 101, "TRequestExecutor.Initialize");
    }
}

HRESULT TRequestExecutor::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        TExecutionControllerCreator creator;
        {
            std::lock_guard lock(g_creatorLock);
            // Copied so that the lock is not held while the creator runs: building a controller
            // starts its clients and can take many seconds, and other executors would queue behind
            // it.
            creator = Creator();
        }
        // Without a registered creator the executor still comes up, but a request that needs the
        // controller then ends as an exception.
        if (creator) controller_ = creator();
        step = 110;
        // A second, plain pointer for the event path. A login request holds serve_ while it waits
        // for the online client, so an event handler that needed serve_ to read controller_ would
        // be stuck until that wait ended.
        eventController_ = controller_.get();
        if (controller_) {
            controller_->SetOwner(static_cast<IRequestExecutor*>(this));
            // Set once the controller is complete. The lambda keeps a plain this, so
            // FinalizeObject must stop the clients before the executor goes.
            controller_->SetOnSystemEvent([this](const char* sender, uint8_t kind, int32_t code) {
                return IZZARDESystemEvent(sender, kind, code);
            });
        }
        step = 120;
        TCoordinatedAutoClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TRequestExecutor.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Takes the controller away from the request path first, then destroys it, then clears the event
// path's pointer. The order matters, because workers may still raise events until the controller's
// destructor has stopped them.
HRESULT TRequestExecutor::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        std::unique_ptr<TExecutionController> controller;
        {
            // Waits for a request in progress to finish. One that arrives later finds controller_
            // null and is answered with an exception code instead of using a controller being
            // destroyed.
            std::lock_guard serving(serve_);
            controller.swap(controller_);
        }
        // Done outside serve_, so stopping the clients does not block callers. eventController_
        // still points to the object meanwhile, since a last event may come in.
        controller.reset();  // stops every client before the executor goes
        eventController_ = nullptr;
        step = 110;
        TCoordinatedAutoClient::FinalizeObject(&rc);
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TRequestExecutor.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// The entry for callers. It always returns S_OK and puts the outcome into RetVal when that is not
// null; the initial EXCEPTION_ERROR stands if even taking the lock fails.
HRESULT TRequestExecutor::ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal)
{
    ReturnCodes rc = EXCEPTION_ERROR;
    try {
        std::lock_guard serving(serve_);
        rc = Execute(RequestObj);
    } catch (...) {
        RecordException(kErrExecuteRequest, 101, "TRequestExecutor.ExecuteRequest");
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Does the work of ExecuteRequest and must be called with serve_ held, as it uses controller_
// directly.
ReturnCodes TRequestExecutor::Execute(IRequest* request)
{
    int32_t step = 101;
    try {
        auto base = com::ComPtr<IUnknown>(request).As<IBaseAutoObject>();
        if (!base) throw com::EIntfCastError("Interface not supported");
        step = 110;
        ReturnCodes rc = FAILURE;
        // The request object is reset before it is served, since its LastError later decides the
        // login state. The reset's own result is not used.
        base->ResetObject(&rc);
        step = 120;
        RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&subType);
        // Login and logout come before the permission check, because a login must work while
        // nobody is logged in. They are recognised by subtype alone, whatever the request type
        // says.
        if (subType == RequestSubTypes::AgentLoginRequest) return ProcessAgentLoginRequest(request);
        if (subType == RequestSubTypes::AgentLogoutRequest) return ProcessAgentLogoutRequest(request);
        step = 130;
        if (!Allowed(request)) return Refuse(request);
        // The exception is caught below, so the caller sees EXCEPTION_ERROR and the record shows
        // step 130.
        if (!controller_) throw std::runtime_error("No environment controller");
        return controller_->ExecuteRequest(request);
    } catch (...) {
        RecordException(kErrExecuteRequest, step, "TRequestExecutor.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

// Decides whether a request may run. A login opens everything; without one only three set-up
// requests can pass, and only under the right request type. A ConnectionTestRequest under another
// type, for example, is refused even on a new site.
bool TRequestExecutor::Allowed(IRequest* request)
{
    if (m_IsLoggedIn) return true;
    RequestTypes type = RequestTypes::UnknownRequestType;
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    request->Get_RequestType(&type);
    request->Get_RequestSubType(&subType);
    const bool setUp =
        type == RequestTypes::DBServerConfigRequest &&
        (subType == RequestSubTypes::LoadRegistryKeysRequest || subType == RequestSubTypes::SaveRegistryKeysRequest ||
         subType == RequestSubTypes::ConnectionTestRequest);
    if (!setUp) return false;
    // A new site has no database settings, so nobody can log in: the
    // requests that set them up stay open until they were first saved.
    // Afterwards (also while the databases are down) they need a login.
    if (controller_ && controller_->DatabaseClientUp()) return false;
    return !TDbServerConfigMgr::SettingsSaved();
}

// Marks the request itself as refused, so a caller that looks only at the object sees it too. Each
// interface is optional, and one the request lacks is skipped.
ReturnCodes TRequestExecutor::Refuse(IRequest* request)
{
    auto unknown = com::ComPtr<IUnknown>(request);
    if (auto base = unknown.As<IBaseAutoObject>()) base->Set_LastError(REQUESTS_NOT_ALLOWED);
    if (auto error = unknown.As<IAPIError>()) error->Set_ErrorCode(-1);
    // -1 is the automation value for true: the request counts as processed although no manager saw
    // it.
    request->Set_Processed(-1);
    RequestTypes type = RequestTypes::UnknownRequestType;
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    request->Get_RequestType(&type);
    request->Get_RequestSubType(&subType);
    Log(LogLevels::FailuresLog, 130, "TRequestExecutor.ExecuteRequest",
        "Request refused, not logged in. RequestType: " + std::to_string(static_cast<int32_t>(type)) +
            ", RequestSubType: " + std::to_string(static_cast<int32_t>(subType)));
    return FAILURE;
}

// Both flags as text for the log, such as "m_IsLoggedIn: 1, m_OnlineLogin: 0" for an offline
// login.
std::string TRequestExecutor::StateLine() const
{
    return std::string("m_IsLoggedIn: ") + Bit(m_IsLoggedIn) + ", m_OnlineLogin: " + Bit(m_OnlineLogin);
}

// Copies m_OnlineLogin into an environment setting as 1 or 0, for readers that have no access to
// this object. Change the flag first and then call this, or the setting keeps the old state. A
// failure to write it is not reported.
void TRequestExecutor::PublishOnlineLogin()
{
    ReturnCodes rc = FAILURE;
    SetUnsignedIntEnvSetting("WEB_ADM_REQ_EXCTR_OnlineLogin", m_OnlineLogin ? 1u : 0u, &rc);
}

// Passes the login to the controller and sets both flags from the error left in the request.
// ONLINE_LOGIN_SUCCESS gives 1 and 1, OFFLINE_LOGIN_SUCCESS gives 1 and 0, and anything else gives
// 0 and 0.
ReturnCodes TRequestExecutor::ProcessAgentLoginRequest(IRequest* request)
{
    const char* name = "TRequestExecutor.ProcessAgentLoginRequest";
    int32_t step = 101;
    try {
        step = 110;
        Log(LogLevels::NormalLog, step, name,
            StateLine() + ", BaseAutoObj.LastError: " + std::to_string(LastErrorOf(request)));
        if (!controller_) throw std::runtime_error("No environment controller");
        // The flags keep their old values during this call, which for an online login includes the
        // wait for the online client. Events that arrive meanwhile judge by those old values.
        const ReturnCodes rc = controller_->ExecuteRequest(request);
        step = 120;
        const ReturnCodes last = LastErrorOf(request);
        if (last == ONLINE_LOGIN_SUCCESS) {
            step = 130;
            m_IsLoggedIn = true;
            m_OnlineLogin = true;
        } else if (last == OFFLINE_LOGIN_SUCCESS) {
            step = 140;
            m_IsLoggedIn = true;
            m_OnlineLogin = false;
        } else {
            // A failed attempt also ends an earlier login on this executor, so a wrong password
            // leaves nobody logged in.
            step = 150;
            m_IsLoggedIn = false;
            m_OnlineLogin = false;
        }
        step = 160;
        PublishOnlineLogin();
        Log(LogLevels::NormalLog, step, name, StateLine() + ", BaseAutoObj.LastError: " + std::to_string(last));
        return rc;
    } catch (...) {
        RecordException(kErrFirstOwn, step, name);
        return EXCEPTION_ERROR;
    }
}

// Ends the login whatever the server answers. Only an online login is passed on to the server,
// because it does not know of an offline one.
ReturnCodes TRequestExecutor::ProcessAgentLogoutRequest(IRequest* request)
{
    const char* name = "TRequestExecutor.ProcessAgentLogoutRequest";
    int32_t step = 101;
    try {
        step = 110;
        Log(LogLevels::NormalLog, step, name,
            StateLine() + ", BaseAutoObj.LastError: " + std::to_string(LastErrorOf(request)));
        ReturnCodes rc = FAILURE;
        if (m_OnlineLogin && controller_) {
            rc = controller_->ExecuteRequest(request);
        } else if (TOnlineClientView* client = controller_ ? controller_->OnlineClient() : nullptr) {
            // The server never sees this logout: the agent stored for the
            // automatic login goes too, so a logged-out administrator is not
            // logged in at the server once it can be reached again.
            client->ResetReLoginObject();
        }
        step = 120;
        // Cleared after the call, since the branch above needs to know whether the login was
        // online.
        m_IsLoggedIn = false;
        m_OnlineLogin = false;
        step = 160;
        PublishOnlineLogin();
        Log(LogLevels::NormalLog, step, name,
            StateLine() + ", BaseAutoObj.LastError: " + std::to_string(LastErrorOf(request)));
        return rc;
    } catch (...) {
        // Even a logout that throws leaves the executor logged out, so requests are not served
        // under a login the user meant to end.
        m_IsLoggedIn = false;
        m_OnlineLogin = false;
        RecordException(10210, step, name);
        return EXCEPTION_ERROR;
    }
}

// Gives -1 for true and 0 for false, as automation clients expect of a VARIANT_BOOL.
HRESULT TRequestExecutor::Get_IsLoggedIn(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = m_IsLoggedIn ? -1 : 0;
    return com::S_OK;
}

HRESULT TRequestExecutor::Get_OnlineLogin(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = m_OnlineLogin ? -1 : 0;
    return com::S_OK;
}

// Gives the event handlers their way to the online client without serve_. The result is null when
// there is no controller or no online client, and each handler checks for that.
TOnlineClientView* TRequestExecutor::EventOnlineClient()
{
    TExecutionController* controller = eventController_;
    return controller ? controller->OnlineClient() : nullptr;
}

// The executor's end of the controller's dispatcher, called on the thread that raised the event.
// Exceptions are recorded and turned into a code here, so none unwinds into that thread. The
// dispatcher passes on only kind 1; another kind is logged and refused.
int32_t TRequestExecutor::IZZARDESystemEvent(const char* senderClass, uint8_t kind, int32_t code)
{
    try {
        if (kind == 1) return ProcessMSIEvent(code);
        Log(LogLevels::CriticalLog, 120, "TRequestExecutor.IZZARDESystemEvent",
            "UNHANDLED EVENT TYPE. SystemEventType: " + std::to_string(kind) +
                ", SystemEventCode: " + std::to_string(code) + ", Sender: " + (senderClass ? senderClass : "") +
                ", Result: -1");
        return FAILURE;
    } catch (...) {
        RecordException(10220, 101, "TRequestExecutor.IZZARDESystemEvent");
        return EXCEPTION_ERROR;
    }
}

// Code 1 is a change of connection, 3 a failed or ended login at the server, 4 a logon record.
// Other codes give FAILURE and change nothing.
int32_t TRequestExecutor::ProcessMSIEvent(int32_t code)
{
    try {
        switch (code) {
        case 1: return ProcessMSIConnectionEvent();
        case 3: return ProcessMSIFailureEvent();
        case 4: return ProcessMSILogonEvent();
        default: return FAILURE;
        }
    } catch (...) {
        RecordException(10225, 101, "TRequestExecutor.ProcessMSIEvent");
        return EXCEPTION_ERROR;
    }
}

// Handles the loss of the server connection: an online login becomes an offline one, and the
// administrator can go on working. A connection that comes back changes no flag here; only a
// matching logon record makes the login online again.
int32_t TRequestExecutor::ProcessMSIConnectionEvent()
{
    const char* name = "TRequestExecutor.ProcessMSIConnectionEvent";
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        Log(LogLevels::ExtraLog, step, name, "Processing event...");
        if (TOnlineClientView* client = EventOnlineClient()) {
            step = 110;
            const bool connected = client->Connected();
            Log(LogLevels::NormalLog, step, name,
                std::string("EventCode: 1, Connected: ") + Bit(connected) + ", " + StateLine());
            step = 120;
            // With flags 1 and 1 a lost connection gives 1 and 0. A login that is already offline
            // is left alone and nothing is published.
            if (!connected && m_IsLoggedIn && m_OnlineLogin) {
                step = 130;
                m_OnlineLogin = false;
                PublishOnlineLogin();
                Log(LogLevels::NormalLog, step, name,
                    std::string("EventCode: 1, Connected: ") + Bit(connected) + ", " + StateLine());
            }
            step = 140;
            result = SUCCESS;
        }
    } catch (...) {
        RecordException(10230, step, name);
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, step, name, "Processed, Result: " + std::to_string(result));
    return result;
}

// Handles what the automatic login at the server came to. FAILURE here means there was nothing to
// act on: no client, no error, or nobody logged in.
int32_t TRequestExecutor::ProcessMSIFailureEvent()
{
    const char* name = "TRequestExecutor.ProcessMSIFailureEvent";
    int32_t step = 101;
    try {
        TOnlineClientView* client = EventOnlineClient();
        if (!client) return FAILURE;
        step = 110;
        const ReturnCodes last = client->ReLoginLastError();
        if (last == SUCCESS || !m_IsLoggedIn) return FAILURE;
        step = 140;
        const std::string line = "EventCode: 3, " + StateLine() + ", LastError: " + std::to_string(last);
        Log(LogLevels::NormalLog, step, name, line);
        step = 150;
        // Being logged out at the server only takes the login offline. Any other error ends it
        // altogether, and the administrator has to log in again.
        if (last == ONLINE_LOGOUT_SUCCESS) {
            step = 160;
            m_OnlineLogin = false;
        } else {
            step = 170;
            m_IsLoggedIn = false;
            m_OnlineLogin = false;
        }
        step = 180;
        PublishOnlineLogin();
        Log(LogLevels::NormalLog, step, name,
            "EventCode: 3, " + StateLine() + ", LastError: " + std::to_string(last) + ", Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(10250, step, name);
        return EXCEPTION_ERROR;
    }
}

// Follows the logon records the server sends. A record of being logged off takes an online login
// offline, and a record of being logged on can bring an offline login back online, but only if it
// concerns the same agent.
int32_t TRequestExecutor::ProcessMSILogonEvent()
{
    const char* name = "TRequestExecutor.ProcessMSILogonEvent";
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        Log(LogLevels::ExtraLog, step, name, "Processing event...");
        TOnlineClientView* client = EventOnlineClient();
        TLogonRecord record;
        // Without a client or a record to read, the event ends with FAILURE and the flags stay as
        // they are.
        if (client && client->EventLogonRecord(&record)) {
            step = 110;
            // Captures by reference and is called twice, so the two log lines show the flags
            // before and after the event.
            auto line = [&] {
                return "EventCode: 4, EventObject: " + record.ClassName + ", LoggedIn: " + Bit(record.LoggedOn) +
                       ", " + StateLine();
            };
            Log(LogLevels::NormalLog, step, name, line());
            step = 120;
            if (!record.LoggedOn && m_IsLoggedIn && m_OnlineLogin) {
                step = 130;
                m_OnlineLogin = false;
                PublishOnlineLogin();
            } else if (record.LoggedOn && m_IsLoggedIn && !m_OnlineLogin) {
                step = 150;
                if (record.Status == 2) {
                    step = 160;
                    // Status 2 is not yet enough to go online: the client is only told that a
                    // login is pending, and the flags wait for a later record with status 3.
                    client->SetReLoginPending(true);
                } else if (record.Status == 3) {
                    step = 170;
                    std::string agentRef;
                    std::string fullName;
                    // The stored agent must match the record in both reference and full name, or a
                    // logon by someone else would turn this administrator's login into an online
                    // one. The strings are compared only if the client has a stored agent to give.
                    if (client->ReLoginAgent(&agentRef, &fullName) && SameText(agentRef, record.AgentUniqueRef) &&
                        SameText(fullName, record.FullName)) {
                        step = 200;
                        // The flag is set and published before the client is told, so whatever the
                        // client does next already finds the login online.
                        m_OnlineLogin = true;
                        PublishOnlineLogin();
                        step = 210;
                        // Uses the variant without the client's lock, as this runs inside the
                        // client's own event, where its worker may be holding that lock.
                        client->SetInternalEventUnlocked(1);
                    }
                }
            }
            Log(LogLevels::NormalLog, step, name, line());
            step = 220;
            result = SUCCESS;
        }
    } catch (...) {
        RecordException(10240, step, name);
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, step, name, "Processed, Result: " + std::to_string(result));
    return result;
}

namespace {

// Makes a bare executor with no controller yet; the caller takes it over and must initialise it
// before requests can be served.
TBaseAutoObject* NewExecutor() { return new TRequestExecutor(); }

// The coclass entry for the executor: its name, class identifier, description, the interfaces it
// offers and the function that makes one. Being a namespace-scope constant, it is set up when the
// program or library loads.
const TCoclassRows tRequestExecutorRows({{"RequestExecutor",
                          CLSID_RequestExecutor,
                          "RequestExecutor Object",
                          {IRequestExecutor::IID_, IBaseAutoObject::IID_, IClientEventLogger::IID_, ILoginStatus::IID_},
                          &NewExecutor}});

}  // namespace

}  // namespace admin
