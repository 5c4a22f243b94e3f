// The record kinds whose keys come from the one row of the table
// Unique_Numbers: for each kind its counter and prefix columns, and the
// configuration table and column in which the records of that kind hold
// their keys (so an allocation can tell whether a key is still in use).
//
// The kind numbers, the column names and the statements built from them are
// shared by the server and the directory synchronisation service, which
// allocate from the same row: they must not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct TUniqueNumberKind {
    const char* Counter;    // integer column, the number of the last key handed out
    const char* Prefix;     // text column, the kind's three letters
    const char* Table;      // configuration table of the records keyed
    const char* KeyColumn;  // its key column
};

inline constexpr int UniqueNumberKindCount = 41;  // kinds 0 to 40

// The kind's columns, or nullptr for a kind above 40.
const TUniqueNumberKind* UniqueNumberKind(int kind);

// A key from its prefix and its counter's text: the prefix (blanks trimmed)
// followed by the counter's text, padded on the right with "0" up to six
// characters.
std::string UniqueKeyText(std::string_view prefix, std::string_view counter);

// The counter value that follows `current`: one more, or 100001 when
// `current` is 999999 or more.
inline constexpr int32_t UniqueCounterWrapAt = 999999;
inline constexpr int32_t UniqueCounterWrapTo = 100001;

}  // namespace common
