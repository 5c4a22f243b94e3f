// TICDDatabases: the call and agent history, journaled as SQL for the
// logging database (Call_Details_001 headers, Call_Details_002 call events,
// Agent_Details_001 agent events and the durations that each event closes).
#include <charconv>
#include <cfenv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/database/TDatabaseOfflineUpdateItem.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/sql/TICDDatabaseUpdateItem.h"
#include "common/sql/TFixedText.h"
#include "common/platform/TDateTime.h"

namespace server {

using common::QuotedFields;
using common::TDateTime;

// Both times are in days, so half a second apart is 0.5 / 86400 of a day and gives 500. The result
// is negative when later lies before earlier.
int32_t HistoryDurationMs(TDateTime later, TDateTime earlier)
{
    // To the nearest millisecond, halves to even (the default rounding mode).
    const double ms = std::nearbyint((later.Value - earlier.Value) * common::MSecsPerDay);
    // The limits are tested before the cast, because converting an out-of-range double to int32_t
    // is undefined. The upper limit of 2147483647 ms is reached after about 24.8 days. The negated
    // comparison also catches a NaN, which ends up here as the minimum.
    if (!(ms > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (!(ms < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ms);
}

namespace {

// The rows are built on the routing thread for every call event: each one
// goes straight into the transaction's lines, its values appended in place
// rather than made as texts of their own.
class TRowText {
public:
    // start_ is taken before the opening text is appended, so it marks where this row begins. It
    // is an offset and not a pointer, because the string may move its buffer as it grows.
    TRowText(std::string& lines, const char* start) : lines_(lines), start_(lines.size()) { lines_ += start; }
    // A text value between apostrophes, every apostrophe doubled (as
    // QuoteText); exactly one TAB stands for no value.
    TRowText& Text(std::string_view value)
    {
        lines_ += '\'';
        if (value != common::kNotSupplied) {
            for (size_t from = 0;;) {
                const size_t quote = value.find('\'', from);
                if (quote == std::string_view::npos) {
                    lines_.append(value.substr(from));
                    break;
                }
                // Copies up to and including the apostrophe, and the next line adds the second
                // one: O'Brien is appended as O' then ' then Brien, giving 'O''Brien' with the
                // outer quotes.
                lines_.append(value.substr(from, quote + 1 - from));
                lines_ += '\'';
                from = quote + 1;
            }
        }
        lines_ += '\'';
        return *this;
    }
    TRowText& Time(TDateTime value)
    {
        lines_ += '\'';
        common::AppendSQLDateTime(lines_, value);
        lines_ += '\'';
        return *this;
    }
    TRowText& Number(int64_t value)
    {
        char digits[24];
        // A 64-bit number needs at most 20 characters with its sign, so 24 are enough and the
        // error code can be ignored.
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        (void)error;
        lines_.append(digits, static_cast<size_t>(end - digits));
        return *this;
    }
    TRowText& Put(std::string_view piece)
    {
        lines_ += piece;
        return *this;
    }
    // The row becomes its journal line.
    void End() { EndStatementLine(lines_, start_); }

private:
    std::string& lines_;
    size_t start_;
};

void AppendCallEventRow(std::string& lines, const TICDCallItemLog& l)
{
    // The insert names no columns, so the order and number of the values must match the table's
    // definition exactly. The same holds for the agent row below.
    TRowText r(lines, "insert into Call_Details_002 values(");
    r.Number(l.CallRecordNo).Put(",").Text(l.CallIdentifier).Put(",").Number(l.ItemNo).Put(",").Text(l.CallEvent);
    r.Put(",").Time(l.EventTime).Put(",").Text(l.DeviceKind).Put(",").Text(l.Device).Put(",");
    r.Text(l.Agent_Unique_Ref).Put(",").Text(l.DDI).Put(",").Text(l.CLI).Put(",").Text(l.ReasonUniqueRef);
    r.Put(",").Text(l.ReasonType).Put(", 0)");
    r.End();
}

void AppendAgentEventRow(std::string& lines, const TICDCallItemLog& l)
{
    TRowText r(lines, "insert into Agent_Details_001 Values(");
    r.Number(l.AgentRecordNo).Put(",").Text(l.Agent_Unique_Ref).Put(",").Text(l.AgentEvent).Put(",");
    r.Time(l.EventTime).Put(",").Text(l.Device).Put(",").Text(l.Extension).Put(",").Text(l.CallIdentifier);
    r.Put(",").Text(l.ReasonType).Put(",").Text(l.ReasonUniqueRef).Put(",").Text(l.IPAddress).Put(",");
    r.Number(l.Duration).Put(",").Text(l.Session_ID).Put(",").Text(l.AgentCategory).Put(")");
    r.End();
}

void AppendSQL(std::unique_ptr<TICDDatabaseUpdateItem> statement, std::vector<std::string>& out)
{
    // A null statement adds nothing, so callers can pass an optional duration without testing it.
    if (statement) AppendStatementSQL(*statement, out);
}

void AppendLines(const std::vector<std::string>& statements, std::string& lines)
{
    for (const std::string& sql : statements) AppendStatementLine(lines, sql);
}

}  // namespace

// Each event opens a slot on the connection, and a later event closes it by returning an update
// with the time between them for the earlier record. LOGON as record 10 at 09:00 and LOGOF as
// record 15 at 17:00 return an update of record 10 with 28800000 ms. The result is null when there
// was nothing to close.
std::unique_ptr<TICDAgentEventDurationUpdates> TICDDatabases::PAFEDUpdate(TICDClientConn& connection,
                                                                            const TICDCallItemLog& log)
{
    const TDateTime t = log.EventTime;
    const int32_t r = log.AgentRecordNo;
    auto close = [&](const TAgentEventSlot& slot) {
        auto statement = std::make_unique<TICDAgentEventDurationUpdates>();
        statement->RecordNo = slot.RecordNo;
        statement->Duration = HistoryDurationMs(t, slot.Time);
        return statement;
    };
    std::unique_ptr<TICDAgentEventDurationUpdates> closed;
    const std::string_view event = log.AgentEvent;
    // Both events share one slot, so a logoff closes the logon before it and the next logon closes
    // that logoff. A RecordNo of -1 marks an empty slot.
    if (event == "LOGON" || event == "LOGOF") {
        if (connection.LogonEventSlot.RecordNo != -1) closed = close(connection.LogonEventSlot);
        connection.LogonEventSlot = {r, t};
    } else if (event == "ANRDY") {
        // Not ready ends a ready period: the ready slot is closed and emptied, so the same period
        // cannot be closed twice, and the not-ready slot starts from this event.
        if (connection.ReadyEventSlot.RecordNo != -1) {
            closed = close(connection.ReadyEventSlot);
            connection.ReadyEventSlot = TAgentEventSlot();
        }
        connection.NotReadyEventSlot = {r, t};
    } else if (event == "ARDY") {
        // The mirror case for ready; here the slot counts as empty when its time is zero.
        if (!connection.NotReadyEventSlot.Time.IsZero()) {
            closed = close(connection.NotReadyEventSlot);
            connection.NotReadyEventSlot = TAgentEventSlot();
        }
        connection.ReadyEventSlot = {r, t};
    } else {
        // Every other agent event runs in a single chain, each one closing the one before it
        // whatever its kind.
        if (connection.OtherEventSlot.RecordNo != -1) closed = close(connection.OtherEventSlot);
        connection.OtherEventSlot = {r, t};
    }
    return closed;
}

// Gathers one transaction from the call's event, the duration of its previous event and the
// header's pending columns, then hands it to WriteUpdates. itemLog may be null, in which case just
// the header columns are written.
void TICDDatabases::JournalCallEvent(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header,
                                     bool agentCall)
{
    const char* name = agentCall ? "PACLUpdate" : "PCILUpdate";
    int step = 1;
    try {
        TDatabaseOfflineUpdateItem entry;
        // Noted now because itemLog is moved into the entry below and would test as null
        // afterwards.
        const bool hasItem = itemLog != nullptr;
        step = 2;
        if (itemLog) {
            // A zero time means the call has no earlier event, so there is no duration to close.
            // Otherwise an event at 10:00:05 after one at 10:00:00 sets 5000 ms on the earlier
            // record.
            if (!header.LastEventTime.IsZero()) {
                auto duration = std::make_unique<TICDCallEventDurationUpdates>();
                duration->RecordNo = header.LastEventRecordNo;
                duration->Duration = HistoryDurationMs(itemLog->EventTime, header.LastEventTime);
                entry.EventStatement = std::move(duration);
            }
            // Must follow the duration above, which needs the previous event's values, and come
            // before the item is moved away.
            header.LastEventRecordNo = itemLog->CallRecordNo;
            header.LastEventTime = itemLog->EventTime;
            step = 3;
            if (agentCall && itemLog->Connection)
                entry.AgentDurationStatement = PAFEDUpdate(*itemLog->Connection, *itemLog);
            entry.CallItemLog = std::move(itemLog);
        }
        step = 4;
        // The header's pending columns and how its row is written, as they
        // were before this write: a write the journal refuses leaves them
        // pending, so that the call's next write carries them (the insert
        // included).
        std::vector<std::pair<std::string, std::string>> pendingColumns;
        const TDBUpdateType pendingType = header.UpdateType;
        if (header.Columns.HasItems()) {
            // Copied as text first, because MoveFrom hands the columns over to the entry and the
            // header would have nothing left to restore.
            for (int i = 0; i < header.Columns.Count(); ++i)
                pendingColumns.emplace_back(header.Columns.Items(i)->Column, header.Columns.Items(i)->Value);
            entry.HeaderUpdate = std::make_unique<TICDDBCallHeaderUpdate>();
            entry.HeaderUpdate->UpdateType = header.UpdateType;
            entry.HeaderUpdate->Call = header.CallIdentifier;
            entry.HeaderUpdate->RecordNo = header.RecordNo;
            entry.HeaderUpdate->ColumnList.MoveFrom(header.Columns);
            // The first write inserts the header row and later ones update it. The entry took its
            // own copy of the type above, so this change affects the next write alone.
            if (header.UpdateType == dbInsert) header.UpdateType = dbUpdate;
        }
        step = 5;
        // With neither columns nor an event there is nothing to journal, and no write is
        // attempted.
        if (entry.HeaderUpdate || hasItem) {
            entry.EntryKind = agentCall ? oekAgentCallEvent : oekCallEvent;
            if (!WriteUpdates(entry)) {
                // Only columns missing from the header are put back, so a value already present
                // there is not replaced by the older one.
                for (const auto& [column, value] : pendingColumns)
                    if (header.Columns.IndexOfColumn(column) < 0) header.Columns.SetColumn(column, value);
                header.UpdateType = pendingType;
                DoLog(QuotedFields({name, "WriteUpdates", "Failed", header.CallIdentifier}));
            }
        }
    } catch (const std::exception& e) {
        DoLog(QuotedFields({name, std::string("E:") + e.what(), "DC:" + std::to_string(step)}));
    }
}

void TICDDatabases::PCILUpdate(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header)
{
    JournalCallEvent(std::move(itemLog), header, false);
}

void TICDDatabases::PACLUpdate(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header)
{
    JournalCallEvent(std::move(itemLog), header, true);
}

void TICDDatabases::PAILUpdate(std::unique_ptr<TICDCallItemLog> itemLog)
{
    if (!itemLog) return;
    int step = 1;
    try {
        TDatabaseOfflineUpdateItem entry;
        entry.EntryKind = oekAgentEvent;
        // Taken before the move; the reference stays good because the entry then owns the same
        // object.
        TICDCallItemLog& log = *itemLog;
        entry.AgentItemLog = std::move(itemLog);
        step = 2;
        if (log.AgentEvent == "LOGOF") {
            // A logoff within the first second of the day is moved to 00:00:01, by adding 1/86400
            // of a day to the date. This comes before the durations are worked out, so they and
            // the row use the same time.
            const common::TDateTimeParts parts = common::DecodeDateTime(log.EventTime);
            if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0)
                log.EventTime = TDateTime(common::DateOf(log.EventTime).Value + 1.0 / common::SecsPerDay);
            // An agent who logs off while not ready still has an open not-ready period. The event
            // is passed off as ARDY for one call so that PAFEDUpdate closes that period, and the
            // name is put back before the row is built. This closing goes into EventStatement,
            // because AgentDurationStatement is needed for the logon period below.
            if (log.Connection && !log.Connection->AgentReady) {
                log.AgentEvent = "ARDY";
                entry.EventStatement = PAFEDUpdate(*log.Connection, log);
                log.AgentEvent = "LOGOF";
                log.Connection->NotReadyEventSlot = TAgentEventSlot();
            }
        }
        step = 3;
        if (log.Connection) entry.AgentDurationStatement = PAFEDUpdate(*log.Connection, log);
        step = 4;
        // log can still be read after the write, since GetUpdates moves just the duration
        // statements out of the entry and leaves the item in place.
        if (!WriteUpdates(entry)) DoLog(QuotedFields({"PAILUpdate", "WriteUpdates", "Failed", log.Agent_Unique_Ref}));
    } catch (const std::exception& e) {
        DoLog(QuotedFields({"PAILUpdate", std::string("E:") + e.what(), "DC:" + std::to_string(step)}));
    }
}

// Turns the entry into journal lines: header statements first, then the event rows, then the
// durations they close. It moves the duration statements out of the entry, so an entry can be
// built only once. False means that lines is back at its former length.
bool TICDDatabases::GetUpdates(TDatabaseOfflineUpdateItem& entry, std::string& lines)
{
    // A transaction goes to the journal whole or not at all: what a failed
    // build appended is taken back.
    const size_t start = lines.size();
    try {
        // Entry kinds beyond oekCallEvent add no lines here and count as success.
        if (entry.EntryKind > oekCallEvent) return true;
        // A set Call_Details_002 flag turns the call event rows and EventStatement off; without
        // configuration details they are written. Agent rows and AgentDurationStatement do not
        // depend on it.
        const bool withCallEvents = !(StaticDetails && StaticDetails->CfgDetails && StaticDetails->CfgDetails->Call_Details_002);
        // The header's and the durations' statements, built by their objects.
        thread_local std::vector<std::string> statements;
        // The vector outlives the call, so it may still hold statements from the last transaction,
        // including one that failed halfway.
        statements.clear();
        if (entry.HeaderUpdate && entry.HeaderUpdate->ColumnList.HasItems())
            entry.HeaderUpdate->BuildStatements(statements);
        AppendLines(statements, lines);
        if (entry.CallItemLog && withCallEvents) AppendCallEventRow(lines, *entry.CallItemLog);
        // For an agent's call event, the one item yields both a call row and an agent row.
        // Otherwise the agent row comes from AgentItemLog, which is null for a plain call event.
        const TICDCallItemLog* agentRow =
            entry.EntryKind == oekAgentCallEvent ? entry.CallItemLog.get() : entry.AgentItemLog.get();
        if (agentRow) AppendAgentEventRow(lines, *agentRow);
        statements.clear();
        if (withCallEvents) AppendSQL(std::move(entry.EventStatement), statements);
        // Discards the statement when it was not wanted above; after the move it is already empty.
        entry.EventStatement.reset();
        AppendSQL(std::move(entry.AgentDurationStatement), statements);
        AppendLines(statements, lines);
    } catch (const std::exception& e) {
        lines.resize(start);
        DoLog(QuotedFields({"GetUpdates", "Exception", e.what()}));
        return false;
    }
    return true;
}

bool TICDDatabases::WriteUpdates(TDatabaseOfflineUpdateItem& entry)
{
    try {
        // Kept by each journalling thread from one transaction to the next.
        thread_local std::string lines;
        lines.clear();
        // A buffer that has grown beyond 65536 bytes is given back, so one large transaction does
        // not hold its memory for the life of the thread.
        if (lines.capacity() > (1u << 16)) std::string().swap(lines);
        if (!GetUpdates(entry, lines)) return false;
        // An entry that produced no lines counts as written, so the caller does not restore or log
        // anything.
        if (lines.empty()) return true;
        // A refused write leaves nothing of the transaction in the journal
        // (the writer cuts it off, or goes on in a new file): once more.
        return UpdateWriter.WriteLines(lines) || UpdateWriter.WriteLines(lines);
    } catch (const std::exception& e) {
        DoLog(QuotedFields({"WriteUpdates", "Exception", e.what()}));
        return false;
    }
}

}  // namespace server
