// Contact tables for the tests of the direct link: a SQLite file in a fresh
// program folder, or a fresh database on the test PostgreSQL server; the
// tables made by the server's own schema code, Business_1 and Mobile
// indexed, and contacts written with their phonetic rows.
#pragma once

#include "console/model/direct/TDirectDBObject.h"

#include "Server/Source/model/DatabaseSchema.h"
#include "common/DoubleMetaphone.h"
#include "common/sql/TODBCConnection.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace console::testing {

// The parameter the test suites run under; it decides both the ODBC driver and whether the data
// sits in a file or on a server.
enum class TDBKind { SQLite, PostgreSQL };

// Passed as the last argument of INSTANTIATE_TEST_SUITE_P, so a test's name ends in "/SQLite" or
// "/PostgreSQL".
inline std::string DBKindName(const ::testing::TestParamInfo<TDBKind>& info)
{
    return info.param == TDBKind::SQLite ? "SQLite" : "PostgreSQL";
}

// Tests fill this with designated initialisers, which must follow the declaration order. Fields
// left out are written as empty strings, not NULL.
struct TTestContact {
    std::string Ref;
    std::string Type = "I";  // "I" internal, "E" external
    std::string First, Last, Company, Department;
    std::string Extension, Business1, Business2, Home, Mobile, Fax, Pager;
    std::vector<std::string> AlternateLastNames;
    std::vector<std::string> Groups;  // directory groups it belongs to
};

// Holds its own connection, admin_, apart from the link under test, which connects with Details().
// The constructor reports failure through Valid(), so check that before calling Exec or anything
// built on it.
class TContactDB {
public:
    explicit TContactDB(TDBKind kind) : kind_(kind)
    {
        if (kind == TDBKind::PostgreSQL) {
            // When this fails, the constructor returns with admin_ unopened.
            pg_ = std::make_unique<common::testing::TPgTestDatabase>();
            if (!pg_->Valid()) {
                error_ = pg_->Error();
                return;
            }
        } else {
            folder_ = std::make_unique<common::testing::TTempProgramFolder>();
        }
        // Details() reads pg_ or folder_, so one of them must exist by now.
        admin_.DriverName = Details().DriverName;
        admin_.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=" + Details().DatabaseName,
                         "SERVER NAME=" + Details().ServerName, "ODBC DSN="};
        try {
            admin_.Open();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }

    bool Valid() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    TDBKind Kind() const { return kind_; }
    const common::testing::TPgTestDatabase* Pg() const { return pg_.get(); }

    // On PostgreSQL this needs pg_ to hold a valid database. DSN and Password stay empty for both
    // kinds, and the login name is set for PostgreSQL only.
    TDirectDBDetails Details() const
    {
        TDirectDBDetails d;
        if (kind_ == TDBKind::PostgreSQL) {
            d.DriverName = common::testing::kPostgreSQLDriver;
            d.ServerName = pg_->Server().ServerName();
            d.DatabaseName = pg_->Name();
            d.LoginName = "postgres";
        } else {
            d.DriverName = common::testing::kSQLiteDriver;
            d.DatabaseName = (folder_->Path() / "contacts.db").string();
        }
        return d;
    }

    // The params bind to the "?" marks in order. Nothing is caught here, so an exception reaches
    // the test.
    void Exec(const std::string& sql, std::vector<std::string> params = {})
    {
        common::TSQLQuery q(admin_);
        q.SQL = sql;
        q.Params = std::move(params);
        q.ExecSQL();
    }

    // The contact tables as the server makes them, with Business_1 and
    // Mobile indexed.
    void CreateTables()
    {
        const common::TSQLDialect& dialect = admin_.Dialect();
        for (const char* name : {"Contact_Summary_Details", "Contact_Summary_Alternate", "Contact_Summary_Phonetic",
                                 "Directory_Group_Numbers"}) {
            const common::TSQLTableDef* table = server::FindSchemaTable(name);
            // A failed ASSERT leaves only this method; callers go on unless they check
            // HasFatalFailure().
            ASSERT_NE(table, nullptr) << name;
            for (const auto& sql : dialect.CreateTableSQL(*table)) Exec(sql);
        }
        // Home, Business_2, FAX and Pager get no index here, so the link meets both indexed and
        // unindexed number columns.
        Exec("create index IX_CSD_Business_1 on Contact_Summary_Details (Business_1)");
        Exec("create index IX_CSD_Mobile on Contact_Summary_Details (Mobile)");
    }

    void CreateTable(const common::TSQLTableDef& table)
    {
        for (const auto& sql : admin_.Dialect().CreateTableSQL(table)) Exec(sql);
    }

    void AddPhonetic(const std::string& contact, const std::string& type, const std::string& value)
    {
        // The keys are numbers and go into the SQL text directly, while the strings are bound.
        const common::TPhoneticKeys keys = common::PhoneticKeys(value);
        Exec("insert into Contact_Summary_Phonetic (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
             "Property_Type, Property_Data, Property_Seq, DM_Primary_Key, DM_Alternate_Key) values (?, ?, ?, ?, ?, "
             "0, " + std::to_string(keys.Primary) + ", " + std::to_string(keys.Alternate) + ")",
             {"PI" + std::to_string(++items_), contact, "CPN0000" + type, type, value});
    }

    void AddContact(const TTestContact& c)
    {
        // The extension's reference derives from the contact's: C1 with extension 2001 gets "NC1",
        // and C6 without one gets "". Email and assistant start blank; tests set them with a later
        // update.
        Exec("insert into Contact_Summary_Details (Contact_Unique_Ref, Contact_Type, Source_Unique_Ref, First_Name, "
             "Last_Name, Company_Name, Department, Full_Job_Title, Email, Extension, Extension_Unique_Ref, Business_1, "
             "Business_2, Home, Mobile, FAX, Pager, Assistant_Contact_Ref, User_Field_1, User_Field_2, "
             "User_Field_3) values (?, ?, '', ?, ?, ?, ?, '', '', ?, ?, ?, ?, ?, ?, ?, ?, '', '', '', '')",
             {c.Ref, c.Type, c.First, c.Last, c.Company, c.Department, c.Extension, c.Extension.empty() ? "" : "N" + c.Ref,
              c.Business1, c.Business2, c.Home, c.Mobile, c.Fax, c.Pager});
        if (!c.First.empty()) AddPhonetic(c.Ref, "F", c.First);
        if (!c.Last.empty()) AddPhonetic(c.Ref, "L", c.Last);
        if (!c.Department.empty()) AddPhonetic(c.Ref, "D", c.Department);
        // Stored under the same type "L" as the real last name; the summary row keeps only Last.
        for (const auto& alt : c.AlternateLastNames) AddPhonetic(c.Ref, "L", alt);
        for (const auto& g : c.Groups)
            Exec("insert into Directory_Group_Numbers (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
                 "Contact_Unique_Ref, BLF) values (?, ?, ?, 'N')",
                 {"DG" + std::to_string(++items_), g, c.Ref});
    }

    // The backend processes of other sessions on this database end.
    void TerminateOtherSessions()
    {
        // PostgreSQL only. Excluding pg_backend_pid() keeps admin_ itself alive.
        common::TSQLQuery q(admin_);
        q.SQL = "select count(pg_terminate_backend(pid)) as N from pg_stat_activity where datname = current_database() "
                "and pid <> pg_backend_pid()";
        q.Open();
        q.Close();
    }

private:
    TDBKind kind_;
    std::unique_ptr<common::testing::TPgTestDatabase> pg_;
    std::unique_ptr<common::testing::TTempProgramFolder> folder_;
    // Declared after pg_ and folder_ so that it is destroyed first: the connection is closed
    // before its database or folder goes.
    common::TODBCConnection admin_;
    std::string error_;
    // Shared by phonetic and group rows: a first contact with first name, last name and one group
    // gets PI1, PI2 and DG3.
    int items_ = 0;
};

}  // namespace console::testing
