/*
 * Keeps the three contact summary tables in line with the contact header, item, number and
 * property tables. SummaryOf computes what the summaries should hold for a contact, the stored
 * rows are read into the same TSummary form, and TWriter replaces the rows of those tables that
 * differ. For single writes, Note collects the affected contacts before a statement runs and Apply
 * redoes them afterwards; RewriteStaleContactSummaries compares all contacts instead, and
 * CheckContactSummaries runs that pass under a lock and in a transaction. Rows travel as plain
 * texts in the column order of Tables(), on which reading, computing and writing all depend.
 */
#include "common/sql/ContactSummaries.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/DoubleMetaphone.h"
#include "common/SQLText.h"
#include "common/sql/TFixedText.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TStatementShape.h"

namespace common {

namespace {

TSQLColumnDef Text(const char* name, int width) { return {name, TSQLColumnType::Text, width}; }
// Width 0 stands for no limit; Fitted leaves integer columns alone.
TSQLColumnDef Int(const char* name) { return {name, TSQLColumnType::Integer, 0}; }

// Other code addresses these columns by position: kItemColumns, kNumberColumns and SummaryOf count
// from 0, so First_Name is 3, Extension 9 and User_Field_3 is 23. A column put in the middle
// shifts those numbers and must be followed there. The contact's reference has to stay first, as
// LoadSummaries takes it from position 0.
TSQLTableDef DetailsTable()
{
    return {"Contact_Summary_Details",
            {Text("Contact_Unique_Ref", 9), Text("Contact_Type", 5), Text("Source_Unique_Ref", 9),
             Text("First_Name", 255), Text("Last_Name", 255), Text("Company_Name", 255), Text("Department", 255),
             Text("Full_Job_Title", 255), Text("Email", 255), Text("Extension", 40), Text("Extension_Unique_Ref", 9),
             Text("Business_1", 40), Text("Business_2", 40), Text("Home", 40), Text("Mobile", 40), Text("FAX", 40),
             Text("Pager", 40), Text("Region_Ref", 9), Text("Assistant_Contact_Ref", 9), Text("User_Profile", 255),
             Text("PIN", 255), Text("User_Field_1", 255), Text("User_Field_2", 255), Text("User_Field_3", 255)},
            {"Contact_Unique_Ref"},
            {}};
}

// SummaryOf lists its values in this column order, and LoadSummaries expects the contact's
// reference at position 1.
TSQLTableDef AlternateTable()
{
    return {"Contact_Summary_Alternate",
            {Text("Contact_Item_Ref", 9), Text("Contact_Unique_Ref", 9), Text("Contact_Property_Ref", 9),
             Text("Property_Data", 255), Int("Property_Seq")},
            {"Contact_Item_Ref"},
            {{"Contact_Unique_Ref"}}};
}

// Like the alternate rows, with a type letter and two phonetic keys added; the contact's reference
// is again at position 1.
TSQLTableDef PhoneticTable()
{
    return {"Contact_Summary_Phonetic",
            {Text("Contact_Item_Ref", 9), Text("Contact_Unique_Ref", 9), Text("Contact_Property_Ref", 9),
             Text("Property_Type", 5), Text("Property_Data", 255), Int("Property_Seq"), Int("DM_Primary_Key"),
             Int("DM_Alternate_Key")},
            {},
            {{"Contact_Item_Ref"}, {"Contact_Unique_Ref"}}};
}

// The summary tables' definitions, made once: the writer takes its column
// lists and widths from them.
const std::vector<TSQLTableDef>& Tables()
{
    // The order must match TTable, whose values are used as indexes into this list.
    static const std::vector<TSQLTableDef> tables{DetailsTable(), AlternateTable(), PhoneticTable()};
    return tables;
}
// Also indexes the statement arrays of TWriter. The loops run from tDetails to tPhonetic, so a
// further table needs its value at the end and the loop bounds and array sizes adjusted.
enum TTable : size_t { tDetails = 0, tAlternate = 1, tPhonetic = 2 };

// Trims white space at both ends and raises the case, so that " y " and "Y" compare equal. The
// casts to unsigned char are needed because isspace and toupper are undefined for negative values,
// which bytes above 127 can be.
std::string Upper(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

bool Blank(std::string_view text) { return Upper(text).empty(); }

// The contact tables as the summaries read them.
struct TProperty {
    std::string Name;  // trimmed, upper case
    bool Keyword = false;
};
using TProperties = std::map<std::string, TProperty>;  // by Contact_Property_Ref

// Both texts are kept as read; SummaryOf normalises the type.
struct THeader {
    std::string Type, Source;
};
struct TItem {
    std::string Ref, Property, Data;
    int32_t Seq = 0;
    TProperty Definition;  // empty name: no such property
};
// Type is trimmed and in upper case, ready to be compared with kNumberColumns.
struct TNumber {
    std::string Ref, Type, Number;
};
// HasHeader tells a real contact from one known only through leftover items, numbers or summary
// rows. Without a header SummaryOf gives an empty summary, whatever else is present.
struct TContactRows {
    bool HasHeader = false;
    THeader Header;
    std::vector<TItem> Items;
    std::vector<TNumber> Numbers;
};
using TContacts = std::map<std::string, TContactRows>;  // by Contact_Unique_Ref

using TRow = std::vector<std::string>;
// What the three tables hold for one contact (no details row: none).
struct TSummary {
    TRow Details;
    std::vector<TRow> Alternates, Phonetics;
    // Compares the row lists in order, so both sides must have gone through SortRows first;
    // otherwise equal contents could look different and be rewritten.
    bool operator==(const TSummary&) const = default;
};

// Runs a select with its values bound and hands each row to `row`.
template <class F>
void Select(TODBCConnection& connection, const std::string& sql, std::vector<std::string> params, F&& row)
{
    TSQLQuery q(connection);
    q.SQL = sql;
    q.Params = std::move(params);
    q.Open();
    // The callback gets the query itself, standing on the current row, and has to copy out what it
    // wants to keep before Next moves on.
    for (; !q.Eof(); q.Next()) row(q);
    q.Close();
}

TProperties LoadProperties(TODBCConnection& connection)
{
    TProperties properties;
    Select(connection, "select Contact_Property_Ref, Property_Name, Keyword_Search_Ind from Contact_Properties", {},
           [&](const TSQLQuery& q) {
               // The reference stays as read, since items are matched by it, while name and
               // indicator are normalised for comparison with upper-case constants.
               properties[q.Fields(0).AsString()] = {Upper(q.Fields(1).AsString()),
                                                     Upper(q.Fields(2).AsString()) == "Y"};
           });
    return properties;
}

// Declared ahead because Summarised needs both, while their definitions stand with the column
// tables further down.
const char* PhoneticType(const std::string& name);
bool FillsDetails(const std::string& name);

// Whether the items of a property reach a summary (see SummaryOf).
bool Summarised(const TProperty& property)
{
    const std::string& name = property.Name;
    if (name.empty()) return false;
    // Must accept every property that SummaryOf makes use of. LoadContacts drops the items of all
    // others, whereas LoadContact reads them all; a property missing here would get its summary
    // rows from Apply and lose them at the next full pass.
    return FillsDetails(name) || name == "KEYWORD" || name == "ALTERNATE_CONTACT_REF" || property.Keyword ||
           PhoneticType(name) != nullptr;
}

// The rows of every contact, their items with their properties' definitions.
// Only the items of properties that reach a summary are read: the others
// change nothing, and the driver's cost goes by the values it fetches.
TContacts LoadContacts(TODBCConnection& connection)
{
    const TProperties properties = LoadProperties(connection);
    // A quoted list for the "in" clause below. It stays empty when no property qualifies, and the
    // select on the items is then skipped, because "in ()" is not valid SQL.
    std::string summarised;
    for (const auto& [ref, property] : properties)
        if (Summarised(property)) summarised += (summarised.empty() ? "" : ", ") + SQLQuoted(ref);
    TContacts contacts;
    Select(connection, "select Contact_Unique_Ref, Contact_Type, Source_Unique_Ref from Contact_Header", {},
           [&](const TSQLQuery& q) {
               // Indexing creates the contact when it is new. The item and number selects do the
               // same, so rows without a header also end up in the map, with HasHeader false.
               TContactRows& c = contacts[q.Fields(0).AsString()];
               c.HasHeader = true;
               c.Header = {q.Fields(1).AsString(), q.Fields(2).AsString()};
           });
    const auto readItem = [&](const TSQLQuery& q) {
        // The contact's reference is field 0 and serves as the map key, so the item's own values
        // start at field 1. A null sequence counts as 0, as in LoadContact.
        TItem item{q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsString(),
                   q.Fields(4).IsNull() ? 0 : q.Fields(4).AsInteger(), {}};
        if (const auto p = properties.find(item.Property); p != properties.end()) item.Definition = p->second;
        contacts[q.Fields(0).AsString()].Items.push_back(std::move(item));
    };
    if (!summarised.empty())
        Select(connection,
               "select Contact_Unique_Ref, Contact_Item_Ref, Contact_Property_Ref, Property_Data, Property_Seq from "
               "Contact_Items where Contact_Property_Ref in (" + summarised + ")",
               {}, readItem);
    Select(connection, "select Contact_Unique_Ref, Number_Unique_Ref, Device_Type, Device_Number from Contact_Numbers",
           {}, [&](const TSQLQuery& q) {
               contacts[q.Fields(0).AsString()].Numbers.push_back(
                   {q.Fields(1).AsString(), Upper(q.Fields(2).AsString()), q.Fields(3).AsString()});
           });
    return contacts;
}

// The selects ask for no order, so rows may arrive in any. Sorting computed and stored rows alike
// is what makes TSummary comparable.
void SortRows(TSummary& s)
{
    std::sort(s.Alternates.begin(), s.Alternates.end());
    std::sort(s.Phonetics.begin(), s.Phonetics.end());
}

// The rows of the summary tables, by contact.
std::map<std::string, TSummary> LoadSummaries(TODBCConnection& connection)
{
    std::map<std::string, TSummary> summaries;
    for (size_t t = tDetails; t <= tPhonetic; ++t) {
        const TSQLTableDef& table = Tables()[t];
        std::string sql = "select ";
        for (size_t i = 0; i < table.Columns.size(); ++i) sql += (i ? ", " : "") + table.Columns[i].Name;
        sql += " from " + table.Name;
        // The details rows lead with the contact's reference, while the other two tables have the
        // item's reference in front of it.
        const size_t contactColumn = t == tDetails ? 0 : 1;
        Select(connection, sql, {}, [&](const TSQLQuery& q) {
            TRow row;
            for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsString());
            // The key is looked up before the row is moved away below; the other order would read
            // from an emptied row.
            TSummary& s = summaries[row[contactColumn]];
            if (t == tDetails) s.Details = std::move(row);
            else (t == tAlternate ? s.Alternates : s.Phonetics).push_back(std::move(row));
        });
    }
    for (auto& [ref, s] : summaries) SortRows(s);
    return summaries;
}

// One contact's rows in one round trip: its header, its items with their
// properties' definitions, its numbers and its rows of the three summary
// tables, each row led by its kind and padded to the widest part with
// empty texts (integers read as text, as the summaries hold them).
const std::string& OneContactSQL()
{
    static const std::string sql = [] {
        // The details table has the most columns, 24, so with the leading kind every part of the
        // union selects 25 values. Union requires that all parts have the same number.
        const size_t width = Tables()[tDetails].Columns.size();
        std::string text;
        // `from` must end in the column to compare, since " = ?" is put behind it. Part H, for
        // example, selects 'H', its two columns and 22 empty texts from Contact_Header where
        // Contact_Unique_Ref = ?.
        const auto part = [&](const char* kind, const std::vector<std::string>& columns, const std::string& from) {
            if (!text.empty()) text += " union all ";
            text += std::string("select '") + kind + "'";
            for (size_t i = 0; i < width; ++i) text += ", " + (i < columns.size() ? columns[i] : std::string("''"));
            text += " from " + from + " = ?";
        };
        // The columns of a union need a common type, and an integer may share its position with
        // names or numbers of another part. Twenty characters are ample for a 32-bit value with
        // its sign.
        const auto asText = [](const std::string& column) { return "cast(" + column + " as varchar(20))"; };
        part("H", {"Contact_Type", "Source_Unique_Ref"}, "Contact_Header where Contact_Unique_Ref");
        // The left join keeps an item whose property has no definition; SummaryOf then passes over
        // it, as it does in the full pass.
        part("I",
             {"i.Contact_Item_Ref", "i.Contact_Property_Ref", "i.Property_Data", asText("i.Property_Seq"),
              "p.Property_Name", "p.Keyword_Search_Ind"},
             "Contact_Items i left join Contact_Properties p on p.Contact_Property_Ref = i.Contact_Property_Ref "
             "where i.Contact_Unique_Ref");
        part("N", {"Number_Unique_Ref", "Device_Type", "Device_Number"}, "Contact_Numbers where Contact_Unique_Ref");
        const char* const kinds[] = {"D", "A", "P"};
        for (size_t t = tDetails; t <= tPhonetic; ++t) {
            std::vector<std::string> columns;
            for (const TSQLColumnDef& c : Tables()[t].Columns)
                columns.push_back(c.Type == TSQLColumnType::Integer ? asText(c.Name) : c.Name);
            part(kinds[t], columns, Tables()[t].Name + " where Contact_Unique_Ref");
        }
        return text;
    }();
    return sql;
}

// The contact's rows and its stored summary.
void LoadContact(TODBCConnection& connection, const std::string& contact, TContactRows& rows, TSummary& stored)
{
    // The union has six parts, H, I, N, D, A and P, with one marker each, so the same reference is
    // bound six times. A part added to OneContactSQL needs this count raised.
    Select(connection, OneContactSQL(), std::vector<std::string>(6, contact), [&](const TSQLQuery& q) {
        const std::string kind = q.Fields(0).AsString();
        // Field 0 is the kind, so the columns of a part start one further on.
        const auto text = [&](int i) { return q.Fields(i + 1).AsString(); };
        const auto row = [&](TTable t) {
            TRow r;
            // Takes the table's own columns and leaves the padding behind. With it a stored row
            // would be longer than a computed one and never equal to it.
            for (size_t i = 0; i < Tables()[t].Columns.size(); ++i) r.push_back(text(static_cast<int>(i)));
            return r;
        };
        if (kind == "H") {
            rows.HasHeader = true;
            rows.Header = {text(0), text(1)};
        } else if (kind == "I") {
            // An empty sequence has to be caught here because std::stoi throws on an empty text.
            const std::string seq = text(3);
            rows.Items.push_back({text(0), text(1), text(2), seq.empty() ? 0 : std::stoi(seq),
                                  {Upper(text(4)), Upper(text(5)) == "Y"}});
        } else if (kind == "N") {
            rows.Numbers.push_back({text(0), Upper(text(1)), text(2)});
        } else if (kind == "D") {
            stored.Details = row(tDetails);
        } else if (kind == "A") {
            stored.Alternates.push_back(row(tAlternate));
        } else if (kind == "P") {
            stored.Phonetics.push_back(row(tPhonetic));
        }
    });
    SortRows(stored);
}

// Each value cut to its column's width.
TRow Fitted(TTable t, TRow row)
{
    // Computed rows are cut before the comparison, not just before the insert. The table holds the
    // cut text, so an uncut value would differ from it on every pass and the contact would be
    // rewritten each time.
    const TSQLTableDef& table = Tables()[t];
    for (size_t i = 0; i < row.size() && i < table.Columns.size(); ++i)
        if (table.Columns[i].Type == TSQLColumnType::Text && table.Columns[i].Width > 0)
            row[i] = std::string(CutToCharacters(row[i], static_cast<size_t>(table.Columns[i].Width)));
    return row;
}

// The details columns that a property or a number type fills.
constexpr std::array<std::pair<const char*, size_t>, 11> kItemColumns{{{"FIRST_NAME", 3},
                                                                       {"LAST_NAME", 4},
                                                                       {"COMPANY_NAME", 5},
                                                                       {"DEPARTMENT", 6},
                                                                       {"FULL_JOB_TITLE", 7},
                                                                       {"EMAIL", 8},
                                                                       {"REGION_REF", 17},
                                                                       {"ASSISTANT_CONTACT_REF", 18},
                                                                       {"USER_FIELD_1", 21},
                                                                       {"USER_FIELD_2", 22},
                                                                       {"USER_FIELD_3", 23}}};
bool FillsDetails(const std::string& name)
{
    for (const auto& [property, column] : kItemColumns)
        if (name == property) return true;
    return false;
}
// Named because this column does more than hold a number: when it is filled, the reference of that
// number goes into the column after it.
constexpr size_t kExtensionColumn = 9;
constexpr size_t kExtensionRefColumn = 10;
constexpr std::array<std::pair<const char*, size_t>, 7> kNumberColumns{{{"INTNL", kExtensionColumn},
                                                                         {"BUSN1", 11},
                                                                         {"BUSN2", 12},
                                                                         {"HOME", 13},
                                                                         {"MOBLE", 14},
                                                                         {"FAX", 15},
                                                                         {"PAGER", 16}}};

// The phonetic type letter of a property, or none.
const char* PhoneticType(const std::string& name)
{
    // A property and its ALTERNATE_ counterpart share a letter, so a search by type finds both the
    // main name and the other names.
    if (name == "FIRST_NAME" || name == "ALTERNATE_FIRST_NAME") return "F";
    if (name == "LAST_NAME" || name == "ALTERNATE_LAST_NAME") return "L";
    if (name == "DEPARTMENT" || name == "ALTERNATE_DEPARTMENT") return "D";
    return nullptr;
}

// Computes the summary from the given rows alone, without touching the database. It takes the rows
// by value because it sorts them.
TSummary SummaryOf(const std::string& contact, TContactRows rows)
{
    TSummary s;
    // An empty summary never equals stored rows, so Write deletes whatever was left of a contact
    // that has no header.
    if (!rows.HasHeader) return s;
    // The order decides which of several values fills a details column, as the first one that is
    // not blank wins. With FIRST_NAME items "Bob" at sequence 2 and "Ann" at 1, column 3 gets
    // "Ann", while both still get a phonetic row. The reference breaks ties, so the result does
    // not depend on the order of reading.
    std::sort(rows.Items.begin(), rows.Items.end(),
              [](const TItem& a, const TItem& b) { return std::tie(a.Seq, a.Ref) < std::tie(b.Seq, b.Ref); });
    std::sort(rows.Numbers.begin(), rows.Numbers.end(), [](const TNumber& a, const TNumber& b) { return a.Ref < b.Ref; });
    TRow details(Tables()[tDetails].Columns.size());
    details[0] = contact;
    const std::string type = Upper(rows.Header.Type);
    // Just the first letter of the type is kept; an empty type gives an empty text.
    details[1] = type.substr(0, 1);
    details[2] = rows.Header.Source;
    for (const TItem& item : rows.Items) {
        const std::string& name = item.Definition.Name;
        if (name.empty()) continue;
        for (const auto& [property, column] : kItemColumns)
            if (name == property && details[column].empty() && !Blank(item.Data)) details[column] = item.Data;
        // Blank data is not left out here, unlike in the details and phonetic rows. One item can
        // yield rows in more than one table, for instance a LAST_NAME whose property is marked as
        // a keyword.
        if (name == "KEYWORD" || name == "ALTERNATE_CONTACT_REF" || item.Definition.Keyword)
            s.Alternates.push_back(Fitted(tAlternate, {item.Ref, contact, item.Property, item.Data, std::to_string(item.Seq)}));
        if (const char* letter = PhoneticType(name); letter != nullptr && !Blank(item.Data)) {
            // The keys come from the full text, even where the stored Property_Data is cut to its
            // width.
            const TPhoneticKeys keys = PhoneticKeys(item.Data);
            s.Phonetics.push_back(Fitted(tPhonetic, {item.Ref, contact, item.Property, letter, item.Data,
                                                     std::to_string(item.Seq), std::to_string(keys.Primary),
                                                     std::to_string(keys.Alternate)}));
        }
    }
    // Numbers go by reference, and again the first that is not blank wins. Of two INTNL numbers,
    // N1 with 2001 and N2 with 2002, the details get extension 2001 and the reference N1; setting
    // both together keeps them from the same row.
    for (const TNumber& number : rows.Numbers)
        for (const auto& [kind, column] : kNumberColumns)
            if (number.Type == kind && details[column].empty() && !Blank(number.Number)) {
                details[column] = number.Number;
                if (column == kExtensionColumn) details[kExtensionRefColumn] = number.Ref;
            }
    // The sizes match the table because the row was created with all its columns; those that
    // nothing filled remain empty texts.
    s.Details = Fitted(tDetails, std::move(details));
    SortRows(s);
    return s;
}

// The statements that replace one contact's summary rows; with `prepared`
// each is prepared once for the writer's life (a rewrite of many contacts),
// else each runs as its text (the few of one write).
class TWriter {
public:
    // Builds one delete and one insert per table from its definition, with as many markers as
    // columns. The queries keep using the connection, which must therefore outlive the writer.
    TWriter(TODBCConnection& connection, bool prepared)
    {
        for (size_t t = tDetails; t <= tPhonetic; ++t) {
            const TSQLTableDef& table = Tables()[t];
            deletes_[t] = std::make_unique<TSQLQuery>(connection);
            deletes_[t]->SQL = "delete from " + table.Name + " where Contact_Unique_Ref = ?";
            deletes_[t]->KeepPrepared = prepared;
            std::string names, marks;
            auto& insert = inserts_[t] = std::make_unique<TSQLQuery>(connection);
            for (size_t i = 0; i < table.Columns.size(); ++i) {
                names += (i ? ", " : "") + table.Columns[i].Name;
                marks += i ? ", ?" : "?";
                // Rows hold texts throughout, so the kind is what tells the query that a value
                // such as "12" belongs to an integer column.
                insert->ParamKinds.push_back(table.Columns[i].Type == TSQLColumnType::Integer ? TSQLParamKind::Integer
                                                                                               : TSQLParamKind::Text);
            }
            insert->SQL = "insert into " + table.Name + " (" + names + ") values (" + marks + ")";
            insert->KeepPrepared = prepared;
        }
    }

    // Replaces the rows of each table where `expected` differs from
    // `stored`; true when any did.
    bool Write(const std::string& contact, const TSummary& expected, const TSummary& stored)
    {
        const auto replace = [&](TTable t, const std::vector<TRow>& now, const std::vector<TRow>& before) {
            // Tables are compared one by one: a changed keyword rewrites the alternate rows and
            // leaves the details alone. Within a table all rows of the contact are replaced, as
            // rows are not matched up singly.
            if (now == before) return false;
            // With nothing stored there is nothing to delete, which saves a new contact three
            // statements.
            if (!before.empty()) {
                deletes_[t]->Params = {contact};
                deletes_[t]->ExecSQL();
            }
            for (const TRow& row : now) {
                inserts_[t]->Params = row;
                inserts_[t]->ExecSQL();
            }
            return true;
        };
        // Turns the details row into a list, so that one routine serves all three tables. An empty
        // row means no row, not a row of empty values.
        const auto one = [](const TRow& row) { return row.empty() ? std::vector<TRow>{} : std::vector<TRow>{row}; };
        bool changed = replace(tDetails, one(expected.Details), one(stored.Details));
        // The call stands to the left of the "or" on purpose. The other way round, a change in an
        // earlier table would short-circuit it and this table would not be written.
        changed = replace(tAlternate, expected.Alternates, stored.Alternates) || changed;
        changed = replace(tPhonetic, expected.Phonetics, stored.Phonetics) || changed;
        return changed;
    }

private:
    std::array<std::unique_ptr<TSQLQuery>, 3> deletes_, inserts_;
};

// Looks a column up by its schema name, ignoring case and outer blanks; null when the shape has
// none. The pointer leads into the shape and is good as long as the shape is.
const TStatementColumn* ColumnNamed(const TStatementShape& shape, std::string_view name)
{
    for (const TStatementColumn& c : shape.Columns)
        if (Upper(c.SchemaName()) == Upper(name)) return &c;
    return nullptr;
}

enum class TSource : uint8_t { None, Contact, Properties };

// Names the tables that SummaryOf draws on. The information texts and directory group numbers are
// not among them, so their statements cause no summary work.
TSource SourceOf(const TShapedUpdate& statement)
{
    const std::string table = Upper(statement.Shape().Table);
    if (table == "CONTACT_HEADER" || table == "CONTACT_ITEMS" || table == "CONTACT_NUMBERS") return TSource::Contact;
    if (table == "CONTACT_PROPERTIES") return TSource::Properties;
    return TSource::None;
}

}  // namespace

std::vector<TSQLTableDef> ContactSummaryTables() { return Tables(); }

bool TContactSummaryUpdate::Concerns(TICDDatabaseUpdateItem& statement)
{
    // A statement that is not built from a shape gives no table or columns to inspect and so
    // counts as not concerned.
    const auto* shaped = dynamic_cast<const TShapedUpdate*>(&statement);
    return shaped != nullptr && shaped->UpdateType != dbNone && SourceOf(*shaped) != TSource::None;
}

void TContactSummaryUpdate::Note(TODBCConnection& connection, TICDDatabaseUpdateItem& statement)
{
    if (!Concerns(statement)) return;
    auto& shaped = static_cast<TShapedUpdate&>(statement);
    if (SourceOf(shaped) == TSource::Properties) {
        // A changed name or keyword mark can affect any contact with an item of that property, so
        // the single contacts no longer matter and Apply makes the full pass.
        all_ = true;
        return;
    }
    const TStatementShape& shape = shaped.Shape();
    const TStatementColumn* contact = ColumnNamed(shape, "Contact_Unique_Ref");
    // The contact the statement itself names, which for an insert or a move to another contact is
    // the new holder.
    if (contact != nullptr && contact->Field && shape.Supplied(*contact, statement)) {
        const std::string ref = contact->Field(statement).Str();
        if (!ref.empty()) contacts_.insert(ref);
    }
    // A change or delete by the row's own key: the contact that holds the
    // row before the statement runs.
    const auto* parent = dynamic_cast<const TShapedParentUpdate*>(&shaped);
    const bool byParent = parent != nullptr && parent->DeleteByParent;
    // An insert has no earlier holder, and a delete by parent has already named its contact above.
    // The lookup below handles a single key column.
    if (shaped.UpdateType == dbInsert || byParent || shape.WhereKeys.size() != 1) return;
    const TStatementColumn* key = ColumnNamed(shape, shape.WhereKeys.front());
    // For the header the key is the contact's reference itself, which was noted above, so no query
    // is needed.
    if (key == nullptr || key == contact || !key->Field || !shape.Supplied(*key, statement)) return;
    // Example: an update of item I7 supplies contact C2 while the row still belongs to C1. C2 was
    // noted above and this finds C1, so both summaries are redone. Once the statement had run, the
    // row would name C2 and C1 would be missed.
    Select(connection,
           "select Contact_Unique_Ref from " + shape.Table + " where " + key->SchemaName() + " = ?",
           {key->Field(statement).Str()}, [&](const TSQLQuery& q) {
               if (!q.Fields(0).AsString().empty()) contacts_.insert(q.Fields(0).AsString());
           });
}

// Must run after the noted statements, as it computes from the rows then in the tables, and on a
// connection that sees their changes.
void TContactSummaryUpdate::Apply(TODBCConnection& connection)
{
    if (all_) {
        RewriteStaleContactSummaries(connection);
    } else if (!contacts_.empty()) {
        // Without prepared statements, because a write usually concerns few contacts and preparing
        // six statements would not pay off.
        TWriter writer(connection, false);
        for (const std::string& contact : contacts_) {
            TContactRows rows;
            TSummary stored;
            LoadContact(connection, contact, rows, stored);
            writer.Write(contact, SummaryOf(contact, std::move(rows)), stored);
        }
    }
    // Cleared at the end, so that the object can serve the next round of statements. An exception
    // above leaves the notes in place.
    contacts_.clear();
    all_ = false;
}

// Compares all contacts in memory and writes those that differ; returns how many were changed. It
// opens no transaction itself, so the caller decides what is committed together.
int RewriteStaleContactSummaries(TODBCConnection& connection)
{
    TContacts contacts = LoadContacts(connection);
    const std::map<std::string, TSummary> stored = LoadSummaries(connection);
    // Summary rows of a contact that is gone count as its rows.
    for (const auto& [ref, s] : stored) contacts.try_emplace(ref);
    // Created at the first difference, so a pass that finds everything up to date prepares no
    // statements.
    std::unique_ptr<TWriter> writer;
    int changed = 0;
    static const TSummary none;
    for (auto& [ref, rows] : contacts) {
        // Moves the rows out, as each contact is visited once and the copies would be large; the
        // map's entry must not be read again after this.
        const TSummary expected = SummaryOf(ref, std::move(rows));
        const auto at = stored.find(ref);
        // A contact without stored rows is compared with an empty summary, so all its rows count
        // as missing and are inserted without a delete.
        const TSummary& before = at != stored.end() ? at->second : none;
        if (expected == before) continue;
        if (!writer) writer = std::make_unique<TWriter>(connection, true);
        if (writer->Write(ref, expected, before)) ++changed;
    }
    return changed;
}

// Returns the number of contacts changed, or -1 with the reason in `error`; 0 means that all was
// up to date. Exceptions derived from std::exception do not leave it.
int CheckContactSummaries(TSQLDatabaseConnectionItem& connection, std::string& error)
{
    // Held to the end of the function, so that no other user of this connection who takes the lock
    // can get statements into the transaction.
    std::scoped_lock lock(connection);
    error.clear();
    if (!connection.IsConnected()) {
        error = "the configuration database is not connected";
        return -1;
    }
    try {
        connection.Database.StartTransaction();
        const int changed = RewriteStaleContactSummaries(connection.Database);
        connection.Database.Commit();
        return changed;
    } catch (const std::exception& e) {
        // The text is saved before the rollback is tried. A rollback that fails as well, perhaps
        // because the connection is lost, is ignored so that the caller learns the first cause.
        error = e.what();
        try {
            if (connection.Database.InTransaction()) connection.Database.Rollback();
        } catch (const std::exception&) {
        }
        return -1;
    }
}

}  // namespace common
