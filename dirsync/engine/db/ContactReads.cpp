// The contact reads of the directory service's databases, on the
// configuration database's connection under its lock. References and unique
// IDs reach the statements only as quoted literals.
#include "common/SQLText.h"
#include "common/model/FormatHelpers.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

std::string Text(const common::TSQLQuery& q, const char* column) { return q.FieldByName(column).AsString(); }
// Used for free text such as data, numbers and messages. References are read with Text instead, so
// they stay exactly as the database holds them.
std::string Trimmed(const common::TSQLQuery& q, const char* column)
{
    return std::string(common::TrimBlanks(Text(q, column)));
}

// Each field gets quotes and a comma before it except the first, so callers can append further
// output of this function after a comma of their own.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const auto& f : fields) {
        if (!line.empty()) line += ',';
        line += '"' + f + '"';
    }
    return line;
}

// The part of the trace line common to the contact header reads; callers put the table name and a
// comma in front. It reads Rule_Unique_Ref even where the stored header leaves it out, so a
// statement using it must select that column.
std::string HeaderFields(const common::TSQLQuery& q)
{
    return Fields({"CREF:" + Text(q, "Contact_Unique_Ref"), "CType:" + Text(q, "Contact_Type"),
                   "CCategory:" + Text(q, "Contact_Category"), "SUR:" + Text(q, "Source_Unique_Ref"),
                   "SUID:" + Text(q, "Source_Unique_ID"), "RUR:" + Text(q, "Rule_Unique_Ref")});
}

// The header of a row; `trimID` trims Source_Unique_ID, `withRule` reads Rule_Unique_Ref.
std::unique_ptr<TICDContactHeader> HeaderOf(const common::TSQLQuery& q, bool trimID, bool withRule)
{
    auto h = std::make_unique<TICDContactHeader>();
    h->Contact_Unique_Ref = Text(q, "Contact_Unique_Ref");
    // Exact comparison on the untrimmed column: "INTNL" gives true, and any other text, including
    // one in another case, gives false.
    h->Internal = Text(q, "Contact_Type") == "INTNL";
    h->User_Unique_Ref = Text(q, "User_Unique_Ref");
    h->Contact_Category = Text(q, "Contact_Category");
    h->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
    h->Source_Unique_ID = trimID ? Trimmed(q, "Source_Unique_ID") : Text(q, "Source_Unique_ID");
    // Without the flag the member keeps the value a new header has, so an unset rule does not
    // prove that the row has none.
    if (withRule) h->Rule_Unique_Ref = Text(q, "Rule_Unique_Ref");
    return h;
}

}  // namespace

// Shared frame of the contact reads, with the lock held while the callback runs. Returns 0 for a
// completed read, 2 without a usable connection, and otherwise a value derived from the error.
// Finding no row is also 0, so callers must tell "absent" by whether their callback ran.
int32_t TICDDatabases::RunRead(const std::string& sql, const std::string& table, bool firstRowOnly,
                               const std::function<void(const common::TSQLQuery&)>& row)
{
    common::TSQLDatabaseConnectionItem* c = staticConnection_.load();
    if (c == nullptr) return 2;
    std::scoped_lock lock(*c);
    if (!c->IsConnected()) return 2;
    try {
        int32_t code = 0;
        const common::TDBErrorGroup group = c->FetchSQL(sql, code, 3, table);
        // The statement failed without an exception: the error is turned into the result and also
        // passed on to DBConnectionLostDP, whichever group it belongs to.
        if (code != 0) {
            const int32_t result = ErrorGroupToResult(group, code);
            DBConnectionLostDP(icddtStatic, group);
            return result;
        }
        for (; !c->Query.Eof(); c->Query.Next()) {
            row(c->Query);
            // For lookups that need a single row; further matches are left unread and the query is
            // closed as usual.
            if (firstRowOnly) break;
        }
        c->Query.Close();
        return 0;
    } catch (const std::exception& e) {
        common::TDBErrorGroup group = common::dbegNoError;
        // The handler's code becomes the result. Rows delivered before the exception remain with
        // the caller, so a list may be partly filled when the result is not 0.
        const int32_t code = c->HandleSQLException(e, table, group);
        // A failing close must not replace the error already at hand.
        try {
            c->Query.Close();
        } catch (...) {
        }
        // A failure is never reported as a read.
        return code != 0 ? code : -1;
    }
}

// Looks up one contact by its source and the ID it has there. Test the result before the pointer:
// null with 0 means that no such contact exists, null with another value that the read failed.
std::unique_ptr<TICDContactHeader> TICDDatabases::ReadContactBySourceID(const std::string& sourceRef,
                                                                        const std::string& sourceUniqueID,
                                                                        int32_t& result)
{
    // The marker for an ID that was not supplied is searched as an empty ID, so it finds contacts
    // stored with an empty one, not contacts with any ID.
    const std::string id = sourceUniqueID == common::kNotSupplied ? std::string() : sourceUniqueID;
    std::unique_ptr<TICDContactHeader> header;
    result = RunRead("select * from CONTACT_HEADER where Source_Unique_Ref=" + common::SQLQuoted(sourceRef) +
                         " and Source_Unique_ID=" + common::SQLQuoted(id),
                     "CONTACT_HEADER", true, [&](const common::TSQLQuery& q) {
                         if (ContactRowGate()) Log(Fields({"CONTACT_HEADER", "Record"}) + "," + HeaderFields(q));
                         // The ID is trimmed here, so "42 " in the table comes back as "42".
                         header = HeaderOf(q, true, true);
                     });
    return header;
}

// Answers in three ways: 1 for stored, 0 for not stored, and a negative value when the question
// could not be answered.
int32_t TICDDatabases::SourceHeaderStored(const std::string& sourceRef)
{
    bool found = false;
    const int32_t result =
        RunRead("select Source_Unique_Ref from EXT_SOURCE_HEADER where Source_Unique_Ref=" + common::SQLQuoted(sourceRef),
                "EXT_SOURCE_HEADER", true, [&](const common::TSQLQuery&) { found = true; });
    // RunRead's failures may be positive, and a 1 would look like "stored". Turning them negative
    // keeps them apart: 2 for no connection becomes -2, while -1 stays -1.
    if (result != 0) return result < 0 ? result : -result;
    return found ? 1 : 0;
}

// Reads up to 50 contacts of a source, continuing after the last reference of the page before.
// With C001 to C120, an empty lastRef gives C001 to C050, "C050" gives C051 to C100, and "C100"
// the last 20. The list is not cleared, so pages add up in it if the caller reuses it.
int32_t TICDDatabases::ReadSourceContactPage(const std::string& sourceRef, TICDContactHeaderList* list,
                                             const std::string& lastRef)
{
    if (list == nullptr) return 1;
    // "Top 50" becomes the server's own row limit in the dialect.
    std::string sql = "select Top 50 * from CONTACT_HEADER where Source_Unique_Ref=" + common::SQLQuoted(sourceRef);
    // Strictly greater, so the last contact of one page is not repeated on the next.
    if (!lastRef.empty()) sql += " and Contact_Unique_Ref > " + common::SQLQuoted(lastRef);
    // Paging depends on this order: without it the 50 rows could be any of the matches, and
    // continuing from the last reference would skip contacts.
    sql += " ORDER BY Contact_Unique_Ref";
    return RunRead(sql, "CONTACT_HEADER", false, [&](const common::TSQLQuery& q) {
        if (ContactRowGate()) Log(Fields({"CONTACT_HEADER", "Record"}) + "," + HeaderFields(q));
        auto h = HeaderOf(q, true, true);
        const std::string key = h->Contact_Unique_Ref.str();
        list->AddOrReplaceObject(key, std::move(h));
    });
}

// Finds a contact by its own reference. In contrast to the lookup by source, the Source_Unique_ID
// is returned as stored, with any blanks, so IDs from the two reads may differ in that respect.
std::unique_ptr<TICDContactHeader> TICDDatabases::ReadContactHeader(const std::string& contactRef, int32_t& result)
{
    std::unique_ptr<TICDContactHeader> header;
    result = RunRead("select * from CONTACT_HEADER where Contact_Unique_Ref=" + common::SQLQuoted(contactRef),
                     "CONTACT_HEADER", true, [&](const common::TSQLQuery& q) {
                         if (ContactRowGate()) Log(Fields({"CONTACT_HEADER", "Record"}) + "," + HeaderFields(q));
                         header = HeaderOf(q, false, true);
                     });
    return header;
}

// Appends the contact's items to the list. The statement sets no order, so use Property_Seq and
// not the position of arrival if the sequence matters.
int32_t TICDDatabases::ReadContactItems(const std::string& contactRef, TICDContactItemsList& list)
{
    return RunRead("select * from CONTACT_ITEMS where Contact_Unique_Ref=" + common::SQLQuoted(contactRef),
                   "CONTACT_ITEMS", false, [&](const common::TSQLQuery& q) {
                       if (ContactRowGate())
                           Log(Fields({"CONTACT_ITEMS", "Record", "CREF:" + Text(q, "Contact_Unique_Ref"),
                                       "CIR:" + Text(q, "Contact_Item_Ref"), "CPR:" + Text(q, "Contact_Property_Ref"),
                                       "PD:" + Text(q, "Property_Data")}));
                       auto i = std::make_unique<TICDContactItem>();
                       i->Contact_Item_Ref = Text(q, "Contact_Item_Ref");
                       i->Contact_Unique_Ref = Text(q, "Contact_Unique_Ref");
                       i->Contact_Property_Ref = Text(q, "Contact_Property_Ref");
                       i->Property_Data = Trimmed(q, "Property_Data");
                       i->Property_Seq = q.FieldByName("Property_Seq").AsInteger();
                       list.AddItem(std::move(i));
                   });
}

// Splits a contact's numbers by device type: kind 1 takes types that begin with INTN, kind 2 the
// rest. The kind is not stored in the number, it just appears in the trace.
int32_t TICDDatabases::ReadContactNumbers(const std::string& contactRef, int kind, TICDContactNumberList& list)
{
    // For another kind no statement is sent and the list stays untouched. The connection checks
    // still come first, so a missing connection gives 2 as in RunRead.
    if (kind != 1 && kind != 2) {
        common::TSQLDatabaseConnectionItem* c = staticConnection_.load();
        if (c == nullptr) return 2;
        std::scoped_lock lock(*c);
        if (!c->IsConnected()) return 2;
        DBConnectionLostDP(icddtStatic, common::dbegNoError);
        return ErrorGroupToResult(common::dbegNoError, 0);
    }
    // The two patterns complement each other except for null: a row whose Device_Type is null
    // satisfies neither Like nor Not Like, so neither kind returns it.
    const std::string sql = "select * from CONTACT_NUMBERS where (Contact_Unique_Ref=" + common::SQLQuoted(contactRef) +
                            ") and (Device_Type " + (kind == 1 ? "Like" : "Not Like") + " 'INTN%')";
    return RunRead(sql, "CONTACT_NUMBERS", false, [&](const common::TSQLQuery& q) {
        if (ContactRowGate())
            Log(Fields({"CONTACT_NUMBERS", "Record", "CREF:" + Text(q, "Contact_Unique_Ref"),
                        "NUR:" + Text(q, "Number_Unique_Ref"), "DT:" + Text(q, "Device_Type"),
                        "DN:" + Text(q, "Device_Number"), "NType:" + std::to_string(kind)}));
        auto n = std::make_unique<TICDContactNumber>();
        n->Contact_Unique_Ref = Text(q, "Contact_Unique_Ref");
        n->Number_Unique_Ref = Text(q, "Number_Unique_Ref");
        n->Device_Type = Text(q, "Device_Type");
        n->Device_Number = Trimmed(q, "Device_Number");
        list.AddNumber(std::move(n));
    });
}

// Appends the contact's info rows in ascending order of Info_Unique_Ref. Both texts are trimmed
// for storage, while the trace shows them as read.
int32_t TICDDatabases::ReadContactInfo(const std::string& contactRef, TICDContactInfoList& list)
{
    return RunRead("select * from CONTACT_INFO where Contact_Unique_Ref=" + common::SQLQuoted(contactRef) +
                       " Order By Info_Unique_Ref",
                   "CONTACT_INFO", false, [&](const common::TSQLQuery& q) {
                       if (ContactRowGate())
                           Log(Fields({"CONTACT_INFO", "Record", "CREF:" + Text(q, "Contact_Unique_Ref"),
                                       "IUR:" + Text(q, "Info_Unique_Ref"), "AM:" + Text(q, "Absent_Message"),
                                       "Info:" + Text(q, "Information")}));
                       auto i = std::make_unique<TICDContactInfo>();
                       i->Info_Unique_Ref = Text(q, "Info_Unique_Ref");
                       i->Contact_Unique_Ref = Text(q, "Contact_Unique_Ref");
                       i->Absent_Message = Trimmed(q, "Absent_Message");
                       i->Information = Trimmed(q, "Information");
                       list.AddInfo(std::move(i));
                   });
}

// Appends the contact's memberships in directory groups. The group is given by reference only and
// is not checked against the loaded groups.
int32_t TICDDatabases::ReadDirectoryGroupNumbers(const std::string& contactRef, TICDDirectoryGroupNumberList& list)
{
    return RunRead("select * from DIRECTORY_GROUP_NUMBERS where Contact_Unique_Ref=" + common::SQLQuoted(contactRef),
                   "DIRECTORY_GROUP_NUMBERS", false, [&](const common::TSQLQuery& q) {
                       if (ContactRowGate())
                           Log(Fields({"DIRECTORY_GROUP_NUMBERS", "Record",
                                       "DGNR:" + Text(q, "Directory_Group_Number_Ref"),
                                       "DGUR:" + Text(q, "Directory_Group_Unique_Ref"),
                                       "CUR:" + Text(q, "Contact_Unique_Ref"), "BLF:" + Text(q, "BLF")}));
                       auto n = std::make_unique<TICDDirectoryGroupNumber>();
                       n->Directory_Group_Number_Ref = Text(q, "Directory_Group_Number_Ref");
                       n->Contact_Unique_Ref = Text(q, "Contact_Unique_Ref");
                       n->Directory_Group_Unique_Ref = Text(q, "Directory_Group_Unique_Ref");
                       n->BLF = Text(q, "BLF");
                       list.AddGroupNumber(std::move(n));
                   });
}

// Collects up to 50 contacts whose source no longer has a row in Ext_Source_Header. There is no
// continuation point, so a repeated call may return the same contacts unless they were removed in
// between.
int32_t TICDDatabases::FindObsoleteContacts(TICDContactHeaderList& list)
{
    // Logged ahead of the read, so the count is that of the list as the caller passed it.
    if (ContactRowGate())
        Log(Fields({"FindObsoleteContacts", "CONTACT_HEADER", "CHListCount:" + std::to_string(list.Count())}));
    // Contacts with a null or empty source reference are left out, as they belong to no source.
    // Mind the subselect: if Ext_Source_Header is empty, every contact with a source reference
    // qualifies, and a null reference in it makes Not In match nothing.
    return RunRead("Select Top 50 * from CONTACT_HEADER where (source_unique_ref is not null) and "
                   "(Source_Unique_Ref <> '') and (Source_Unique_Ref Not In ( Select Source_Unique_Ref from "
                   "Ext_Source_Header ))",
                   "CONTACT_HEADER", false, [&](const common::TSQLQuery& q) {
                       if (ContactRowGate())
                           Log(Fields({"FindObsoleteContacts", "CONTACT_HEADER", "Record"}) + "," + HeaderFields(q));
                       // Rule_Unique_Ref is not filled in for these headers, unlike in the other
                       // header reads.
                       auto h = HeaderOf(q, true, false);
                       const std::string key = h->Contact_Unique_Ref.str();
                       list.AddOrReplaceObject(key, std::move(h));
                   });
}

}  // namespace dirsync
