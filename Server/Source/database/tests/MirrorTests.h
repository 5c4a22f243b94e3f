// The start-up mirror of the configuration keys into the logging database,
// run on each database kind by the files that instantiate it.
#pragma once

#include <algorithm>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server::testing {

class TStaticToDynamicMap : public ::testing::TestWithParam<TDbKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(D.Ready);
        D.Db->OnDatabaseTableErrorEvent = [this](int32_t type, const std::string& table, int32_t) {
            Failed.push_back(std::to_string(type) + ":" + table);
        };
    }
    // The configuration as the start-up load reads it from the rows the test
    // wrote, which the mirror then copies.
    void Load()
    {
        TICDConfigurationLoad load;
        load.StaticConnection = D.Db->StaticConnection.load();
        ASSERT_EQ(load.FetchStaticConfiguration(&Config), 0);
    }
    TServerDatabases D{GetParam(), true};
    TICDStaticDetails Config;
    std::vector<std::string> Failed;
};

TEST_P(TStaticToDynamicMap, InsertsMissingRowsUpdatesPresentOnesAndDeletesNothing)
{
    for (const char* sql : {
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000001','PRM1','New')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000002','PRM1','Renamed')",
             "insert into Resource_Groups (Resource_Group_Unique, Resource_Group_Description) values ('RES000001','Group')",
             "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name) values ('DEV000001','Gateway 1')",
             "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name) values ('DEV000002','Gateway 2')",
             "insert into Resource_Group_Allocations (Resource_Group_Unique, Device_Unique_Ref) values ('RES000001','DEV000001')",
             "insert into Resource_Group_Allocations (Resource_Group_Unique, Device_Unique_Ref) values ('RES000001','DEV000002')",
             // A device the configuration does not hold: the load leaves the
             // allocation out, and so does the copy.
             "insert into Resource_Group_Allocations (Resource_Group_Unique, Device_Unique_Ref) values ('RES000001','DEV000009')",
             // A flow type the load reads as "U" is copied as "U".
             "insert into Resource_Access_Groups (Access_Group_Unique, Access_Group_Flow_Type) values ('ACC000001','X')",
             "insert into Queue_Details (Queue_Unique_Ref, Queue_Name) values ('QUE000001','Sales')",
             "insert into Queue_Overflow_Details (Queue_Unique_Ref, Overflow_Type, Queue_Code_Idx, Overflow_Data) values ('QUE000001','OVF','x',5)",
             "insert into Default_details (Security_Level) values (3)",
         })
        ASSERT_EQ(D.Static(sql), 0) << sql;
    Load();
    for (const char* sql : {
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000002','PRMX','Old')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000003','PRMX','Gone')",
             "insert into Resource_Group_Allocations (Resource_Group_Unique, Device_Unique_Ref) values ('RES000001','DEV000001')",
         })
        ASSERT_EQ(D.Dynamic(sql), 0) << sql;

    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_TRUE(Failed.empty()) << Failed.front();
    EXPECT_EQ(D.DynamicRows("select Agent_Unique_Ref, Permission_Unique, Full_Name from Agent_Details order by "
                            "Agent_Unique_Ref"),
              (std::vector<std::string>{"AGT000001|PRM1|New", "AGT000002|PRMX|Renamed", "AGT000003|PRMX|Gone"}));
    EXPECT_EQ(D.DynamicRows("select Resource_Group_Unique, Device_Unique_Ref from Resource_Group_Allocations order "
                            "by Device_Unique_Ref"),
              (std::vector<std::string>{"RES000001|DEV000001", "RES000001|DEV000002"}));
    EXPECT_EQ(D.DynamicRows("select Resource_Group_Description from Resource_Groups"),
              (std::vector<std::string>{"Group"}));
    EXPECT_EQ(D.DynamicRows("select Queue_Code_Idx, Overflow_Data from Queue_Overflow_Details"),
              (std::vector<std::string>{"QUE000001OVF|5"}));
    EXPECT_EQ(D.DynamicRows("select Security_Level from Default_details"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(D.DynamicRows("select Access_Group_Unique, Access_Group_Flow_Type from Resource_Access_Groups"),
              (std::vector<std::string>{"ACC000001|U"}));
    // Every agent has its options, all "N" where the table holds none.
    EXPECT_EQ(D.DynamicRows("select Agent_Unique_Ref, ICD_Ind from Agent_Options order by Agent_Unique_Ref"),
              (std::vector<std::string>{"AGT000001|N", "AGT000002|N"}));

    // A second run updates what is there and adds nothing.
    Config.Security_Level = 4;
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_EQ(D.DynamicRows("select Security_Level from Default_details"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(D.DynamicRows("select count(*) from Queue_Overflow_Details"), (std::vector<std::string>{"1"}));
}

// A restart finds the logging rows as the last start left them: only a row
// whose values changed since is written again (counted by a trigger on each
// table), for a table copied from memory and one read from the database.
TEST_P(TStaticToDynamicMap, ARestartWritesOnlyTheChangedRows)
{
    for (const char* sql : {
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000001','PRM1','Ann')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000002','PRM1','Bob')",
             "insert into Directory_Regions (Dir_Region_Ref, Region_Name) values ('REG000001','North')",
             "insert into Directory_Regions (Dir_Region_Ref, Region_Name) values ('REG000002','South')",
         })
        ASSERT_EQ(D.Static(sql), 0) << sql;
    Load();
    ASSERT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    ASSERT_EQ(D.Dynamic("create table Touched (Name varchar(40))"), 0);
    const bool sqlite = GetParam() == TDbKind::SQLite;
    if (!sqlite)
        ASSERT_EQ(D.Dynamic("create function note_update() returns trigger as 'begin insert into Touched values "
                            "(TG_ARGV[0]); return new; end' language plpgsql"),
                  0);
    for (const std::string column : {"Agent_Details.Agent_Unique_Ref", "Directory_Regions.Dir_Region_Ref"}) {
        const std::string table = column.substr(0, column.find('.'));
        const std::string ref = column.substr(column.find('.') + 1);
        const std::string trigger =
            sqlite ? "create trigger " + table + "_touched after update on " + table +
                         " begin insert into Touched values ('" + table + ":' || new." + ref + "); end"
                   : "create trigger " + table + "_touched after update on " + table +
                         " for each row execute function note_update('" + table + "')";
        ASSERT_EQ(D.Dynamic(trigger), 0) << trigger;
    }
    const std::string touched = "select Name from Touched order by Name";
    // A new start: the configuration loaded again, then copied.
    const auto restart = [this] {
        TICDStaticDetails loaded;
        TICDConfigurationLoad load;
        load.StaticConnection = D.Db->StaticConnection.load();
        EXPECT_EQ(load.FetchStaticConfiguration(&loaded), 0);
        return D.Db->ProcessStaticToDynamicMap(&loaded);
    };

    // Nothing changed: nothing is written.
    EXPECT_EQ(restart(), 0);
    EXPECT_TRUE(Failed.empty()) << Failed.front();
    EXPECT_EQ(D.DynamicRows(touched), (std::vector<std::string>{}));

    // One row of each table changed: that row alone.
    ASSERT_EQ(D.Static("update Agent_Details set Full_Name = 'Bobby' where Agent_Unique_Ref = 'AGT000002'"), 0);
    ASSERT_EQ(D.Static("update Directory_Regions set Region_Name = 'East' where Dir_Region_Ref = 'REG000001'"), 0);
    EXPECT_EQ(restart(), 0);
    EXPECT_TRUE(Failed.empty()) << Failed.front();
    EXPECT_EQ(D.DynamicRows(touched),
              sqlite ? (std::vector<std::string>{"Agent_Details:AGT000002", "Directory_Regions:REG000001"})
                     : (std::vector<std::string>{"Agent_Details", "Directory_Regions"}));
    EXPECT_EQ(D.DynamicRows("select Agent_Unique_Ref, Full_Name from Agent_Details order by Agent_Unique_Ref"),
              (std::vector<std::string>{"AGT000001|Ann", "AGT000002|Bobby"}));
    EXPECT_EQ(D.DynamicRows("select Dir_Region_Ref, Region_Name from Directory_Regions order by Dir_Region_Ref"),
              (std::vector<std::string>{"REG000001|East", "REG000002|South"}));
}

// Passwords and PINs stay in the configuration database: the mirror writes
// those columns empty, on an insert and on an update (which clears a copy an
// earlier mirror left), and carries every other column as it is.
TEST_P(TStaticToDynamicMap, WritesPasswordAndPINColumnsEmpty)
{
    for (const char* sql : {
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Login_Name, Password, Full_Name, "
             "Mailbox_Number, Mailbox_PIN) values ('AGT000001','PRM1','ann','Rzp9Qx','Ann','300','8642')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Login_Name, Password, Full_Name, "
             "Mailbox_Number, Mailbox_PIN) values ('AGT000002','PRM1','bob','Vt4Kw','Bob','301','1357')",
             "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description) values ('SRC000001','Staff')",
             "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
             "values ('SRC000001',' password ','Ld7Pq')",
             "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
             "values ('SRC000001','PASSTHROUGH_PASSWORD','Mx3Zr')",
             "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
             "values ('SRC000001','HOST','ldap.example')",
         })
        ASSERT_EQ(D.Static(sql), 0) << sql;
    for (const char* sql : {
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Login_Name, Password, Full_Name, "
             "Mailbox_PIN) values ('AGT000002','PRMX','bob','OldPw','Bob','9999')",
             "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
             "values ('SRC000001','PASSTHROUGH_PASSWORD','OldSecret')",
         })
        ASSERT_EQ(D.Dynamic(sql), 0) << sql;
    Load();

    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_TRUE(Failed.empty()) << Failed.front();
    EXPECT_EQ(D.DynamicRows("select Agent_Unique_Ref, Permission_Unique, Login_Name, coalesce(Password,''), Full_Name, "
                            "Mailbox_Number, coalesce(Mailbox_PIN,'') from Agent_Details order by Agent_Unique_Ref"),
              (std::vector<std::string>{"AGT000001|PRM1|ann||Ann|300|", "AGT000002|PRMX|bob||Bob|301|"}));
    // Sorted here: the servers' collations order the names differently.
    const auto sorted = [](std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(sorted(D.DynamicRows("select Property_Name, coalesce(Property_Data,'') from Ext_Source_Properties")),
              (std::vector<std::string>{"HOST|ldap.example", "PASSTHROUGH_PASSWORD|", "password|"}));
    // The configuration database keeps them.
    EXPECT_EQ(D.StaticRows("select Password, Mailbox_PIN from Agent_Details order by Agent_Unique_Ref"),
              (std::vector<std::string>{"Rzp9Qx|8642", "Vt4Kw|1357"}));
    EXPECT_EQ(sorted(D.StaticRows("select Property_Data from Ext_Source_Properties")),
              (std::vector<std::string>{"Ld7Pq", "Mx3Zr", "ldap.example"}));
}

TEST_P(TStaticToDynamicMap, SiteDetailsKeepOneRowInEachDatabase)
{
    D.Db->CompanyName = "O'Brien & Co";
    Config.CfgDetails->Version = "7.1";
    Config.CfgDetails->VersionMinor = 1;
    // The logging database already holds a row, the configuration database
    // none: each is written on its own rows' answer.
    ASSERT_EQ(D.Dynamic("insert into Site_Details (Company_Name, Version, Minor) values ('Old','6.0',0)"), 0);
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_TRUE(Failed.empty()) << Failed.front();
    Config.CfgDetails->VersionMinor = 2;
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    const std::vector<std::string> one{"O'Brien & Co|7.1|2"};
    EXPECT_EQ(D.DynamicRows("select Company_Name, Version, Minor from Site_Details"), one);
    EXPECT_EQ(D.StaticRows("select Company_Name, Version, Minor from Site_Details"), one);

    // A failure of either write is reported with that database's type.
    ASSERT_EQ(D.Static("drop table Site_Details"), 0);
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_EQ(Failed, (std::vector<std::string>{"0:Site_Details"}));
}

TEST_P(TStaticToDynamicMap, FailedStepIsReportedAndTheOthersRun)
{
    ASSERT_EQ(D.Static("insert into Skill_Details (Skill_Unique_Ref, Skill_Name) values ('SKL000001','S')"), 0);
    Load();
    ASSERT_EQ(D.Dynamic("drop table Queue_Overflow_Details"), 0);
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_EQ(Failed, (std::vector<std::string>{"1:Queue_Overflow_Details"}));
    EXPECT_EQ(D.DynamicRows("select Skill_Name from Skill_Details"), (std::vector<std::string>{"S"}));

    D.Db->DynamicConnection.load()->Disconnect();
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), dbrNoConnection);
}

// A database error raised while a table is copied (here the configuration's
// CLI table lacks its key column) costs that table only: it is logged under
// the table's name, reported, and the later tables are still copied.
TEST_P(TStaticToDynamicMap, ADatabaseErrorInsideATableCostsOnlyThatTable)
{
    ASSERT_EQ(D.Static("insert into Skill_Details (Skill_Unique_Ref, Skill_Name) values ('SKL000001','S')"), 0);
    Load();
    ASSERT_EQ(D.Static("drop table CLI_Numbers"), 0);
    ASSERT_EQ(D.Static("create table CLI_Numbers (CLI_Number varchar(30))"), 0);
    ASSERT_EQ(D.Static("insert into CLI_Numbers (CLI_Number) values ('0123')"), 0);
    EXPECT_EQ(D.Db->ProcessStaticToDynamicMap(&Config), 0);
    EXPECT_EQ(Failed, (std::vector<std::string>{"1:CLI_Numbers"}));
    EXPECT_EQ(D.DynamicRows("select Skill_Name from Skill_Details"), (std::vector<std::string>{"S"}));
    EXPECT_TRUE(D.HasLog("not found)\",\"Exception\",\"CLI_Numbers\""));
}

// The repair of a change whose logging copy was lost: the rows each
// statement of the change names are made what the configuration database
// holds now. A row the change deleted goes, a row it added or amended is
// written (an agent with its password and PIN empty, its permission group
// in the logging database left as it is), rows it did not name stay; the
// statements' own row sets (RowsOf) are what is repaired.
TEST_P(TStaticToDynamicMap, ARepairMakesAChangesRowsTheConfigurationsAgain)
{
    for (const char* sql : {
             "insert into Speed_Dials (Speed_Dials_Unique_Ref, Number, Name) values ('SPD000001', '100', 'Kept')",
             "insert into Speed_Dials (Speed_Dials_Unique_Ref, Number, Name) values ('SPD000003', '300', 'O''Neil')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name, Password, Mailbox_PIN) "
             "values ('AGT000001', 'PRM1', 'Ann', 'Rzp9Qx', '8642')",
         })
        ASSERT_EQ(D.Static(sql), 0) << sql;
    for (const char* sql : {
             "insert into Speed_Dials (Speed_Dials_Unique_Ref, Number, Name) values ('SPD000001', '100', 'Old')",
             "insert into Speed_Dials (Speed_Dials_Unique_Ref, Number, Name) values ('SPD000002', '200', 'Deleted')",
             "insert into Speed_Dials (Speed_Dials_Unique_Ref, Number, Name) values ('SPD000009', '900', 'Unnamed')",
             "insert into Agent_Details (Agent_Unique_Ref, Permission_Unique, Full_Name) values ('AGT000001', "
             "'PRMX', 'Before')",
         })
        ASSERT_EQ(D.Dynamic(sql), 0) << sql;

    // The statements of the changes whose copies were lost.
    TICDDatabaseUpdateList list;
    for (const auto& [ref, action] : {std::pair<const char*, TDBUpdateType>{"SPD000001", dbUpdate},
                                      {"SPD000002", dbDelete},
                                      {"SPD000003", dbInsert}}) {
        auto dial = std::make_unique<TICDSpeedDialsUpdates>();
        dial->Speed_Dials_Unique_Ref = ref;
        dial->UpdateType = action;
        list.AddUpdate(std::move(dial));
    }
    auto agent = std::make_unique<TICDAgentDetailsUpdates>();
    agent->Agent_Unique_Ref = "AGT000001";
    agent->UpdateType = dbUpdate;
    list.AddUpdate(std::move(agent));
    const std::vector<TLoggingCopyIntents::TRows> rows = TICDDatabases::RowsOf(list);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Table, "Speed_Dials");
    EXPECT_EQ(rows[1].Where, " where Speed_Dials_Unique_Ref = 'SPD000002'");
    {
        std::scoped_lock lock(*D.Db->DynamicConnection.load());
        EXPECT_TRUE(D.Db->RepairLoggingCopies({{1, {rows[0], rows[1], rows[2]}}, {2, {rows[3]}}}));
    }
    EXPECT_EQ(D.DynamicRows("select Speed_Dials_Unique_Ref, Number, Name from Speed_Dials order by "
                            "Speed_Dials_Unique_Ref"),
              (std::vector<std::string>{"SPD000001|100|Kept", "SPD000003|300|O'Neil", "SPD000009|900|Unnamed"}));
    EXPECT_EQ(D.DynamicRows("select Permission_Unique, Full_Name, Password, Mailbox_PIN from Agent_Details"),
              (std::vector<std::string>{"PRMX|Ann||"}));

    // A row gone from both stays gone; a repaired change is not repaired
    // twice by mistake (the same again changes nothing).
    {
        std::scoped_lock lock(*D.Db->DynamicConnection.load());
        EXPECT_TRUE(D.Db->RepairLoggingCopies({{3, {rows[1], rows[2]}}}));
    }
    EXPECT_EQ(D.DynamicRows("select count(*) from Speed_Dials"), (std::vector<std::string>{"3"}));
    EXPECT_TRUE(D.HasLog("\"RepairLoggingCopy\",\"Repaired\",\"Change:3\""));
}

}  // namespace server::testing
