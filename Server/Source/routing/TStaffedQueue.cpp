/*
 * Answers the shared queue code's questions from the queue's own settings, falling back to the
 * environment's defaults for the wrap-up and completion times.
 */
#include "Server/Source/routing/TStaffedQueue.h"

#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

TStaffedQueue::TStaffedQueue(TQueueList* owner, std::string_view reference, TQueueType type,
                             TRedirectionModeField redirectionMode)
    : TOverflowQueue(owner, reference, type), redirectionMode_(redirectionMode)
{
}

TStaffedQueue::~TStaffedQueue() = default;

TCallRedirectionMode TStaffedQueue::GetRedirectionMode() const
{
    return ConfiguredRedirectionMode(redirectionMode_, crmTransfer);
}

int32_t TStaffedQueue::GetAgentWrapUpTime() const
{
    // Zero means not set, so a queue cannot ask for no wrap-up this way: with a default of 30, a
    // value of 0 gives 30 and 10 gives 10.
    return DefAgentWrapUpTime != 0 ? DefAgentWrapUpTime : Environment().DefaultAgentWrapUpTime;
}

int32_t TStaffedQueue::GetAgentCompletionTime() const
{
    return DefAgentCompletionTime != 0 ? DefAgentCompletionTime : Environment().DefaultAgentCompletionTime;
}

bool TStaffedQueue::GetDeliveryAcceptTime(int32_t& milliseconds) const
{
    // Zero has no fallback here and is handed out as it is.
    milliseconds = DefAgentAcceptTime;
    return true;
}

bool TStaffedQueue::GetServiceState(const TRouteDestination*& outOfService, const TRouteDestination*& emergency,
                                    bool& emergencyOn, const TRouteDestination*& outOfHours, bool& outOfHoursOn) const
{
    // The pointers refer to this queue's members and must not outlive it.
    outOfService = &OutOfServiceDestination;
    emergency = &EmergencyDestination;
    emergencyOn = Emergency != 0;
    outOfHours = &OutOfHoursDestination;
    outOfHoursOn = OutOfHours;
    return true;
}

}  // namespace server
