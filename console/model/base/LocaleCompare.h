// The console's text comparisons are the shared ones (common/locale).
#pragma once

#include "common/locale/LocaleCompare.h"

namespace console {

using TCompareFunc = int (*)(std::string_view a, std::string_view b);

using common::AnsiCompareText;
using common::CollationLocale;
using common::GP_String_AnsiCompareText;
using common::SetCollationLocale;

}  // namespace console
