#include "common/sql/TBoundStatement.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using K = TSQLParamKind;

struct TSplitCase {
    std::string Sql;
    bool Split;
    std::string Shape;
    std::vector<std::string> Values;
    std::vector<TSQLParamKind> Kinds;
};

// Which statements are split, and that a split keeps every name, keyword and
// odd number in the shape while each value comes out exactly once. Each is
// split alone and into one statement split into before, as the replay does:
// the values of a longer statement before must not linger or leak into it.
// The split into views (what the replay's SQLite session binds) gives the
// same shape, kinds and values.
TEST(SplitStatementValues, TakesOutTheValuesOfPlainStatementsOnly)
{
    const std::vector<TSplitCase> cases = {
        {"insert into Call_Details_002 values(12,'A''b',-3,NULL, 'x;y?{d}\\ -- /*')", true,
         "insert into Call_Details_002 values(?,?,?,?, ?)",
         {"12", "A'b", "-3", "", "x;y?{d}\\ -- /*"},
         {K::Integer, K::Text, K::Integer, K::Null, K::Text}},
        {"update T set D = D -5, N = null, Q = 1.5 where Id = 9223372036854775807", true,
         "update T set D = D -?, N = ?, Q = 1.5 where Id = ?",
         {"5", "", "9223372036854775807"},
         {K::Integer, K::Null, K::Integer}},
        {"delete from [Order] where \"Col 1\" = '' and X is NULL and Big = 99999999999999999999", true,
         "delete from [Order] where \"Col 1\" = ? and X is NULL and Big = 99999999999999999999",
         {""},
         {K::Text}},
        {"UPDATE T2 SET Flag='Y' WHERE Ref=007", true, "UPDATE T2 SET Flag=? WHERE Ref=?", {"Y", "7"},
         {K::Text, K::Integer}},
        // Exponents (with their signs) and fractions stay, a signed zero and
        // leading zeros are read as numbers, a text keeps its commas,
        // parentheses and markers; a hexadecimal's E is no exponent.
        {"insert into T values(-0,-007,1e5,-2E-3,0.5, 'a,(b)?', '''', -12,1.5e+7,0xE-3)", true,
         "insert into T values(?,?,1e5,-2E-3,0.5, ?, ?, ?,1.5e+7,0xE-?)",
         {"0", "-7", "a,(b)?", "'", "-12", "3"},
         {K::Integer, K::Integer, K::Text, K::Text, K::Integer, K::Integer}},
        // The ends of 64 bits, and 18 digits (the longest read without a check).
        {"insert into T values(-9223372036854775808,-123456789012345678,999999999999999999, 0)", true,
         "insert into T values(?,?,?, ?)",
         {"-9223372036854775808", "-123456789012345678", "999999999999999999", "0"},
         {K::Integer, K::Integer, K::Integer, K::Integer}},
        {"delete from T where A = 'x' and B = -1", true, "delete from T where A = ? and B = ?", {"x", "-1"},
         {K::Text, K::Integer}},
        // Not split: selects, markers, separators, comments, escapes,
        // backslashes, prefixed literals, open literals or names.
        {"select * from T where A = 1", false, "", {}, {}},
        {"insert into T select * from U", false, "", {}, {}},
        {"insert into T values(?)", false, "", {}, {}},
        {"insert into T values(1); delete from T", false, "", {}, {}},
        {"insert into T values(1) -- note", false, "", {}, {}},
        {"insert into T values(1) /* note */", false, "", {}, {}},
        {"insert into T values({d '2026-01-01'})", false, "", {}, {}},
        {"insert into T values(1) \\", false, "", {}, {}},
        {"insert into T values(E'a')", false, "", {}, {}},
        {"insert into T values($1)", false, "", {}, {}},
        {"insert into T values('open)", false, "", {}, {}},
        {"insert into \"T values(1)", false, "", {}, {}},
        {std::string("insert into T values('a\0b')", 27), false, "", {}, {}},
        {"", false, "", {}, {}},
    };
    TBoundStatement reused;
    TBoundStatement viewsReused;
    for (const TSplitCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        TBoundStatement alone;
        for (TBoundStatement* b : {&alone, &reused}) {
            ASSERT_EQ(SplitStatementValues(c.Sql, *b), c.Split);
            if (!c.Split) continue;
            EXPECT_EQ(b->Shape, c.Shape);
            EXPECT_EQ(b->Values, c.Values);
            EXPECT_EQ(b->Kinds, c.Kinds);
        }
        TBoundStatement viewsAlone;
        for (TBoundStatement* b : {&viewsAlone, &viewsReused}) {
            ASSERT_EQ(SplitStatementShape(c.Sql, *b), c.Split);
            if (!c.Split) continue;
            EXPECT_EQ(b->Shape, c.Shape);
            EXPECT_EQ(b->Kinds, c.Kinds);
            ASSERT_EQ(b->Views.size(), c.Values.size());
            for (size_t i = 0; i < c.Values.size(); ++i) {
                const TSQLValueView& v = b->Views[i];
                EXPECT_EQ(v.Kind, c.Kinds[i]);
                // Every view lies inside the statement's own text.
                EXPECT_TRUE(v.Text.empty() || (v.Text.data() >= c.Sql.data() &&
                                                v.Text.data() + v.Text.size() <= c.Sql.data() + c.Sql.size()));
                if (v.Kind == K::Integer) EXPECT_EQ(v.Integer, std::stoll(c.Values[i]));
                if (v.Kind == K::Text) EXPECT_EQ(v.Doubled, c.Values[i].find('\'') != std::string::npos);
                std::string text;
                ValueText(v, text);
                EXPECT_EQ(text, c.Values[i]);
            }
        }
    }
}

}  // namespace
}  // namespace common
