// One slice of a download job: the loaders' jobs take their records from
// the last to the first, each record freed once applied, a bounded number per
// run on the main loop so the window stays responsive between slices.
#pragma once

#include "console/events/GeneralProcedures.h"
#include "console/events/LogonDownload.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/base/TConsoleLog.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

namespace console {

// Applies up to `slice` records of the job's list and says whether any are
// left (the job runs again). An exception ends the job: it is logged under
// the handler's name and the rest of the records go with the list.
template <class Apply>
bool ApplyDownloadSlice(TConsoleContext& ctx, TRuntimeEventItem& item, const char* name, size_t slice,
                        const Apply& apply)
{
    auto* list = dynamic_cast<TDownloadList*>(item.EventObject.get());
    if (!list) return false;
    try {
        for (size_t n = 0; n < slice && !list->Records.empty(); ++n) {
            std::unique_ptr<TDownloadRecord> record = std::move(list->Records.back());
            list->Records.pop_back();
            if (record) apply(*record);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted(std::string("TRuntimeEventsThread.") + name) + "," + Quoted(e.what()));
        return false;
    }
    return !list->Records.empty();
}

}  // namespace console
