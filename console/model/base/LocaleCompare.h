// The console's text comparisons: the collation of the operator's locale with
// case ignored, in two flavours.
//
//   AnsiCompareText            word sort: hyphens and apostrophes are nearly
//                              ignored (they only break ties), so "co-op"
//                              sorts next to "coop".
//   GP_String_AnsiCompareText  string sort: hyphens and apostrophes are
//                              ordinary symbols and sort before the letters.
//
// Both give a negative, zero or positive number. The locale is taken from the
// environment (LC_ALL, LC_COLLATE, LANG) when first used; tests pin it with
// SetCollationLocale. The comparisons may be called from any thread; changing
// the locale may not race with them.
#pragma once

#include <string>
#include <string_view>

namespace console {

using TCompareFunc = int (*)(std::string_view a, std::string_view b);

int AnsiCompareText(std::string_view a, std::string_view b);
int GP_String_AnsiCompareText(std::string_view a, std::string_view b);

// Selects the collation locale, such as "en_US" or "de_DE". False (and the
// locale unchanged) when ICU has no collation for it.
bool SetCollationLocale(const std::string& locale);
std::string CollationLocale();

}  // namespace console
