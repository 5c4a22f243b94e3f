// The record kinds of Unique_Numbers live in common/sql, shared with the
// directory service; the server names them here as before.
#pragma once

#include "common/sql/UniqueNumberKinds.h"

namespace server {

using common::TUniqueNumberKind;
using common::UniqueCounterWrapAt;
using common::UniqueCounterWrapTo;
using common::UniqueKeyText;
using common::UniqueNumberKind;
using common::UniqueNumberKindCount;

}  // namespace server
