// The business hours requests (TBusinessHoursAdministration): a queue's break
// headers and items, in the configuration database, in memory and in the
// live queue's out-of-hours lists.
//
// The main service thread evaluates a queue's breaks when the queue's
// out-of-hours runtime event is due. While a request changes the breaks it
// holds that event out of the runtime event list, so no evaluation can run
// meanwhile; an event that is not in the list is being evaluated right now,
// and the request fails with 11 instead of waiting. Every way out puts the
// event back, due at once. The hold is no lock: taking it never waits, so it
// sits outside the lock order; the evaluation takes the routing lock inside
// it as the requests do. The break lists change only through the
// out-of-hours object, under the routing lock, and a request reads and
// changes them in one routing-lock scope, so a reader never finds a break
// gone between its old place and its new one; nothing here holds the routing
// lock across a database call or while a destination is resolved.
#include <cmath>
#include <cstring>
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationBusinessHours.h"
#include "Server/Source/core/TRuntimeTimerEventList.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr size_t AmendBreakSize = 136;
constexpr size_t DeleteBreakSize = 28;
// The families: a break header and its items, checked against their
// queue's "QUE" rights, each drawing its key (15, 16); their changes send
// no notice (element 0).
const TRecordFamily BreakFamily{"BH_Header", "QUE", 15, 0, 0};
const TRecordFamily BreakItemFamily{"BH_Items", "QUE", 16, 0, 0};

double Float64(const std::string& record, size_t offset)
{
    double value = 0;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return std::isfinite(value) ? value : 0;
}

// The time of day to the second (the date and the milliseconds dropped).
double TimeOfDay(double value)
{
    const double fraction = value - std::floor(value);
    return std::floor(fraction * common::SecsPerDay + 1e-6) / common::SecsPerDay;
}

bool CanHaveBreaks(const TBaseQueue* queue)
{
    return queue != nullptr && (queue->QueueType == qtICD || queue->QueueType == qtScript ||
                                queue->QueueType == qtConsole || queue->QueueType == qtService);
}

// The live entry filed for a configuration item (nullptr: none).
TBHBreakBaseItem* EntryOf(const TOutOfHoursObject& breaks, const TICDBHBreakItem* item)
{
    for (size_t day = 0; day < TOutOfHoursObject::kDays; ++day)
        for (const auto& entry : breaks.DayBreaks(day))
            if (entry->ConfigItem == item) return entry.get();
    for (const auto& entry : breaks.DateBreaks())
        if (entry->ConfigItem == item) return entry.get();
    return nullptr;
}

// Holds a queue's out-of-hours evaluation off for a scope: the runtime
// event leaves the list at Hold and comes back, due now, at the end of the
// scope (a new event when the queue had none).
class TEvaluationHold {
public:
    TEvaluationHold(TRuntimeTimerEventList* list, TOutOfHoursObject& breaks) : list_(list), breaks_(breaks) {}
    ~TEvaluationHold() { Restart(); }
    TEvaluationHold(const TEvaluationHold&) = delete;
    TEvaluationHold& operator=(const TEvaluationHold&) = delete;

    // The event back in the list, due now; the answer follows it, so the
    // client that hears of the change finds the evaluation pending.
    void Restart()
    {
        if (!holding_ || list_ == nullptr) return;
        holding_ = false;
        if (!event_) {
            event_ = std::make_unique<TRuntimeTimerEventItem>(rteOutOfHoursEvent);
            event_->EventObject = breaks_.Queue;
        }
        event_->DueTime = common::Now();
        breaks_.RuntimeEvent = event_.get();
        list_->Add(std::move(event_));
    }

    // False when the evaluation is running now (its event is out of the list).
    bool Hold()
    {
        auto* event = static_cast<TRuntimeTimerEventItem*>(breaks_.RuntimeEvent);
        if (event != nullptr && list_ != nullptr) {
            event_ = list_->Remove(event);
            if (!event_) return false;
        }
        holding_ = true;
        return true;
    }

private:
    TRuntimeTimerEventList* list_;
    TOutOfHoursObject& breaks_;
    std::unique_ptr<TRuntimeTimerEventItem> event_;
    bool holding_ = false;
};

std::unique_ptr<TICDBHItemUpdates> ItemStatement(const TICDBHBreakItem& item, TDBUpdateType type)
{
    auto s = std::make_unique<TICDBHItemUpdates>();
    s->UpdateType = type;
    s->BHI_Unique_Ref = item.BHI_Unique_Ref.str();
    s->BH_Unique_Ref = item.BH_Unique_Ref.str();
    s->Reason_Unique_Ref = item.Reason_Unique_Ref.str();
    s->Break_Date = item.Break_Date;
    s->From_Time = item.From_Time;
    s->To_Time = item.To_Time;
    s->Destination_Type = item.Destination_Type.str();
    s->Destination = item.Destination.str();
    return s;
}

// The request's fields, read once from the fixed copy of its record.
struct TBreakRequest {
    std::string queueRef, headerRef, itemRef, reasonRef, dayDesc, destination;
    int32_t dayType = 0, destinationType = 0;
    double breakDate = 0, fromTime = 0, toTime = 0;
};

// The header's and the item's statements.
void AddBreakStatements(TICDDatabaseUpdateList& list, const TBreakRequest& r, bool newHeader, bool newItem,
                        const std::string& headerRef, const std::string& newItemRef, const std::string& queueUniqueRef,
                        const common::TDateTime& now, const std::string& kind, const std::string& code)
{
    auto h = std::make_unique<TICDBHHeaderUpdates>();
    h->UpdateType = newHeader ? dbInsert : dbUpdate;
    h->BH_Unique_Ref = headerRef;
    h->Queue_Unique_Ref = queueUniqueRef;
    h->Day_Type = r.dayType;
    h->Day_Desc = r.dayDesc;
    h->Date_Time = now;
    h->Type = kind;
    list.AddUpdate(std::move(h));
    auto i = std::make_unique<TICDBHItemUpdates>();
    i->UpdateType = newItem ? dbInsert : dbUpdate;
    i->BHI_Unique_Ref = newItemRef;
    i->BH_Unique_Ref = headerRef;
    i->Reason_Unique_Ref = r.reasonRef;
    i->Break_Date = common::TDateTime(r.breakDate);
    i->From_Time = common::TDateTime(r.fromTime);
    i->To_Time = common::TDateTime(r.toTime);
    i->Destination_Type = code;
    i->Destination = r.destination;
    list.AddUpdate(std::move(i));
}

// The request's fields into the header and the item in memory.
void StoreBreak(TICDBHBreak* header, TICDBHBreakItem* item, const TBreakRequest& r, const std::string& queueUniqueRef,
                const common::TDateTime& now, const std::string& kind, const std::string& code)
{
    header->Queue_Unique_Ref = queueUniqueRef;
    header->Day_Type = r.dayType;
    header->Day_Desc = r.dayDesc;
    header->Date_Time = now;
    header->Type = kind;
    item->Reason_Unique_Ref = r.reasonRef;
    item->Break_Date = common::TDateTime(r.breakDate);
    item->From_Time = common::TDateTime(r.fromTime);
    item->To_Time = common::TDateTime(r.toTime);
    item->Destination_Type = code;
    item->Destination = r.destination;
}

// The item's live entry filed again in the queue's out-of-hours lists.
void RefileBreakEntry(TICDEnvironment* router, TOutOfHoursObject& breaks, TBaseQueue* live, TICDBHBreakItem* item,
                      const TBreakRequest& r, const std::string& code, const std::string& kind)
{
    // The live entry is filed again by the header's kind and day: the
    // old one leaves its list, a new one is made from the item.
    std::unique_ptr<TBHBreakBaseItem> entry;
    if (kind == "DAY") {
        auto day = std::make_unique<TBHBreakDayItem>();
        day->DayCode = r.dayType;
        day->BreakRef = r.dayDesc;
        entry = std::move(day);
    } else {
        auto date = std::make_unique<TBHBreakDateItem>();
        date->BreakDate = r.breakDate;
        entry = std::move(date);
    }
    const uint8_t linked =
        router == nullptr ? static_cast<uint8_t>(lrrNoDestination)
                          : LinkRouteProperties({*router, nullptr, {}}, live, &entry->Destination, code, r.destination);
    const bool usable = linked == lrrAccepted || linked == lrrUnregisteredDevice;
    if (usable) {
        entry->ConfigItem = item;
        entry->ReasonCode = r.reasonRef;
        entry->ReasonCodes = item->ReasonCodes;
        entry->StartTime = r.fromTime;
        entry->EndTime = r.toTime;
    }
    {
        TRoutingChange change(router);
        if (TBHBreakBaseItem* old = EntryOf(breaks, item)) breaks.RemoveBreak(old);
        if (usable && kind == "DAY")
            breaks.AddDayBreak(std::unique_ptr<TBHBreakDayItem>(static_cast<TBHBreakDayItem*>(entry.release())));
        else if (usable)
            breaks.AddDateBreak(
                std::unique_ptr<TBHBreakDateItem>(static_cast<TBHBreakDateItem*>(entry.release())));
    }
}

}  // namespace

void TBusinessHoursAdministration::AmendBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendBusinessHours", connection, invokeId, BreakFamily};
    const TChangeCall itemCall{call.Tag, connection, invokeId, BreakItemFamily};
    const char* const tag = call.Tag;
    RunHandler("AmendBHBreak", "1008", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        std::string local = FixedRecord(record, AmendBreakSize);
        TBreakRequest r;
        r.queueRef = Text(local, 8, 10);
        r.headerRef = Text(local, 18, 10);
        r.itemRef = Text(local, 28, 10);
        r.reasonRef = Text(local, 38, 10);
        r.dayType = Int32(local, 48);
        r.dayDesc = Text(local, 52, 12).substr(0, 10);
        r.breakDate = std::floor(Float64(local, 64));
        r.fromTime = TimeOfDay(Float64(local, 72));
        r.toTime = TimeOfDay(Float64(local, 80));
        r.destinationType = Int32(local, 88);
        r.destination = Text(local, 92, 41).substr(0, 40);
        std::string headerRef = r.headerRef;
        TraceRequest(tag, connection, {"BH:" + headerRef, "BHIUR:" + r.itemRef});

        TICDBHBreakItem* item = nullptr;
        TICDBHBreak* header = nullptr;
        const bool newItem = r.itemRef.empty();
        if (!newItem) {
            const int at = configuration_.BreakHoursItemList->IndexOf(r.itemRef);
            if (at < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            item = configuration_.BreakHoursItemList->Items(at);
            if (item->Break == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDBHBREAKREFERENCE);
            header = item->Break;
            if (r.queueRef != header->Queue_Unique_Ref.str())
                return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        // No header named and none through the item: a new header (and so a new item).
        const bool newHeader = header == nullptr && headerRef.empty();
        if (header == nullptr && !headerRef.empty()) {
            const int at = configuration_.BreakHoursList->IndexOf(headerRef);
            if (at < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDBHBREAKREFERENCE);
            header = configuration_.BreakHoursList->Items(at);
        }
        if (r.dayType < 0 || r.dayType > 6) return Fail(connection, invokeId, common::ICDEC_INVALIDDAYTYPE);
        if (!(r.toTime > r.fromTime || r.fromTime == 0 || r.toTime == 0))
            return Fail(connection, invokeId, common::ICDEC_INVALIDTIME);
        if (r.destinationType < 1 || r.destinationType > 4)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONTYPE);
        if (r.queueRef.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        TICDQueueDetails* queue = header != nullptr && header->Queue != nullptr
                                      ? header->Queue
                                      : configuration_.QueueList->FindQueue(r.queueRef);
        if (queue == nullptr || !CanHaveBreaks(queue->RoutingQueue))
            return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        if (!MayWrite(call, r.queueRef)) return;
        if (header != nullptr) headerRef = header->BH_Unique_Ref.str();
        TBaseQueue* live = queue->RoutingQueue;
        TOutOfHoursObject* breaks = OutOfHoursOf(live);
        if (breaks == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        TEvaluationHold hold(RuntimeEvents, *breaks);
        if (!hold.Hold()) return Fail(connection, invokeId, common::ICDEC_INVALIDSTATE);

        // The statements, keys first.
        const std::string kind = r.dayType != 0 || !r.dayDesc.empty() ? "DAY" : "DATE";
        if (newHeader) {
            headerRef.clear();
            if (!DrawWholeKey(call, headerRef, false)) return;
        }
        std::string newItemRef = r.itemRef;
        if (newItem) {
            newItemRef.clear();
            if (!DrawWholeKey(itemCall, newItemRef, false)) return;
        }
        const common::TDateTime now = common::Now();
        const std::string code = DestinationTypeToCode(r.destinationType);
        TICDDatabaseUpdateList list;
        AddBreakStatements(list, r, newHeader, newItem, headerRef, newItemRef, queue->Queue_Unique_Ref.str(), now, kind,
                           code);
        if (!WriteConfigurationOrFail(call, list)) return;

        // Memory, after the commit.
        std::unique_ptr<TICDBHBreak> createdHeader;
        if (newHeader) {
            createdHeader = std::make_unique<TICDBHBreak>(queue);
            createdHeader->BH_Unique_Ref = headerRef;
            header = createdHeader.get();
        }
        std::unique_ptr<TICDBHBreakItem> createdItem;
        if (newItem) {
            createdItem = std::make_unique<TICDBHBreakItem>(header, configuration_.ReasonCodeList.get());
            createdItem->BH_Unique_Ref = headerRef;
            createdItem->BHI_Unique_Ref = newItemRef;
            item = createdItem.get();
        }
        StoreBreak(header, item, r, queue->Queue_Unique_Ref.str(), now, kind, code);

        RefileBreakEntry(Router, *breaks, live, item, r, code, kind);

        if (createdItem) {
            configuration_.BreakHoursItemList->AddObject(newItemRef, createdItem.get());
            header->Items.AddObject(newItemRef, std::move(createdItem));
        }
        if (createdHeader) {
            configuration_.BreakHoursList->AddObject(headerRef, createdHeader.get());
            queue->BreakHours.AddObject(headerRef, std::move(createdHeader));
        }
        hold.Restart();
        Online(connection, invokeId, newHeader ? headerRef : (newItem ? newItemRef : std::string()));
    });
}

void TBusinessHoursAdministration::DeleteBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteBusinessHours", connection, invokeId, BreakFamily};
    const char* const tag = call.Tag;
    RunHandler("DeleteBHBreak", "1008", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, DeleteBreakSize);
        std::string headerRef = Text(local, 8, 10);
        const std::string itemRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"BHUR:" + headerRef, "BHIUR:" + itemRef});
        if (headerRef.empty() && itemRef.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);

        TICDBHBreakItem* item = nullptr;
        TICDBHBreak* header = nullptr;
        std::string confirmation;
        if (!itemRef.empty()) {
            const int at = configuration_.BreakHoursItemList->IndexOf(itemRef);
            if (at < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            item = configuration_.BreakHoursItemList->Items(at);
            if (item->Break == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDBHBREAKREFERENCE);
            header = item->Break;
            confirmation = item->BHI_Unique_Ref.str();
            // The only item of its header takes the header with it.
            if (headerRef.empty() && header->Items.Count() == 1) headerRef = header->BH_Unique_Ref.str();
        }
        const bool wholeHeader = !headerRef.empty();
        if (wholeHeader) {
            const int at = configuration_.BreakHoursList->IndexOf(headerRef);
            if (at < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            header = configuration_.BreakHoursList->Items(at);
            confirmation = header->BH_Unique_Ref.str();
        }
        TICDQueueDetails* queue = header->Queue;
        if (queue != nullptr && !MayWrite(call, queue->Queue_Unique_Ref.str())) return;
        if (queue == nullptr || queue->RoutingQueue == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TOutOfHoursObject* breaks = OutOfHoursOf(queue->RoutingQueue);
        if (breaks == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TEvaluationHold hold(RuntimeEvents, *breaks);
        if (!hold.Hold()) return Fail(connection, invokeId, common::ICDEC_INVALIDSTATE);

        // The statements come from the records, which stay where they are
        // until the database has taken the change.
        TICDDatabaseUpdateList list;
        if (wholeHeader) {
            auto h = std::make_unique<TICDBHHeaderUpdates>();
            h->UpdateType = dbDelete;
            h->BH_Unique_Ref = header->BH_Unique_Ref.str();
            h->Queue_Unique_Ref = header->Queue_Unique_Ref.str();
            h->Day_Type = header->Day_Type;
            h->Day_Desc = header->Day_Desc.str();
            h->Date_Time = header->Date_Time;
            h->Type = header->Type.str();
            list.AddUpdate(std::move(h));
            for (int n = 0; n < header->Items.Count(); ++n) list.AddUpdate(ItemStatement(*header->Items.Items(n), dbDelete));
        } else {
            list.AddUpdate(ItemStatement(*item, dbDelete));
        }
        if (!WriteConfigurationOrFail(call, list)) return;

        const auto forget = [&](TICDBHBreakItem* gone) {
            const int at = configuration_.BreakHoursItemList->IndexOf(gone->BHI_Unique_Ref.str());
            if (at >= 0 && configuration_.BreakHoursItemList->Items(at) == gone)
                configuration_.BreakHoursItemList->Delete(at);
            if (TBHBreakBaseItem* entry = EntryOf(*breaks, gone)) breaks->RemoveBreak(entry);
        };
        // All of the header's breaks leave the queue at once.
        TRoutingChange change(Router);
        if (wholeHeader) {
            for (int n = 0; n < header->Items.Count(); ++n) forget(header->Items.Items(n));
            const int listed = configuration_.BreakHoursList->IndexOf(header->BH_Unique_Ref.str());
            if (listed >= 0) configuration_.BreakHoursList->Delete(listed);
            const int own = queue->BreakHours.IndexOf(header->BH_Unique_Ref.str());
            if (own >= 0 && queue->BreakHours.Items(own) == header) queue->BreakHours.Delete(own);  // frees it and its items
        } else {
            forget(item);
            const int own = header->Items.IndexOf(item->BHI_Unique_Ref.str());
            if (own >= 0 && header->Items.Items(own) == item) header->Items.Delete(own);  // frees it
        }
        change.Release();
        hold.Restart();
        Online(connection, invokeId, confirmation);
    });
}

void TBusinessHoursAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 140, this, &TBusinessHoursAdministration::AmendBusinessHours);
    Bind(dispatcher, 141, this, &TBusinessHoursAdministration::DeleteBusinessHours);
}

}  // namespace server
