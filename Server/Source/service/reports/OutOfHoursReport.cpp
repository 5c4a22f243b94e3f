// The out-of-hours report: for every ICD, console and script queue its
// current out-of-hours setting, its break lists by day and by date and its
// trigger. The queue list and the break lists change under the routing lock,
// which the walk holds; the lines are sent once it is released.
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/ModelHelpers.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

// Lets AddQueue print three queue classes through one shape. ViewOf fills it with pointers
// borrowed from the queue, so a view may be used only while that queue exists; here that is one
// turn of the walk under the routing lock. Object is null for a queue without an out-of-hours
// object, while Destination is set whenever ViewOf returns true.
struct TOutOfHoursView {
    const char* Title;
    bool Flag;
    const TRouteDestination* Destination;
    const TOutOfHoursObject* Object;
};

// Picks the class from the QueueType tag and casts without a check, so the tag must match the
// object's real class. For another type it returns false and leaves the view untouched, and the
// caller then skips the queue.
bool ViewOf(TBaseQueue& q, TOutOfHoursView& view)
{
    switch (q.QueueType) {
    case qtICD: {
        auto& icd = static_cast<TICDQueue&>(q);
        view = {"ICD Queue: ", icd.OutOfHours, &icd.OutOfHoursDestination, icd.OutOfHoursObject.get()};
        return true;
    }
    case qtConsole: {
        auto& console = static_cast<TConsoleQueue&>(q);
        view = {"Console Queue: ", console.OutOfHours, &console.OutOfHoursDestination, console.OutOfHoursObject.get()};
        return true;
    }
    case qtScript: {
        auto& script = static_cast<TScriptQueue&>(q);
        view = {"Script Queue: ", script.OutOfHours, &script.OutOfHoursDestination, script.OutOfHoursObject.get()};
        return true;
    }
    default: return false;
    }
}

// A TDateTime counts days and its fraction is the time of day, so 0.75 prints as 18:00:00. In
// these formats nn means minutes, because mm is the month.
std::string TimeText(double fraction) { return common::FormatDateTime("hh:nn:ss", common::TDateTime(fraction)); }
std::string DateText(double days) { return common::FormatDateTime("dd/mm/yyyy", common::TDateTime(days)); }

// The break's reason text; a break that carries no reason code list is read
// against the configuration's.
std::string ReasonText(const TICDReasonCodeList* reasons, const TBHBreakBaseItem& b)
{
    return b.ReasonCodes != nullptr ? b.GetReasonText() : ReasonTextOf(reasons, b.ReasonCode);
}

// Serves day breaks and date breaks alike through their common base; the caller writes the heading
// that tells them apart.
void AddBreak(TReportLines& lines, const TICDReasonCodeList* reasons, const TBHBreakBaseItem& b)
{
    lines.push_back("      From_Time: " + TimeText(b.StartTime));
    lines.push_back("      To_Time: " + TimeText(b.EndTime));
    lines.push_back("      Reason: " + ReasonText(reasons, b));
    AddRouteDestination(lines, "Destination", b.Destination);
}

// Writes one queue's block: current setting, breaks by day, breaks by date, trigger. A null
// view.Object is not an error: it reads as no breaks on any day or date and no trigger.
void AddQueue(TReportLines& lines, const TICDReasonCodeList* reasons, TBaseQueue& q, const TOutOfHoursView& view)
{
    lines.push_back(view.Title + q.QueueRef);
    lines.insert(lines.end(), {"", "  OutOfHours Current Setup:", ""});
    lines.push_back(std::string("    OutOfHoursFlag: ") + (view.Flag ? "True" : "False"));
    AddRouteDestination(lines, "OutOfHoursDestination", *view.Destination);
    lines.insert(lines.end(), {"", "  Days Break Information:"});
    const TOutOfHoursObject* object = view.Object;
    for (size_t d = 0; d < TOutOfHoursObject::kDays; ++d) {
        // Gives the conditional below an lvalue on both sides, so breaks stays a reference. A
        // temporary would call for a copy of the list, which a vector of unique_ptr does not
        // allow.
        static const std::vector<std::unique_ptr<TBHBreakDayItem>> none;
        const auto& breaks = object ? object->DayBreaks(d) : none;
        // An empty day is named by its index in the loop, a filled one by the DayCode stored in
        // its first break.
        if (breaks.empty()) lines.insert(lines.end(), {"", "    Day " + std::to_string(d) + " None Set"});
        for (size_t k = 0; k < breaks.size(); ++k) {
            const TBHBreakDayItem* b = breaks[k].get();
            if (b == nullptr) continue;
            if (k == 0) {
                lines.emplace_back();
                // The day and the header's description that the break was filed with.
                lines.push_back("    Day_Type: " + std::to_string(b->DayCode) + " (" + b->BreakRef.str() + ")");
            }
            AddBreak(lines, reasons, *b);
        }
    }
    lines.insert(lines.end(), {"", "  OutOfHours Date Information:"});
    static const std::vector<std::unique_ptr<TBHBreakDateItem>> noDates;
    const auto& dates = object ? object->DateBreaks() : noDates;
    if (dates.empty()) lines.push_back("    None Set");
    lines.emplace_back();
    for (const auto& entry : dates) {
        if (const TBHBreakDateItem* b = entry.get()) {
            lines.push_back("    Hol_Date (" + DateText(b->BreakDate) + ")");
            AddBreak(lines, reasons, *b);
        }
        lines.insert(lines.end(), {"", ""});
    }
    lines.push_back("Trigger Information .......");
    // The cast is unchecked: RuntimeEvent must be null or point to a TRuntimeTimerEventItem. Null
    // survives the cast and prints as not set.
    const auto* trigger = object ? static_cast<const TRuntimeTimerEventItem*>(object->RuntimeEvent) : nullptr;
    lines.push_back(trigger ? "  Trigger Set For (" + ReportDateTimeText(trigger->DueTime) + ")"
                            : std::string("  Trigger not set"));
    lines.insert(lines.end(), {"", ""});
}

}  // namespace

// The caller must hold the routing lock for the whole walk, since the queue chain and the break
// lists are read here without taking one. Reasons may be null when there are no static details.
void BuildOutOfHoursReport(TICDEnvironment& Router, const TICDReasonCodeList* Reasons, TReportLines& Lines)
{
    Lines.insert(Lines.end(), {" ", "Out Of Hours Information ..................", " "});
    for (TBaseQueue* q = Router.QueueList().FirstQueue(); q != nullptr; q = q->NextQueue()) {
        TOutOfHoursView view{};
        if (!ViewOf(*q, view)) continue;
        AddQueue(Lines, Reasons, *q, view);
    }
}

// Confirms the transaction before building, so the client has its reply even when the build fails.
// The gate is declared first and so is destroyed last, after the lines have been sent.
void TMainServiceObject::OutOfHoursReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    TReportLines lines;
    // The try block also bounds the routing lock: the holder is destroyed at its end, before
    // SendReportLines runs. The lines are declared outside so that they outlive it; after an
    // exception the part already built is dropped.
    try {
        TICDEnvironment* router = server->Router();
        if (router == nullptr) throw std::runtime_error("The router is not there");
        TRoutingLockHolder routing(*server);
        TICDStaticDetails* details = server->StaticDetails();
        BuildOutOfHoursReport(*router, details ? details->ReasonCodeList.get() : nullptr, lines);
    } catch (...) {
        // The report ends: no line is sent.
        return;
    }
    SendReportLines(Event, lines);
}

}  // namespace server
