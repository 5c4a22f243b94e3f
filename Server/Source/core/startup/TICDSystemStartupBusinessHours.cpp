// TICDSystemStartup: the queues' business hours at start: each configured
// break becomes a live break of its queue (weekly by day, or on a date) with
// its destination resolved, and every queue that keeps breaks gets its
// out-of-hours evaluation event, due now, in the main service thread's
// runtime events. The evaluation itself is the queue's (NextBusinessHours).
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "Server/Source/configadmin/LinkRouteProperties.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TOutOfHoursObject.h"

namespace server {

namespace {

// Builds live break objects and timer events from the configured break records in one pass over
// the queue list. A queue takes part only when it is in service, has one of these types and owns a
// break object. A break header is checked as a whole first; then its items become entries, get a
// destination and pass into the queue's break object. A rejected header or item is skipped and the
// pass goes on. NextBusinessHoursPeriod later asks the same break object for its next evaluation
// time.
constexpr const char* kBreakQueueTypes[] = {"ACDQ", "CNSLQ", "SRVQ", "INTRQ", "EMAIL", "AUTO", "CONDQ", "PICKQ", "IVRQ"};

bool KeepsBreaks(const std::string& type)
{
    for (const char* t : kBreakQueueTypes)
        if (type == t) return true;
    return false;
}

// A date-time counts days, so its fraction is the time of day: 0.75 is 18:00, whatever the date in
// front of it.
double TimeOfDay(common::TDateTime value) { return value.Value - std::floor(value.Value); }

// Rounds to whole seconds before splitting, so a fraction that is not exact in binary still prints
// the intended time: 14:30 is about 0.604167, times 86400 gives 52200, printed as 14:30:00.
std::string TimeText(double fraction)
{
    const long seconds = std::lround(fraction * common::SecsPerDay);
    // Room for any long the compiler may assume, though a time of day needs 8.
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

void TICDSystemStartup::ActivateBusinessHours(TICDMainServiceThread& thread)
{
    thread.DebugStep = 131000;
    TICDQueueList& records = *thread.StaticDetails->QueueList;
    // Dereferences the router, so it must exist before this step. The context refers to the
    // thread's own step counter and trace, and lives only as long as this call.
    const TLinkRouteContext context{*router_, &thread.DebugStep,
                                    [&thread](std::initializer_list<std::string_view> f) { thread.TraceFields(f); }};
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record == nullptr || record->In_Service.str() != "Y" || !KeepsBreaks(record->Queue_Type.str())) continue;
        TBaseQueue* queue = record->RoutingQueue;
        TOutOfHoursObject* breaks = OutOfHoursOf(queue);
        // A queue without a break object gets neither breaks nor an event.
        if (breaks == nullptr) continue;
        const std::string name = record->Queue_Name.str();
        for (int h = 0; h < record->BreakHours.Count(); ++h) {
            TICDBHBreak* header = record->BreakHours.Items(h);
            if (header == nullptr) continue;
            // Every item is checked before any is added, so one bad time drops the whole header
            // instead of leaving half its breaks live. The loop ends at the first bad item, which
            // gives one report entry per header.
            bool valid = true;
            for (int n = 0; n < header->Items.Count() && valid; ++n) {
                const TICDBHBreakItem* item = header->Items.Items(n);
                const double start = TimeOfDay(item->From_Time);
                const double end = TimeOfDay(item->To_Time);
                // An end of 0 means midnight at the close of the day, so 18:00 to 00:00 passes.
                // 18:00 to 17:00 and 09:00 to 09:00 are refused: a break cannot run past midnight.
                if (end != 0 && end <= start) {
                    thread.AddReportEntry("ERR0011", "", "Invalid business hours time specified.", "Queue", name,
                                          "From Time", TimeText(start), "To Time", TimeText(end));
                    valid = false;
                }
            }
            if (!valid) continue;
            const std::string type = header->Type.str();
            const bool day = type == "DAY";
            if (!day && type != "DATE") {
                thread.AddReportEntry("ERR0014", "", "Invalid out of hours type.", "Queue", name);
                continue;
            }
            if (day && (header->Day_Type < 0 || header->Day_Type > 6)) {
                thread.AddReportEntry("ERR0010", "", "Invalid out of hours day code specified.", "Queue", name,
                                      "Day Code", std::to_string(header->Day_Type));
                continue;
            }
            for (int n = 0; n < header->Items.Count(); ++n) {
                TICDBHBreakItem* item = header->Items.Items(n);
                std::unique_ptr<TBHBreakBaseItem> entry;
                if (day) {
                    auto d = std::make_unique<TBHBreakDayItem>();
                    d->DayCode = header->Day_Type;
                    d->BreakRef = header->Day_Desc.str();
                    entry = std::move(d);
                } else {
                    auto d = std::make_unique<TBHBreakDateItem>();
                    // The date comes from the item, while a weekly break takes its day from the
                    // header. Dropping the fraction leaves the bare date.
                    d->BreakDate = std::floor(item->Break_Date.Value);
                    d->BreakRef = header->Day_Desc.str();
                    entry = std::move(d);
                }
                const uint8_t result = LinkRouteProperties(context, queue, &entry->Destination,
                                                           item->Destination_Type.str(), item->Destination.str());
                // Only a warning: the break is still added below with this destination.
                if (result == lrrUnregisteredDevice) {
                    thread.AddReportEntry("WRN0007", "",
                                          day ? "Unable to find out of hours device identifier."
                                              : "Unable to find out of hours date device identifier.",
                                          "Queue", name, "Out Of Hours Device", entry->Destination.DestinationText());
                } else if (result == 1 || result == lrrBadQueue || result == lrrBadAgent ||
                           result == lrrNoDestination || result == lrrMediaMismatch) {
                    thread.AddReportEntry("ERR0013", "",
                                          day ? "Invalid out of hours redirection."
                                              : "Invalid out of hours date redirection.",
                                          "Queue", name);
                    // Drops this item alone; the header's other items are still tried.
                    continue;
                } else if (result != lrrAccepted) {
                    continue;
                }
                entry->ConfigItem = item;
                entry->ReasonCode = item->Reason_Unique_Ref.str();
                entry->StartTime = TimeOfDay(item->From_Time);
                entry->EndTime = TimeOfDay(item->To_Time);
                // The casts are valid because the same day flag chose the entry's class above.
                // Releasing the pointer hands ownership to the queue's break object.
                if (day)
                    breaks->AddDayBreak(std::unique_ptr<TBHBreakDayItem>(static_cast<TBHBreakDayItem*>(entry.release())));
                else
                    breaks->AddDateBreak(
                        std::unique_ptr<TBHBreakDateItem>(static_cast<TBHBreakDateItem*>(entry.release())));
            }
        }
        // Made even when the queue has no configured breaks or all were refused, so its state is
        // still evaluated.
        auto event = std::make_unique<TRuntimeTimerEventItem>(rteOutOfHoursEvent);
        event->DueTime = common::Now();
        event->EventObject = queue;
        // Taken before the move below, which empties the local pointer. The event list owns the
        // event; the break object only refers to it.
        breaks->RuntimeEvent = event.get();
        thread.RuntimeEvents().Add(std::move(event));
    }
}

common::TDateTime TICDSystemStartup::NextBusinessHoursPeriod(void* queue)
{
    // The router is tested first, so the queue pointer is not used once the router is gone. The
    // pointer must have started as a TBaseQueue, since a cast from void cannot check or adjust it.
    TOutOfHoursObject* breaks = router_ ? OutOfHoursOf(static_cast<TBaseQueue*>(queue)) : nullptr;
    // Without the queue's breaks (the router is gone) the event sleeps a day.
    return breaks != nullptr ? breaks->SetBreakPeriod() : common::IncMilliSeconds(common::Now(), 86400000);
}

}  // namespace server
