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
// All give a negative, zero or positive number. The locale is taken from the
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

// Whether the text holds a character the word sort sets aside ('-' or '\'').
bool HasWordSortIgnored(std::string_view text);
// AnsiCompareText for a caller that knows already, for each text, what
// HasWordSortIgnored says of it (a sorted list noting it once per key).
int AnsiCompareTextMarked(std::string_view a, bool aMarked, std::string_view b, bool bMarked);

// Selects the collation locale, such as "en_US" or "de_DE". False (and the
// locale unchanged) when ICU has no collation for it.
bool SetCollationLocale(const std::string& locale);
std::string CollationLocale();

}  // namespace common
