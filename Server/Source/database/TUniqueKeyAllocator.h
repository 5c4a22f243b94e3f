// The key allocator lives in common/sql, shared with the directory service;
// the server names it here as before.
#pragma once

#include "common/sql/TUniqueKeyAllocator.h"

namespace server {

using common::TUniqueKeyAllocator;

}  // namespace server
