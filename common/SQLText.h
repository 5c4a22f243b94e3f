// The one escaping function for text values that go into SQL statement
// texts, and the small text helpers of the connection list.
//
// Every text value that reaches SQL text goes through SQLEscape (inside its
// apostrophes) so that no value can end its literal early: an apostrophe is
// doubled, every other byte is kept as it is. The dialects make sure that the
// servers read a literal that way (PostgreSQL runs with
// standard_conforming_strings on, so a backslash is an ordinary character).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// The value with every apostrophe doubled; nothing else changes.
std::string SQLEscape(std::string_view value);
// The value as a complete SQL text literal: apostrophe, SQLEscape(value),
// apostrophe.
std::string SQLQuoted(std::string_view value);

// One value of an ODBC connection string. Values holding a character that
// the connection string syntax uses (";", "{", "}", "=", leading or trailing
// blanks) are put between braces with "}" doubled, so a value can never add
// or change another attribute.
std::string ODBCAttributeValue(std::string_view value);

// A statement text fit for a log line. A statement that names a column
// holding a secret (a password or a PIN) has every text literal replaced by
// '****', so that no secret reaches a log, whichever column it stands in.
std::string SQLForLog(std::string_view sql);

// A log line of the database layer: each field between double quotes, the
// fields separated by commas.
std::string QuotedFields(std::initializer_list<std::string_view> fields);

}  // namespace common
