/*
 * Starts, stops, pauses, resumes and queries services of the local computer by way of an owned
 * service control manager. InitializeObject finds the machine name, installs the manager and marks
 * the API as up; after that the service methods pass the machine name and a service name to the
 * manager. Its failures become return codes, with the Windows error kept in ErrorCode for the
 * control calls and the existence check. Status changes travel the other way, from the manager's
 * callback to the OnServiceStatus handler.
 */
#include "admin/execution/service/TSCMClient.h"

#include "admin/framework/ExceptionLog.h"

namespace admin {

namespace {

// Each method gives RecordException its own number, so a record tells which one threw. The four
// service controls share one body and pass their number in.
constexpr int32_t kScmErrInitialize = 10050;
constexpr int32_t kScmErrInitializeObject = 10060;
constexpr int32_t kScmErrFinalizeObject = 10070;
constexpr int32_t kScmErrExecuteRequest = 10080;
constexpr int32_t kScmErrInitializeAPI = 10200;
constexpr int32_t kScmErrStatusEvent = 10210;
constexpr int32_t kScmErrStart = 10220;
constexpr int32_t kScmErrStop = 10230;
constexpr int32_t kScmErrPause = 10240;
constexpr int32_t kScmErrResume = 10250;
constexpr int32_t kScmErrStatus = 10260;
constexpr int32_t kScmErrExists = 10270;
constexpr int32_t kScmErrKeyName = 10280;
constexpr int32_t kScmErrDisplayName = 10290;
constexpr int32_t kScmErrControlServer = 10300;

// Only the Windows error varies; error 5 gives "RetCode: 0, GetLastError: 5, Result: -1".
std::string FailureText(int32_t windowsError)
{
    return "RetCode: 0, GetLastError: " + std::to_string(windowsError) + ", Result: -1";
}

}  // namespace

void TSCMClient::Initialize()
{
    try {
        TSyncClient::Initialize();
        // Until InitializeObject or SetManager provides a manager, the control calls and
        // ServiceExists answer FAILURE, while the status and name queries answer SUCCESS with an
        // unknown state or an empty name.
        manager_.reset();
        MachineName.clear();
        OnServiceStatus = nullptr;
    } catch (...) {
        RecordException(kScmErrInitialize, 101, "TSCMClient.Initialize");
    }
}

HRESULT TSCMClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        int32_t error = 0;
        MachineName = GetLocalComputerName(error);
        step = 110;
        // The manager is installed before InitializeAPI raises APIInitialized, so the flag is not
        // up while there is nothing to carry out a call.
        SetManager(TServiceControlManager::FromSettings());
        step = 120;
        TSyncClient::InitializeObject(&rc);
        step = 140;
        rc = InitializeAPI();
    } catch (...) {
        RecordException(kScmErrInitializeObject, step, "TSCMClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    // The outcome reaches the caller through RetVal alone, which may be null; the HRESULT is S_OK
    // even after an exception.
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TSCMClient::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        // Lowered before the manager is released, the reverse of the order in InitializeObject. An
        // exception here is recorded and the base is finalised all the same.
        APIInitialized = false;
        manager_.reset();
    } catch (...) {
        RecordException(kScmErrFinalizeObject, 101, "TSCMClient.FinalizeObject");
    }
    return TSyncClient::FinalizeObject(RetVal);
}

// Takes ownership and destroys the manager held before, along with its callback. The new callback
// captures this object by plain pointer, so the manager must not be moved out to outlive the
// client. A null manager is accepted and leaves the client without one.
void TSCMClient::SetManager(std::unique_ptr<TServiceControlManager> manager)
{
    manager_ = std::move(manager);
    if (manager_) manager_->OnStatus = [this](uint8_t event, uint32_t state) { ServiceStatusEvent(event, state); };
}

ReturnCodes TSCMClient::InitializeAPI()
{
    try {
        // There is no connection to open, so raising the flag is the whole initialisation. It
        // comes before SignalAPIInitWait so that a released waiter finds the API up.
        APIInitialized = true;
        const ReturnCodes rc = SignalAPIInitWait();
        Log(LogLevels::NormalLog, 101, "TSCMClient.InitializeAPI",
            "Initialized. APIInitialized: " + std::to_string(APIInitialized ? 1 : 0));
        return rc;
    } catch (...) {
        RecordException(kScmErrInitializeAPI, 101, "TSCMClient.InitializeAPI");
        return EXCEPTION_ERROR;
    }
}

void TSCMClient::ServiceStatusEvent(uint8_t event, uint32_t state)
{
    try {
        // The handler is optional and gets the state without the event number, which appears only
        // in the log. What it throws is caught below and does not reach the manager that raised
        // the event.
        if (OnServiceStatus) OnServiceStatus(state);
        Log(LogLevels::ExtraLog, 101, "TSCMClient.ServiceStatusEvent",
            "Event: " + std::to_string(event) + ", State: " + std::to_string(state));
    } catch (...) {
        RecordException(kScmErrStatusEvent, 101, "TSCMClient.ServiceStatusEvent");
    }
}

// Common body of start, stop, pause and resume: action names the manager method to call, while
// errorNumber and function identify the caller in records and log lines. A missing manager gives
// FAILURE without a log line.
ReturnCodes TSCMClient::Control(TAction action, const std::string& serviceName, int32_t errorNumber,
                                const char* function)
{
    try {
        if (!manager_) return FAILURE;
        // The raw pointer is needed because unique_ptr has no ->* operator.
        if ((manager_.get()->*action)(MachineName, serviceName)) return SUCCESS;
        // Copied right after the failed call, before another one can change it. Success leaves
        // ErrorCode as it was, so it has meaning only after a failure.
        ErrorCode = manager_->LastWindowsError;
        Log(LogLevels::CriticalLog, 101, function, FailureText(ErrorCode));
        return FAILURE;
    } catch (...) {
        RecordException(errorNumber, 101, function);
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TSCMClient::StartService(const std::string& serviceName)
{
    return Control(&TServiceControlManager::StartService, serviceName, kScmErrStart, "TSCMClient.StartService");
}

ReturnCodes TSCMClient::StopService(const std::string& serviceName)
{
    return Control(&TServiceControlManager::StopService, serviceName, kScmErrStop, "TSCMClient.StopService");
}

ReturnCodes TSCMClient::PauseService(const std::string& serviceName)
{
    return Control(&TServiceControlManager::PauseService, serviceName, kScmErrPause, "TSCMClient.PauseService");
}

ReturnCodes TSCMClient::ResumeService(const std::string& serviceName)
{
    return Control(&TServiceControlManager::ResumeService, serviceName, kScmErrResume, "TSCMClient.ResumeService");
}

// SUCCESS means no more than that nothing was thrown; callers must look at state as well, since it
// stays unknown without a manager. The manager's number is cast unchecked, so its values have to
// match ServiceStateType.
ReturnCodes TSCMClient::ServiceStatus(const std::string& serviceName, ServiceStateType& state)
{
    state = ServiceStateType::UnknownServiceState;
    try {
        if (manager_) state = static_cast<ServiceStateType>(manager_->ServiceStatus(MachineName, serviceName));
        return SUCCESS;
    } catch (...) {
        RecordException(kScmErrStatus, 101, "TSCMClient.ServiceStatus");
        return EXCEPTION_ERROR;
    }
}

// FAILURE covers both a missing manager and a false answer from it; only the latter updates
// ErrorCode and writes a log line.
ReturnCodes TSCMClient::ServiceExists(const std::string& serviceName)
{
    try {
        if (!manager_) return FAILURE;
        if (manager_->ServiceExists(MachineName, serviceName)) return SUCCESS;
        ErrorCode = manager_->LastWindowsError;
        Log(LogLevels::FailuresLog, 101, "TSCMClient.ServiceExists", FailureText(ErrorCode));
        return FAILURE;
    } catch (...) {
        RecordException(kScmErrExists, 101, "TSCMClient.ServiceExists");
        return EXCEPTION_ERROR;
    }
}

// The output is cleared before the lookup, so keyName and displayName must be different strings.
// With no manager the result is an empty name and SUCCESS.
ReturnCodes TSCMClient::GetServiceKeyName(const std::string& displayName, std::string& keyName)
{
    keyName.clear();
    try {
        if (manager_) keyName = manager_->GetServiceKeyName(MachineName, displayName);
        return SUCCESS;
    } catch (...) {
        RecordException(kScmErrKeyName, 101, "TSCMClient.GetServiceKeyName");
        return EXCEPTION_ERROR;
    }
}

// The reverse lookup, under the same conditions: separate strings, and an empty name with SUCCESS
// when there is no manager.
ReturnCodes TSCMClient::GetServiceDisplayName(const std::string& serviceName, std::string& displayName)
{
    displayName.clear();
    try {
        if (manager_) displayName = manager_->GetServiceDisplayName(MachineName, serviceName);
        return SUCCESS;
    } catch (...) {
        RecordException(kScmErrDisplayName, 101, "TSCMClient.GetServiceDisplayName");
        return EXCEPTION_ERROR;
    }
}

// No manager routes requests to this client; the path is kept for a
// server-control request that reaches it all the same.
ReturnCodes TSCMClient::ExecuteRequest(IRequest* request)
{
    try {
        Log(LogLevels::CriticalLog, 101, "TSCMClient.ExecuteRequest", "CANT BE HERE!!!");
        auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>();
        ReturnCodes rc = FAILURE;
        // Resetting comes first, so that an error set further down is not wiped again.
        if (base) base->ResetObject(&rc);
        RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&subType);
        if (subType == RequestSubTypes::ControlServerRequest) return ProcessControlServerRequest(request);
        if (base) {
            base->Set_LastError(REQUEST_SUBTYPE_NOT_SUPPORTED);
            if (auto error = com::ComPtr<IRequest>(request).As<IAPIError>()) error->Set_ErrorCode(-1);
        }
        return rc;
    } catch (...) {
        RecordException(kScmErrExecuteRequest, 101, "TSCMClient.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TSCMClient::ProcessControlServerRequest(IRequest* request)
{
    try {
        Log(LogLevels::CriticalLog, 101, "TSCMClient.ProcessControlServerRequest", "CANT BE HERE!!!");
        ServerTypes type = ServerTypes::UnknownServerType;
        // A request that is no server request keeps the unknown type and is turned away by the
        // next check.
        if (auto server = com::ComPtr<IRequest>(request).As<IServerRequest>()) server->Get_ServerType(&type);
        if (type != ServerTypes::QuarnServer) return FAILURE;
        com::ComPtr<IDataItem> item;
        com::ComPtr<IRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
        auto data = item.As<IServerControlData>();
        // An item without server control data names no service, so the request ends before the
        // manager is reached.
        if (!data) return FAILURE;
        std::string name;
        data->Get_ServiceName(&name);
        return StartService(name);
    } catch (...) {
        RecordException(kScmErrControlServer, 101, "TSCMClient.ProcessControlServerRequest");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
