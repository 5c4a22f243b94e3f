// The database tests that run the same way on every database server: the
// schema is created, every statement family is inserted, read back, updated
// (the supplied columns only), deleted (by key and by parent), texts that try
// to break out of their literals are stored exactly, and the history and
// statistics statements land in their tables.
//
// Each test binary defines DATABASE_TEST_SUITE (the name of its suite of plain
// tests) before it includes this file once, defines MakeBackendDatabase() for
// its server and instantiates TStatementRoundTrip.
#pragma once

#ifndef DATABASE_TEST_SUITE
#error "define DATABASE_TEST_SUITE before including DatabaseRoundTrip.h"
#endif

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/tests/StatementFamilies.h"
#include "common/SQLText.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::testing {

// One connected, empty database for one test.
struct TBackendDatabase {
    // Virtual because MakeBackendDatabase hands the object over as a pointer to this base: a
    // binary may return a derived type, and its clean-up must run when the fixture lets go.
    virtual ~TBackendDatabase() = default;
    common::TKTSQLDatabase Db;
    common::TSQLDatabaseItem* Item = nullptr;
    // The fixture copies this pointer and does not delete it. It must be set whenever Error is
    // empty, since SetUp dereferences it straight after that check.
    common::TSQLDatabaseConnectionItem* Conn = nullptr;
    // Printed, one entry to a line, in the failure messages of the fixture's helpers.
    std::vector<std::string> Log;
    std::string Error;  // why the database could not be made
};

// Defined by each test binary: a fresh database of its server, connected.
std::unique_ptr<TBackendDatabase> MakeBackendDatabase();

// Gives each test a database of its own with the logging schema already in place. Fetch and Count
// both put their rows in conn_->Query, so a Count replaces the rows of an earlier Fetch: read the
// fields needed before the next query.
class TDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = MakeBackendDatabase();
        // The order of the checks matters: the object must exist before its Error is read, and
        // Error must be empty before Conn is used. A failed ASSERT in SetUp keeps the test body
        // from running on a half-made database.
        ASSERT_TRUE(db_);
        ASSERT_TRUE(db_->Error.empty()) << db_->Error;
        conn_ = db_->Conn;
        ASSERT_EQ(CreateEmptyDatabase(*conn_, TSchemaDatabase::Logging), 0) << Log();
    }

    std::string Log() const
    {
        std::string out;
        for (const auto& l : db_->Log) out += l + "\n";
        return out;
    }

    // Hands back the error code, 0 for success, without failing the test, so that tests can also
    // expect a refusal.
    int32_t Exec(const std::string& sql)
    {
        int32_t code = 0;
        conn_->ExecSQL(sql, code, 0, "Test");
        return code;
    }
    // A failure leaves this helper but not the calling test, which goes on to its next statement.
    void MustExec(const std::string& sql) { ASSERT_EQ(Exec(sql), 0) << sql << "\n" << Log(); }
    std::string Sql(TICDDatabaseUpdateItem& s)
    {
        std::string text;
        s.BuildSQL(text);
        return text;
    }
    // Opens a select; the rows are in conn_->Query.
    void Fetch(const std::string& sql)
    {
        int32_t code = 0;
        conn_->FetchSQL(sql, code, 0, "Test");
        ASSERT_EQ(code, 0) << sql << "\n" << Log();
    }
    // The condition is joined directly to the table name, so it must bring its own leading blank,
    // as in " where CLI_Number = 'changed'". A failed query gives -1, which no real count can
    // equal.
    int Count(const std::string& table, const std::string& where = "")
    {
        int32_t code = 0;
        conn_->FetchSQL("select count(*) as N from " + table + where, code, 0, "Test");
        EXPECT_EQ(code, 0) << Log();
        return code == 0 ? conn_->Query.FieldByName("N").AsInteger() : -1;
    }

    // Owns the connection that conn_ points to, so conn_ is valid only while this object lives.
    std::unique_ptr<TBackendDatabase> db_;
    common::TSQLDatabaseConnectionItem* conn_ = nullptr;
};

// --- values for every column of a statement object ---

inline bool InList(const std::vector<std::string>& list, const std::string& name)
{
    // The comparison is exact, including case.
    for (const auto& n : list)
        if (n == name) return true;
    return false;
}

// Sets the columns that `which` accepts: parent columns to the group's
// value, other key columns to the row's, every other column to a value of
// the row that fits its width and kind.
template <class Which>
void FillColumns(TShapedUpdate& s, int row, int group, Which which)
{
    const TStatementShape& shape = s.Shape();
    for (size_t ci = 0; ci < shape.Columns.size(); ++ci) {
        const TStatementColumn& c = shape.Columns[ci];
        // A column without a Field has no member in the statement object to set; ExpectRow
        // compares such columns with their fixed value instead.
        if (!c.Field || !which(c, ci)) continue;
        // A column can be both parent and key. Parent is tested first below, so rows of one group
        // then share the value.
        const bool parent = InList(shape.ParentKeys, c.Name);
        const bool key = c.Role == TColumnRole::Key || c.Role == TColumnRole::KeyPlus;
        // Refers to the member inside s, so the assignments below write into the statement object
        // itself.
        const TFieldRef f = c.Field(s);
        switch (f.Type) {
        case TFieldRef::Text: {
            // For row 2 of group 1, a parent column gets "P1", another key column "K2" and the
            // column at index 5 "v5r2". The index in the text shows up values that land in the
            // wrong column.
            std::string v = parent ? "P" + std::to_string(group)
                            : key  ? "K" + std::to_string(row)
                                   : "v" + std::to_string(ci) + "r" + std::to_string(row);
            // One character cannot hold those texts, so this replaces them, for keys too. Odd rows
            // get Y and even rows N, so rows 1 and 2 differ but rows 3 and 5 do not.
            if (c.Width == 1) v = row % 2 ? "Y" : "N";
            f.SetStr(v);
            break;
        }
        case TFieldRef::Integer:
            // The column at index 4 gets 100 + 4 + 2000 = 2104 in row 2 and 1104 in row 1. A
            // parent column gets 10 for group 1 and 20 for group 2.
            f.Int() = parent ? group * 10 : key ? row : static_cast<int32_t>(100 + ci + 1000 * row);
            break;
        case TFieldRef::DateTime:
            // Kind H takes a time alone: index 5 of row 1 gives 09:05:00, where other kinds get
            // 2026-01-05 11:05:01. The hour grows with the row, so a row above 13 would pass 23 in
            // the full form.
            f.Date() = c.InsertKind == TValueKind::H
                           ? common::EncodeTime(8 + row, static_cast<int>(ci % 60), 0, 0)
                           : common::EncodeDateTime({2026, 1, 5, 10 + row, static_cast<int>(ci % 60), row, 0});
            break;
        case TFieldRef::Boolean: f.Bool() = row % 2 == 1; break;
        case TFieldRef::YesNo: f.Chr() = row % 2 == 1 ? 'Y' : 'N'; break;
        }
    }
}

inline void FillRow(TShapedUpdate& s, int row, int group)
{
    FillColumns(s, row, group, [](const TStatementColumn&, size_t) { return true; });
}

// Compares the current row of the query with the fields of `expected`
// (columns that `which` accepts).
template <class Which>
void ExpectRow(const common::TSQLQuery& q, TShapedUpdate& expected, Which which)
{
    const TStatementShape& shape = expected.Shape();
    for (size_t ci = 0; ci < shape.Columns.size(); ++ci) {
        const TStatementColumn& c = shape.Columns[ci];
        if (!which(c, ci)) continue;
        // The result is searched by SchemaName(), while the trace below and the parent keys go by
        // Name.
        const common::TSQLField& field = q.FieldByName(c.SchemaName());
        SCOPED_TRACE(shape.Table + "." + c.Name);
        // FixedValue is written as an SQL literal. A text therefore carries its quotes, and the
        // value read back is wrapped in quotes before the two are compared; an integer is parsed
        // instead.
        if (!c.Field) {
            // A fixed value of the insert.
            if (c.FixedType == common::TSQLColumnType::Integer) EXPECT_EQ(field.AsInteger(), std::stoi(c.FixedValue));
            else EXPECT_EQ("'" + field.AsString() + "'", c.FixedValue);
            continue;
        }
        const TFieldRef f = c.Field(expected);
        switch (f.Type) {
        case TFieldRef::Text: EXPECT_EQ(field.AsString(), f.Str()); break;
        case TFieldRef::Integer: EXPECT_EQ(field.AsInteger(), f.Int()); break;
        case TFieldRef::DateTime: {
            // Comparing formatted text limits the check to whole seconds, and for kind H it also
            // drops whatever date the server returns with the time.
            const char* format = c.InsertKind == TValueKind::H ? "hh:nn:ss" : "yyyy-mm-dd hh:nn:ss";
            EXPECT_EQ(common::FormatDateTime(format, field.AsDateTime()), common::FormatDateTime(format, f.Date()));
            break;
        }
        // Booleans are stored as the texts Y and N, so they are read back as text.
        case TFieldRef::Boolean: EXPECT_EQ(field.AsString(), f.Bool() ? "Y" : "N"); break;
        case TFieldRef::YesNo: EXPECT_EQ(field.AsString(), std::string(1, f.Chr())); break;
        }
    }
}

// Adds the parameter through WithParamInterface because TDatabaseTest already derives from Test;
// TestWithParam would bring in a second Test base.
class TStatementRoundTrip : public TDatabaseTest, public ::testing::WithParamInterface<TStatementFamily> {
protected:
    std::string WhereOf(TShapedUpdate& s)
    {
        // A single-row table needs no condition, so the empty text selects the whole table.
        // Otherwise the condition is built from the key values held in s, which must be filled
        // first.
        return s.Shape().SingleRow ? std::string() : s.Shape().Where(s, s.Shape().WhereKeys);
    }
};

// Becomes part of the test's name, so family names must be unique and made of letters, digits and
// underscores, as the test library requires.
inline std::string FamilyName(const ::testing::TestParamInfo<TStatementFamily>& info) { return info.param.Name; }

TEST_P(TStatementRoundTrip, InsertsReadsUpdatesTheSuppliedColumnsAndDeletes)
{
    const TStatementFamily& family = GetParam();
    auto inserted = family.Make();
    const TStatementShape& shape = inserted->Shape();
    // KeyPlus columns pass this test although they are part of the key; the places that choose
    // columns to update shut them out themselves.
    const auto updatable = [](const TStatementColumn& c) {
        return c.Field && c.Role != TColumnRole::Key && c.Role != TColumnRole::InsertOnly;
    };

    // Insert every column and read the row back.
    inserted->UpdateType = dbInsert;
    FillRow(*inserted, 1, 1);
    MustExec(Sql(*inserted));
    Fetch("select * from " + shape.Table + WhereOf(*inserted));
    ASSERT_FALSE(conn_->Query.Eof());
    // Update-only columns are not part of the insert, so the values FillRow gave them are not in
    // the row.
    ExpectRow(conn_->Query, *inserted, [](const TStatementColumn& c, size_t) { return c.Role != TColumnRole::UpdateOnly; });
    // A second row would mean that the condition does not single out the row by its key.
    conn_->Query.Next();
    EXPECT_TRUE(conn_->Query.Eof());

    // Update every other column; the rest keep their values.
    auto updated = family.Make();
    updated->UpdateType = dbUpdate;
    // The keys repeat those of the inserted row so that the update finds it. The other fields stay
    // unset until the supplied ones are filled in below.
    FillColumns(*updated, 1, 1, [](const TStatementColumn& c, size_t) {
        return c.Role == TColumnRole::Key || c.Role == TColumnRole::KeyPlus;
    });
    std::set<size_t> supplied;
    // Supplies the updatable columns at even indexes and leaves the odd ones out, so one update
    // shows both that new values arrive and that omitted columns survive. With updatable columns 1
    // to 4, columns 2 and 4 change. A column whose Marker is Never is supplied whatever its index.
    for (size_t ci = 0; ci < shape.Columns.size(); ++ci) {
        const TStatementColumn& c = shape.Columns[ci];
        if (updatable(c) && c.Role != TColumnRole::KeyPlus && (ci % 2 == 0 || c.Marker == TMarker::Never))
            supplied.insert(ci);
    }
    // If the updatable columns all sit at odd indexes, the loop above picks none. The first of
    // them is then taken, so that the update has a column to set.
    if (supplied.empty()) {
        for (size_t ci = 0; ci < shape.Columns.size(); ++ci)
            if (updatable(shape.Columns[ci]) && shape.Columns[ci].Role != TColumnRole::KeyPlus) {
                supplied.insert(ci);
                break;
            }
    }
    // Row 2 makes the new values differ from the stored ones, "v4r1" becoming "v4r2" and yes
    // becoming no. The group stays 1, so a parent column keeps its value.
    FillColumns(*updated, 2, 1, [&](const TStatementColumn&, size_t ci) { return supplied.count(ci) > 0; });
    // What the row holds afterwards.
    auto current = family.Make();
    // The expected row is built the way the database should build it: all of row 1, then row 2
    // laid over the supplied columns.
    FillRow(*current, 1, 1);
    FillColumns(*current, 2, 1, [&](const TStatementColumn&, size_t ci) { return supplied.count(ci) > 0; });

    if (family.UpdateNamesNoColumn) {
        // Exec rather than MustExec, since a code other than 0 is the wanted result here.
        EXPECT_NE(Exec(Sql(*updated)), 0) << "an update without a column must be refused: " << Sql(*updated);
        // The refused update changed nothing, so the expected row goes back to plain row 1 before
        // it is used for the delete.
        current = family.Make();
        FillRow(*current, 1, 1);
    } else {
        MustExec(Sql(*updated));
        Fetch("select * from " + shape.Table + WhereOf(*inserted));
        ASSERT_FALSE(conn_->Query.Eof());
        ExpectRow(conn_->Query, *current, [&](const TStatementColumn& c, size_t ci) {
            // Update-only columns were never inserted; unless updated they are empty.
            return c.Role != TColumnRole::UpdateOnly || supplied.count(ci) > 0;
        });
    }

    // Delete the row by its key.
    current->UpdateType = dbDelete;
    MustExec(Sql(*current));
    // The table held this one row, so it must now be empty, which the counts after the parent
    // delete also rely on.
    EXPECT_EQ(Count(shape.Table), 0);

    // Delete every row of a parent, and no other.
    auto owner = family.Make();
    // The cast gives null for a family that cannot delete by parent, and the test ends there. The
    // object still belongs to owner.
    auto* parentDelete = dynamic_cast<TShapedParentUpdate*>(owner.get());
    if (!parentDelete || shape.ParentKeys.empty()) return;
    // Rows 3 and 4 share parent 1 and row 5 has parent 2. A text parent column thus holds P1, P1
    // and P2.
    for (auto [row, group] : {std::pair{3, 1}, {4, 1}, {5, 2}}) {
        auto s = family.Make();
        s->UpdateType = dbInsert;
        FillRow(*s, row, group);
        MustExec(Sql(*s));
    }
    FillRow(*parentDelete, 3, 1);
    parentDelete->UpdateType = dbDelete;
    // The object also carries the key of row 3. With a delete by key, row 4 would remain and the
    // count below would be 2 instead of 1.
    parentDelete->DeleteByParent = true;
    MustExec(Sql(*parentDelete));
    auto survivor = family.Make();
    FillRow(*survivor, 5, 2);
    EXPECT_EQ(Count(shape.Table), 1);
    // The count above shows that one row is left; this one shows that it is row 5, the row of the
    // other parent.
    EXPECT_EQ(Count(shape.Table, WhereOf(*survivor)), 1);
}

// The macro gives the suite the name chosen by the including binary, so the same plain tests
// appear under a different name for each server.
class DATABASE_TEST_SUITE : public TDatabaseTest {};

// --- the schema ---

TEST_F(DATABASE_TEST_SUITE, EmptyDatabasesHoldEveryTableOfTheirKind)
{
    // Created once in SetUp as a logging database; again changes nothing.
    EXPECT_EQ(CreateEmptyDatabase(*conn_, TSchemaDatabase::Logging), 0) << Log();
    // The column count catches a table that exists in the database with another layout than the
    // schema list describes.
    for (const auto& table : SchemaTables(TSchemaDatabase::Logging)) {
        Fetch("select * from " + table.Name);
        EXPECT_EQ(conn_->Query.FieldCount(), static_cast<int>(table.Columns.size())) << table.Name;
        EXPECT_TRUE(conn_->Query.Eof()) << table.Name;
    }
    EXPECT_EQ(FindSchemaTable("Unique_Numbers")->Columns.size(), 82u);
    // The configuration database has the contact summaries and no history.
    bool summaries = false, history = false;
    // Looks at the schema list alone, not at the database, which still holds the logging tables
    // from SetUp.
    for (const auto& table : SchemaTables(TSchemaDatabase::Configuration)) {
        summaries |= table.Name == "Contact_Summary_Phonetic";
        history |= table.Name == "Call_Details_001" || table.Name == "Unique_Numbers";
    }
    EXPECT_TRUE(summaries);
    EXPECT_FALSE(history);
    // Both kinds of schema must be able to stand in one database, since the logging tables are
    // already there.
    EXPECT_EQ(CreateEmptyDatabase(*conn_, TSchemaDatabase::Configuration), 0) << Log();
    EXPECT_EQ(Count("Contact_Summary_Details"), 0);
}

TEST_F(DATABASE_TEST_SUITE, CreatingTheSchemaOnAConnectionThatIsDownFails)
{
    ASSERT_TRUE(conn_->Disconnect());
    EXPECT_EQ(CreateEmptyDatabase(*conn_, TSchemaDatabase::Configuration), -1);
}

// --- texts that try to leave their literal ---

TEST_F(DATABASE_TEST_SUITE, HostileTextsAreStoredAsTypedInEveryTextKind)
{
    int n = 0;
    for (const std::string& text : common::testing::HostileTexts()) {
        SCOPED_TRACE(text);
        TICDCLINumbersUpdates s;
        s.UpdateType = dbInsert;
        // A new number for each text, H1, H2 and so on, keeps the keys apart, so each select finds
        // the row of its own text.
        s.Unique_Ref_No = "H" + std::to_string(++n);
        s.CLI_Number = text;       // R
        s.CLI_Stripped_No = text;  // T
        MustExec(Sql(s));
        TICDContactInfoUpdates info;
        info.UpdateType = dbInsert;
        info.Info_Unique_Ref = "H" + std::to_string(n);
        info.Information = text;  // L
        MustExec(Sql(info));

        Fetch("select * from CLI_Numbers" + TICDCLINumbersUpdates::TableShape().Where(
                                                s, TICDCLINumbersUpdates::TableShape().WhereKeys));
        ASSERT_FALSE(conn_->Query.Eof());
        EXPECT_EQ(conn_->Query.FieldByName("CLI_Number").AsString(), text);
        EXPECT_EQ(conn_->Query.FieldByName("CLI_Stripped_No").AsString(), text);
        // This query replaces the rows of the one before, so both CLI_Numbers columns are compared
        // first.
        Fetch("select Information from Contact_Info where Info_Unique_Ref = " + common::SQLQuoted(info.Info_Unique_Ref));
        ASSERT_FALSE(conn_->Query.Eof());
        EXPECT_EQ(conn_->Query.FieldByName("Information").AsString(), text);
    }
}

TEST_F(DATABASE_TEST_SUITE, KeysThatTryToWidenTheWhereClauseSelectOnlyTheirOwnRow)
{
    for (const char* key : {"A1", "O'Neil", "B2"}) {
        TICDCLINumbersUpdates s;
        s.UpdateType = dbInsert;
        s.Unique_Ref_No = key;
        s.CLI_Number = "before";
        MustExec(Sql(s));
    }
    TICDCLINumbersUpdates hostile;
    // Set between quotes unchanged, this key would turn the condition into ''or'1'='1', which
    // holds for every row. Properly quoted it is an ordinary key that none of the three rows has.
    hostile.Unique_Ref_No = "'or'1'='1";
    hostile.UpdateType = dbUpdate;
    hostile.CLI_Number = "changed";
    // An update or delete that matches no row still returns 0, so MustExec alone proves little;
    // the two counts after the delete show that the rows are untouched.
    MustExec(Sql(hostile));
    hostile.UpdateType = dbDelete;
    MustExec(Sql(hostile));
    EXPECT_EQ(Count("CLI_Numbers"), 3);
    EXPECT_EQ(Count("CLI_Numbers", " where CLI_Number = 'changed'"), 0);

    TICDCLINumbersUpdates oneil;
    // The counterpart: a key with an apostrophe that does exist must still find its row. One row
    // becomes "changed", and after the delete A1 and B2 are left.
    oneil.Unique_Ref_No = "O'Neil";
    oneil.UpdateType = dbUpdate;
    oneil.CLI_Number = "changed";
    MustExec(Sql(oneil));
    EXPECT_EQ(Count("CLI_Numbers", " where CLI_Number = 'changed'"), 1);
    oneil.UpdateType = dbDelete;
    MustExec(Sql(oneil));
    EXPECT_EQ(Count("CLI_Numbers"), 2);
}

// --- classes outside the table shapes ---

TEST_F(DATABASE_TEST_SUITE, AQueueThresholdGroupIsWrittenWhole)
{
    TICDQueueDetailsUpdates q;
    q.UpdateType = dbInsert;
    q.Queue_Unique_Ref = "QUE000001";
    // The threshold statement is an update, so the queue's row has to exist first.
    MustExec(Sql(q));
    TICDQueueThresholdUpdates t;
    t.UpdateType = dbUpdate;
    t.Queue_Unique_Ref = "QUE000001";
    // Type 10 selects the Active_Long_Ring columns, as the fields read back below show.
    t.ThresholdType = 10;
    t.Threshold = 12;
    t.FontColour = 255;
    t.BackColour = 65280;
    t.Warning = true;
    MustExec(Sql(t));
    Fetch("select * from Queue_Details");
    const auto& row = conn_->Query;
    EXPECT_EQ(row.FieldByName("Active_Long_Ring_Threshold").AsInteger(), 12);
    EXPECT_EQ(row.FieldByName("Active_Long_Ring_Font_Colour").AsInteger(), 255);
    EXPECT_EQ(row.FieldByName("Active_Long_Ring_Back_Colour").AsInteger(), 65280);
    // Flashing was not set on t, so it is written as N.
    EXPECT_EQ(row.FieldByName("Active_Long_Ring_Flashing").AsString(), "N");
    EXPECT_EQ(row.FieldByName("Active_Long_Ring_Warning").AsString(), "Y");
    // The other threshold groups must be left alone: this column and the spare one below hold
    // values that the test did not set itself.
    EXPECT_EQ(row.FieldByName("Calls_Waiting_Limit_Warning").AsString(), "N");
    EXPECT_EQ(row.FieldByName("Queue_Spare_6").AsString(), "RNONE");
    // A type outside the groups names no column: refused.
    t.ThresholdType = 11;
    EXPECT_NE(Exec(Sql(t)), 0);
}

TEST_F(DATABASE_TEST_SUITE, ACallHeaderIsInsertedThenUpdatedAndItsEventsGetDurations)
{
    TICDDBCallHeaderUpdate h;
    h.RecordNo = 57;
    h.Call = "C'1";
    // Values in the column list are SQL literals already, so texts bring their own quotes and
    // numbers have none. Call is plain text instead, and its apostrophe is escaped when the
    // statement is built.
    h.ColumnList.SetColumn("Trunk", "'12'");
    h.ColumnList.SetColumn("Start_Date_time", "'2026-01-05 10:00:00'");
    h.ColumnList.SetColumn("Call_Duration", "1500");
    std::vector<std::string> statements;
    h.BuildStatements(statements);
    // The first build gives two statements, which must run in this order. The object remembers
    // that the header has been written, so the next build gives a single one.
    ASSERT_EQ(statements.size(), 2u);
    for (const auto& s : statements) MustExec(s);
    h.ColumnList.SetColumn("Trunk", "'13'");
    // Emptied so that the size checked below is that of the second build alone.
    statements.clear();
    h.BuildStatements(statements);
    ASSERT_EQ(statements.size(), 1u);
    MustExec(statements[0]);
    Fetch("select * from Call_Details_001");
    EXPECT_EQ(conn_->Query.FieldByName("RecordNo").AsInteger(), 57);
    EXPECT_EQ(conn_->Query.FieldByName("Call").AsString(), "C'1");
    EXPECT_EQ(conn_->Query.FieldByName("Trunk").AsString(), "13");
    EXPECT_EQ(conn_->Query.FieldByName("Call_Duration").AsInteger(), 1500);

    // Event rows as the journal writes them, then their durations.
    MustExec("insert into Call_Details_002 values(7,'C1',1,'ALERT','2026-01-05 10:00:00','EXT','201','AGT000001',"
             "'0800','01234','RSN000001','AUX', 0)");
    MustExec("insert into Agent_Details_001 Values(8,'AGT000001','LOGON','2026-01-05 10:00:00','201','201','C1',"
             "'AUX','RSN000001','127.0.0.1',0,'0000000000001','OPR')");
    TICDCallEventDurationUpdates c;
    c.RecordNo = 7;
    // The event rows were inserted with duration 0, so reading back -1 shows that the update took
    // place and that the column keeps negative values.
    c.Duration = -1;
    MustExec(Sql(c));
    TICDAgentEventDurationUpdates a;
    a.RecordNo = 8;
    a.Duration = 86400000;
    MustExec(Sql(a));
    Fetch("select Duration from Call_Details_002 where RecordNo = 7");
    EXPECT_EQ(conn_->Query.FieldByName("Duration").AsInteger(), -1);
    Fetch("select Duration, Session_ID from Agent_Details_001 where RecordNo = 8");
    EXPECT_EQ(conn_->Query.FieldByName("Duration").AsInteger(), 86400000);
    // The column is text, so the leading zeros survive, and the duration update has left it
    // unchanged.
    EXPECT_EQ(conn_->Query.FieldByName("Session_ID").AsString(), "0000000000001");
}

TEST_F(DATABASE_TEST_SUITE, StatisticsSummariesAreStoredByPosition)
{
    // The last second of the day: any rounding up would move the summary to the next date.
    const auto when = common::EncodeDateTime({2026, 1, 5, 23, 59, 59, 0});
    TICDStatsSummary001 a;
    a.Reference = "QUE000001";
    a.SummaryTime = when;
    a.Count1 = 3;
    a.Count2 = -1;
    TICDStatsSummary002 b;
    b.Name = "Reception 1";
    b.SummaryTime = when;
    TICDStatsSummary003 c;
    c.SummaryType = "IVR";
    c.Reference = "QUE000002";
    c.SummaryTime = when;
    c.Count2 = 9;
    MustExec(Sql(a));
    MustExec(Sql(b));
    MustExec(Sql(c));
    Fetch("select * from Stats_Summary_001");
    EXPECT_EQ(conn_->Query.FieldByName("Reference").AsString(), "QUE000001");
    // Count2 was set to -1 above and reads back as 0, so a negative count does not reach the
    // table.
    EXPECT_EQ(conn_->Query.FieldByName("Count2").AsInteger(), 0);
    EXPECT_EQ(common::FormatDateTime("yyyy-mm-dd hh:nn:ss", conn_->Query.FieldByName("SummaryTime").AsDateTime()),
              "2026-01-05 23:59:59");
    Fetch("select * from Stats_Summary_002");
    EXPECT_EQ(conn_->Query.FieldByName("Name").AsString(), "Reception 1");
    Fetch("select * from Stats_Summary_003");
    EXPECT_EQ(conn_->Query.FieldByName("SummaryType").AsString(), "IVR");
    // Reading by column name shows that a value stored by position landed in its own column.
    EXPECT_EQ(conn_->Query.FieldByName("Count2").AsInteger(), 9);
}

TEST_F(DATABASE_TEST_SUITE, AStatementListRunsInOneTransaction)
{
    TICDDatabaseUpdateList list;
    for (int i = 1; i <= 3; ++i) {
        auto s = std::make_unique<TICDPageGroupUpdates>();
        s->UpdateType = dbInsert;
        s->Group_No = i;
        s->Group_Description = "Group " + std::to_string(i);
        list.AddUpdate(std::move(s));
    }
    // Repeats the key of the first group. It comes last, so three inserts have already succeeded
    // when the list fails.
    auto duplicate = std::make_unique<TICDPageGroupUpdates>();
    duplicate->UpdateType = dbInsert;
    duplicate->Group_No = 1;
    list.AddUpdate(std::move(duplicate));

    // Held until the end of the test, so that no other thread that takes this lock can slip a
    // statement into the open transaction.
    std::scoped_lock lock(*conn_);
    conn_->Database.StartTransaction();
    bool ok = true;
    common::TDBErrorGroup lastGroup = common::dbegNoError;
    for (const auto& sql : list.BuildSQL()) {
        int32_t code = 0;
        lastGroup = conn_->ExecSQL(sql, code, 1, "Page_Group");
        if (code != 0) {
            // Stops at the first failure and remembers it, because the flag decides how the
            // transaction ends.
            ok = false;
            break;
        }
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(lastGroup, common::dbegNotify);
    // Passing false undoes the list. The count of 0 below proves it: without the rollback, groups
    // 1 to 3 would still be there.
    EXPECT_EQ(conn_->EndTransaction(ok), 2);
    EXPECT_EQ(Count("Page_Group"), 0);
}

}  // namespace server::testing
