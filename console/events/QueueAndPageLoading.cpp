/*
 * Applies downloaded records to the console's queues, queue locations and call filters. Bind
 * registers one handler for each job kind; a handler passes Run a function for a single record,
 * and Run gives it to ApplyDownloadSlice without a limit. Queue and overflow records with no
 * matching target are skipped, while a filter is created when needed.
 */
#include "console/events/QueueAndPageLoading.h"

#include "console/events/DirectoryLoading.h"
#include "console/events/DownloadSlices.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/LogonDownload.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <charconv>
#include <cstdint>

namespace console {

namespace {

// Reads leading digits and ignores what follows: "12abc" gives 12. Empty text, a leading space or
// plus sign, and values beyond 32 bits give 0, so 0 may also mean unreadable.
int32_t Number(const std::string& text)
{
    int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

}  // namespace

// The handlers capture this loader's address, so it must stay alive and in place while `events`
// can call them.
void TQueueAndPageLoader::Bind(TRuntimeEventsThread& events)
{
    events.SetHandler(retQueueDetails, [this](TRuntimeEventItem& i) { return ProcessQueueDetails(i); });
    events.SetHandler(retQOverflowDetails, [this](TRuntimeEventItem& i) { return ProcessQueueOverflows(i); });
    events.SetHandler(retQFilterItemDetails, [this](TRuntimeEventItem& i) { return ProcessQueueFilterItems(i); });
}

template <class Apply>
bool TQueueAndPageLoader::Run(TRuntimeEventItem& item, const char* name, const Apply& apply)
{
    // These lists are small: one run takes them whole.
    ApplyDownloadSlice(ctx_, item, name, SIZE_MAX, apply);
    return false;
}

bool TQueueAndPageLoader::ProcessQueueDetails(TRuntimeEventItem& item)
{
    bool renamed = false;
    Run(item, "ProcessQueueDetails", [this, &renamed](const TDownloadRecord& record) {
        if (!ctx_.Queues) return;
        // Held from the search to the rename, so the index still fits the list when it is used. It
        // is released after each record and so is not held during the repaint.
        std::scoped_lock lock(ctx_.Queues->QueueLock());
        const int at = ctx_.Queues->IndexOfQueue(DownloadField(record, "Queue_Unique_Ref"));
        if (at < 0) return;
        TQueueObject* queue = ctx_.Queues->GetObject(at);
        // Trimmed before comparing: " Sales " against "SALES" is no change, and blanks alone count
        // as no name.
        const std::string name = Trim(DownloadField(record, "Queue_Name"));
        // A queue line is never left without a name (nor added without one).
        if (name.empty() || UpperCase(queue->Name) == UpperCase(name)) return;
        queue->Name = name;
        renamed = true;
    });
    // The list box draws the names from the queues: one repaint shows them.
    IQueueListView* list = ctx_.QueueList();
    if (renamed && ctx_.Queues && list && ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->GetDisplayQueues())
        list->RedrawQueueLine(&ctx_.Queues->AllQueues());
    return false;
}

bool TQueueAndPageLoader::ProcessQueueOverflows(TRuntimeEventItem& item)
{
    return Run(item, "ProcessQueueOverflows", [this](const TDownloadRecord& record) {
        if (!ctx_.QueueLocations) return;
        TICDQueue* queue = ctx_.QueueLocations->FindQueue(DownloadField(record, "Queue_Unique_Ref"));
        if (!queue) return;
        TQueueOverflow overflow;
        overflow.Key = DownloadField(record, "Queue_Code_Idx");
        // A missing or unreadable type is stored as 0; the entry is not dropped for it.
        overflow.OverflowType = Number(DownloadField(record, "Overflow_Type"));
        overflow.RedirectionType = Number(DownloadField(record, "Overflow_Destination_Type"));
        overflow.Destination = DownloadField(record, "Overflow_Destination");
        queue->PutOverflow(std::move(overflow));
    });
}

bool TQueueAndPageLoader::ProcessQueueFilterItems(TRuntimeEventItem& item)
{
    return Run(item, "ProcessQueueFilterItems", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField(record, "Filter_Item_Unique_Ref");
        // Tested before the write lock is taken, so that no filter is created under an empty
        // reference.
        if (ref.empty()) return;
        TDirectoryWriteLock lock(dir_.Lock);
        // An empty salutation replaces an earlier one.
        if (TCallFilter* filter = dir_.GetOrCreateCallFilter(ref))
            filter->Salutation = DownloadField(record, "Salutation");
    });
}

}  // namespace console
