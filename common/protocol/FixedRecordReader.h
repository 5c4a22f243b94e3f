// Reading of the fixed configuration records (the layouts of
// ConfigFetchRecords.h) as a client receives them: a text field without its
// terminator gives its first N-1 bytes instead of failing the record, so that
// one bad field does not lose the rest.
#pragma once

#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

// Reads the record of its header's type from the front of `in`; false for an
// unknown type or fewer bytes than the layout's size.
bool ReadFixedRecord(std::string_view in, TFixedRecord& record);

}  // namespace common
