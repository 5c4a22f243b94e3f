// The start-up check of the contact summaries on each database kind (run by
// the files that instantiate it): summaries in step stay as they are, and
// stale, missing and extra rows are mended back to what the contact tables
// give, contact by contact.
#pragma once

#include <string>
#include <vector>

#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "common/sql/ContactSummaries.h"

namespace server::testing {

// The parameter picks the database kind, and the database D is built and filled afresh for each
// test. A test writes contact tables through Run, lets Check bring the summaries into step and
// reads the outcome back through Summaries. One test uses this fixture: it takes the summaries
// after a first check as its baseline, then disturbs the tables case by case and expects each
// check to return to that baseline. The cases share one database, so each starts from what the one
// before it left behind.
class TContactSummaryCheck : public ::testing::TestWithParam<TDbKind> {
protected:
    void SetUp() override { ASSERT_TRUE(D.Ready); }

    // Statements run in the order given and the first failure ends the list. The ASSERT leaves
    // this helper only, so the calling test carries on with its next line and may report follow-on
    // failures.
    void Run(const std::vector<std::string>& statements)
    {
        for (const std::string& sql : statements) ASSERT_EQ(D.Static(sql), 0) << sql;
    }
    // Returns the count of contacts whose summaries were rewritten, not of rows: two extra rows of
    // the one contact CON000009 count as 1. An error text fails the test, but the count is still
    // returned for the caller to compare.
    int Check()
    {
        std::string error;
        const int changed = common::CheckContactSummaries(*D.Db->StaticConnection.load(), error);
        EXPECT_TRUE(error.empty()) << error;
        return changed;
    }
    // Every column of the three summary tables, row by row.
    std::vector<std::string> Summaries()
    {
        std::vector<std::string> rows;
        // The fixed order makes two readings comparable with ==. Phonetic rows are ordered by the
        // data as well, so that several rows of one item would still come out in a settled order.
        for (const char* sql :
             {"select * from Contact_Summary_Details order by Contact_Unique_Ref",
              "select * from Contact_Summary_Alternate order by Contact_Item_Ref",
              "select * from Contact_Summary_Phonetic order by Contact_Item_Ref, Property_Data"})
            for (std::string& row : D.StaticRows(sql)) rows.push_back(std::move(row));
        return rows;
    }

    // The fixture is constructed after the test parameter is set, so GetParam() can be used in
    // this initialiser.
    TServerDatabases D{GetParam()};
};

// Two contacts, written without summaries: their items of summarised
// properties (a name whose property is spelt in another case and with
// blanks, a keyword, a keyword-searchable room) and of others (a location,
// a nickname), and numbers.
inline const std::vector<std::string> kContactRows = {
    "delete from Contact_Properties",
    "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Keyword_Search_Ind) values "
    "('CPN000003', 'FIRST_NAME', 'N'), ('CPN000005', ' last_name ', 'N'), ('CPN000020', 'KEYWORD', 'N'), "
    "('CPN000021', 'ROOM_NAME', 'Y'), ('CPN000022', 'LOCATION', 'N'), ('CPN000023', 'NICKNAME', 'N')",
    "insert into Contact_Header (Contact_Unique_Ref, Contact_Type, Source_Unique_Ref) values "
    "('CON000001', 'INTNL', 'SRC000001'), ('CON000002', 'EXTNL', '')",
    "insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
    "Property_Seq) values ('CIT000001', 'CON000001', 'CPN000003', 'Alice', 1), "
    "('CIT000002', 'CON000001', 'CPN000005', 'Archer', 1), ('CIT000003', 'CON000001', 'CPN000020', 'desk', 1), "
    "('CIT000004', 'CON000001', 'CPN000021', 'Blue room', 2), ('CIT000005', 'CON000001', 'CPN000022', 'Leeds', 1), "
    "('CIT000006', 'CON000002', 'CPN000005', 'Baker', 1), ('CIT000007', 'CON000002', 'CPN000023', 'Bee', 1)",
    "insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number) values "
    "('CNN000001', 'CON000001', 'INTNL', '2101'), ('CNN000002', 'CON000002', 'moble', '07700900002')",
};

TEST_P(TContactSummaryCheck, MendsWhatIsOutOfStepAndLeavesTheRest)
{
    Run(kContactRows);
    // Both contacts start without summaries, so both are rewritten and the count is 2.
    ASSERT_EQ(Check(), 2);
    const std::vector<std::string> inStep = Summaries();
    // The first check wrote each contact's summaries.
    ASSERT_FALSE(inStep.empty());
    // The columns of a row are joined by bars, so the bar at the end of Alice's row is her empty
    // Mobile. The last names show that the property ' last_name ' is matched despite its case and
    // blanks.
    EXPECT_EQ(D.StaticRows("select Contact_Unique_Ref, Contact_Type, First_Name, Last_Name, Extension, Mobile from "
                           "Contact_Summary_Details order by Contact_Unique_Ref"),
              (std::vector<std::string>{"CON000001|I|Alice|Archer|2101|", "CON000002|E||Baker||07700900002"}));
    // The keyword gets in although its Keyword_Search_Ind is N, the room because its own is Y. The
    // location and the nickname have N and stay out.
    EXPECT_EQ(D.StaticRows("select Contact_Item_Ref, Property_Data from Contact_Summary_Alternate order by 1"),
              (std::vector<std::string>{"CIT000003|desk", "CIT000004|Blue room"}));
    // First names give F and last names L. The nickname Bee has no phonetic row.
    EXPECT_EQ(D.StaticRows("select Contact_Item_Ref, Property_Type from Contact_Summary_Phonetic order by 1"),
              (std::vector<std::string>{"CIT000001|F", "CIT000002|L", "CIT000006|L"}));

    // Change runs on tables that are in step, and Rewritten is the number of contacts the next
    // check must report. Both alternate rows belong to CON000001, so deleting them along with the
    // phonetic rows of CON000002 gives 2.
    struct TCase {
        const char* Name;
        std::vector<std::string> Change;
        int Rewritten;
    };
    // Changes to the contact tables last into later cases: York and Hull stay, which is harmless
    // because no summary holds a location. Changes to the summaries are undone by the check,
    // except the NULL, which counts as in step and must therefore read back like an empty text.
    const TCase cases[] = {
        {"in step", {}, 0},
        {"a NULL where the summary holds an empty text",
         {"update Contact_Summary_Details set Email = NULL where Contact_Unique_Ref = 'CON000001'"}, 0},
        {"an item of a property no summary uses",
         {"update Contact_Items set Property_Data = 'York' where Contact_Item_Ref = 'CIT000005'",
          "insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
          "Property_Seq) values ('CIT000008', 'CON000002', 'CPN000022', 'Hull', 1)"},
         0},
        {"a stale details column",
         {"update Contact_Summary_Details set Last_Name = 'Wrong' where Contact_Unique_Ref = 'CON000001'"}, 1},
        // No contact fills FAX or PIN: the check has the database test those.
        {"a text in a column that every summary leaves empty",
         {"update Contact_Summary_Details set FAX = '1' where Contact_Unique_Ref = 'CON000002'"}, 1},
        {"a blank in a column that every summary leaves empty",
         {"update Contact_Summary_Details set PIN = ' ' where Contact_Unique_Ref = 'CON000001'"}, 1},
        {"a stale phonetic key",
         {"update Contact_Summary_Phonetic set DM_Primary_Key = DM_Primary_Key + 1 where Contact_Item_Ref = "
          "'CIT000006'"},
         1},
        {"stale rows of both contacts",
         {"update Contact_Summary_Alternate set Property_Seq = 7",
          "update Contact_Summary_Details set Mobile = '1' where Contact_Unique_Ref = 'CON000002'"},
         2},
        {"missing rows", {"delete from Contact_Summary_Alternate", "delete from Contact_Summary_Phonetic where "
                                                                   "Contact_Unique_Ref = 'CON000002'"},
         2},
        {"a missing details row", {"delete from Contact_Summary_Details where Contact_Unique_Ref = 'CON000002'"}, 1},
        {"extra rows of a contact that is gone",
         {"insert into Contact_Summary_Details (Contact_Unique_Ref, Last_Name) values ('CON000009', 'Gone')",
          "insert into Contact_Summary_Phonetic (Contact_Item_Ref, Contact_Unique_Ref, Property_Type, Property_Data) "
          "values ('CIT000009', 'CON000009', 'L', 'Gone')"},
         1},
        {"an extra row of a contact",
         {"insert into Contact_Summary_Alternate (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
          "Property_Data, Property_Seq) values ('CIT000007', 'CON000002', 'CPN000023', 'Bee', 1)"},
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Run(c.Change);
        EXPECT_EQ(Check(), c.Rewritten);
        // The whole content is compared, so a check that reports the right count but mends a row
        // wrongly, or disturbs another, still fails.
        EXPECT_EQ(Summaries(), inStep);
        // Mended once, in step after.
        EXPECT_EQ(Check(), 0);
    }

    // A property made keyword-searchable brings its items into the
    // alternates; the other rows stay.
    Run({"update Contact_Properties set Keyword_Search_Ind = 'Y' where Contact_Property_Ref = 'CPN000023'"});
    // The nickname Bee belongs to CON000002, so that contact alone is rewritten. This comes after
    // the loop because it changes what in step means, and inStep would no longer match.
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(D.StaticRows("select Contact_Item_Ref, Contact_Unique_Ref, Property_Data from Contact_Summary_Alternate "
                           "order by 1"),
              (std::vector<std::string>{"CIT000003|CON000001|desk", "CIT000004|CON000001|Blue room",
                                        "CIT000007|CON000002|Bee"}));
    EXPECT_EQ(Check(), 0);
}

}  // namespace server::testing
