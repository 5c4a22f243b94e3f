#include "console/model/TConsoleContext.h"

#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/TTimeThread.h"

namespace console {

TConsoleContext::TConsoleContext() : Clock(&common::Clock()) {}

// The timers go first: their passes read the queues and the settings.
TConsoleContext::~TConsoleContext()
{
    // The scheduler first: its jobs read every other member.
    if (RuntimeEvents) RuntimeEvents->Terminate();
    RuntimeEvents.reset();
    if (TimeThread) TimeThread->Terminate();
    if (G_AppTimer) G_AppTimer->Terminate();
    G_AppTimer.reset();
    TimeThread.reset();
    Queues.reset();
    ServiceQueues.reset();
    QueueLocations.reset();
    InternalDevices.reset();
    CallMatchingList.ClearAll();
}

}  // namespace console
