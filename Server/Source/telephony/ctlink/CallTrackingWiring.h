// ConnectCallTracking: joins the call tracker and the request recovery to
// the routing engine and the CT link they serve, so that the driver's line
// events run the engine's queue rules and a device failure or an exhausted
// call is tidied away by the tracker. The start-up calls it once, after the
// CT link is attached and before the routing thread runs; the three objects
// must outlive the routing thread's passes.
#pragma once

namespace server {

class TICDCTCallTracker;
class TICDCTLink;
class TICDCTRecovery;
class TICDEnvironment;

void ConnectCallTracking(TICDEnvironment& environment, TICDCTLink& link, TICDCTCallTracker& tracker,
                         TICDCTRecovery& recovery);
// Before the tracker and the recovery go (the routing thread stopped): the
// engine and the link no longer call into them.
void DisconnectCallTracking(TICDEnvironment& environment, TICDCTLink& link);

}  // namespace server
