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
#include "common/sql/TFixedText.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TStatementShape.h"

namespace common {

namespace {

TSQLColumnDef Text(const char* name, int width) { return {name, TSQLColumnType::Text, width}; }
TSQLColumnDef Int(const char* name) { return {name, TSQLColumnType::Integer, 0}; }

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

TSQLTableDef AlternateTable()
{
    return {"Contact_Summary_Alternate",
            {Text("Contact_Item_Ref", 9), Text("Contact_Unique_Ref", 9), Text("Contact_Property_Ref", 9),
             Text("Property_Data", 255), Int("Property_Seq")},
            {"Contact_Item_Ref"},
            {{"Contact_Unique_Ref"}}};
}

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
    static const std::vector<TSQLTableDef> tables{DetailsTable(), AlternateTable(), PhoneticTable()};
    return tables;
}
enum TTable : size_t { tDetails = 0, tAlternate = 1, tPhonetic = 2 };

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

struct THeader {
    std::string Type, Source;
};
struct TItem {
    std::string Ref, Property, Data;
    int32_t Seq = 0;
};
struct TNumber {
    std::string Ref, Type, Number;
};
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
    for (; !q.Eof(); q.Next()) row(q);
    q.Close();
}

TProperties LoadProperties(TODBCConnection& connection)
{
    TProperties properties;
    Select(connection, "select Contact_Property_Ref, Property_Name, Keyword_Search_Ind from Contact_Properties", {},
           [&](const TSQLQuery& q) {
               properties[q.Fields(0).AsString()] = {Upper(q.Fields(1).AsString()),
                                                     Upper(q.Fields(2).AsString()) == "Y"};
           });
    return properties;
}

// The rows of one contact, or of all when `contact` is null.
TContacts LoadContacts(TODBCConnection& connection, const std::string* contact)
{
    const std::string where = contact != nullptr ? " where Contact_Unique_Ref = ?" : "";
    const std::vector<std::string> params = contact != nullptr ? std::vector<std::string>{*contact}
                                                               : std::vector<std::string>{};
    TContacts contacts;
    Select(connection, "select Contact_Unique_Ref, Contact_Type, Source_Unique_Ref from Contact_Header" + where, params,
           [&](const TSQLQuery& q) {
               TContactRows& c = contacts[q.Fields(0).AsString()];
               c.HasHeader = true;
               c.Header = {q.Fields(1).AsString(), q.Fields(2).AsString()};
           });
    Select(connection,
           "select Contact_Unique_Ref, Contact_Item_Ref, Contact_Property_Ref, Property_Data, Property_Seq from "
           "Contact_Items" + where,
           params, [&](const TSQLQuery& q) {
               contacts[q.Fields(0).AsString()].Items.push_back(
                   {q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsString(),
                    q.Fields(4).IsNull() ? 0 : q.Fields(4).AsInteger()});
           });
    Select(connection,
           "select Contact_Unique_Ref, Number_Unique_Ref, Device_Type, Device_Number from Contact_Numbers" + where,
           params, [&](const TSQLQuery& q) {
               contacts[q.Fields(0).AsString()].Numbers.push_back(
                   {q.Fields(1).AsString(), Upper(q.Fields(2).AsString()), q.Fields(3).AsString()});
           });
    return contacts;
}

// The rows of the summary tables of one contact, or of all.
std::map<std::string, TSummary> LoadSummaries(TODBCConnection& connection, const std::string* contact)
{
    std::map<std::string, TSummary> summaries;
    for (size_t t = tDetails; t <= tPhonetic; ++t) {
        const TSQLTableDef& table = Tables()[t];
        std::string sql = "select ";
        for (size_t i = 0; i < table.Columns.size(); ++i) sql += (i ? ", " : "") + table.Columns[i].Name;
        sql += " from " + table.Name;
        std::vector<std::string> params;
        if (contact != nullptr) {
            sql += " where Contact_Unique_Ref = ?";
            params.push_back(*contact);
        }
        const size_t contactColumn = t == tDetails ? 0 : 1;
        Select(connection, sql, std::move(params), [&](const TSQLQuery& q) {
            TRow row;
            for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsString());
            TSummary& s = summaries[row[contactColumn]];
            if (t == tDetails) s.Details = std::move(row);
            else (t == tAlternate ? s.Alternates : s.Phonetics).push_back(std::move(row));
        });
    }
    for (auto& [ref, s] : summaries) {
        std::sort(s.Alternates.begin(), s.Alternates.end());
        std::sort(s.Phonetics.begin(), s.Phonetics.end());
    }
    return summaries;
}

// Each value cut to its column's width.
TRow Fitted(TTable t, TRow row)
{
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
constexpr std::array<std::pair<const char*, size_t>, 7> kNumberColumns{
    {{"INTNL", 9}, {"BUSN1", 11}, {"BUSN2", 12}, {"HOME", 13}, {"MOBLE", 14}, {"FAX", 15}, {"PAGER", 16}}};
constexpr size_t kExtensionRefColumn = 10;

// The phonetic type letter of a property, or none.
const char* PhoneticType(const std::string& name)
{
    if (name == "FIRST_NAME" || name == "ALTERNATE_FIRST_NAME") return "F";
    if (name == "LAST_NAME" || name == "ALTERNATE_LAST_NAME") return "L";
    if (name == "DEPARTMENT" || name == "ALTERNATE_DEPARTMENT") return "D";
    return nullptr;
}

TSummary SummaryOf(const std::string& contact, TContactRows rows, const TProperties& properties)
{
    TSummary s;
    if (!rows.HasHeader) return s;
    std::sort(rows.Items.begin(), rows.Items.end(),
              [](const TItem& a, const TItem& b) { return std::tie(a.Seq, a.Ref) < std::tie(b.Seq, b.Ref); });
    std::sort(rows.Numbers.begin(), rows.Numbers.end(), [](const TNumber& a, const TNumber& b) { return a.Ref < b.Ref; });
    TRow details(Tables()[tDetails].Columns.size());
    details[0] = contact;
    const std::string type = Upper(rows.Header.Type);
    details[1] = type.substr(0, 1);
    details[2] = rows.Header.Source;
    for (const TItem& item : rows.Items) {
        const auto p = properties.find(item.Property);
        if (p == properties.end()) continue;
        const std::string& name = p->second.Name;
        for (const auto& [property, column] : kItemColumns)
            if (name == property && details[column].empty() && !Blank(item.Data)) details[column] = item.Data;
        if (name == "KEYWORD" || name == "ALTERNATE_CONTACT_REF" || p->second.Keyword)
            s.Alternates.push_back(Fitted(tAlternate, {item.Ref, contact, item.Property, item.Data, std::to_string(item.Seq)}));
        if (const char* letter = PhoneticType(name); letter != nullptr && !Blank(item.Data)) {
            const TPhoneticKeys keys = PhoneticKeys(item.Data);
            s.Phonetics.push_back(Fitted(tPhonetic, {item.Ref, contact, item.Property, letter, item.Data,
                                                     std::to_string(item.Seq), std::to_string(keys.Primary),
                                                     std::to_string(keys.Alternate)}));
        }
    }
    for (const TNumber& number : rows.Numbers)
        for (const auto& [kind, column] : kNumberColumns)
            if (number.Type == kind && details[column].empty() && !Blank(number.Number)) {
                details[column] = number.Number;
                if (column == 9) details[kExtensionRefColumn] = number.Ref;
            }
    s.Details = Fitted(tDetails, std::move(details));
    std::sort(s.Alternates.begin(), s.Alternates.end());
    std::sort(s.Phonetics.begin(), s.Phonetics.end());
    return s;
}

// The statements that replace one contact's summary rows, each prepared
// once for the writer's life.
class TWriter {
public:
    explicit TWriter(TODBCConnection& connection)
    {
        for (size_t t = tDetails; t <= tPhonetic; ++t) {
            const TSQLTableDef& table = Tables()[t];
            deletes_[t] = std::make_unique<TSQLQuery>(connection);
            deletes_[t]->SQL = "delete from " + table.Name + " where Contact_Unique_Ref = ?";
            deletes_[t]->KeepPrepared = true;
            std::string names, marks;
            auto& insert = inserts_[t] = std::make_unique<TSQLQuery>(connection);
            for (size_t i = 0; i < table.Columns.size(); ++i) {
                names += (i ? ", " : "") + table.Columns[i].Name;
                marks += i ? ", ?" : "?";
                insert->ParamKinds.push_back(table.Columns[i].Type == TSQLColumnType::Integer ? TSQLParamKind::Integer
                                                                                               : TSQLParamKind::Text);
            }
            insert->SQL = "insert into " + table.Name + " (" + names + ") values (" + marks + ")";
            insert->KeepPrepared = true;
        }
    }

    void Write(const std::string& contact, const TSummary& s)
    {
        for (auto& d : deletes_) {
            d->Params = {contact};
            d->ExecSQL();
        }
        if (!s.Details.empty()) Insert(tDetails, s.Details);
        for (const TRow& row : s.Alternates) Insert(tAlternate, row);
        for (const TRow& row : s.Phonetics) Insert(tPhonetic, row);
    }

private:
    void Insert(TTable t, const TRow& row)
    {
        inserts_[t]->Params = row;
        inserts_[t]->ExecSQL();
    }

    std::array<std::unique_ptr<TSQLQuery>, 3> deletes_, inserts_;
};

const TStatementColumn* ColumnNamed(const TStatementShape& shape, std::string_view name)
{
    for (const TStatementColumn& c : shape.Columns)
        if (Upper(c.SchemaName()) == Upper(name)) return &c;
    return nullptr;
}

enum class TSource : uint8_t { None, Contact, Properties };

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
    const auto* shaped = dynamic_cast<const TShapedUpdate*>(&statement);
    return shaped != nullptr && shaped->UpdateType != dbNone && SourceOf(*shaped) != TSource::None;
}

void TContactSummaryUpdate::Note(TODBCConnection& connection, TICDDatabaseUpdateItem& statement)
{
    if (!Concerns(statement)) return;
    auto& shaped = static_cast<TShapedUpdate&>(statement);
    if (SourceOf(shaped) == TSource::Properties) {
        all_ = true;
        return;
    }
    const TStatementShape& shape = shaped.Shape();
    const TStatementColumn* contact = ColumnNamed(shape, "Contact_Unique_Ref");
    if (contact != nullptr && contact->Field && shape.Supplied(*contact, statement)) {
        const std::string ref = contact->Field(statement).Str();
        if (!ref.empty()) contacts_.insert(ref);
    }
    // A change or delete by the row's own key: the contact that holds the
    // row before the statement runs.
    const auto* parent = dynamic_cast<const TShapedParentUpdate*>(&shaped);
    const bool byParent = parent != nullptr && parent->DeleteByParent;
    if (shaped.UpdateType == dbInsert || byParent || shape.WhereKeys.size() != 1) return;
    const TStatementColumn* key = ColumnNamed(shape, shape.WhereKeys.front());
    if (key == nullptr || key == contact || !key->Field || !shape.Supplied(*key, statement)) return;
    Select(connection,
           "select Contact_Unique_Ref from " + shape.Table + " where " + key->SchemaName() + " = ?",
           {key->Field(statement).Str()}, [&](const TSQLQuery& q) {
               if (!q.Fields(0).AsString().empty()) contacts_.insert(q.Fields(0).AsString());
           });
}

void TContactSummaryUpdate::Apply(TODBCConnection& connection)
{
    if (all_) {
        RewriteStaleContactSummaries(connection);
    } else if (!contacts_.empty()) {
        const TProperties properties = LoadProperties(connection);
        TWriter writer(connection);
        for (const std::string& contact : contacts_) {
            TContacts rows = LoadContacts(connection, &contact);
            writer.Write(contact, SummaryOf(contact, std::move(rows[contact]), properties));
        }
    }
    contacts_.clear();
    all_ = false;
}

int RewriteStaleContactSummaries(TODBCConnection& connection)
{
    const TProperties properties = LoadProperties(connection);
    TContacts contacts = LoadContacts(connection, nullptr);
    std::map<std::string, TSummary> stored = LoadSummaries(connection, nullptr);
    // Summary rows of a contact that is gone count as its rows.
    for (const auto& [ref, s] : stored) contacts.try_emplace(ref);
    std::unique_ptr<TWriter> writer;
    int changed = 0;
    for (auto& [ref, rows] : contacts) {
        const TSummary expected = SummaryOf(ref, std::move(rows), properties);
        const auto at = stored.find(ref);
        if (at != stored.end() ? at->second == expected : expected.Details.empty()) continue;
        if (!writer) writer = std::make_unique<TWriter>(connection);
        writer->Write(ref, expected);
        ++changed;
    }
    return changed;
}

int CheckContactSummaries(TSQLDatabaseConnectionItem& connection, std::string& error)
{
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
        error = e.what();
        try {
            if (connection.Database.InTransaction()) connection.Database.Rollback();
        } catch (const std::exception&) {
        }
        return -1;
    }
}

}  // namespace common
