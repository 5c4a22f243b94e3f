// The console's text comparisons are the shared ones (common/locale).
#pragma once

#include "common/locale/LocaleCompare.h"

namespace console {

using TCompareFunc = int (*)(std::string_view a, std::string_view b);

using common::AnsiCompareText;
using common::CollationLocale;
using common::GP_String_AnsiCompareText;
using common::SetCollationLocale;

// The collation key prefix of a text, as common::CollationKeyPrefix makes
// it, taken from those this thread made lately when the text is one of
// theirs (under the same locale): a directory download files each text in
// several lists within a slice (a contact's reference in the contact and
// repository lists, a contact's names and sort key once per number, in the
// internal and the external pane's lists), and a prefix costs a collation
// of the text. A text of ASCII characters is mostly keyed from a table of
// the characters' weights instead (see PlainTextsKeyedByTable), with the
// same bytes.
int RecentCollationKeyPrefix(common::TCollationKeyKind kind, std::string_view text, bool marked, uint8_t* out,
                             int size);
// Whether, under the collation locale now, RecentCollationKeyPrefix makes
// the prefixes of ASCII texts from the table of the characters' weights: a
// locale that joins or lays out ASCII characters otherwise (Danish "aa",
// Slovak "ch") has every prefix made by the collation.
bool PlainTextsKeyedByTable();

}  // namespace console
