// The download jobs of the queues' overflow entries and the call filters'
// salutations: each runs on the main loop as the runtime events scheduler
// hands its record list over, taking the records from the last to the
// first.
//
// A queue record renames the queue of that reference the operator serves
// (only a name that differs other than in case counts); the queues list box
// is repainted once after the run when one did and it is shown.
// An overflow entry goes to the queue location it names (one entry per
// code; a queue the console does not know drops it). A queue filter item
// gives its call filter the salutation. (The page message catalogue is the
// device loader's.)
// Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TRuntimeEventsThread.h"

namespace console {

class TQueueAndPageLoader {
public:
    TQueueAndPageLoader(TConsoleContext& ctx, TDirectory& directory) : ctx_(ctx), dir_(directory) {}

    // Sets this loader as the handler of its job kinds.
    void Bind(TRuntimeEventsThread& events);

    bool ProcessQueueDetails(TRuntimeEventItem& item);
    bool ProcessQueueOverflows(TRuntimeEventItem& item);
    bool ProcessQueueFilterItems(TRuntimeEventItem& item);

private:
    template <class Apply>
    bool Run(TRuntimeEventItem& item, const char* name, const Apply& apply);

    TConsoleContext& ctx_;
    TDirectory& dir_;
};

}  // namespace console
