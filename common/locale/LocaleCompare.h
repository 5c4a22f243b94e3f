// Text comparisons by the collation of the user's locale (ICU): with case
// ignored in two flavours, and with regard to case.
//
//   AnsiCompareText            word sort: hyphens and apostrophes are nearly
//                              ignored (they only break ties), so "co-op"
//                              sorts next to "coop".
//   GP_String_AnsiCompareText  string sort: hyphens and apostrophes are
//                              ordinary symbols and sort before the letters.
//   AnsiCompareStr             string sort with regard to case: texts that
//                              differ only in case are different, and
//                              otherwise sort as GP_String_AnsiCompareText.
//
// All give a negative, zero or positive number. The first two also have a
// collation key (SortKeyFor): a text's key made once, two keys compared with
// CompareSortKeys give what the comparison gives for the texts, so a sorted
// list that keeps each entry's key compares bytes instead of collating the
// texts again at every step of a search. Keys are only valid for the locale
// they were made under. The locale is taken from the
// environment (LC_ALL, LC_COLLATE, LANG) when first used; tests pin it with
// SetCollationLocale. The comparisons may be called from any thread; changing
// the locale may not race with them.
#pragma once

#include <string>
#include <string_view>

namespace common {

using TCompareFunc = int (*)(std::string_view a, std::string_view b);

int AnsiCompareText(std::string_view a, std::string_view b);
int GP_String_AnsiCompareText(std::string_view a, std::string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);

// Selects the collation locale, such as "en_US" or "de_DE". False (and the
// locale unchanged) when ICU has no collation for it.
bool SetCollationLocale(const std::string& locale);

// Makes (replaces) `key` for the text.
using TSortKeyFunc = void (*)(std::string_view text, std::string& key);
// The key maker of a comparison, or none for a comparison without keys.
TSortKeyFunc SortKeyFor(TCompareFunc compare);
// Compares two keys made by the same maker: negative, zero or positive.
int CompareSortKeys(const std::string& a, const std::string& b);

std::string CollationLocale();

}  // namespace common
