#include "console/events/QueueAndPageLoading.h"

#include "console/events/DirectoryLoading.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/LogonDownload.h"
#include "console/model/TICDQueue.h"
#include "console/model/TPagingObjects.h"

#include <algorithm>
#include <charconv>

namespace console {

namespace {

int32_t Number(const std::string& text)
{
    int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

}  // namespace

void TQueueAndPageLoader::Bind(TRuntimeEventsThread& events)
{
    events.SetHandler(retQOverflowDetails, [this](TRuntimeEventItem& i) { return ProcessQueueOverflows(i); });
    events.SetHandler(retQFilterItemDetails, [this](TRuntimeEventItem& i) { return ProcessQueueFilterItems(i); });
    events.SetHandler(retPageMessageHdrDetails, [this](TRuntimeEventItem& i) { return ProcessPageMessageHdrs(i); });
    events.SetHandler(retPageMessageItmDetails, [this](TRuntimeEventItem& i) { return ProcessPageMessageItms(i); });
}

template <class Apply>
bool TQueueAndPageLoader::Run(TRuntimeEventItem& item, const char* name, const Apply& apply)
{
    auto* list = dynamic_cast<TDownloadList*>(item.EventObject.get());
    if (!list) return false;
    try {
        while (!list->Records.empty()) {
            std::unique_ptr<TDownloadRecord> record = std::move(list->Records.back());
            list->Records.pop_back();
            if (record) apply(*record);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(std::string("TRuntimeEventsThread.") + name) + "," + Quoted(e.what()));
    }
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
        if (ref.empty()) return;
        TDirectoryWriteLock lock(dir_.Lock);
        if (TCallFilter* filter = dir_.GetOrCreateCallFilter(ref))
            filter->Salutation = DownloadField(record, "Salutation");
    });
}

bool TQueueAndPageLoader::ProcessPageMessageHdrs(TRuntimeEventItem& item)
{
    return Run(item, "ProcessPageMessageHdrs", [this](const TDownloadRecord& record) {
        if (DownloadField(record, "Message_Type") != "REQ") return;
        const std::string ref = DownloadField(record, "Message_Group_Unique");
        if (ref.empty()) return;
        auto& messages = dir_.PageMessages;
        auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const std::unique_ptr<TPageMessage>& m) { return m->MessageRef == ref; });
        std::unique_ptr<TPageMessage> message;
        if (found != messages.end()) {
            message = std::move(*found);
            messages.erase(found);
        } else {
            message = std::make_unique<TPageMessage>();
            message->MessageRef = ref;
        }
        message->Description = DownloadField(record, "Message_Description");
        message->DisplayName = DownloadField(record, "Display_Name");
        message->Category = DownloadField(record, "Message_Category");
        message->MessageType = DownloadField(record, "Message_Type");
        message->Timeout = Number(DownloadField(record, "Message_Timeout"));
        message->DisplaySeq = Number(DownloadField(record, "Display_Seq"));
        message->AutoOpen = DownloadField(record, "Display_Auto_Open") == "Y";
        const auto at = std::upper_bound(messages.begin(), messages.end(), message->DisplaySeq,
                                         [](int32_t seq, const std::unique_ptr<TPageMessage>& m) {
                                             return seq < m->DisplaySeq;
                                         });
        messages.insert(at, std::move(message));
    });
}

bool TQueueAndPageLoader::ProcessPageMessageItms(TRuntimeEventItem& item)
{
    return Run(item, "ProcessPageMessageItms", [this](const TDownloadRecord& record) {
        const std::string groupRef = DownloadField(record, "Message_Group_Unique");
        const std::string ref = DownloadField(record, "Message_Item_Unique");
        auto found = std::find_if(dir_.PageMessages.begin(), dir_.PageMessages.end(),
                                  [&](const std::unique_ptr<TPageMessage>& m) { return m->MessageRef == groupRef; });
        if (found == dir_.PageMessages.end() || ref.empty()) return;
        TPageMessage* message = found->get();
        const int32_t sequence = Number(DownloadField(record, "Display_Seq"));
        const std::string name = DownloadField(record, "Display_Name");
        TPageMessageItem* entry = nullptr;
        const int index = message->Items.IndexOf(ref);
        if (index >= 0) {
            entry = message->Items.GetObject(index);
            if (entry->DisplaySeq != sequence) {
                message->Items.Delete(index);
                entry->DisplaySeq = sequence;
                message->Items.AddOrdered(ref, sequence, entry);
            }
            entry->DisplayName = name;
        } else {
            entry = new TPageMessageItem(ref, name, sequence, message);
            message->Items.AddOrdered(ref, sequence, entry);
        }
        entry->Priority = Number(DownloadField(record, "Message_Priority"));
        entry->DefaultContent = DownloadField(record, "Default_Content");
        entry->AllowFreeText = DownloadField(record, "Allow_FFT") == "Y";
    });
}

void TQueueAndPageLoader::ClearPageMessages()
{
    dir_.PageMessages.clear();
}

}  // namespace console
