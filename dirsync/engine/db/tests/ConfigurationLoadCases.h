// The configuration loads over a database that the demo setup made: the
// same cases on SQLite and on PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync::testing {

// Runs fixed test statements on the configuration database.
inline void Exec(TICDDatabases& db, const std::vector<std::string>& statements)
{
    // The pointer is null until the first connect, so callers must have connected the static
    // database.
    common::TSQLDatabaseConnectionItem& c = *db.ConnectionOf(icddtStatic);
    std::scoped_lock lock(c);
    for (const std::string& sql : statements) {
        int32_t code = 0;
        c.ExecSQL(sql, code, 0, "Test");
        // A failed ASSERT returns from this helper only: the remaining statements are skipped, but
        // the caller carries on.
        ASSERT_EQ(code, 0) << sql;
    }
}

// The tables behind the nine loads. DEFAULT_DETAILS is among them and gets no row from
// FillConfiguration, which is what makes the digit sizes come back as -1.
inline const std::vector<std::string>& kLoadTables()
{
    static const std::vector<std::string> tables = {
        "EXT_SOURCE_HEADER",     "EXT_SOURCE_PROPERTIES", "EXT_SOURCE_MAPPING", "EXT_SOURCE_RULE_HEADER",
        "EXT_SOURCE_RULE_ITEMS", "EXT_SOURCE_RULE_GROUP", "CONTACT_PROPERTIES", "DIRECTORY_GROUPS",
        "DEFAULT_DETAILS"};
    return tables;
}

// Empties the nine tables, then fills them with rows that show the loads'
// rules: blank Source_Type, rows without their header or rule, trimming and
// upper-casing, a password property.
inline void FillConfiguration(TICDDatabases& db)
{
    std::vector<std::string> sql;
    // The demo setup may have left rows of its own; the exact counts checked later hold only if
    // these are gone first.
    for (const std::string& t : kLoadTables()) sql.push_back("delete from " + t);
    sql.insert(sql.end(), {
        "insert into EXT_SOURCE_HEADER (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Active, Source_Type) "
        "values ('SRC000001', 'Directory', 'L', 'Y', '  ')",
        "insert into EXT_SOURCE_HEADER (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Active, Source_Type) "
        "values ('SRC000002', 'PBX', 'S', 'N', 'DVN')",
        "insert into EXT_SOURCE_PROPERTIES (Source_Unique_Ref, Property_Name, Property_Data) values ('SRC000001', ' host_name ', ' ldap.example ')",
        "insert into EXT_SOURCE_PROPERTIES (Source_Unique_Ref, Property_Name, Property_Data) values ('SRC000001', 'Password', 'S3cret-Value')",
        "insert into EXT_SOURCE_PROPERTIES (Source_Unique_Ref, Property_Name, Property_Data) values ('SRC000009', 'ORPHAN', 'x')",
        "insert into EXT_SOURCE_MAPPING (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, Source_Table, "
        "Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type) "
        "values ('SRC000001', 'MAP000001', ' Surname ', 'person', 'sn', 'contact_items', 'surname', ' none ', 'I')",
        "insert into EXT_SOURCE_MAPPING (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, Source_Table, "
        "Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type) "
        "values ('SRC000009', 'MAP000009', 'x', 'x', 'x', 'x', 'x', 'x', 'I')",
        "insert into EXT_SOURCE_RULE_HEADER (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type, BLF_Ind) "
        "values ('SRC000001', 'RUL000001', ' Staff ', 'I', 'Y')",
        "insert into EXT_SOURCE_RULE_HEADER (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type, BLF_Ind) "
        "values ('SRC000009', 'RUL000009', 'x', 'E', 'N')",
        "insert into EXT_SOURCE_RULE_ITEMS (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, Property_Value, Rule_Operator) "
        "values ('SRC000001', 'RUL000001', 1, 'dept', 'first', '=')",
        "insert into EXT_SOURCE_RULE_ITEMS (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, Property_Value, Rule_Operator) "
        "values ('SRC000001', 'RUL000001', 2, 'site', 'x', '=')",
        "insert into EXT_SOURCE_RULE_ITEMS (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, Property_Value, Rule_Operator) "
        "values ('SRC000001', 'RUL000002', 1, 'no rule header', 'x', '=')",
        "insert into EXT_SOURCE_RULE_GROUP (Source_Unique_Ref, Source_Rule_Unique_Ref, Directory_Group_Unique_Ref, Max_Records) "
        "values ('SRC000001', 'RUL000001', 'DGR000001', 500)",
        "insert into EXT_SOURCE_RULE_GROUP (Source_Unique_Ref, Source_Rule_Unique_Ref, Directory_Group_Unique_Ref, Max_Records) "
        "values ('SRC000001', 'RUL000002', 'DGR000001', 1)",
        "insert into CONTACT_PROPERTIES (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, Permanent_Ind) "
        "values ('CPR000001', ' surname ', 40, 'Y', 'N')",
        "insert into DIRECTORY_GROUPS (Directory_Group_Unique_Ref, Directory_Group_Name, Directory_Group_Description) "
        "values ('DGR000002', ' Sales ', 'Sales staff')",
        "insert into DIRECTORY_GROUPS (Directory_Group_Unique_Ref, Directory_Group_Name, Directory_Group_Description) "
        "values ('DGR000001', 'Support', '')",
    });
    Exec(db, sql);
}

// Runs the cases in an order they depend on. The database must come in unconnected for the first
// block; the fill then needs the connection; the dropped table comes last because nothing here
// creates it again. The loaded objects are checked by count as well as by key, so a row that
// should have been left out shows up even though no lookup asks for it.
inline void RunConfigurationLoadCases(TICDDatabases& db)
{
    std::mutex mutex;
    std::string log;
    std::vector<std::string> tableErrors;
    // The text gets a line end per call, which lets a check below tell where a record stops. The
    // mutex keeps the string whole should the offline thread log at the same time.
    db.OnLog = [&](const std::string& text) {
        std::scoped_lock lock(mutex);
        log += text + "\n";
    };
    db.OnDatabaseTableError = [&](uint8_t type, const std::string& table, int32_t number) {
        EXPECT_EQ(type, icddtStatic);
        // The number is expected to be 0 even for the table whose load fails; the table's name is
        // what identifies the failure.
        EXPECT_EQ(number, 0);
        tableErrors.push_back(table);
    };
    // Row traces need a level above 4 in the low word and switch 17 set. The value is 0x20005:
    // level 5 plus that one bit. With either part missing, no row would be traced and the log
    // checks would fail.
    db.QuarnSourceLevel = 5u | (1u << 17);  // the configuration rows are traced

    {
        SCOPED_TRACE("not connected");
        TSourceConfiguration details;
        EXPECT_EQ(db.FetchConfiguration(&details), -11);
        EXPECT_EQ(details.SourceHeaders.Count(), 0);
    }
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    FillConfiguration(db);

    TSourceConfiguration d;
    ASSERT_EQ(db.FetchConfiguration(&d), 0);
    EXPECT_TRUE(tableErrors.empty());
    ASSERT_EQ(d.SourceHeaders.Count(), 2);
    TSourceHeader* h = d.SourceHeaders.FindObject("SRC000001");
    ASSERT_NE(h, nullptr);
    // The stored type is two blanks, which loads as LDAP; a type that is filled in, such as DVN,
    // is kept.
    EXPECT_EQ(h->Source_Type, "LDAP");  // blank
    EXPECT_EQ(d.SourceHeaders.FindObject("SRC000002")->Source_Type, "DVN");

    ASSERT_EQ(h->Properties.Count(), 2);  // the orphan's row is not stored
    // The key is the source reference followed by the property name, trimmed and upper-cased: '
    // host_name ' under SRC000001 becomes SRC000001HOST_NAME. The data is only trimmed.
    const TSourceProperty* host = h->Properties.FindObject("SRC000001HOST_NAME");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Property_Data, "ldap.example");
    // The row says Password and the lookup password, so the name has to match regardless of case.
    EXPECT_NE(h->Properties.FindSourcePropertyByName("password"), nullptr);

    ASSERT_EQ(h->Mappings.Count(), 1);
    const TSourceMapping* m = h->Mappings.FindMappingByDestination("surname");
    ASSERT_NE(m, nullptr);
    // The table name is upper-cased, while the description and the default value lose only their
    // outer blanks.
    EXPECT_EQ(m->Source_Table, "PERSON");
    EXPECT_EQ(m->Source_Mapping_Description, "Surname");
    EXPECT_EQ(m->Default_Value, "none");

    ASSERT_EQ(h->RuleHeaders.Count(), 1);
    TSourceRuleHeader* r = h->RuleHeaders.FindObject("RUL000001");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rule_Name, "Staff");
    // Three item rows belong to this source, but one names RUL000002, which has no rule header, so
    // two remain.
    EXPECT_EQ(r->RuleItems.Count(), 2);  // the item of a missing rule is not stored
    // The key joins source, rule and sequence: SRC000001, RUL000001 and 1.
    ASSERT_NE(r->RuleItems.FindObject("SRC000001RUL0000011"), nullptr);
    EXPECT_EQ(r->RuleItems.FindObject("SRC000001RUL0000011")->Property_Value, "first");
    ASSERT_EQ(r->RuleGroups.Count(), 1);
    // The other group row, with a maximum of 1, names the missing rule RUL000002; finding 500
    // shows that the right row was kept.
    EXPECT_EQ(r->RuleGroups.FindObject("SRC000001RUL000001DGR000001")->Max_Records, 500);

    ASSERT_NE(d.ContactProperties.FindContactPropertyByName("SURNAME"), nullptr);
    EXPECT_EQ(d.ContactProperties.FindContactPropertyByName("SURNAME")->Property_Size, 40);
    ASSERT_EQ(d.DirectoryGroups.Count(), 2);
    EXPECT_NE(d.DirectoryGroups.FindGroupByName("SALES"), nullptr);
    // With no row to read, both sizes stay at -1; the row added further down turns them into 3 and
    // 5.
    EXPECT_EQ(d.MinIntDigitSize, -1);  // empty DEFAULT_DETAILS
    EXPECT_EQ(d.MaxIntDigitSize, -1);

    {
        std::scoped_lock lock(mutex);
        // Rows without their header are traced all the same; a password never is.
        EXPECT_NE(log.find("\"EXT_SOURCE_PROPERTIES\",\"Record\",\"SUR:SRC000009\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"Property:Password:****\""), std::string::npos) << log;
        // Searches the whole log, so the password may not slip out through any other trace either.
        EXPECT_EQ(log.find("S3cret"), std::string::npos) << log;
        EXPECT_NE(log.find("\"EXT_SOURCE_RULE_GROUP\",\"Record\",\"SUR:SRC000001\",\"SRUR:RUL000001\",\"DGUR:DGR000001\",\"Max Records:500\n"),
                  std::string::npos)
            << log;
    }

    {
        // (A repeated Rule_Seq of one rule cannot be stored: the schema's key
        // refuses it.)
        SCOPED_TRACE("the digit sizes, a table that fails");
        Exec(db, {"insert into DEFAULT_DETAILS (Min_Int_Device_Digit_Size, Max_Int_Device_Digit_Size) values (3, 5)",
                  "drop table EXT_SOURCE_MAPPING"});
        // A load adds to what its target already holds, so a fresh object is needed; reusing the
        // first would leave its mapping in place and hide the failed load.
        TSourceConfiguration again;
        // The result stays 0 although one table fails. The failure is visible only through
        // OnDatabaseTableError.
        ASSERT_EQ(db.FetchConfiguration(&again), 0);
        // The list has been collecting since the start, so a single entry also shows that no
        // earlier load failed.
        EXPECT_EQ(tableErrors, std::vector<std::string>{"EXT_SOURCE_MAPPING"});
        TSourceHeader* h2 = again.SourceHeaders.FindObject("SRC000001");
        ASSERT_NE(h2, nullptr);
        EXPECT_EQ(h2->Mappings.Count(), 0);
        TSourceRuleHeader* r2 = h2->RuleHeaders.FindObject("RUL000001");
        ASSERT_NE(r2, nullptr);
        // Rule items load after the mappings and still find their header, so the failed table
        // costs only its own rows.
        EXPECT_EQ(r2->RuleItems.Count(), 2);
        EXPECT_EQ(again.MinIntDigitSize, 3);
        EXPECT_EQ(again.MaxIntDigitSize, 5);
        EXPECT_EQ(again.ContactProperties.Count(), 1);  // the tables after the failed one still load
    }
    // Also unbinds OnDatabaseTableError, which refers to local variables of this function.
    db.DisconnectAll();
}

}  // namespace dirsync::testing
