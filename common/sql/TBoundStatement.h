// TBoundStatement: a statement whose literal values are taken out of its
// text and bound to "?" markers instead, so that the statements that differ
// only in their values share one text (their shape), which a connection
// prepares once and runs again with each statement's values.
//
// Only a plain insert, update or delete is split: one that holds, outside
// its literals, a marker, a statement separator, a comment, a backslash, a
// dollar sign or a brace (escape sequences), or holds a prefixed literal
// (E'...'), a NUL or a select, or whose literals or quoted names are not
// closed, is not split and runs as its text. Taken out are text literals
// ('...', doubled apostrophes undone, every other character as it stands),
// whole numbers that fit 64 bits (with their minus sign after "(", "," or
// "="), and NULL after "(", "," or "=" (where a marker may stand). Every
// other number (a fraction, an exponent with its sign, one too large), name
// and keyword stays in the shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// How a value binds to its marker.
enum class TSQLParamKind : uint8_t { Text, Integer, Null };

// One value taken out, as it stands in the statement's text (valid while
// that text is).
struct TSQLValueView {
    TSQLParamKind Kind = TSQLParamKind::Null;
    // A text: its characters between its apostrophes, each apostrophe of
    // the value still doubled when Doubled. A whole number: its digits and
    // minus sign when they are the number in decimal, else empty (leading
    // zeros, a minus zero).
    std::string_view Text;
    int64_t Integer = 0;  // a whole number's value
    bool Doubled = false;
};

struct TBoundStatement {
    std::string Shape;
    std::vector<std::string> Values;  // integers in decimal; empty for NULL
    std::vector<TSQLParamKind> Kinds;
    // The values as views into the statement's text, in marker order
    // (SplitStatementShape; empty after SplitStatementValues).
    std::vector<TSQLValueView> Views;
    // Value texts a statement with fewer values left over, kept with their
    // room for the next statement split into this one.
    std::vector<std::string> Spare;
};

// False (out unspecified) when the statement is not split.
bool SplitStatementValues(std::string_view sql, TBoundStatement& out);
// The same split with the values as Views instead of texts (Values is
// left as it was): for a caller that binds them while the statement's text
// lives, which saves a copy of every value.
bool SplitStatementShape(std::string_view sql, TBoundStatement& out);
// A value's text as SplitStatementValues gives it in Values.
void ValueText(const TSQLValueView& value, std::string& out);

}  // namespace common
