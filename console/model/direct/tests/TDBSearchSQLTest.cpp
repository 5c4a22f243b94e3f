/*
 * Pins down the SQL built from search criteria and its conversion for a given database. The
 * statement tests fill a criteria object, pass it to BuildSQLStatement and compare clauses largely
 * as exact text, so a changed space or column order fails here. That result uses named parameters;
 * ToPositional then puts question marks in their place, gathers the values in matching order and
 * applies the dialect. The three callbacks supply phonetic keys, tell the build to stop and
 * receive log lines. Helper functions are tested on their own at the end.
 */
#include "console/model/direct/TDBSearchSQL.h"

#include "common/SQLText.h"

#include <gtest/gtest.h>

namespace console {
namespace {

// A term with all that a name search needs: the letter selects the rows of the phonetic table, the
// alternate name becomes the SQL parameter, and the secondary name adds a second sort column.
TDBSearchTerm LastName(std::string text)
{
    TDBSearchTerm t;
    t.Text = std::move(text);
    t.PropertyName = "LAST_NAME";
    t.PropertyRef = "CPN000002";
    t.AlternateName = "ALTERNATE_LAST_NAME";
    t.PhoneticLetter = 'L';
    t.SummaryColumn = true;
    t.SecondarySortName = "FIRST_NAME";
    return t;
}

// Mirrors LastName, and each names the other as its secondary sort. Used together they must still
// put either column into the order only once, with the first term leading.
TDBSearchTerm FirstName(std::string text)
{
    TDBSearchTerm t;
    t.Text = std::move(text);
    t.PropertyName = "FIRST_NAME";
    t.PropertyRef = "CPN000001";
    t.AlternateName = "ALTERNATE_FIRST_NAME";
    t.PhoneticLetter = 'F';
    t.SummaryColumn = true;
    t.SecondarySortName = "LAST_NAME";
    return t;
}

// Carries no property name, because the columns to compare follow from the criteria's Kind and its
// indexed number columns.
TDBSearchTerm NumberTerm(std::string text)
{
    TDBSearchTerm t;
    t.Text = std::move(text);
    t.Number = true;
    return t;
}

// Shared by the select list and, in phonetic searches, the group by clause. The order counts,
// since both are compared as exact text.
const std::string kColumns =
    "Summary.First_Name,Summary.Last_Name,Summary.Company_Name,Summary.Department,Summary.Full_Job_Title,"
    "Summary.Email,Summary.User_Field_1,Summary.User_Field_2,Summary.User_Field_3,Summary.Extension,"
    "Summary.Business_1,Summary.Business_2,Summary.Home,Summary.Mobile,Summary.FAX,Summary.Pager,"
    "Summary.Extension_Unique_Ref,Summary.Contact_Unique_Ref,Summary.Assistant_Contact_Ref,"
    "Summary.Source_Unique_Ref,Summary.Contact_Type";

TEST(DBSearchSQL, NamesWithoutPhoneticSearchingAreJoinedByAnd)
{
    TDBSearchCriteria criteria;
    criteria.Kind = 0;
    criteria.Limit = 50;
    criteria.Groups = {"DGR000001", "DGR000002"};
    criteria.Terms = {LastName("sm*th"), FirstName("jo")};
    const TDBSearchStatement s = BuildSQLStatement(criteria, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s.Complete);
    EXPECT_EQ(s.Select, "Select top 50 " + kColumns + " ");
    EXPECT_EQ(s.From, "from Contact_Summary_Details Summary");
    // Kind 0 adds the contact type 'I' condition. The typed texts appear only as parameters, while
    // the group references are written in as quoted literals.
    EXPECT_EQ(s.Where,
              "where Summary.Contact_Type = 'I' AND Summary.Contact_Unique_Ref in (Select distinct "
              "Phonetic.Contact_Unique_Ref from Contact_Summary_Phonetic Phonetic where Phonetic.Property_Type = 'L' "
              "and Phonetic.Property_Data Like :ALTERNATE_LAST_NAME group by Phonetic.Contact_Unique_Ref) AND "
              "Summary.Contact_Unique_Ref in (Select distinct Phonetic.Contact_Unique_Ref from "
              "Contact_Summary_Phonetic Phonetic where Phonetic.Property_Type = 'F' and Phonetic.Property_Data Like "
              ":ALTERNATE_FIRST_NAME group by Phonetic.Contact_Unique_Ref) and Summary.Contact_Unique_Ref in (Select "
              "distinct Contact_Unique_Ref from Directory_Group_Numbers where Directory_Group_Unique_Ref in "
              "('DGR000001','DGR000002') group by Contact_Unique_Ref)");
    EXPECT_EQ(s.GroupBy, "");
    EXPECT_EQ(s.OrderBy, "Order by Summary.LAST_NAME,Summary.FIRST_NAME");

    const TPositionalStatement p = ToPositional(s, common::TSQLDialect::Get(common::TSQLDialectKind::SQLite));
    // The star becomes a percent sign and another is appended, so "sm*th" turns into "sm%th%" and
    // matches from the start of the name. The values follow the order of the question marks.
    EXPECT_EQ(p.Values, (std::vector<std::string>{"sm%th%", "jo%"}));
    EXPECT_FALSE(p.NumberSearch);
    EXPECT_EQ(p.SQL.find(":ALTERNATE"), std::string::npos);
    // PostgreSQL compares without regard to case as the other servers do.
    const TPositionalStatement pg = ToPositional(s, common::TSQLDialect::Get(common::TSQLDialectKind::PostgreSQL));
    EXPECT_NE(pg.SQL.find("Phonetic.Property_Data ILIKE ?"), std::string::npos);
    EXPECT_EQ(pg.SQL.find(" Like "), std::string::npos);
}

TEST(DBSearchSQL, NumberSearches)
{
    // External directory: exactly the indexed number columns.
    TDBSearchCriteria criteria;
    criteria.Kind = 1;
    criteria.Groups = {"DGR000001"};
    criteria.IndexedNumberColumns = {"Business_1", "Mobile"};
    criteria.Terms = {NumberTerm("01234")};
    TDBSearchStatement s = BuildSQLStatement(criteria, nullptr, nullptr, nullptr);
    EXPECT_EQ(s.Select, "Select " + kColumns + " ");
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the clause and leaves the group condition after it unchecked.
    EXPECT_EQ(s.Where.rfind("where (Summary.Business_1 like :Number or Summary.Mobile like :Number) and ", 0), 0u)
        << s.Where;
    EXPECT_EQ(s.OrderBy, "Order by Summary.Business_1,Summary.Mobile");
    TPositionalStatement p = ToPositional(s, common::TSQLDialect::Get(common::TSQLDialectKind::SQLite));
    EXPECT_TRUE(p.NumberSearch);
    EXPECT_EQ(p.NumberPrefix, "01234");
    // The single :Number parameter is used twice, and positional markers cannot be shared, so its
    // value is repeated for each use.
    EXPECT_EQ(p.Values, (std::vector<std::string>{"01234%", "01234%"}));

    // Internal directory and picker: the extension.
    for (int kind : {0, 4}) {
        // The indexed columns set above are still in the criteria, which shows that these kinds
        // ignore them.
        criteria.Kind = kind;
        s = BuildSQLStatement(criteria, nullptr, nullptr, nullptr);
        EXPECT_EQ(s.Where.rfind("where Summary.Contact_Type = 'I' AND Summary.Extension like :Number and ", 0), 0u);
        EXPECT_EQ(s.OrderBy, "Order by Summary.Extension");
    }

    // No indexed number column: a condition that lists nothing, logged.
    criteria.Kind = 1;
    criteria.IndexedNumberColumns.clear();
    std::vector<std::string> lines;
    s = BuildSQLStatement(criteria, nullptr, nullptr, [&](std::string_view, std::string_view m) { lines.emplace_back(m); });
    // A condition that is never true keeps the clause valid SQL; leaving the number condition out
    // would list the whole group instead.
    EXPECT_EQ(s.Where.rfind("where (1 = 0) and ", 0), 0u) << s.Where;
    ASSERT_EQ(lines.size(), 1u);
}

TEST(DBSearchSQL, LimitPhoneticScoresAndTheFallback)
{
    TDBSearchCriteria criteria;
    criteria.Kind = 1;
    criteria.Groups = {"G1"};
    criteria.Terms = {LastName("Smyth")};
    // Zero and negative limits both mean no limit, so no "top" is written.
    for (int32_t limit : {0, -5}) {
        criteria.Limit = limit;
        EXPECT_EQ(BuildSQLStatement(criteria, nullptr, nullptr, nullptr).Select, "Select " + kColumns + " ");
    }

    criteria.Phonetic = true;
    // The two keys differ, and one is negative, so each can be recognised wherever it lands in the
    // statement.
    const auto keys = [](const std::string&, int16_t& pk, int16_t& ak) {
        pk = 100;
        ak = -200;
        return true;
    };
    TDBSearchStatement s = BuildSQLStatement(criteria, keys, nullptr, nullptr);
    EXPECT_TRUE(s.PhoneticSearch);
    // Lower scores are closer matches. A row with keys (100,-200) scores 0, (100,7) scores 1,
    // (-200,7) scores 2 and (5,-200) scores 3; a row found only through the Like text scores 4.
    // Min keeps the best row of a contact, so one having both (5,-200) and (-200,7) gets 2.
    EXPECT_EQ(s.Select, "Select " + kColumns +
                            ", Min(case       when ((Phonetic.DM_Primary_Key = 100) AND             "
                            "(Phonetic.DM_Alternate_Key = -200)) then 0       when (Phonetic.DM_Primary_Key = 100) "
                            "then 1       when (Phonetic.DM_Alternate_Key = 100) then 2       when "
                            "(Phonetic.DM_Primary_Key = -200) then 2       when (Phonetic.DM_Alternate_Key = -200) "
                            "then 3       else 4     end) as MatchScore0 ");
    EXPECT_EQ(s.From, "from Contact_Summary_Phonetic Phonetic, Contact_Summary_Details Summary");
    EXPECT_EQ(s.Where,
              "where ((Phonetic.Property_Type = 'L' and (Phonetic.DM_Primary_Key in (100,-200) or  "
              "Phonetic.DM_Alternate_Key in (100,-200) or  Phonetic.Property_Data Like :ALTERNATE_LAST_NAME))) AND "
              "Phonetic.Contact_Unique_Ref = Summary.Contact_Unique_Ref and Summary.Contact_Unique_Ref in (Select "
              "distinct Contact_Unique_Ref from Directory_Group_Numbers where Directory_Group_Unique_Ref in ('G1') "
              "group by Contact_Unique_Ref)");
    // Min is an aggregate, so the plain columns selected beside it have to be grouped.
    EXPECT_EQ(s.GroupBy, " Group by " + kColumns);
    EXPECT_EQ(s.OrderBy, "Order by MatchScore0,Summary.LAST_NAME,Summary.FIRST_NAME");

    // Keys that cannot be had: the plain phonetic-table condition.
    const auto failing = [](const std::string&, int16_t& pk, int16_t& ak) {
        // Both keys are filled in although the call reports failure, which proves that the return
        // value decides and the written keys are ignored.
        pk = 5;
        ak = 5;
        return false;
    };
    s = BuildSQLStatement(criteria, failing, nullptr, nullptr);
    EXPECT_FALSE(s.PhoneticSearch);
    EXPECT_NE(s.Where.find("Phonetic.Property_Type = 'L' and Phonetic.Property_Data Like :ALTERNATE_LAST_NAME"),
              std::string::npos);
    EXPECT_EQ(s.GroupBy, "");
}

TEST(DBSearchSQL, OutsideValuesNeverChangeTheStatement)
{
    TDBSearchCriteria criteria;
    criteria.Kind = 1;
    criteria.Groups = {"G'1) or 1=1 --"};
    TDBSearchTerm keyword;
    keyword.Text = "o'neil";
    keyword.PropertyName = "KEYWORD";
    keyword.PropertyRef = "CPN'9";
    keyword.KeywordSearch = true;
    TDBSearchTerm bad;
    bad.Text = "x";
    // Not a plain column name, so it cannot go into the SQL as an identifier. The term is dropped
    // with one log line, and the keyword term beside it still takes effect.
    bad.PropertyName = "NAME; drop table X";
    criteria.Terms = {keyword, bad};
    std::vector<std::string> lines;
    const TDBSearchStatement s =
        BuildSQLStatement(criteria, nullptr, nullptr, [&](std::string_view, std::string_view m) { lines.emplace_back(m); });
    // References are embedded as literals, so the expected text is made with the same quoting
    // function.
    EXPECT_NE(s.Where.find("Alternate.Contact_Property_Ref = " + common::SQLQuoted("CPN'9") + " and"), std::string::npos);
    EXPECT_NE(s.Where.find("(" + common::SQLQuoted("G'1) or 1=1 --") + ")"), std::string::npos);
    EXPECT_EQ(s.Where.find("drop table"), std::string::npos);
    EXPECT_EQ(lines.size(), 1u);
    const TPositionalStatement p = ToPositional(s, common::TSQLDialect::Get(common::TSQLDialectKind::PostgreSQL));
    // The apostrophe is not doubled here, because this text is bound as a value and never becomes
    // part of the SQL. The dropped term leaves no value behind.
    EXPECT_EQ(p.Values, (std::vector<std::string>{"o'neil%"}));
    // A "like" inside a literal stays as it is.
    TDBSearchStatement literal;
    literal.Where = "where A = 'a like :B' and C like :B";
    literal.Params = {{"B", "x"}};
    const TPositionalStatement q = ToPositional(literal, common::TSQLDialect::Get(common::TSQLDialectKind::PostgreSQL));
    EXPECT_NE(q.SQL.find("'a like :B' and C ILIKE ?"), std::string::npos) << q.SQL;
    // The :B inside the quotes is not a parameter either, so only the second one yields a value.
    EXPECT_EQ(q.Values.size(), 1u);
}

TEST(DBSearchSQL, ARestartStopsTheBuild)
{
    TDBSearchCriteria criteria;
    criteria.Groups = {"G1"};
    criteria.Terms = {LastName("a")};
    // The second callback is asked during the build, and true ends it early. Complete is then
    // false, so a caller has to look at it before using the clauses.
    EXPECT_FALSE(BuildSQLStatement(criteria, nullptr, [] { return true; }, nullptr).Complete);
}

TEST(DBSearchSQL, HelperRules)
{
    // A blank left side yields the right one trimmed, and two filled sides are both trimmed, but a
    // blank right side returns the left unchanged, spaces included.
    EXPECT_EQ(JoinCondition("  ", " b ", "AND"), "b");
    EXPECT_EQ(JoinCondition(" a ", " b ", "AND"), "a AND b");
    EXPECT_EQ(JoinCondition(" a ", "  ", "AND"), " a ");
    EXPECT_EQ(AppendUnique("", " X "), "X");
    // Duplicates are found without regard to case, and the spelling already in the list stays.
    EXPECT_EQ(AppendUnique("Summary.LAST_NAME", "summary.last_name"), "Summary.LAST_NAME");
    // Whole names are compared: Summary.Home is part of Summary.Home_2 as text, yet it is a column
    // of its own and must be added.
    EXPECT_EQ(AppendUnique("Summary.Home_2", "Summary.Home"), "Summary.Home_2,Summary.Home");
    EXPECT_EQ(MapWildcards("a?b*c"), "a_b%c");
}

TEST(DBSearchSQL, ListedNumbersMatchAsLikeDoes)
{
    struct TCase {
        const char* Number;
        const char* Prefix;
        bool Search;
        bool Listed;
    };
    // The pattern has to match from the first digit, so "44" rejects "0044123". An underscore
    // stands for exactly one character: "0_9" takes "0199" but not "0189", whose third digit is 8.
    // A number shorter than its pattern fails, an empty pattern accepts even an empty number, and
    // with Search false the number is listed without being compared.
    const TCase cases[] = {
        {"4412345", "44", true, true},   {"0044123", "44", true, false}, {"01234567", "01%", true, true},
        {"0199", "0_9", true, true},      {"0189", "0_9", true, false},   {"12", "123", true, false},
        {"anything", "zz", false, true}, {"", "", true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(AddNumber(c.Number, c.Prefix, c.Search), c.Listed) << c.Number << " " << c.Prefix;
}

TEST(DBSearchSQL, DeviceTypes)
{
    // Case does not matter, and empty text gives 1, the same as INTNL.
    const std::pair<const char*, int32_t> cases[] = {{"HOME", 2}, {"moble", 3}, {"BUSN1", 4}, {"busn2", 5},
                                                     {"Fax", 6},  {"PAGER", 7}, {"INTNL", 1}, {"", 1}};
    for (const auto& [text, type] : cases) EXPECT_EQ(GetDeviceType(text), type) << text;
}

TEST(DBSearchSQL, PhoneticKeysOnSQLServerComeFromItsProcedure)
{
    // The argument is already a quoted literal with its apostrophe doubled, and it is put into the
    // batch unchanged. The final select returns the two output variables as a row.
    EXPECT_EQ(common::TSQLDialect::Get(common::TSQLDialectKind::SQLServer).PhoneticKeySQL("'sm''th'"),
              "declare @lookupword varchar(255)\n"
              "declare @primaryKey smallint\n"
              "declare @alternateKey smallint\n"
              "set @lookupword = 'sm''th'\n"
              "exec master..xp_metaphone @lookupword, @primaryKey output, @alternateKey output\n"
              "select @primaryKey as PrimaryKey, @alternateKey as AlternateKey");
    // Empty text means that these dialects have no statement for fetching the keys.
    EXPECT_EQ(common::TSQLDialect::Get(common::TSQLDialectKind::PostgreSQL).PhoneticKeySQL("'x'"), "");
    EXPECT_EQ(common::TSQLDialect::Get(common::TSQLDialectKind::SQLite).PhoneticKeySQL("'x'"), "");
}

}  // namespace
}  // namespace console
