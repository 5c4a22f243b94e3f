// Requests 168 (add or amend an environment property) and 169 (delete one) of
// the client protocol: one layout; the delete reads the name, the unique
// reference and the type only. Offsets as in ChangeRequestFields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"

namespace common {

inline constexpr size_t EnvironmentPropertyRequestSize = 368;

struct TEnvironmentPropertyRequest {
    uint32_t InvokeId = 0;
    std::string Property_Name;
    std::string Property_Unique;  // blank on the add of a "JOB" or "DURL" property
    std::string Property_Data;
    int32_t Property_Value = 0;
    std::string Property_Description;
    std::string Property_Type;
    bool operator==(const TEnvironmentPropertyRequest&) const = default;
};

bool DecodeEnvironmentPropertyRequest(std::string_view record, TEnvironmentPropertyRequest& out);
std::string EncodeEnvironmentPropertyRequest(uint16_t requestType, const TEnvironmentPropertyRequest& request);

}  // namespace common
