// Contact update statements: their texts, and their rows on SQLite databases
// that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SynchStatements, TextsOfTheActions)
{
    // A header update whose key is supplied sets it as well as the other
    // supplied column, and selects the row by it.
    TContactHeaderUpdates header;
    header.UpdateType = utUpdate;
    header.Contact_Unique_Ref = "K";
    header.Contact_Type = "INTNL";
    std::string sql = SynchStatementSQL(header);
    EXPECT_TRUE(Contains(sql, "Contact_Unique_Ref = 'K'")) << sql;
    EXPECT_TRUE(Contains(sql, "Contact_Type = 'INTNL'")) << sql;
    EXPECT_TRUE(sql.ends_with(" where Contact_Unique_Ref = 'K'")) << sql;
    EXPECT_FALSE(Contains(sql, "Source_Unique_ID")) << sql;

    // A number without quotes; the other fields not supplied are left out.
    TContactItemUpdates item;
    item.UpdateType = utUpdate;
    item.Contact_Item_Ref = "I1";
    item.Property_Seq = 3;
    sql = SynchStatementSQL(item);
    EXPECT_TRUE(Contains(sql, "Property_Seq = 3 where Contact_Item_Ref = 'I1'")) << sql;
    EXPECT_FALSE(Contains(sql, "Property_Data")) << sql;

    // Apostrophes are doubled in every text value, keys and numbers included.
    TContactNumberUpdates number;
    number.UpdateType = utInsert;
    number.Number_Unique_Ref = "N'1";
    number.Contact_Unique_Ref = "C1";
    number.Device_Type = "TEL";
    number.Device_Number = "O'Neil";
    number.DataSourceType = "EXT";
    sql = SynchStatementSQL(number);
    EXPECT_TRUE(Contains(sql, "'O''Neil'")) << sql;
    EXPECT_TRUE(Contains(sql, "'N''1'")) << sql;

    // Nothing to do, nothing written.
    TContactInfoUpdates none;
    EXPECT_EQ(SynchStatementSQL(none), "");
}

TEST(SynchStatements, DeletesOfEveryRowOfAParent)
{
    struct Case {
        const char* group;
        const char* contact;
        bool deleteAll;
        const char* where;
    } cases[] = {
        {"G1", "\t", true, " where Directory_Group_Unique_Ref = 'G1'"},
        {"G1", "C1", true, " where Contact_Unique_Ref = 'C1'"},
        {"\t", "C1", true, " where Contact_Unique_Ref = 'C1'"},
        {"G1", "C1", false, " where Directory_Group_Number_Ref = 'R1'"},
    };
    for (const auto& c : cases) {
        TDirGroupNumberUpdates group;
        group.UpdateType = utDelete;
        group.DeleteAll = c.deleteAll;
        group.Directory_Group_Number_Ref = "R1";
        group.Directory_Group_Unique_Ref = c.group;
        group.Contact_Unique_Ref = c.contact;
        const std::string sql = SynchStatementSQL(group);
        EXPECT_TRUE(sql.starts_with("delete from Directory_Group_Numbers")) << sql;
        EXPECT_TRUE(sql.ends_with(c.where)) << sql;
    }
    TContactInfoUpdates info;
    info.UpdateType = utDelete;
    info.DeleteAll = true;
    info.Info_Unique_Ref = "F1";
    info.Contact_Unique_Ref = "C1";
    EXPECT_TRUE(SynchStatementSQL(info).ends_with(" where Contact_Unique_Ref = 'C1'"));
    info.DeleteAll = false;
    EXPECT_TRUE(SynchStatementSQL(info).ends_with(" where Info_Unique_Ref = 'F1'"));
}

TEST(SynchStatements, RowsOnSQLite)
{
    testing::RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, testing::RunStatementRowCases);
}

}  // namespace
}  // namespace dirsync
