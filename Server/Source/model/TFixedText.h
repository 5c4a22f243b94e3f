// The fixed-capacity text of the configuration records lives beside the
// statement code in common/sql, shared with the directory service; the
// server names it here as before.
#pragma once

#include "common/sql/TFixedText.h"

namespace server {

using common::CutToCharacters;
using common::kNotSupplied;
using common::TFixedText;

}  // namespace server
