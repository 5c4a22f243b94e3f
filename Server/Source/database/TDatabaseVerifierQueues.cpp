// The console-queue checks of the configuration verification at start: the
// night-service out-of-hours records, the overflow destinations, and the
// queue devices ("PREQ") that no queue uses.
//
// The night service owns only the weekly ("DAY") out-of-hours headers of a
// console queue: the dated ("DATE") headers are closures an administrator
// entered, so they are neither taken for a day's header nor removed when the
// night service is switched off.
#include <cctype>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TDatabaseVerifier.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/TDateTime.h"

namespace server {

namespace {

using common::TDateTime;

// Stored as the reason reference of each break the night service inserts. An update or delete
// keeps the reason already held by the break.
constexpr const char* kNightServiceReason = "RSN000208";
// One millisecond as a fraction of a day, the unit of TDateTime::Value: a day has 86,400,000 of
// them. It is the tolerance for comparing times held as floating point.
constexpr double kMillisecond = 1.0 / 86400000.0;

// The fields are views, often of strings built in the call itself. Those temporaries last until
// the whole call expression ends, so the views can be read here but must not be kept.
void Log(const TICDDatabases& db, std::initializer_list<std::string_view> fields)
{
    db.DebugLog(common::QuotedFields(fields));
}

// In these format texts "nn" stands for minutes, because "mm" is the month.
std::string Fmt(TDateTime t) { return common::FormatDateTime("yyyy-mm-dd hh:nn:ss", t); }
std::string FmtTime(TDateTime t) { return common::FormatDateTime("hh:nn:ss", t); }

// The time of day of a date-time text as the web administration writes it
// ("hh:nn[:ss]", optionally after a date); "0" is zero (not set). Anything
// else throws, which ends the night-service check.
TDateTime ParseServiceTime(const std::string& text)
{
    // Only the exact text "0" takes this path. A zero time later makes the service hours invalid
    // in VerifyNightServiceConfig, which removes the weekly headers instead of raising an error.
    if (text == "0") return TDateTime{};
    std::string timePart = text;
    // Keeps what follows the last blank, so a date in front of the time is dropped. A text that
    // ends in a blank leaves nothing to parse and is refused below.
    if (const auto blank = text.find_last_of(' '); blank != std::string::npos) timePart = text.substr(blank + 1);
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    // Takes up to three parts split at colons. "08:30" gives 8 and 30 with count 2, and the
    // seconds stay 0 from the initial array. An empty part ends the loop, so "08:30:" reads the
    // same way.
    while (count < 3 && pos <= timePart.size()) {
        std::size_t end = timePart.find(':', pos);
        if (end == std::string::npos) end = timePart.size();
        const std::string digits = timePart.substr(pos, end - pos);
        if (digits.empty() || digits.size() > 2) break;
        // The cast to unsigned char is required: std::isdigit is undefined for a negative char.
        // Checking each character also means that std::stoi below sees one or two digits and
        // nothing else.
        for (char ch : digits)
            if (!std::isdigit(static_cast<unsigned char>(ch))) throw std::runtime_error("'" + text + "' is not a valid time");
        parts[count++] = std::stoi(digits);
        pos = end + 1;
        if (end == timePart.size()) break;
    }
    TDateTime out;
    // Hours and minutes are the minimum, so "8" alone is refused. TryEncodeTime decides whether
    // the numbers form a time, and both failures give the same error text.
    if (count < 2 || !common::TryEncodeTime(parts[0], parts[1], parts[2], 0, out))
        throw std::runtime_error("'" + text + "' is not a valid time");
    return out;
}

// Drops the date part, so that values from different days can be compared by clock time alone.
double TimeOfDay(TDateTime t) { return common::TimeOf(t).Value; }
// Compares with a tolerance because the same clock time, reached by parsing, encoding or adding
// milliseconds, may differ in the last bits of the double. Distinct whole seconds are far further
// apart than this.
bool SameTime(TDateTime a, TDateTime b) { return std::fabs(TimeOfDay(a) - TimeOfDay(b)) < kMillisecond; }
// The whole part of the value is the day number, so flooring both sides ignores the time of day.
bool SameDate(TDateTime a, TDateTime b) { return std::floor(a.Value) == std::floor(b.Value); }
TDateTime Time(int h, int m, int s) { return common::EncodeTime(h, m, s, 0); }

// The index runs from 0 for Sunday to 6 for Saturday. It is the same number that goes into
// Day_Type and into the "NS_WD_D" property names, so the three must keep the same order.
std::string DayName(int day)
{
    static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return day >= 0 && day <= 6 ? names[day] : "Unknown";
}

// The one test that separates the night service's own headers from the dated ones. Both the lookup
// and the removal go through it, so loosening it would expose an administrator's closures to
// change or deletion.
bool IsNightServiceHeader(const TICDBHBreak& h) { return h.Type == "DAY"; }

// Returns the first weekly header of that day, or null when the queue has none. The pointer refers
// to the object held by the queue and stays valid only while that header remains in BreakHours.
TICDBHBreak* FindDayHeader(const TICDQueueDetails& queue, int day)
{
    for (const auto& entry : queue.BreakHours) {
        TICDBHBreak* h = entry.Object();
        if (h != nullptr && IsNightServiceHeader(*h) && h->Day_Type == day) return h;
    }
    return nullptr;
}

// Writes a queue's list to both databases with the two result lines of the
// routine `tag`; true when both committed.
bool WriteQueueList(TICDDatabases& db, const std::string& tag, const std::string& qur, TICDDatabaseUpdateList& list)
{
    const verify::TWriteResult written = verify::WriteBoth(db, list);
    Log(db, {tag + ".ConfigDB", "Queue_Unique_Ref:" + qur, written.Static ? "UpdateResult:Yes" : "UpdateResult:No"});
    // When the statements did not run there is no result to report for the dynamic database, so
    // its line is left out and the caller sees a failure.
    if (!written.StatementsRan) return false;
    Log(db, {tag + ".DynamicDB", "Queue_Unique_Ref:" + qur, written.Dynamic ? "UpdateResult:Yes" : "UpdateResult:No"});
    return written.Both();
}

// A wanted break of a day.
struct TWantedBreak {
    TDateTime From;
    TDateTime To;
};

// Works in three stages driven by VerifyNightServiceConfig. The Verify and Remove methods only
// collect statements in a list, the caller writes that list to both databases, and Apply then
// repeats the statements on the configuration in memory. Until Apply runs, the queue keeps its old
// headers and breaks, so the collecting methods can walk them freely. The object holds references
// only, so the databases and the configuration must outlive it.
class TNightService {
public:
    TNightService(TICDDatabases& db, TICDStaticDetails& cfg) : db_(db), cfg_(cfg) {}

    // Adds one header statement to the list. The key works in both directions: an insert
    // overwrites it with a new reference, which the caller needs for the breaks, while a delete
    // must pass in the existing one. If `added` is given it receives a plain pointer to the
    // statement, which the list owns. Failures, including exceptions, return false.
    bool PrepareHeader(std::string& key, const std::string& queueKey, TICDDatabaseUpdateList* list,
                       TDBUpdateType action, const std::string& type, TDateTime dateTime, const std::string& dayDesc,
                       int dayType, TICDBHHeaderUpdates** added)
    {
        try {
            if (queueKey.empty() && list == nullptr) return false;
            if (list == nullptr) return false;
            // Must come before the empty-key test, since an insert starts with an empty key and
            // gets its reference here.
            if (action == dbInsert) db_.NextUniqueReference(15, key);
            if (key.empty()) return false;
            auto h = std::make_unique<TICDBHHeaderUpdates>();
            h->UpdateType = action;
            h->BH_Unique_Ref = key;
            h->Queue_Unique_Ref = queueKey;
            h->Day_Type = dayType;
            // Texts are cut by length before they are stored: 40 characters for the description
            // and 5 for the type. A shorter text passes unchanged.
            h->Day_Desc = dayDesc.substr(0, 40);
            h->Date_Time = dateTime;
            h->Type = type.substr(0, 5);
            // Taken before the move, because afterwards the local unique_ptr is empty. The object
            // itself stays at the same address.
            if (added != nullptr) *added = h.get();
            list->AddUpdate(std::move(h));
            return true;
        } catch (const std::exception& e) {
            Log(db_, {"PrepareOutOfHoursHeaderDBT", std::string("E:") + e.what(), "DC:0"});
            return false;
        }
    }

    // Adds one break statement under the given header. The break key is passed by value, so a
    // reference created for an insert is visible only in the statement, where Apply reads it. An
    // empty header key is refused, as the break would belong to nothing.
    bool PrepareDetails(std::string breakKey, const std::string& headerKey, const std::string& reason,
                        TDateTime breakDate, TDateTime from, TDateTime to, const std::string& destinationType,
                        const std::string& destination, TDBUpdateType action, TICDDatabaseUpdateList& list)
    {
        try {
            if (headerKey.empty()) return false;
            if (action == dbInsert) db_.NextUniqueReference(16, breakKey);
            auto i = std::make_unique<TICDBHItemUpdates>();
            i->UpdateType = action;
            i->BHI_Unique_Ref = breakKey;
            i->BH_Unique_Ref = headerKey;
            i->Reason_Unique_Ref = reason;
            // The date and the times are stored apart: the date loses its time of day and the
            // times lose their date. A caller can therefore pass the current moment as the break
            // date, and a later comparison by day still matches.
            i->Break_Date = common::DateOf(breakDate);
            i->From_Time = common::TimeOf(from);
            i->To_Time = common::TimeOf(to);
            i->Destination_Type = destinationType.substr(0, 5);
            i->Destination = destination.substr(0, 40);
            list.AddUpdate(std::move(i));
            return true;
        } catch (const std::exception& e) {
            Log(db_, {"PrepareOutOfHoursDetailsDBT", std::string("E:") + e.what(), "DC:0"});
            return false;
        }
    }

    // The statements that bring one day of a console queue in line.
    void VerifyQueueNightService(TICDQueueDetails* queue, int day, TICDDatabaseUpdateList* list,
                                 const std::string& destination, const std::string& onInd, TDateTime from,
                                 TDateTime to)
    {
        // The caller passes one list for all seven days of a queue, so this method only appends to
        // it and never clears it.
        if (queue == nullptr || list == nullptr) return;
        // The step numbers have no effect on the work. They go into the log line of the catch
        // block to show which stage had been reached.
        int step = 100000;
        try {
            const std::string qur = queue->Queue_Unique_Ref.str();
            Log(db_, {"VNS>VQNS", "QUR:" + qur, "NS_FromTimeTD:" + Fmt(from), "NS_ToTimeTD:" + Fmt(to),
                      "DayNo:" + std::to_string(day), "NSOnInd:" + onInd, "NS_Destination:" + destination});
            step = 101000;
            // Null means the day has no weekly header yet, which leads to the insert branch.
            // Otherwise the header is kept and its breaks are adjusted.
            TICDBHBreak* header = FindDayHeader(*queue, day);
            // The break of a day without service, covering it from the first to the last second.
            const TWantedBreak whole{Time(0, 0, 0), Time(23, 59, 59)};
            // A morning break needs a start later than 00:00:01. With 00:00:01 the break would run
            // from 00:00:00 to 00:00:00, so it is left out; with 00:00:02 it runs from 00:00:00 to
            // 00:00:01. The half millisecond keeps rounding in the doubles from tipping the
            // comparison.
            const bool morningWanted = TimeOfDay(from) > TimeOfDay(Time(0, 0, 1)) + kMillisecond / 2;
            // The mirror case at the end of the day: 23:59:58 leaves no evening break, while
            // 23:59:57 gives one from 23:59:58 to 23:59:59.
            const bool eveningWanted = TimeOfDay(to) < TimeOfDay(Time(23, 59, 58)) - kMillisecond / 2;
            // The service hours are turned into the time around them, one second clear on each
            // side. Hours from 08:00:00 to 18:00:00 give a morning break of 00:00:00 to 07:59:59
            // and an evening break of 18:00:01 to 23:59:59. Both are computed in any case, but
            // used only when the matching flag above is set.
            const TWantedBreak morning{Time(0, 0, 0), common::IncMilliSeconds(common::TimeOf(from), -1000)};
            const TWantedBreak evening{common::IncMilliSeconds(common::TimeOf(to), 1000), Time(23, 59, 59)};
            // A break that already agrees gets no statement. When every day agrees the list stays
            // empty and the caller writes nothing, so repeated runs leave a correct queue alone.
            // The reason is not compared, so a different one does not cause an update.
            auto matches = [&](const TICDBHBreakItem& b, TDateTime date, const TWantedBreak& w) {
                return SameDate(b.Break_Date, date) && SameTime(b.From_Time, w.From) && SameTime(b.To_Time, w.To) &&
                       b.Destination_Type == "RDEV" && b.Destination == destination;
            };
            auto failed = [&](const std::string& what, const std::string& headerKey) {
                Log(db_, {"VNS>VQNS." + what, "QUR:" + qur, "BH_Unique_Ref:" + headerKey, "NSOnInd:" + onInd});
            };
            // Reuses the row: key, header and reason stay, while date, times and destination take
            // the wanted values.
            auto updateBreak = [&](const TICDBHBreakItem& b, TDateTime date, const TWantedBreak& w) {
                return PrepareDetails(b.BHI_Unique_Ref.str(), b.BH_Unique_Ref.str(), b.Reason_Unique_Ref.str(), date,
                                      w.From, w.To, "RDEV", destination, dbUpdate, *list);
            };
            // Passes the break's present values on unchanged, so the delete statement, and the log
            // line Apply writes from it, describe the row being removed.
            auto deleteBreak = [&](const TICDBHBreakItem& b) {
                return PrepareDetails(b.BHI_Unique_Ref.str(), b.BH_Unique_Ref.str(), b.Reason_Unique_Ref.str(),
                                      b.Break_Date, b.From_Time, b.To_Time, b.Destination_Type.str(),
                                      b.Destination.str(), dbDelete, *list);
            };
            // Dates the new header and its breaks. When a header already exists, the header's own
            // date is used instead, so the breaks keep agreeing with it.
            const TDateTime now = common::Now();
            if (header == nullptr) {
                step = 102000;
                // Only the exact value "N" marks a day without service; any other text counts as a
                // working day.
                const bool working = onInd != "N";
                std::string headerKey;
                TICDBHHeaderUpdates* headerInsert = nullptr;
                // The header statement has to enter the list before its breaks. It supplies the
                // key they refer to, and Apply looks the header up by that key when it reaches
                // each break.
                if (!PrepareHeader(headerKey, qur, list, dbInsert, "DAY", now, DayName(day), day, &headerInsert)) {
                    failed("CBH.Failed", headerKey);
                    return;
                }
                if (!working) {
                    step = 103000;
                    if (!PrepareDetails("", headerKey, kNightServiceReason, now, whole.From, whole.To, "RDEV",
                                        destination, dbInsert, *list))
                        failed("CBI.Failed", headerKey);
                    // A day without service needs just the one whole-day break, so the morning and
                    // evening logic is skipped.
                    return;
                }
                step = 105000;
                // Records whether at least one break went into the list, which decides if the
                // header inserted above may stay.
                bool breakAdded = false;
                if (morningWanted) {
                    if (PrepareDetails("", headerKey, kNightServiceReason, now, morning.From, morning.To, "RDEV",
                                       destination, dbInsert, *list))
                        breakAdded = true;
                    else
                        failed("CBI.Failed", headerKey);
                } else {
                    Log(db_, {"VNS>VQNS.CBI.Invalid NS From Time", "QUR:" + qur, "BH_Unique_Ref:" + headerKey,
                              "NS_FromTimeDT:" + Fmt(from), "NSOnInd:" + onInd});
                }
                if (eveningWanted) {
                    if (PrepareDetails("", headerKey, kNightServiceReason, now, evening.From, evening.To, "RDEV",
                                       destination, dbInsert, *list))
                        breakAdded = true;
                    else
                        failed("CBI.Failed", headerKey);
                } else {
                    Log(db_, {"VNS>VQNS.CBI.Invalid NS To Time", "QUR:" + qur, "BH_Unique_Ref:" + headerKey,
                              "NS_ToTimeDT:" + Fmt(to), "NSOnInd:" + onInd});
                }
                // Also true when breaks were wanted but neither could be prepared, so a working
                // day does not gain a header without breaks. One break is enough to keep it.
                if (!breakAdded) {
                    // A working day whose service hours leave no night time
                    // gets no header: its insert is withdrawn and freed.
                    std::unique_ptr<TICDDatabaseUpdateItem> withdrawn = list->ExtractUpdate(headerInsert);
                    Log(db_, {"VNS>VQNS.CBH(No Start Slot and No End Slot)", "QUR:" + qur,
                              "BH_Unique_Ref:" + headerKey, "NSOnInd:" + onInd});
                }
                return;
            }
            const std::string headerKey = header->BH_Unique_Ref.str();
            const TDateTime date = header->Date_Time;
            // A plain copy of the pointers, in stored order, so that breaks can be addressed by
            // position below. The header still owns them, and nothing here removes them.
            std::vector<const TICDBHBreakItem*> existing;
            for (const auto& entry : header->Items) existing.push_back(entry.Object());
            // Shared log line for a failed break statement. Without an existing break it shows the
            // header's day description instead of a break key, and without a wanted break the two
            // times stay blank.
            auto breakFailed = [&](const std::string& what, const TICDBHBreakItem* b, const TWantedBreak* w,
                                   bool eveningFields) {
                Log(db_, {"VNS>VQNS." + what, "QUR:" + qur,
                          b ? "BHI_Unique_Ref:" + b->BHI_Unique_Ref.str() : "BH_DayDesc:" + header->Day_Desc.str(),
                          "BH_Unique_Ref:" + headerKey, "BH_Destination:" + destination, "BreakDate:" + Fmt(date),
                          std::string(eveningFields ? "EBreakFromTime:" : "BreakFromTime:") +
                              (w ? FmtTime(w->From) : ""),
                          std::string(eveningFields ? "EBreakToTime:" : "BreakToTime:") + (w ? FmtTime(w->To) : ""),
                          "NSOnInd:" + onInd});
            };
            if (onInd == "N") {
                step = 104000;
                // A header without breaks is filled with the whole-day break, dated like the
                // header.
                if (existing.empty()) {
                    if (!PrepareDetails("", headerKey, kNightServiceReason, date, whole.From, whole.To, "RDEV",
                                        destination, dbInsert, *list))
                        breakFailed("VBI.Create.Failed", nullptr, &whole, false);
                    return;
                }
                // The first break becomes the whole-day break, whatever it covered before. The
                // update is attempted only if the break does not match already, and only a failed
                // update is logged.
                if (!matches(*existing[0], date, whole) && !updateBreak(*existing[0], date, whole))
                    breakFailed("VBI.Update.Failed", existing[0], &whole, false);
                // Starts at 1 because the first break has just been reused. All others would
                // overlap the whole day, so they are deleted.
                for (std::size_t i = 1; i < existing.size(); ++i)
                    if (!deleteBreak(*existing[i])) breakFailed("VBI.Delete.Failed", existing[i], nullptr, false);
                return;
            }
            step = 106000;
            // Carries the wanted break together with its side of the day, which is needed only to
            // choose the log texts.
            struct TSlot {
                TWantedBreak Break;
                bool Evening;
            };
            std::vector<TSlot> wanted;
            if (morningWanted) wanted.push_back({morning, false});
            if (eveningWanted) wanted.push_back({evening, true});
            // Existing and wanted breaks are paired by position, not by content, to reuse rows
            // where possible. If a header holds a morning and an evening break and only the
            // evening is wanted, the first row is rewritten as the evening break and the second is
            // deleted.
            const std::size_t pairs = std::max(wanted.size(), existing.size());
            for (std::size_t i = 0; i < pairs; ++i) {
                if (i < wanted.size() && i < existing.size()) {
                    if (!matches(*existing[i], date, wanted[i].Break) && !updateBreak(*existing[i], date, wanted[i].Break))
                        breakFailed(wanted[i].Evening ? "VBI.EUpdate.Failed" : "VBI.SUpdate.Failed", existing[i],
                                    &wanted[i].Break, wanted[i].Evening);
                } else if (i < wanted.size()) {
                    if (!PrepareDetails("", headerKey, kNightServiceReason, date, wanted[i].Break.From,
                                        wanted[i].Break.To, "RDEV", destination, dbInsert, *list))
                        breakFailed(wanted[i].Evening ? "VBI.ECreate.Failed" : "VBI.SCreate.Failed", nullptr,
                                    &wanted[i].Break, wanted[i].Evening);
                } else if (!deleteBreak(*existing[i])) {
                    breakFailed("VBI.Delete.Failed", existing[i], nullptr, false);
                }
            }
            // Happens for hours such as 00:00:01 to 23:59:59, which pass the caller's validity
            // test yet leave neither break. The loop has then queued a delete for each break, and
            // the header delete follows them, so that Apply can still find the header while it
            // removes the breaks.
            if (wanted.empty()) {
                // PrepareHeader takes the key by reference, so it gets a copy rather than the
                // constant used in the log lines.
                std::string key = headerKey;
                if (!PrepareHeader(key, qur, list, dbDelete, header->Type.str(), header->Date_Time,
                                   header->Day_Desc.str(), header->Day_Type, nullptr))
                    breakFailed("VBH.Failed(No Start Slot and No End Slot)", nullptr, nullptr, false);
            }
            step = 108000;
        } catch (const std::exception& e) {
            Log(db_, {"VQNS", std::string("E:") + e.what(), "DC:" + std::to_string(step)});
        }
    }

    // Removes every night-service header of the queue with its breaks.
    void RemoveQueueNightService(TICDQueueDetails& queue, TICDDatabaseUpdateList& list)
    {
        const std::string qur = queue.Queue_Unique_Ref.str();
        for (const auto& entry : queue.BreakHours) {
            const TICDBHBreak* h = entry.Object();
            // Dated closures are skipped here, so they survive when the night service is off or
            // its settings are unusable.
            if (h == nullptr || !IsNightServiceHeader(*h)) continue;
            // Breaks first, header last: Apply resolves each break through its header, which must
            // still be listed at that point.
            for (const auto& itemEntry : h->Items) {
                const TICDBHBreakItem* b = itemEntry.Object();
                if (!PrepareDetails(b->BHI_Unique_Ref.str(), b->BH_Unique_Ref.str(), b->Reason_Unique_Ref.str(),
                                    b->Break_Date, b->From_Time, b->To_Time, b->Destination_Type.str(),
                                    b->Destination.str(), dbDelete, list))
                    Log(db_, {"VNS>VNSC.Global.VBI.Delete.Failed", "QUR:" + qur,
                              "BHI_Unique_Ref:" + b->BHI_Unique_Ref.str(), "BH_Unique_Ref:" + h->BH_Unique_Ref.str(),
                              "BH_Destination:" + b->Destination.str()});
            }
            std::string key = h->BH_Unique_Ref.str();
            if (!PrepareHeader(key, qur, &list, dbDelete, h->Type.str(), h->Date_Time, h->Day_Desc.str(), h->Day_Type,
                               nullptr))
                Log(db_, {"VNS>VNSC.Global.VBH.Delete.Failed", "QUR:" + qur, "BH_Unique_Ref:" + key,
                          "Out_Of_HoursType:" + h->Type.str()});
        }
    }

    // Applies the committed statements to the in-memory configuration.
    void Apply(TICDQueueDetails& queue, TICDDatabaseUpdateList& list)
    {
        // The configuration holds each header and break twice: in a list across all queues, and
        // under its owner, a queue or a header. Each insert and delete below has to change both,
        // or one of them would keep an entry the other lacks.
        auto& headers = *cfg_.BreakHoursList;
        auto& items = *cfg_.BreakHoursItemList;
        // Runs in list order, which the preparing methods rely on: an inserted header exists
        // before its breaks are added, and a deleted one goes after them.
        for (const auto& statement : list) {
            // The list mixes header and break statements, so the actual type is found by a cast. A
            // statement of another type matches neither branch and is passed over.
            if (auto* h = dynamic_cast<TICDBHHeaderUpdates*>(statement.get())) {
                const std::string key = h->BH_Unique_Ref.str();
                TICDBHBreak* header = nullptr;
                if (h->UpdateType == dbInsert) {
                    auto created = std::make_unique<TICDBHBreak>(&queue);
                    created->BH_Unique_Ref = key;
                    header = created.get();
                    // The queue takes ownership here, so `created` is empty afterwards. That is
                    // why the plain pointer was taken before, and it is what the list across all
                    // queues receives.
                    queue.BreakHours.AddObject(key, std::move(created));
                    headers.AddObject(key, header);
                } else {
                    header = headers.Items(headers.IndexOf(key));
                }
                // Built once from the statement, not from the record, so the success and failure
                // lines show the same values even when no record was found.
                const std::string trail[] = {"Queue_Unique_Ref:" + h->Queue_Unique_Ref.str(), "BH_Unique_Ref:" + key,
                                             "BHType:" + h->Type.str(), "Day_Type:" + std::to_string(h->Day_Type),
                                             "Day_Desc:" + h->Day_Desc.str(), "Date_Time:" + Fmt(h->Date_Time),
                                             std::string("UpdateType:") + UpdateTypeName(h->UpdateType)};
                if (header == nullptr) {
                    Log(db_, {"VNS>VNSC.BH.Failed", trail[0], trail[1], trail[2], trail[3], trail[4], trail[5],
                              trail[6]});
                    // A record that cannot be found is logged and skipped; the remaining
                    // statements are still applied.
                    continue;
                }
                TICDBHHeaderUpdates::Binding().ToRecord(*h, *header);
                Log(db_, {"VNS>VNSC.BH.Success", trail[0], trail[1], trail[2], trail[3], trail[4], trail[5], trail[6]});
                if (h->UpdateType == dbDelete) {
                    // The header is still used after this, so the order counts: first it leaves
                    // the list across all queues, then its breaks leave theirs, and last the
                    // owning entry goes.
                    RemoveEntry(headers, header);
                    // Prefers the queue the header itself points to and falls back to the queue
                    // being processed when that pointer is null.
                    TICDQueueDetails* owner = header->Queue != nullptr ? header->Queue : &queue;
                    for (int i = 0; i < owner->BreakHours.Count(); ++i)
                        if (owner->BreakHours.Items(i) == header) {
                            // Its breaks leave the global list with it.
                            for (const auto& e : header->Items) RemoveEntry(items, e.Object());
                            // Drops the entry that owns the header, so neither `header` nor its
                            // breaks may be touched afterwards. The break out of the loop also
                            // matters, as the positions have shifted.
                            owner->BreakHours.Delete(i);
                            break;
                        }
                }
            } else if (auto* b = dynamic_cast<TICDBHItemUpdates*>(statement.get())) {
                const std::string key = b->BHI_Unique_Ref.str();
                const std::string trail[] = {"BHI_Unique_Ref:" + key,
                                             "BH_Unique_Ref:" + b->BH_Unique_Ref.str(),
                                             "Reason_Unique_Ref:" + b->Reason_Unique_Ref.str(),
                                             "Destination_Type:" + b->Destination_Type.str(),
                                             "Destination:" + b->Destination.str(),
                                             "Break_Date:" + Fmt(b->Break_Date),
                                             "From_Time:" + FmtTime(b->From_Time),
                                             "To_Time:" + FmtTime(b->To_Time),
                                             std::string("UpdateType:") + UpdateTypeName(b->UpdateType)};
                // The parent is looked up for updates and deletes as well, since it serves as the
                // fallback owner when a break has no parent pointer.
                TICDBHBreak* header = headers.Items(headers.IndexOf(b->BH_Unique_Ref.str()));
                if (header == nullptr) {
                    Log(db_, {"VNS>VNSC.BI.BH Look Up Failed", trail[0], trail[1], trail[2], trail[3], trail[4],
                              trail[5], trail[6], trail[7], trail[8]});
                    continue;
                }
                TICDBHBreakItem* item = nullptr;
                if (b->UpdateType == dbInsert) {
                    // A new break is tied to its header and to the reason code list. Both keys are
                    // set before it is entered in the two lists under its own key.
                    auto created = std::make_unique<TICDBHBreakItem>(header, cfg_.ReasonCodeList.get());
                    created->BHI_Unique_Ref = key;
                    created->BH_Unique_Ref = b->BH_Unique_Ref.str();
                    item = created.get();
                    header->Items.AddObject(key, std::move(created));
                    items.AddObject(key, item);
                } else {
                    item = items.Items(items.IndexOf(key));
                }
                if (item == nullptr) {
                    Log(db_, {"VNS>VNSC.BI.Failed", trail[0], trail[1], trail[2], trail[3], trail[4], trail[5],
                              trail[6], trail[7], trail[8]});
                    continue;
                }
                TICDBHItemUpdates::Binding().ToRecord(*b, *item);
                Log(db_, {"VNS>VNSC.BI.Success", trail[0], trail[1], trail[2], trail[3], trail[4], trail[5], trail[6],
                          trail[7], trail[8]});
                if (b->UpdateType == dbDelete) {
                    // Same order as for headers: out of the shared list first, then out of the
                    // owning header, after which `item` must not be used.
                    RemoveEntry(items, item);
                    TICDBHBreak* owner = item->Break != nullptr ? item->Break : header;
                    for (int i = 0; i < owner->Items.Count(); ++i)
                        if (owner->Items.Items(i) == item) {
                            owner->Items.Delete(i);
                            break;
                        }
                }
            }
        }
    }

private:
    // Finds the entry by object identity instead of by key, so another entry with an equal key is
    // not removed by mistake. It stops at the first hit, and an object that is not listed changes
    // nothing.
    template <class TList, class T>
    static void RemoveEntry(TList& list, const T* object)
    {
        for (int i = 0; i < list.Count(); ++i)
            if (list.Items(i) == object) {
                list.Delete(i);
                return;
            }
    }

    static const char* UpdateTypeName(TDBUpdateType t)
    {
        switch (t) {
        case dbInsert: return "dbInsert";
        case dbUpdate: return "dbUpdate";
        case dbDelete: return "dbDelete";
        default: return "dbNone";
        }
    }

    TICDDatabases& db_;
    TICDStaticDetails& cfg_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Night service.

void TDatabaseVerifier::VerifyNightServiceConfig()
{
    int step = 100100;
    try {
        if (Databases.StaticDetails == nullptr) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        // Both times are parsed before any queue is visited. A malformed text therefore throws
        // while nothing has been changed yet, and the handler at the end logs it.
        const TDateTime from = ParseServiceTime(EnvironmentPropertyData(cfg, "WEBCONFIG", "NS_From_Time", "0"));
        const TDateTime to = ParseServiceTime(EnvironmentPropertyData(cfg, "WEBCONFIG", "NS_To_Time", "0"));
        // Read once for all queues: the working days and hours are shared, while the destination
        // number is looked up per queue.
        std::string workingDay[7];
        for (int d = 0; d < 7; ++d)
            workingDay[d] = EnvironmentPropertyData(cfg, "WEBCONFIG", "NS_WD_D" + std::to_string(d), "Y");
        Log(Databases, {"VNS>VNSC.Start", "NS_FromTimeDT:" + Fmt(from), "NS_ToTimeTD:" + Fmt(to)});
        TNightService service(Databases, cfg);
        TICDQueueList& queues = *cfg.QueueList;
        step = 101000;
        for (int i = 0; i < queues.Count(); ++i) {
            TICDQueueDetails* queue = queues.Items(i);
            // Only console queues take part; a null entry is passed over.
            if (queue == nullptr || queue->Queue_Type != "CNSLQ") continue;
            step = 102000;
            const std::string qur = queue->Queue_Unique_Ref.str();
            // A fresh list per queue keeps the writes apart, so a queue that fails does not hold
            // back the others.
            TICDDatabaseUpdateList list;
            const std::string destination = EnvironmentPropertyData(cfg, qur, "NS_Number", "");
            Log(Databases, {"VNS>VNSC", "QUR:" + qur, "NS_Destination:" + destination});
            // Usable settings need a destination, two times that are set, and an end later than
            // the start on the same day. Hours from 18:00 to 08:00 fail the test. So does the pair
            // 00:00:01 and 23:59:58, which leaves no room for a break on either side. Midnight as
            // a start also fails, because it equals the zero of an unset time.
            const bool valid = !destination.empty() && !from.IsZero() && !to.IsZero() &&
                               TimeOfDay(to) > TimeOfDay(from) + kMillisecond &&
                               !(SameTime(from, Time(0, 0, 1)) && SameTime(to, Time(23, 59, 58)));
            step = 103000;
            if (valid) {
                for (int d = 0; d < 7; ++d)
                    service.VerifyQueueNightService(queue, d, &list, destination, workingDay[d], from, to);
            } else {
                // Unusable settings count as switched off: the weekly headers of this queue are
                // removed, not left as they were.
                service.RemoveQueueNightService(*queue, list);
            }
            step = 104000;
            if (list.Count() == 0) continue;
            step = 105000;
            // Memory follows the databases only when both have committed. Otherwise the queue
            // keeps its old state in memory and the loop moves on.
            if (!WriteQueueList(Databases, "VNS>VNSC", qur, list)) continue;
            step = 106000;
            service.Apply(*queue, list);
        }
        step = 109000;
        Log(Databases, {"VNS>VNSC.End", "NS_FromTimeDT:" + Fmt(from), "NS_ToTimeDT:" + Fmt(to)});
    } catch (...) {
        verify::LogException(Databases, "VNSC", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// Queue overflow.

namespace {

// One overflow statement added to the list; for an insert the row key is
// built from the queue key and the type.
bool PrepareQOverflowDBT(const TICDDatabases& db, const std::string& queueKey, const std::string& overflowType,
                         TICDDatabaseUpdateList* list, TDBUpdateType action, int32_t data,
                         const std::string& destination, const std::string& destinationType,
                         std::string queueCodeIndex)
{
    try {
        if (queueKey.empty() && list == nullptr) return false;
        if (list == nullptr) return false;
        // An insert replaces the passed index with a built one; an update has to bring the index
        // of its existing row.
        if (action == dbInsert) queueCodeIndex = verify::QueueCodeIndex(queueKey, overflowType);
        auto s = std::make_unique<TICDQueueOverflowUpdates>();
        s->UpdateType = action;
        // The fixed texts cut each value to its width.
        s->Queue_Unique_Ref = queueKey;
        s->Overflow_Type = overflowType;
        s->Queue_Code_Idx = queueCodeIndex;
        s->Overflow_Destination_Type = destinationType;
        s->Overflow_Destination = destination;
        s->Overflow_Data = data;
        list->AddUpdate(std::move(s));
        return true;
    } catch (const std::exception& e) {
        Log(db, {"PrepareQOverflowDBT", std::string("E:") + e.what(), "DC:0"});
        return false;
    }
}

}  // namespace

// Brings the two overflow types of each console queue in line with its "Overflow_Number" property.
// For each queue it collects the updates, writes them to both databases, and copies them into
// memory only after both have committed. It changes existing overflow rows but does not create or
// delete them.
void TDatabaseVerifier::VerifyQueueOverflowConfig()
{
    int step = 101000;
    try {
        if (Databases.StaticDetails == nullptr) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        TICDQueueList& queues = *cfg.QueueList;
        Log(Databases, {"VQO>VQOC.Start", "QCount:" + std::to_string(queues.Count())});
        for (int i = 0; i < queues.Count(); ++i) {
            TICDQueueDetails* queue = queues.Items(i);
            if (queue == nullptr || queue->Queue_Type != "CNSLQ") continue;
            step = 102000;
            const std::string qur = queue->Queue_Unique_Ref.str();
            std::string number = EnvironmentPropertyData(cfg, qur, "Overflow_Number", "None");
            // An empty property means the same as "None", so the decisions below need to test for
            // one value only.
            if (number.empty()) number = "None";
            Log(Databases, {"VQO>VQOC", "Queue_Unique_Ref:" + qur, "Queue_Name:" + queue->Queue_Name.str(),
                            "Queue_Type:" + queue->Queue_Type.str(), "OverflowNo:" + number});
            TICDDatabaseUpdateList list;
            step = 103000;
            for (const auto& o : queue->Overflows) {
                // Other overflow types are left as they are.
                if (o->Overflow_Type != "OFNQA" && o->Overflow_Type != "OFMQL") continue;
                const std::string& t = o->Overflow_Destination_Type.str();
                const std::string& d = o->Overflow_Destination.str();
                const int32_t v = o->Overflow_Data;
                // The full form of a row that is switched off. All three fields must agree, so a
                // row of type "RNONE" with leftover data still counts as needing a reset.
                const bool isReset = t == "RNONE" && d == "None" && v == 0;
                bool reset = false;
                bool redirect = false;
                // With no number configured, each row not yet in the switched-off form is reset.
                if (number == "None") {
                    reset = !isReset;
                } else if (t == "RNONE") {
                    reset = !isReset;
                } else if (o->Overflow_Type == "OFMQL" && v == 0) {
                    reset = true;
                } else {
                    // Only the destination is compared and changed. With number 5000, an "OFMQL"
                    // row of "RDEV", 4000 and 10 becomes "RDEV", 5000 and 10; a row already at
                    // 5000 gets no statement.
                    redirect = !(t == "RDEV" && d == number);
                }
                if (!reset && !redirect) continue;
                const std::string destinationType = reset ? "RNONE" : "RDEV";
                const std::string destination = reset ? std::string("None") : number;
                // A redirect keeps the row's own data, while a reset clears it to complete the
                // switched-off form.
                const int32_t data = reset ? 0 : v;
                if (!PrepareQOverflowDBT(Databases, qur, o->Overflow_Type.str(), &list, dbUpdate, data, destination,
                                         destinationType, o->Queue_Code_Idx.str()))
                    Log(Databases, {reset ? "VQO>VQOC.Delete.Failed" : "VQO>VQOC.Update.Failed", "QUR:" + qur,
                                    "Overflow_Type:" + o->Overflow_Type.str(), "Queue_Index:" + o->Queue_Code_Idx.str(),
                                    "Dest_Type:" + destinationType, "Destination:" + destination,
                                    "Data:" + std::to_string(data)});
            }
            step = 104000;
            if (list.Count() == 0) continue;
            step = 105000;
            if (!WriteQueueList(Databases, "VQO>VQOC", qur, list)) continue;
            step = 106000;
            for (const auto& statement : list) {
                // The static cast holds because this list is filled by PrepareQOverflowDBT alone.
                // Adding another kind of statement to it would require a checked cast as in the
                // night service.
                const auto* s = static_cast<const TICDQueueOverflowUpdates*>(statement.get());
                for (const auto& o : queue->Overflows) {
                    // The row is found by overflow type within this queue, so this relies on a
                    // type standing for one row per queue.
                    if (o->Overflow_Type != s->Overflow_Type.str()) continue;
                    // The values come from the statement, not from the locals above, so memory
                    // receives the texts as cut to their widths.
                    o->Overflow_Destination_Type = s->Overflow_Destination_Type.str();
                    o->Overflow_Destination = s->Overflow_Destination.str();
                    o->Overflow_Data = s->Overflow_Data;
                    Log(Databases,
                        {"VQO>VQOC.Success", "QUR:" + qur, "Overflow_Type:" + o->Overflow_Type.str(),
                         "Queue_Index:" + o->Queue_Code_Idx.str(), "Dest_Type:" + o->Overflow_Destination_Type.str(),
                         "Destination:" + o->Overflow_Destination.str(), "Data:" + std::to_string(o->Overflow_Data),
                         "UpdateType:dbUpdate"});
                }
            }
        }
        step = 109000;
        Log(Databases, {"VQO>VQOC.End", "QCount:" + std::to_string(queues.Count())});
    } catch (...) {
        verify::LogException(Databases, "VQOC", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// Queue devices.

void TDatabaseVerifier::VerifyPREQDevices()
{
    try {
        if (Databases.StaticDetails == nullptr) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        TICDDeviceList& devices = *cfg.DeviceList;
        TICDQueueList& queues = *cfg.QueueList;
        Log(Databases, {"VPREQ>VPREQ.Start", "DCount:" + std::to_string(devices.Count())});
        // A while loop, because the index moves on only when a device is kept. After a removal the
        // next device has taken the same position and must be examined there.
        int index = 0;
        while (index < devices.Count()) {
            TICDDeviceDetails* device = devices.Items(index);
            if (device == nullptr) {
                ++index;
                continue;
            }
            // Copied into strings up front, so the same values serve both log lines.
            const std::string fields[] = {"Index:" + std::to_string(index), "DType:" + device->Device_Type.str(),
                                          "Device:" + device->Device_Name, "DURef:" + device->Device_Unique_Ref.str(),
                                          "RGURef:" + device->Resource_Group_Unique.str()};
            Log(Databases, {"VPREQ>VPREQ.Processing", fields[0], fields[1], fields[2], fields[3], fields[4]});
            // Devices of other types count as used from the start, which skips the queue search
            // and keeps them.
            bool used = device->Device_Type != "PREQ";
            for (int q = 0; q < queues.Count() && !used; ++q) {
                const TICDQueueDetails* queue = queues.Items(q);
                // A queue refers to its device by name: the location must equal the device name.
                // The first match ends the search.
                used = queue != nullptr && queue->Queue_Location == device->Device_Name;
            }
            if (used) {
                ++index;
                continue;
            }
            Log(Databases, {"VPREQ>VPREQ.Deleted", fields[0], fields[1], fields[2], fields[3], fields[4]});
            // The device's allocations belong to their resource groups: they
            // go with the device, so no group keeps an allocation without
            // its device.
            std::vector<TResourceGroupAllocation*> allocations;
            // The pointers are collected first, so the loop below does not walk the device's own
            // list while allocations are being detached.
            for (const auto& entry : device->Allocations) allocations.push_back(entry.Object());
            for (TResourceGroupAllocation* a : allocations) {
                // An allocation without a resource group is listed nowhere else and needs no
                // detaching.
                if (a == nullptr || a->ResourceGroup == nullptr) continue;
                DetachIfListed(a->ResourceGroup->Allocations, a->Device_Unique_Ref.str(), a);
            }
            // The list hands the device over to this pointer, and it is destroyed right after. The
            // detaching above must come first, since it still reads the allocations through the
            // device.
            std::unique_ptr<TICDDeviceDetails> dropped = devices.DeleteDevice(device);
            dropped.reset();
        }
    } catch (...) {
        // Ends the walk; the devices already dropped stay dropped.
    }
}

}  // namespace server
