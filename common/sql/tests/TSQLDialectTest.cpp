/*
 * Pins down the text that reaches a database driver and the log: statements translated per
 * dialect, the choice of dialect by name, data source attributes, connection strings, table
 * creation and the quoting of literals. Expected values are written out in full and compared
 * exactly, so a changed blank, key or letter case fails a test. The translation cases run through
 * one parameterized test body, while the other tests call the dialect objects or the free text
 * functions directly. No test leaves anything behind for another, so their order does not matter.
 */
#include "common/sql/TSQLDialect.h"

#include <gtest/gtest.h>

#include "common/SQLText.h"

namespace common {
namespace {

// One statement before and after translation. Out must match to the last blank: in the first case
// the input's trailing space ends up after LIMIT 50, because the limit goes in before it.
struct TranslateCase {
    TSQLDialectKind Dialect;
    std::string In;
    std::string Out;
};

// Each case becomes a test of its own, so one failing rewrite does not hide the others.
class TSQLDialectTranslate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TSQLDialectTranslate, RewritesOnlyOutsideLiterals)
{
    const auto& c = GetParam();
    EXPECT_EQ(TSQLDialect::Get(c.Dialect).Translate(c.In), c.Out);
}

// The limit goes to the end of the select that held TOP, ahead of a closing parenthesis, a final
// semicolon or trailing blanks. Bracketed names change for PostgreSQL, which has no such syntax;
// they come out quoted and in lower case because that server folds unquoted names to lower case,
// so "Name" would miss a column created as Name. SQLite accepts brackets, so there they stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSQLDialectTranslate,
    ::testing::Values(
        TranslateCase{TSQLDialectKind::SQLite,
                      "select top 50 * from Contact_Numbers where (Number_Unique_Ref >= 'K') order by Number_Unique_Ref ",
                      "select * from Contact_Numbers where (Number_Unique_Ref >= 'K') order by Number_Unique_Ref LIMIT 50 "},
        TranslateCase{TSQLDialectKind::PostgreSQL,
                      "SELECT TOP 1 Contact_Unique_Ref, First_Name FROM Contact_Summary_Details WHERE EXTENSION = '201'",
                      "SELECT Contact_Unique_Ref, First_Name FROM Contact_Summary_Details WHERE EXTENSION = '201' LIMIT 1"},
        TranslateCase{TSQLDialectKind::PostgreSQL, "select Top 50  * from CONTACT_HEADER where Source_Unique_Ref='S'",
                      "select * from CONTACT_HEADER where Source_Unique_Ref='S' LIMIT 50"},
        TranslateCase{TSQLDialectKind::PostgreSQL, "select distinct top 3 Name from T;",
                      "select distinct Name from T LIMIT 3;"},
        // A sub-select keeps its limit inside its parentheses.
        TranslateCase{TSQLDialectKind::PostgreSQL, "select a from T where b in (select top 2 b from U order by b) order by a",
                      "select a from T where b in (select b from U order by b LIMIT 2) order by a"},
        // Literals are never touched, whatever they hold.
        TranslateCase{TSQLDialectKind::PostgreSQL, "insert into T values('select top 5 [x] from y', 'it''s [z]')",
                      "insert into T values('select top 5 [x] from y', 'it''s [z]')"},
        TranslateCase{TSQLDialectKind::PostgreSQL, "update Speed_Dials set [Name] = 'A' where x = 1",
                      "update Speed_Dials set \"name\" = 'A' where x = 1"},
        TranslateCase{TSQLDialectKind::SQLite, "update Speed_Dials set [Name] = 'A'", "update Speed_Dials set [Name] = 'A'"},
        // "top" as a column name is not a row limit.
        TranslateCase{TSQLDialectKind::PostgreSQL, "select top from T", "select top from T"},
        TranslateCase{TSQLDialectKind::SQLServer, "select top 5 [Name] from T", "select top 5 [Name] from T"}));

TEST(TSQLDialect, IsChosenByDriverNameAndByServerName)
{
    EXPECT_EQ(TSQLDialect::ForDriverName("SQLite3").Kind(), TSQLDialectKind::SQLite);
    // A driver may be given as a library path, so the name is found inside a longer text and in
    // another letter case.
    EXPECT_EQ(TSQLDialect::ForDriverName("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so").Kind(),
              TSQLDialectKind::SQLite);
    EXPECT_EQ(TSQLDialect::ForDriverName("PostgreSQL Unicode").Kind(), TSQLDialectKind::PostgreSQL);
    // This file name does not contain "postgres", so it has to be recognised by a different part.
    EXPECT_EQ(TSQLDialect::ForDriverName("psqlodbca.so").Kind(), TSQLDialectKind::PostgreSQL);
    EXPECT_EQ(TSQLDialect::ForDriverName("FreeTDS").Kind(), TSQLDialectKind::SQLServer);
    EXPECT_EQ(TSQLDialect::ForDBMSName("Microsoft SQL Server").Kind(), TSQLDialectKind::SQLServer);
    EXPECT_EQ(TSQLDialect::ForDBMSName("PostgreSQL").Kind(), TSQLDialectKind::PostgreSQL);
}

TEST(TSQLDialect, DataSourceAttributesFollowTheConfiguredValues)
{
    struct Case {
        TSQLConnectionValues Values;
        TODBCAttributes Expected;
    };
    // A user name that is empty or only blanks gives Trusted_Connection; a real one leaves it out,
    // and neither user nor password is written to the data source. An empty database is still
    // written when there is a server. Without a server the database goes under DBQ, and
    // Trusted_Connection is absent even though the user is empty.
    const Case cases[] = {
        {{"FreeTDS", "LOCALHOST", "PersonDB", "", "", "Persons"},
         {{"DSN", "Persons"}, {"DATABASE", "PersonDB"}, {"SERVER", "LOCALHOST"}, {"Trusted_Connection", "YES"}}},
        {{"FreeTDS", "LOCALHOST", "PersonDB", "  ", "", "Persons"},
         {{"DSN", "Persons"}, {"DATABASE", "PersonDB"}, {"SERVER", "LOCALHOST"}, {"Trusted_Connection", "YES"}}},
        {{"FreeTDS", "LOCALHOST", "PersonDB", "sa", "pw", "Persons"},
         {{"DSN", "Persons"}, {"DATABASE", "PersonDB"}, {"SERVER", "LOCALHOST"}}},
        {{"FreeTDS", "LOCALHOST", "", "sa", "", "Persons"}, {{"DSN", "Persons"}, {"DATABASE", ""}, {"SERVER", "LOCALHOST"}}},
        {{"FreeTDS", "", "PersonDB", "", "", "Persons"}, {{"DSN", "Persons"}, {"DBQ", "PersonDB"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(DataSourceAttributeList(c.Values), c.Expected) << c.Values.UserName;

    const std::string block = DataSourceAttributeBlock({{"DSN", "P"}, {"DATABASE", "D"}});
    // Each pair ends in a NUL and one more closes the list: 6 + 11 + 1 = 18 bytes. The length must
    // be given, since a string built from the bare literal would stop at the first NUL.
    EXPECT_EQ(block, std::string("DSN=P\0DATABASE=D\0\0", 18));

    // The other drivers get the same values under their own keys.
    const TSQLConnectionValues pg{"PostgreSQL ANSI", "db.example:5433", "calls", "", "", "Calls"};
    // The port is split off the server name, here at a colon and in the connection string test at
    // a comma.
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::PostgreSQL).DataSourceAttributes(pg),
              (TODBCAttributes{{"DSN", "Calls"}, {"Database", "calls"}, {"Servername", "db.example"}, {"Port", "5433"}}));
    const TSQLConnectionValues lite{"SQLite3", "", "/data/config.db", "", "", "Config"};
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::SQLite).DataSourceAttributes(lite),
              (TODBCAttributes{{"DSN", "Config"}, {"Database", "/data/config.db"}, {"Timeout", "1000"}}));
}

TEST(TSQLDialect, ConnectionStringsQuoteValuesThatCouldAddAttributes)
{
    const TSQLConnectionValues v{"PostgreSQL ANSI", "127.0.0.1,5432", "db", "postgres", "p;w}d", ""};
    // The password holds a semicolon, which would otherwise end the attribute, so it is put in
    // braces and its own closing brace is doubled: p;w}d becomes {p;w}}d}.
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::PostgreSQL).ConnectionString(v),
              "DRIVER={PostgreSQL ANSI};Servername=127.0.0.1;Port=5432;Database=db;UID=postgres;PWD={p;w}}d};");
    const TSQLConnectionValues dsn{"FreeTDS", "h", "db", "sa", "secret", "Calls"};
    // With a data source name, driver, server and database are left out of the string; only the
    // login is added.
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::SQLServer).ConnectionString(dsn), "DSN=Calls;UID=sa;PWD=secret;");
    const TSQLConnectionValues trusted{"FreeTDS", "sqlhost", "Calls", "", "", ""};
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::SQLServer).ConnectionString(trusted),
              "DRIVER={FreeTDS};Server=sqlhost;Database=Calls;Trusted_Connection=YES;ClientCharset=UTF-8;");
}

TEST(TSQLDialect, CreatesTablesWithTheirKeysAndIndexes)
{
    TSQLTableDef t{"Call_Details_001",
                   {{"RecordNo", TSQLColumnType::Integer, 0},
                    {"Call", TSQLColumnType::Text, 16},
                    {"Start_Date_time", TSQLColumnType::DateTime, 0}},
                   {"RecordNo"},
                   {{"Call"}}};
    // RecordNo gets NOT NULL from being in the key, not from its column definition. The index name
    // includes the table name because PostgreSQL index names share one namespace per schema.
    EXPECT_EQ(TSQLDialect::Get(TSQLDialectKind::PostgreSQL).CreateTableSQL(t),
              (std::vector<std::string>{
                  "CREATE TABLE IF NOT EXISTS Call_Details_001 (RecordNo INTEGER NOT NULL, Call VARCHAR(16), "
                  "Start_Date_time TIMESTAMP(0), PRIMARY KEY (RecordNo))",
                  "CREATE INDEX IF NOT EXISTS IX_Call_Details_001_Call ON Call_Details_001 (Call)"}));
}

TEST(SQLText, EscapesOnlyApostrophes)
{
    EXPECT_EQ(SQLQuoted("O'Neil"), "'O''Neil'");
    // Four apostrophes are doubled and two enclose the text, so the whole input stays one literal.
    EXPECT_EQ(SQLQuoted("'or'1'='1"), "'''or''1''=''1'");
    // Backslash, tab and double quote pass through unchanged.
    EXPECT_EQ(SQLQuoted("back\\slash\t\"x\""), "'back\\slash\t\"x\"'");
    EXPECT_EQ(ODBCAttributeValue("plain"), "plain");
    EXPECT_EQ(ODBCAttributeValue("a;Port=1"), "{a;Port=1}");
    EXPECT_EQ(QuotedFields({"USNA", "Commited"}), "\"USNA\",\"Commited\"");
}

// One secret column name masks every literal in the statement, since in an insert the values stand
// apart from their column names. The doubled apostrophe in 's3cr''et' does not end the literal, so
// no tail of it shows. The mask has a fixed width and does not reveal the length.
TEST(SQLText, StatementsNamingASecretColumnAreLoggedWithoutTheirTexts)
{
    const struct {
        const char* sql;
        const char* logged;
    } cases[] = {
        {"select * from Items where Ref='A1'", "select * from Items where Ref='A1'"},
        {"update Agent_Details set Password='s3cr''et', Full_Name='Ann' where Agent_Unique_Ref='AGT000001'",
         "update Agent_Details set Password='****', Full_Name='****' where Agent_Unique_Ref='****'"},
        {"insert into Agent_Details (Login_Name, Mailbox_PIN) values ('ann', '1234')",
         "insert into Agent_Details (Login_Name, Mailbox_PIN) values ('****', '****')"},
        // "pin" inside a word is no PIN column.
        {"select * from ExtSource_Mapping where Source='X'", "select * from ExtSource_Mapping where Source='X'"},
        // An unterminated literal is masked to its end.
        {"update T set Password='open", "update T set Password='****'"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLForLog(c.sql), c.logged) << c.sql;
}

}  // namespace
}  // namespace common
