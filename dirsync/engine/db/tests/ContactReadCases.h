// The contact reads over a database that the demo setup made: the same
// cases on SQLite and on PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/SQLText.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"

namespace dirsync::testing {

// Checks the contact reads in three stages: with the database down, over a known set of rows, and
// after a table has been dropped. The rows are built as insert statements, written in one batch by
// Exec, and rest on the sources that FillConfiguration stores. The stages cannot change places,
// since the first needs an unconnected database and the last destroys a table. References are
// padded to six digits, so 7 gives CON000007 and text order equals number order, which the paging
// checks rely on.
inline std::string ContactRef(int n)
{
    // Large enough for any 32-bit number: three letters, at most eleven characters and the closing
    // zero make 15.
    char ref[16];
    std::snprintf(ref, sizeof ref, "CON%06d", n);
    return ref;
}

// Builds the insert for one header. The varying values are quoted because some unique IDs contain
// characters that would otherwise end the literal. Category and rule are the same in every row, so
// the checks can expect RUL000001 wherever a read fills the rule.
inline std::string HeaderRow(const std::string& ref, const std::string& type, const std::string& source,
                             const std::string& uniqueID)
{
    return "insert into CONTACT_HEADER (Contact_Unique_Ref, Contact_Type, User_Unique_Ref, Contact_Category, "
           "Source_Unique_Ref, Source_Unique_ID, Rule_Unique_Ref) values (" +
           common::SQLQuoted(ref) + ", " + common::SQLQuoted(type) + ", '', 'STAFF', " + common::SQLQuoted(source) +
           ", " + common::SQLQuoted(uniqueID) + ", 'RUL000001')";
}

// Needs a database that is not yet connected. Lookups tie a unique ID to its contact by position,
// so the text at index n - 1 must end up in the header numbered n.
inline void RunContactReadCases(TICDDatabases& db)
{
    {
        SCOPED_TRACE("database down: 2 and no statement");
        // Starts as the success value, so the first 2 must have been written by the read.
        int32_t result = 0;
        TICDContactHeaderList page;
        TICDContactItemsList items;
        TICDContactNumberList numbers;
        TICDContactInfoList info;
        TICDDirectoryGroupNumberList groups;
        EXPECT_EQ(db.ReadContactBySourceID("SRC000001", "x", result), nullptr);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(db.ReadContactHeader("CON000001", result), nullptr);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(db.ReadSourceContactPage("SRC000001", &page, ""), 2);
        EXPECT_EQ(db.ReadContactItems("CON000001", items), 2);
        EXPECT_EQ(db.ReadContactNumbers("CON000001", 1, numbers), 2);
        EXPECT_EQ(db.ReadContactInfo("CON000001", info), 2);
        EXPECT_EQ(db.ReadDirectoryGroupNumbers("CON000001", groups), 2);
        EXPECT_EQ(db.FindObsoleteContacts(page), 2);
    }
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    FillConfiguration(db);  // sources SRC000001 and SRC000002

    const std::vector<std::string>& hostile = common::testing::HostileTexts();
    std::vector<std::string> sql;
    // FillConfiguration empties only the configuration tables; the contact tables need clearing
    // here for the counts to hold.
    for (const char* t : {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO", "DIRECTORY_GROUP_NUMBERS"})
        sql.push_back(std::string("delete from ") + t);
    // 51 headers of SRC000001 (CON000001 ... CON000051), each with a unique
    // ID of its own; the first ones hold the hostile texts.
    for (int n = 1; n <= 51; ++n) {
        const size_t h = static_cast<size_t>(n - 1);
        // An empty text is replaced by an ID made from the number, so the later texts keep their
        // positions: if the third were empty, CON000003 would get uid-3.
        const std::string id = h < hostile.size() && !hostile[h].empty() ? hostile[h] : "uid-" + std::to_string(n);
        // Odd numbers are internal and even ones external, which the Internal check below repeats
        // as n % 2 == 1.
        sql.push_back(HeaderRow(ContactRef(n), n % 2 ? "INTNL" : "EXTNL", "SRC000001", id));
    }
    // These three separate the cases of the obsolete search: SRC000002 is configured, SRC000077 is
    // not, and the last header names no source at all.
    sql.push_back(HeaderRow("CON000100", "EXTNL", "SRC000002", "other source"));
    sql.push_back(HeaderRow("CON000200", "EXTNL", "SRC000077", "source gone"));
    sql.push_back(HeaderRow("CON000201", "EXTNL", "", "no source"));
    const std::string longData(255, 'd');
    sql.push_back("insert into CONTACT_ITEMS (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
                  "Property_Seq) values ('CIT000001', 'CON000001', 'CPR000001', '" + longData + "', 1)");
    sql.push_back("insert into CONTACT_ITEMS (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
                  "Property_Seq) values ('CIT000002', 'CON000001', 'CPR000002', ' Smith ', 2)");
    // INTN2 shows that internal numbers are picked by the prefix INTN and not by the full type
    // INTNL.
    for (const auto& [ref, type] : std::vector<std::pair<std::string, std::string>>{
             {"CNN000001", "INTNL"}, {"CNN000002", "INTN2"}, {"CNN000003", "MOBIL"}, {"CNN000004", "EXTNL"}})
        sql.push_back("insert into CONTACT_NUMBERS (Contact_Unique_Ref, Number_Unique_Ref, Device_Type, Device_Number) "
                      "values ('CON000001', '" + ref + "', '" + type + "', ' 2001 ')");
    // Inserted before CIN000001 on purpose: the check on the reading order then cannot pass
    // through insertion order alone.
    sql.push_back("insert into CONTACT_INFO (Info_Unique_Ref, Contact_Unique_Ref, Absent_Message, Information) "
                  "values ('CIN000002', 'CON000001', ' away ', 'b')");
    sql.push_back("insert into CONTACT_INFO (Info_Unique_Ref, Contact_Unique_Ref, Absent_Message, Information) "
                  "values ('CIN000001', 'CON000001', '', 'a')");
    sql.push_back("insert into DIRECTORY_GROUP_NUMBERS (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
                  "Contact_Unique_Ref, BLF) values ('DGN000001', 'DGR000001', 'CON000001', 'Y')");
    Exec(db, sql);

    {
        SCOPED_TRACE("by the source's unique ID, hostile texts included");
        for (int n = 1; n <= static_cast<int>(hostile.size()); ++n) {
            const std::string& id = hostile[static_cast<size_t>(n - 1)];
            // No header holds an empty ID, because the fill replaced it.
            if (id.empty()) continue;
            SCOPED_TRACE(id);
            // A value outside the documented results, so that 0 proves the read has set it.
            int32_t result = -99;
            auto h = db.ReadContactBySourceID("SRC000001", id, result);
            EXPECT_EQ(result, 0);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->Contact_Unique_Ref, ContactRef(n));
            EXPECT_EQ(h->Internal, n % 2 == 1);
            EXPECT_EQ(h->Rule_Unique_Ref, "RUL000001");
        }
        int32_t result = -99;
        // Finding no row is a success: the pointer is null and the result 0.
        EXPECT_EQ(db.ReadContactBySourceID("SRC000002", "O'Neil", result), nullptr);  // another source's
        EXPECT_EQ(result, 0);
        // Matches nothing, since every header of this source was given a non-empty ID.
        EXPECT_EQ(db.ReadContactBySourceID("SRC000001", "\t", result), nullptr);  // TAB: an empty ID
        EXPECT_EQ(result, 0);
        // A reference with a quote finds nothing and breaks nothing.
        EXPECT_EQ(db.ReadContactHeader("CON'000001", result), nullptr);
        EXPECT_EQ(result, 0);
        auto h = db.ReadContactHeader("CON000100", result);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->Source_Unique_ID, "other source");
    }
    {
        SCOPED_TRACE("pages of 50 after LastRef");
        struct Case {
            std::string LastRef;
            int Count;
            std::string First, Last;
        };
        // The 51 headers split into a page of 50 and a page of one. Starting after the last
        // reference gives an empty page with result 0, which is how a caller sees the end. X is no
        // stored reference but sorts after every CON reference, so it gives an empty page too.
        for (const Case& c : {Case{"", 50, "CON000001", "CON000050"}, Case{"CON000050", 1, "CON000051", "CON000051"},
                              Case{"CON000051", 0, "", ""}, Case{"X", 0, "", ""}}) {
            SCOPED_TRACE(c.LastRef);
            TICDContactHeaderList page;
            EXPECT_EQ(db.ReadSourceContactPage("SRC000001", &page, c.LastRef), 0);
            ASSERT_EQ(page.Count(), c.Count);
            // An empty page has no first or last key to look at.
            if (c.Count == 0) continue;
            EXPECT_EQ(page.KeyAt(0), c.First);
            EXPECT_EQ(page.KeyAt(c.Count - 1), c.Last);
        }
        EXPECT_EQ(db.ReadSourceContactPage("SRC000001", nullptr, ""), 1);
    }
    {
        SCOPED_TRACE("the rows of one contact");
        TICDContactItemsList items;
        EXPECT_EQ(db.ReadContactItems("CON000001", items), 0);
        ASSERT_EQ(items.Count(), 2);
        ASSERT_NE(items.FindByPropertyRef("CPR000001"), nullptr);
        EXPECT_EQ(items.FindByPropertyRef("CPR000001")->Property_Data, longData);  // all 255 characters
        EXPECT_EQ(items.FindByPropertyRef("CPR000002")->Property_Data, "Smith");

        struct Case {
            int Kind;
            int32_t Result;
            std::vector<std::string> Types;
        };
        for (const Case& c : {Case{1, 0, {"INTNL", "INTN2"}}, Case{2, 0, {"MOBIL", "EXTNL"}}, Case{3, 1, {}}}) {
            SCOPED_TRACE(c.Kind);
            TICDContactNumberList numbers;
            EXPECT_EQ(db.ReadContactNumbers("CON000001", c.Kind, numbers), c.Result);
            // The exact count together with the lookups below rules out a number of the other
            // kind.
            ASSERT_EQ(numbers.Count(), static_cast<int>(c.Types.size()));
            for (const std::string& type : c.Types) {
                ASSERT_NE(numbers.FindByDeviceType(type), nullptr) << type;
                EXPECT_EQ(numbers.FindByDeviceType(type)->Device_Number, "2001");
            }
        }

        TICDContactInfoList info;
        EXPECT_EQ(db.ReadContactInfo("CON000001", info), 0);
        ASSERT_EQ(info.Count(), 2);
        EXPECT_EQ(info.Items(0)->Info_Unique_Ref, "CIN000001");
        EXPECT_EQ(info.Items(1)->Absent_Message, "away");

        TICDDirectoryGroupNumberList groups;
        EXPECT_EQ(db.ReadDirectoryGroupNumbers("CON000001", groups), 0);
        ASSERT_NE(groups.FindByDirectoryGroup("DGR000001"), nullptr);
        EXPECT_EQ(groups.FindByDirectoryGroup("DGR000001")->BLF, "Y");
    }
    {
        SCOPED_TRACE("obsolete contacts: a source no longer configured, not an empty one");
        TICDContactHeaderList obsolete;
        EXPECT_EQ(db.FindObsoleteContacts(obsolete), 0);
        ASSERT_EQ(obsolete.Count(), 1);
        EXPECT_EQ(obsolete.KeyAt(0), "CON000200");
        // The row does store RUL000001; this search leaves the rule unfilled, so callers cannot
        // take it from here.
        EXPECT_TRUE(obsolete.GetObjectAt(0)->Rule_Unique_Ref.empty());
    }
    {
        SCOPED_TRACE("a rejected statement: 10, the link stays");
        // Comes last because the table is not created again.
        Exec(db, {"drop table CONTACT_INFO"});
        TICDContactInfoList info;
        EXPECT_EQ(db.ReadContactInfo("CON000001", info), 10);
        EXPECT_TRUE(db.Get_StaticDBLinkStatus());
        // A rejected statement must not be taken for a lost link, which would have disconnected
        // and queued a reconnect.
        EXPECT_EQ(db.Events().Count(), 0);
    }
    db.DisconnectAll();
}

}  // namespace dirsync::testing
