// The start-up's part of the CT call tracking: the tracker of line and media
// events and the recovery of failed requests live as long as the router.
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"

namespace server {

void TICDSystemStartup::CreateCallTracking()
{
    tracker_ = std::make_unique<TICDCTCallTracker>(*router_);
    recovery_ = std::make_unique<TICDCTRecovery>(*router_);
    ConnectCallTracking(*router_, *ctLink_, *tracker_, *recovery_);
}

void TICDSystemStartup::ApplyRedirectionFilters(TICDMainServiceThread& thread)
{
    if (!tracker_ || !thread.StaticDetails || !thread.StaticDetails->CfgDetails) return;
    tracker_->LoadFilters(*thread.StaticDetails->CfgDetails);
}

void TICDSystemStartup::ReleaseCallTracking()
{
    // The CT link must not call into a freed tracker.
    if (router_ && ctLink_) DisconnectCallTracking(*router_, *ctLink_);
    recovery_.reset();
    tracker_.reset();
}

}  // namespace server
