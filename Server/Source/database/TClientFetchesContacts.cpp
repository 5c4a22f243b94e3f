// The contact fetches for clients: the contact tables as record sets of
// variable-length rows between a start record (61) and an end record (62).
// They apply no permission filter.
//
// As with the fixed-size fetches, a reply is appended to the caller's stream
// only when all its selects ran: a select that fails after the start record
// leaves the stream as it was, so the failure is reported, not sent as an
// empty or partial success. A single row that cannot be read is dropped and
// the walk goes on.
#include <exception>
#include <mutex>

#include "common/protocol/ConfigFetchRecords.h"
#include "Server/Source/database/FetchStatements.h"
#include "Server/Source/database/TClientFetches.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "common/SQLText.h"

namespace server {

using namespace common;  // the client protocol record codecs

using common::QuotedFields;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;
using common::TSQLQuery;

namespace {

constexpr int kFetchRetries = 1;

// Field that ties a trace line to its request: invokeId 7 gives "TN:7".
std::string Tn(uint32_t invokeId) { return "TN:" + std::to_string(invokeId); }

// Reads the current row of the query into a row of the set's layout; throws
// when a column is missing or cannot be converted. `step` follows the fields
// read (1001 at the start, one more after each).
void ReadContactSetRow(const TSQLQuery& query, const TRecordSetLayout& layout, TSetRow& row, int& step)
{
    row.clear();
    step = 1001;
    for (const TSetField& f : layout.Fields) {
        // Read as text for every kind, the integer ones included; their cases then ask the field
        // again for its number.
        const std::string& text = query.FieldByName(f.Name).AsString();
        switch (f.Kind) {
        case TSetFieldKind::ShortText:
            // DataSourceType is the one short text that is trimmed; the others go out as stored.
            // The string_view makes this a comparison of characters, even where Name is a plain
            // pointer.
            row.emplace_back(f.Name == std::string_view("DataSourceType") ? std::string(TrimBlanks(text)) : text);
            break;
        case TSetFieldKind::LongText: row.emplace_back(std::string(TrimBlanks(text))); break;
        case TSetFieldKind::Code:
            // Two code tables share this kind: the header set uses the contact types, and a Code
            // field in any other set is read as a number type.
            row.emplace_back(int64_t(layout.RecordType == cfrContactHeaderSet ? CodeToContactType(text)
                                                                              : CodeToContactNumberType(text)));
            break;
        case TSetFieldKind::Int32: row.emplace_back(int64_t(query.FieldByName(f.Name).AsInteger())); break;
        // Keeps the low 16 bits as an unsigned value: -1 is sent as 65535, and 70000 as 4464.
        case TSetFieldKind::Int16: row.emplace_back(int64_t(query.FieldByName(f.Name).AsInteger() & 0xFFFF)); break;
        }
        // Counted after the field is stored, so a throw at the third field leaves step at 1003.
        ++step;
    }
}

}  // namespace

// Shared worker of the contact fetches: each entry of `fetches` describes one select and the set
// made from its rows, and the sets follow one another in that order. The trace tag comes from the
// first entry alone, while trace style, row limits and the handling of empty sets are read from
// each entry. An empty list, or a static database that is not connected, gives a default result
// and appends nothing.
TFetchResult TClientFetches::StreamContactSets(const std::vector<TContactSetFetch>& fetches, std::string& stream,
                                         uint32_t invokeId, int32_t maxRecords, const std::string& reference,
                                         bool setNotFound)
{
    TFetchResult result;
    if (fetches.empty()) return result;
    const TContactSetFetch& first = fetches.front();
    // A null tag becomes an empty one, which skips the request line below. The later lines go by
    // TraceStyle, so an entry with a style needs a tag too, or its lines would begin with a bare
    // ".Close".
    const std::string tag = first.TraceTag ? first.TraceTag : "";
    // The request is traced before the connection is looked at, so that a
    // fetch refused for a missing database still shows in the trace.
    if (!tag.empty())
        DoLog(QuotedFields({tag, Tn(invokeId), "UR:" + reference, "MR:" + std::to_string(maxRecords)}));
    TSQLDatabaseConnectionItem* connection = Databases.StaticConnection;
    if (!connection || !connection->IsConnected()) return result;
    std::string reply;
    // Follows the set being read so that the handler at the end can name its table; it points into
    // `fetches` and so stays valid there.
    const std::string* label = &first.Table;
    // Held across all the sets, because each one is walked through the connection's own Query and
    // another select in between would replace the rows.
    std::scoped_lock lock(*connection);
    try {
        // Asked again under the lock: the connection may have been closed while this thread waited
        // for it.
        if (!connection->IsConnected()) return result;
        for (size_t s = 0; s < fetches.size(); ++s) {
            const TContactSetFetch& f = fetches[s];
            label = &f.Table;
            if (f.TraceStyle == ctsItems) DoLog(QuotedFields({tag, Tn(invokeId), "SQL:" + common::SQLForLog(f.SQL)}));
            int32_t code = 0;
            const TDBErrorGroup group = connection->FetchSQL(f.SQL, code, kFetchRetries, f.Table);
            if (code != 0) {
                Databases.DBConnectionLostDP(icddtStatic, group, false);
                // A fresh result, so a NotFound set by the first select is not passed on together
                // with an error code.
                return {code};
            }
            if (s == 0) {
                // The first set alone decides, and just for a request of one record: no row with
                // maxRecords 1 is "not found", while an empty page of 50 is an ordinary empty
                // answer. The start and end records are sent in both cases.
                if (setNotFound) result.NotFound = maxRecords == 1 && connection->Query.Eof();
                AppendConfigStart(reply, invokeId);
                if (f.TraceStyle == ctsItems) DoLog(QuotedFields({tag + ".epConfigStart", Tn(invokeId)}));
            }
            const TRecordSetLayout& layout = *RecordSetLayout(f.RecordType);
            // Without KeepEmpty an empty set leaves nothing in the reply. The query is closed here
            // because `continue` passes over the Close that follows the walk.
            if (connection->Query.Eof() && !f.KeepEmpty) {
                connection->Query.Close();
                continue;
            }
            TRecordSetWriter set(reply, layout, invokeId);
            for (; !connection->Query.Eof(); connection->Query.Next()) {
                // Counts rows written, so a dropped row takes no place: with maxRecords 2 and the
                // first row unreadable, the second and third still go out if the select returned
                // them. The signed comparison makes a negative maxRecords stop at once instead of
                // turning into a huge limit.
                if (f.LimitRows && static_cast<int64_t>(set.Rows()) >= maxRecords) break;
                // The first row that could be read, not necessarily the first returned.
                if (f.OnlyFirstRow && set.Rows() == 1) break;
                TSetRow row;
                int step = 0;
                try {
                    ReadContactSetRow(connection->Query, layout, row, step);
                } catch (const std::exception&) {
                    if (f.TraceStyle != ctsNone)
                        DoLog(QuotedFields({tag + ".Exception", Tn(invokeId),
                                            "DC:" + std::to_string(f.TraceStyle == ctsItems ? step : 0)}));
                    // Goes through the loop's Next, so the walk moves past the bad row and does
                    // not read it again.
                    continue;
                }
                // This style needs a layout whose first field is a text kind. With a number there
                // std::get throws outside the row's own try block, and the whole fetch fails.
                if (f.TraceStyle == ctsSummaryRows) DoLog(QuotedFields({tag + ".Start", std::get<std::string>(row[0])}));
                set.AddRow(row);
                if (f.TraceStyle == ctsSummaryRows) DoLog(QuotedFields({tag + ".End", std::to_string(set.Rows())}));
            }
            if (f.TraceStyle != ctsNone) DoLog(QuotedFields({tag + ".Close", Tn(invokeId)}));
            connection->Query.Close();
            if (f.TraceStyle == ctsItems) {
                DoLog(QuotedFields({tag + ".Finally", Tn(invokeId)}));
                DoLog(QuotedFields({tag + ".CurrentPos", Tn(invokeId), "CurrentPos:" + std::to_string(set.Start())}));
            }
            // Taken before Finish, so that the figures traced below are those of the rows as
            // written, whatever Finish does to the set.
            const uint32_t rows = set.Rows();
            const size_t size = set.Size();
            set.Finish(f.KeepEmpty);
            if (f.TraceStyle == ctsItems) {
                DoLog(QuotedFields({tag + ".Position", Tn(invokeId), "Position:" + std::to_string(reply.size())}));
                DoLog(QuotedFields({tag + ".epConfigEnd", Tn(invokeId), "DCnt:" + std::to_string(rows),
                                    "DSz:" + std::to_string(size)}));
            } else if (f.TraceStyle != ctsNone) {
                // The end record is not in the reply yet; the size traced is what has been written
                // so far plus one record header.
                DoLog(QuotedFields({tag + ".Complete", Tn(invokeId), "Count:" + std::to_string(rows),
                                    "Sz:" + std::to_string(reply.size() + RecordHeaderSize)}));
            }
        }
        // When every set was empty and left out, the reply is just the start and end records,
        // which is still a success.
        AppendConfigEnd(reply, invokeId);
    } catch (const std::exception& e) {
        // The lock was taken outside the try block, so it is still held while FetchException works
        // on the connection.
        return {FetchException(*connection, e, *label)};
    }
    stream += reply;
    return result;
}

// One contact from four tables, all matched on Contact_Unique_Ref. The header comes first because
// the first set decides NotFound. The selects carry no row limit: maxRecords serves just the
// NotFound test and the trace.
TFetchResult TClientFetches::StreamContact(const TICDClientConn*, const std::string& reference, std::string& stream,
                                     uint32_t invokeId, int32_t maxRecords)
{
    const std::string k = common::SQLQuoted(reference);
    std::vector<TContactSetFetch> f(4);
    f[0] = {"Contact_Header", "select * from Contact_Header where Contact_Unique_Ref = " + k, cfrContactHeaderSet};
    f[1] = {"Contact_Numbers", "select * from Contact_Numbers where Contact_Unique_Ref = " + k, cfrContactNumberSet};
    f[2] = {"Contact_Info", "select * from Contact_Info where Contact_Unique_Ref = " + k, cfrContactInfoSet};
    // The select has no order, so when several rows match, the database decides which one is sent.
    f[2].OnlyFirstRow = true;
    f[3] = {"Contact_Items", "select * from Contact_Items where Contact_Unique_Ref = " + k, cfrContactItemSet};
    return StreamContactSets(f, stream, invokeId, maxRecords, reference, true);
}

// A page of headers; its length rests with PagedStatement, which is given maxRecords.
TFetchResult TClientFetches::StreamContactHeaders(const TICDClientConn*, const std::string& reference,
                                                  std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactSets(
        {{"Contact_Header", PagedStatement("Contact_Header", "Contact_Unique_Ref", reference, maxRecords, nullptr),
          cfrContactHeaderSet}},
        stream, invokeId, maxRecords, reference, true);
}

// Pages by the number's own key, so one page can hold numbers of several contacts, unlike the
// Contact_Numbers set of StreamContact.
TFetchResult TClientFetches::StreamContactNumbers(const TICDClientConn*, const std::string& reference,
                                                  std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactSets(
        {{"Contact_Numbers", PagedStatement("Contact_Numbers", "Number_Unique_Ref", reference, maxRecords, nullptr),
          cfrContactNumberSet}},
        stream, invokeId, maxRecords, reference, true);
}

// Pages by Info_Unique_Ref and does not set OnlyFirstRow, so a contact with several info rows can
// show them all here.
TFetchResult TClientFetches::StreamContactInfo(const TICDClientConn*, const std::string& reference, std::string& stream,
                                         uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactSets(
        {{"Contact_Info", PagedStatement("Contact_Info", "Info_Unique_Ref", reference, maxRecords, nullptr),
          cfrContactInfoSet}},
        stream, invokeId, maxRecords, reference, true);
}

// Pages through the numbers whose Device_Type begins with INTN, or through the rest. A row with a
// null Device_Type appears in neither, since SQL makes both LIKE and NOT LIKE unknown for null.
TFetchResult TClientFetches::StreamContactNumbersOfKind(const TICDClientConn*, const std::string& reference,
                                                  std::string& stream, bool internal, uint32_t invokeId,
                                                  int32_t maxRecords)
{
    const std::string like = internal ? "like" : "NOT like";
    // A negative maxRecords becomes "top 0", which returns no rows.
    const std::string n = std::to_string(maxRecords < 0 ? 0 : maxRecords);
    std::string sql;
    // Three forms: a reference with maxRecords 1 asks for exactly that number; a reference with 20
    // asks for up to 20 from it onwards, itself included; no reference starts at the lowest key,
    // even for one record.
    if (!reference.empty() && maxRecords == 1)
        sql = "select * from Contact_Numbers where (Number_Unique_Ref = " + common::SQLQuoted(reference) +
              ") AND (Device_Type " + like + " 'INTN%')";
    else if (!reference.empty())
        sql = "select top " + n + " * from Contact_Numbers where (Number_Unique_Ref >= " +
              common::SQLQuoted(reference) + ") AND (Device_Type " + like + " 'INTN%') order by Number_Unique_Ref ";
    else
        sql = "select top " + n + " * from Contact_Numbers Where (Device_Type " + like +
              " 'INTN%') order by Number_Unique_Ref";
    // Passes false for setNotFound, so an exact request that matches nothing answers with an empty
    // reply and no NotFound.
    return StreamContactSets({{"Contact_Numbers", sql, cfrContactNumberSet}}, stream, invokeId, maxRecords, reference,
                             false);
}

// One traced page of one table. The tag is kept as a pointer, so it must outlive the call; the
// callers pass literals.
TFetchResult TClientFetches::StreamContactPage(const char* table, const char* key, uint16_t recordType,
                                         const char* traceTag, TContactSetTrace traceStyle,
                                         const std::string& reference, std::string& stream, uint32_t invokeId,
                                         int32_t maxRecords)
{
    TContactSetFetch f{table, PagedStatement(table, key, reference, maxRecords, nullptr), recordType};
    // KeepEmpty makes an empty page go out as a set without rows instead of no set at all;
    // LimitRows applies maxRecords again during the walk, on top of the statement.
    f.KeepEmpty = f.LimitRows = true;
    f.TraceTag = traceTag;
    f.TraceStyle = traceStyle;
    return StreamContactSets({f}, stream, invokeId, maxRecords, reference, true);
}

// ctsItems is the most detailed style: it traces the SQL, the positions in the reply and the field
// at which a row failed.
TFetchResult TClientFetches::StreamContactItems(const TICDClientConn*, const std::string& reference,
                                                std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactPage("Contact_Items", "Contact_Item_Ref", cfrContactItemSet, "ContactItems.Fetch", ctsItems,
                             reference, stream, invokeId, maxRecords);
}

// Traces a line before and after each row; the first of them prints the row's first field.
TFetchResult TClientFetches::StreamContactSummaryDetails(const TICDClientConn*, const std::string& reference,
                                                   std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactPage("Contact_Summary_Details", "Contact_Unique_Ref", cfrContactSummarySet,
                             "ContactSummaryDetails.Fetch", ctsSummaryRows, reference, stream, invokeId, maxRecords);
}

// Keyed by Contact_Item_Ref, where the details page uses Contact_Unique_Ref; its style writes no
// line for each row that is read.
TFetchResult TClientFetches::StreamContactSummaryAlternate(const TICDClientConn*, const std::string& reference,
                                                     std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactPage("Contact_Summary_Alternate", "Contact_Item_Ref", cfrContactSummaryAlternateSet,
                             "ContactSummaryAlternate.Fetch", ctsSummary, reference, stream, invokeId, maxRecords);
}

// Same key as the alternate page, but with the trace lines for each row.
TFetchResult TClientFetches::StreamContactSummaryPhonetic(const TICDClientConn*, const std::string& reference,
                                                    std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    return StreamContactPage("Contact_Summary_Phonetic", "Contact_Item_Ref", cfrContactSummaryPhoneticSet,
                             "ContactSummaryPhonetic.Fetch", ctsSummaryRows, reference, stream, invokeId, maxRecords);
}

}  // namespace server
