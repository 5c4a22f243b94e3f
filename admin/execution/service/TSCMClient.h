// TSCMClient: the library's client around the service control manager. It
// controls the services of the local computer, turns the manager's results
// into the library's return codes and log lines, keeps the Windows error
// code of the last failure as its ErrorCode and passes every service state
// it reads on to its owner (OnServiceStatus). The back end comes from the
// settings (TServiceControlManager::FromSettings).
#pragma once

#include "admin/execution/service/TServiceControlManager.h"
#include "admin/framework/TAPIClientBase.h"

#include <functional>
#include <memory>
#include <string>

namespace admin {

class TSCMClient : public TSyncClient {
public:
    using TOnServiceStatus = std::function<void(uint32_t state)>;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TSCMClient"; }

    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIClientBase::ExecuteRequest;
    ReturnCodes InitializeAPI() override;

    ReturnCodes StartService(const std::string& serviceName);
    ReturnCodes StopService(const std::string& serviceName);
    ReturnCodes PauseService(const std::string& serviceName);
    ReturnCodes ResumeService(const std::string& serviceName);
    ReturnCodes ServiceStatus(const std::string& serviceName, ServiceStateType& state);
    ReturnCodes ServiceExists(const std::string& serviceName);
    ReturnCodes GetServiceKeyName(const std::string& displayName, std::string& keyName);
    ReturnCodes GetServiceDisplayName(const std::string& serviceName, std::string& displayName);
    void ServiceStatusEvent(uint8_t event, uint32_t state);
    ReturnCodes ProcessControlServerRequest(IRequest* request);

    // Puts another manager in place of the one the settings chose (the
    // owner's choice of back end); wires its status reports here.
    void SetManager(std::unique_ptr<TServiceControlManager> manager);
    TServiceControlManager* Manager() const { return manager_.get(); }

    std::string MachineName;
    TOnServiceStatus OnServiceStatus;

private:
    using TAction = bool (TServiceControlManager::*)(const std::string&, const std::string&);
    ReturnCodes Control(TAction action, const std::string& serviceName, int32_t errorNumber, const char* function);

    std::unique_ptr<TServiceControlManager> manager_;
};

}  // namespace admin
