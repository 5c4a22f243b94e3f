// The contact summaries follow the contact tables: the statements of one
// transaction are noted before they run and the summaries of their contacts
// rewritten before it commits; the start-up check mends what is out of step.
#include "common/sql/ContactSummaries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DoubleMetaphone.h"
#include "common/sql/ContactStatements.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace common {
namespace {

using testing::FillSQLite;
using testing::TTempProgramFolder;

using TRows = std::vector<std::vector<std::string>>;

// Gives each test a new SQLite configuration database with the contact tables, their summary
// tables and the properties that decide which summary an item belongs to. Tests change contacts
// through Write, which keeps the summaries in step, or through Exec, which bypasses them, and
// compare the outcome as rows of text.
class ContactSummaries : public ::testing::Test {
protected:
    void SetUp() override
    {
        item_ = db_.Databases.AddDatabase("Static Configuration");
        FillSQLite(*item_, "config.db");
        conn_ = item_->Connections.AddConnection();
        ASSERT_EQ(conn_->Connect(), 0);
        // The contact tables are created from the shapes of the statement classes themselves, so
        // their columns match what the tests' statements write.
        std::vector<TSQLTableDef> tables = ContactSummaryTables();
        tables.push_back(TICDContactHeaderUpdates::TableShape().TableDef());
        tables.push_back(TICDContactNumbersUpdates::TableShape().TableDef());
        tables.push_back(TContactItemUpdates::TableShape().TableDef());
        // One table can take more than one statement to create, hence the inner loop.
        for (const TSQLTableDef& t : tables)
            for (const std::string& sql : conn_->Database.Dialect().CreateTableSQL(t)) Exec(sql);
        Exec("create table Contact_Properties (Contact_Property_Ref varchar(9), Property_Name varchar(40), "
             "Property_Size integer, Keyword_Search_Ind varchar(1), Permanent_Ind varchar(1))");
        // Reference, name and keyword-search indicator of each property. The name " last_name " is
        // in lower case with blanks around it on purpose: it must still be recognised as the last
        // name. ROOM_NAME is the only one with the indicator set; LOCATION has neither the
        // indicator nor a summary column.
        const char* const properties[][3] = {
            {"CPN000003", "FIRST_NAME", "N"},        {"CPN000005", " last_name ", "N"},
            {"CPN000006", "ALTERNATE_LAST_NAME", "N"}, {"CPN000007", "DEPARTMENT", "N"},
            {"CPN000008", "EMAIL", "N"},             {"CPN000010", "COMPANY_NAME", "N"},
            {"CPN000020", "KEYWORD", "N"},           {"CPN000021", "ROOM_NAME", "Y"},
            {"CPN000022", "LOCATION", "N"},          {"CPN000052", "ALTERNATE_CONTACT_REF", "N"}};
        for (const auto& p : properties)
            Exec(std::string("insert into Contact_Properties values ('") + p[0] + "', '" + p[1] + "', 50, '" + p[2] +
                 "', 'N')");
    }

    // Judges by the error code and ignores the group. A failed ASSERT leaves only this helper; the
    // test that called it goes on.
    void Exec(const std::string& sql)
    {
        int32_t code = 0;
        conn_->ExecSQL(sql, code, 0, "Test");
        ASSERT_EQ(code, 0) << sql;
    }

    // Reads every column as text, numbers included, so that a whole result can be compared with
    // one literal. It uses a query of its own and leaves the connection's Query alone.
    TRows Rows(const std::string& sql)
    {
        TRows rows;
        TSQLQuery q(conn_->Database);
        q.SQL = sql;
        q.Open();
        for (; !q.Eof(); q.Next()) {
            rows.emplace_back();
            for (int i = 0; i < q.FieldCount(); ++i) rows.back().push_back(q.Fields(i).AsString());
        }
        return rows;
    }

    // The statements in one transaction, noted before each runs and the
    // summaries applied after the last, as the programs' writers do.
    void Write(std::vector<std::unique_ptr<TShapedUpdate>> statements)
    {
        conn_->Database.StartTransaction();
        TContactSummaryUpdate summaries;
        for (auto& s : statements) {
            ASSERT_TRUE(TContactSummaryUpdate::Concerns(*s));
            // Has to come before the statement runs: an update or delete may name only its row's
            // key, and the contact that owns the row can be read only while the row still holds
            // it. Noted afterwards, a number moved from CON000001 to CON000002 would no longer
            // lead to CON000001.
            summaries.Note(conn_->Database, *s);
            std::string sql;
            s->BuildSQL(sql);
            TSQLQuery q(conn_->Database);
            q.SQL = sql;
            q.ExecSQL();
        }
        // Inside the transaction, so that the contact rows and their summaries are committed
        // together.
        summaries.Apply(conn_->Database);
        conn_->Database.Commit();
    }

    // A delete carries the key alone. For other actions the remaining fields are assigned even
    // when empty, and the source SRC000905 given here is the one that the expected details rows
    // show.
    static std::unique_ptr<TShapedUpdate> Header(TDBUpdateType action, const std::string& ref,
                                                 const std::string& type = "INTNL")
    {
        auto h = std::make_unique<TICDContactHeaderUpdates>();
        h->UpdateType = action;
        h->Contact_Unique_Ref = ref;
        if (action != dbDelete) {
            h->Contact_Type = type;
            h->User_Unique_Ref = "";
            h->Source_Unique_Ref = "SRC000905";
            h->Source_Unique_ID = "alice";
            h->Contact_Category = "";
            h->Rule_Unique_Ref = "";
        }
        return h;
    }
    // As with the header, a delete names only the item, so the contact and property passed to it
    // are ignored.
    static std::unique_ptr<TShapedUpdate> Item(TDBUpdateType action, const std::string& ref,
                                               const std::string& contact, const std::string& property,
                                               const std::string& data, int32_t seq = 1)
    {
        auto i = std::make_unique<TContactItemUpdates>();
        i->UpdateType = action;
        i->Contact_Item_Ref = ref;
        if (action != dbDelete) {
            i->Contact_Unique_Ref = contact;
            i->Contact_Property_Ref = property;
            i->Property_Data = data;
            i->Property_Seq = seq;
        }
        return i;
    }
    // A number; an empty contact is not supplied (the row keeps its owner).
    static std::unique_ptr<TShapedUpdate> Number(TDBUpdateType action, const std::string& ref,
                                                 const std::string& contact, const std::string& type,
                                                 const std::string& digits)
    {
        auto n = std::make_unique<TICDContactNumbersUpdates>();
        n->UpdateType = action;
        n->Number_Unique_Ref = ref;
        // Left unassigned when empty, which differs from assigning empty text: the statement then
        // does not mention the column at all.
        if (!contact.empty()) n->Contact_Unique_Ref = contact;
        if (action != dbDelete) {
            n->Device_Type = type;
            n->Device_Number = digits;
            n->DataSourceType = "";
        }
        return n;
    }
    // Takes the statements as separate arguments because an initializer list allows only copies
    // and a unique_ptr can't be copied. Each is moved into the vector in the order given, which is
    // the order in which Write runs them; pointers to derived statements convert on the way.
    template <class... T>
    static std::vector<std::unique_ptr<TShapedUpdate>> List(T... statements)
    {
        std::vector<std::unique_ptr<TShapedUpdate>> list;
        (list.push_back(std::move(statements)), ...);
        return list;
    }

    // The two codes of a word in the same "primary|alternate" form that the phonetic query below
    // produces.
    static std::string Keys(const std::string& word)
    {
        const TPhoneticKeys k = PhoneticKeys(word);
        return std::to_string(k.Primary) + "|" + std::to_string(k.Alternate);
    }

    // The details columns that a contact's rows fill.
    static constexpr const char* kDetails =
        "select Contact_Unique_Ref, Contact_Type, Source_Unique_Ref, First_Name, Last_Name, Company_Name, "
        "Department, Email, Extension, Extension_Unique_Ref, Mobile, Business_1 from Contact_Summary_Details "
        "order by Contact_Unique_Ref";
    // Both key columns are joined into one text, to be compared with the result of Keys. Like the
    // other two queries it is sorted by its key, so the expected rows have a fixed order.
    static constexpr const char* kPhonetic =
        "select Contact_Item_Ref, Contact_Unique_Ref, Property_Type, Property_Data, Property_Seq, "
        "DM_Primary_Key || '|' || DM_Alternate_Key from Contact_Summary_Phonetic order by Contact_Item_Ref";
    static constexpr const char* kAlternate =
        "select Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, Property_Seq from "
        "Contact_Summary_Alternate order by Contact_Item_Ref";

    // Declared before db_ and therefore destroyed after it.
    TTempProgramFolder folder_;
    TKTSQLDatabase db_;
    // Both pointers come from db_ and are not freed here.
    TSQLDatabaseItem* item_ = nullptr;
    TSQLDatabaseConnectionItem* conn_ = nullptr;
};

TEST_F(ContactSummaries, ANewContactsItemsAndNumbersMakeItsThreeSummaries)
{
    // Gives one contact an item for each summary, with a few that must be left out, and a second
    // contact that has only a header. The details take the first name that is not blank in order
    // of sequence: the blank one at 0 is passed over, Alice at 1 is taken and Ally at 3 is not.
    Write(List(Header(dbInsert, "CON000001"), Item(dbInsert, "CIT000001", "CON000001", "CPN000003", "Alice"),
               Item(dbInsert, "CIT000002", "CON000001", "CPN000005", "O'Neil"),
               Item(dbInsert, "CIT000003", "CON000001", "CPN000006", "Archer", 2),
               Item(dbInsert, "CIT000004", "CON000001", "CPN000007", "Sales"),
               Item(dbInsert, "CIT000005", "CON000001", "CPN000008", "alice@example.com"),
               Item(dbInsert, "CIT000006", "CON000001", "CPN000010", "Acme"),
               Item(dbInsert, "CIT000007", "CON000001", "CPN000020", "reception"),
               Item(dbInsert, "CIT000008", "CON000001", "CPN000021", "Blue room"),
               Item(dbInsert, "CIT000009", "CON000001", "CPN000022", "not summarised"),
               Item(dbInsert, "CIT000010", "CON000001", "CPN000052", "CON000002"),
               // A second first name after the first in sequence, and a
               // blank one: neither is the summary's.
               Item(dbInsert, "CIT000011", "CON000001", "CPN000003", "Ally", 3),
               Item(dbInsert, "CIT000012", "CON000001", "CPN000003", "  ", 0),
               Number(dbInsert, "CNN000001", "CON000001", "INTNL", "2101"),
               Number(dbInsert, "CNN000002", "CON000001", "MOBLE", "07700900001"),
               Number(dbInsert, "CNN000003", "CON000001", "BUSN1", "01632960001"),
               Number(dbInsert, "CNN000004", "CON000001", "INTN2", "2199"),
               Header(dbInsert, "CON000002", "EXTNL")));
    EXPECT_EQ(Rows(kDetails),
              (TRows{{"CON000001", "I", "SRC000905", "Alice", "O'Neil", "Acme", "Sales", "alice@example.com", "2101",
                      "CNN000001", "07700900001", "01632960001"},
                     {"CON000002", "E", "SRC000905", "", "", "", "", "", "", "", "", ""}}));
    // Unlike the details, this summary keeps every name that is not blank, so Ally has a row of
    // its own beside Alice. The alternate last name Archer is filed under L like the last name
    // itself, and the department under D.
    EXPECT_EQ(Rows(kPhonetic), (TRows{{"CIT000001", "CON000001", "F", "Alice", "1", Keys("Alice")},
                                      {"CIT000002", "CON000001", "L", "O'Neil", "1", Keys("O'Neil")},
                                      {"CIT000003", "CON000001", "L", "Archer", "2", Keys("Archer")},
                                      {"CIT000004", "CON000001", "D", "Sales", "1", Keys("Sales")},
                                      {"CIT000011", "CON000001", "F", "Ally", "3", Keys("Ally")}}));
    // The keyword, the keyword-searchable room and the alternate contact.
    EXPECT_EQ(Rows(kAlternate), (TRows{{"CIT000007", "CON000001", "CPN000020", "reception", "1"},
                                       {"CIT000008", "CON000001", "CPN000021", "Blue room", "1"},
                                       {"CIT000010", "CON000001", "CPN000052", "CON000002", "1"}}));
}

// Follows two contacts through an update, deletes by key and a delete by parent, checking after
// each transaction that every contact touched was rewritten, including one that the statement did
// not name.
TEST_F(ContactSummaries, ChangesByKeyMovesAndDeletesLeaveEveryContactInStep)
{
    Write(List(Header(dbInsert, "CON000001"), Header(dbInsert, "CON000002"),
               Item(dbInsert, "CIT000001", "CON000001", "CPN000005", "Archer"),
               Item(dbInsert, "CIT000002", "CON000002", "CPN000005", "Baker"),
               Number(dbInsert, "CNN000001", "CON000001", "INTNL", "2101")));
    // The number moves to the second contact and the first one's name
    // changes, each statement naming only its row's key and new values.
    auto rename = std::make_unique<TContactItemUpdates>();
    // Only the key and the new text are set, so the owner CON000001 has to be found from the row.
    rename->UpdateType = dbUpdate;
    rename->Contact_Item_Ref = "CIT000001";
    rename->Property_Data = "Archibald";
    // The number's statement names its new owner only. CON000001, which loses the number, is not
    // mentioned and must still be rewritten.
    Write(List(Number(dbUpdate, "CNN000001", "CON000002", "INTNL", "2102"), std::move(rename)));
    // The extension 2101 is gone from the first contact and stands as 2102 with the second, under
    // the same reference CNN000001.
    EXPECT_EQ(Rows(kDetails), (TRows{{"CON000001", "I", "SRC000905", "", "Archibald", "", "", "", "", "", "", ""},
                                     {"CON000002", "I", "SRC000905", "", "Baker", "", "", "", "2102", "CNN000001", "",
                                      ""}}));
    // A number and an item deleted by their keys alone.
    Write(List(Number(dbDelete, "CNN000001", "", "", ""), Item(dbDelete, "CIT000002", "", "", "")));
    // The second contact has lost its last name and its number but not its header, so its row
    // stays with those columns empty.
    EXPECT_EQ(Rows(kDetails), (TRows{{"CON000001", "I", "SRC000905", "", "Archibald", "", "", "", "", "", "", ""},
                                     {"CON000002", "I", "SRC000905", "", "", "", "", "", "", "", "", ""}}));
    EXPECT_EQ(Rows(kPhonetic), (TRows{{"CIT000001", "CON000001", "L", "Archibald", "1", Keys("Archibald")}}));
    // A deleted contact (header, then its rows by parent) has no summary.
    auto items = std::make_unique<TContactItemUpdates>();
    items->UpdateType = dbDelete;
    // Removes items by their contact instead of by their own reference, so one statement covers
    // all the items of CON000001.
    items->DeleteByParent = true;
    items->Contact_Unique_Ref = "CON000001";
    Write(List(Header(dbDelete, "CON000001"), std::move(items)));
    // The header was deleted before its items, and the summary has to go although the items'
    // statement came later. CON000002 keeps its row.
    EXPECT_EQ(Rows("select Contact_Unique_Ref from Contact_Summary_Details"), (TRows{{"CON000002"}}));
    // The last phonetic row belonged to CON000001; that of CON000002 went with its item in the
    // transaction before.
    EXPECT_TRUE(Rows(kPhonetic).empty());
}

TEST_F(ContactSummaries, TheStartUpCheckRewritesOnlyTheContactsOutOfStep)
{
    // Contact tables written without summaries, as before the system kept
    // them, and summary rows of a contact that no longer exists.
    Exec("insert into Contact_Header (Contact_Unique_Ref, Contact_Type, Source_Unique_Ref) values "
         "('CON000001', 'INTNL', ''), ('CON000002', 'INTNL', ''), ('CON000003', 'EXTNL', '')");
    // Values are given by position and rely on the column order of the shapes: item, contact,
    // property, text, sequence. The first two contacts get a last name, the third only a keyword.
    Exec("insert into Contact_Items values ('CIT000001', 'CON000001', 'CPN000005', 'Archer', 1), "
         "('CIT000002', 'CON000002', 'CPN000005', 'Baker', 1), ('CIT000003', 'CON000003', 'CPN000020', 'kw', 1)");
    Exec("insert into Contact_Numbers values ('CNN000001', 'CON000001', 'INTNL', '2101', '')");
    // Rows of a contact that has no header, in two of the summary tables.
    Exec("insert into Contact_Summary_Details (Contact_Unique_Ref, Last_Name) values ('CON000009', 'Gone')");
    Exec("insert into Contact_Summary_Phonetic (Contact_Item_Ref, Contact_Unique_Ref, Property_Type, Property_Data) "
         "values ('CIT000009', 'CON000009', 'L', 'Gone')");
    std::string error;
    // Three contacts without a summary and one summary without a contact make 4; CON000009 counts
    // once although it had rows in two tables.
    EXPECT_EQ(CheckContactSummaries(*conn_, error), 4) << error;
    EXPECT_EQ(Rows(kDetails), (TRows{{"CON000001", "I", "", "", "Archer", "", "", "", "2101", "CNN000001", "", ""},
                                     {"CON000002", "I", "", "", "Baker", "", "", "", "", "", "", ""},
                                     {"CON000003", "E", "", "", "", "", "", "", "", "", "", ""}}));
    // Only the keyword belongs here, as the last-name property is not yet marked for keyword
    // search.
    EXPECT_EQ(Rows(kAlternate), (TRows{{"CIT000003", "CON000003", "CPN000020", "kw", "1"}}));
    // CON000003 has no name or department and so no phonetic row, and the row of CON000009 is
    // gone.
    EXPECT_EQ(Rows("select Contact_Unique_Ref from Contact_Summary_Phonetic order by 1"),
              (TRows{{"CON000001"}, {"CON000002"}}));
    // In step: nothing more to do. A summary changed behind the system's
    // back, and one whose keyword-search property changed, are mended alone.
    EXPECT_EQ(CheckContactSummaries(*conn_, error), 0) << error;
    Exec("update Contact_Summary_Details set Last_Name = 'Wrong' where Contact_Unique_Ref = 'CON000002'");
    // Changes no contact, but last names now belong in the alternate summary, which puts CON000001
    // and CON000002 out of step.
    Exec("update Contact_Properties set Keyword_Search_Ind = 'Y' where Contact_Property_Ref = 'CPN000005'");
    // CON000002 is wrong on two counts, its last name and the missing alternate row, but is
    // counted once; CON000003 has no last name and is not touched.
    EXPECT_EQ(CheckContactSummaries(*conn_, error), 2) << error;
    // Both last names have joined the keyword that was there before.
    EXPECT_EQ(Rows("select Contact_Unique_Ref, Property_Data from Contact_Summary_Alternate order by 1, 2"),
              (TRows{{"CON000001", "Archer"}, {"CON000002", "Baker"}, {"CON000003", "kw"}}));
    EXPECT_EQ(Rows("select Last_Name from Contact_Summary_Details where Contact_Unique_Ref = 'CON000002'"),
              (TRows{{"Baker"}}));
}

// A failure inside the rewrite leaves the transaction to its caller: the
// check itself rolls back and reports it.
TEST_F(ContactSummaries, ACheckThatFailsChangesNothingAndSaysWhy)
{
    Exec("insert into Contact_Header (Contact_Unique_Ref, Contact_Type, Source_Unique_Ref) values ('CON000001', "
         "'INTNL', '')");
    // Makes the check fail, since the phonetic rows of the contact can't be compared or written
    // without their table.
    Exec("drop table Contact_Summary_Phonetic");
    Exec("insert into Contact_Items values ('CIT000001', 'CON000001', 'CPN000005', 'Archer', 1)");
    std::string error;
    // Failure is -1, apart from 0, which means that all was in step.
    EXPECT_EQ(CheckContactSummaries(*conn_, error), -1);
    // SQLite names the missing table in its message, and that text has to reach the caller.
    EXPECT_NE(error.find("Contact_Summary_Phonetic"), std::string::npos) << error;
    // The header alone would call for a details row, so a row here would mean that part of the
    // rewrite had outlived the failure.
    EXPECT_TRUE(Rows("select * from Contact_Summary_Details").empty());
}

}  // namespace
}  // namespace common
