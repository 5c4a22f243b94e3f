#include "Server/Source/routing/TStaffedQueue.h"

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

TStaffedQueue::TStaffedQueue(TQueueList* owner, std::string_view reference, TQueueType type,
                             TRedirectionModeField redirectionMode)
    : TBaseQueue(owner, reference, type),
      OutOfHoursObject(std::make_unique<TOutOfHoursObject>(Environment(), this)),
      redirectionMode_(redirectionMode)
{
}

TStaffedQueue::~TStaffedQueue() = default;

TCallRedirectionMode TStaffedQueue::GetRedirectionMode() const
{
    const TICDStaticDetails* details = Environment().StaticDetails();
    const TICDCfgDetails* cfg = details ? details->CfgDetails.get() : nullptr;
    return cfg ? static_cast<TCallRedirectionMode>(cfg->*redirectionMode_) : crmTransfer;
}

int32_t TStaffedQueue::GetAgentWrapUpTime() const
{
    return DefAgentWrapUpTime != 0 ? DefAgentWrapUpTime : Environment().DefaultAgentWrapUpTime;
}

int32_t TStaffedQueue::GetAgentCompletionTime() const
{
    return DefAgentCompletionTime != 0 ? DefAgentCompletionTime : Environment().DefaultAgentCompletionTime;
}

bool TStaffedQueue::GetDeliveryAcceptTime(int32_t& milliseconds) const
{
    milliseconds = DefAgentAcceptTime;
    return true;
}

bool TStaffedQueue::GetServiceState(const TRouteDestination*& outOfService, const TRouteDestination*& emergency,
                                    bool& emergencyOn, const TRouteDestination*& outOfHours, bool& outOfHoursOn) const
{
    outOfService = &OutOfServiceDestination;
    emergency = &EmergencyDestination;
    emergencyOn = Emergency;
    outOfHours = &OutOfHoursDestination;
    outOfHoursOn = OutOfHours;
    return true;
}

void TStaffedQueue::SetOutOfHours(bool on, const TRouteDestination& destination)
{
    OutOfHours = on;
    destination.CopyTo(OutOfHoursDestination);
}

}  // namespace server
