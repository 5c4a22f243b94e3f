// Requests 312 (add or amend a message group) and 314 (add or amend a
// message group item) of the client protocol; the deletions 313 and 315 carry
// one reference (ChangeRequestFields.h). Offsets as in ChangeRequestFields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"

namespace common {

inline constexpr size_t MessageGroupRequestSize = 196;
inline constexpr size_t MessageGroupItemRequestSize = 396;

struct TMessageGroupRequest {
    uint32_t InvokeId = 0;
    std::string Message_Group_Unique;  // blank: a new group
    std::string Message_Description;
    std::string Message_Category;
    std::string Message_Type;
    int32_t Message_Timeout = 0;  // -1: none
    int32_t Display_Seq = 0;
    std::string Display_Name;
    std::string Display_Auto_Open;
    bool operator==(const TMessageGroupRequest&) const = default;
};

struct TMessageGroupItemRequest {
    uint32_t InvokeId = 0;
    std::string Message_Group_Unique;
    std::string Message_Item_Unique;  // blank: a new item
    int32_t Display_Seq = 0;
    int32_t Message_Priority = 0;
    std::string Display_Name;
    std::string Default_Content;
    std::string Allow_FFT;
    bool operator==(const TMessageGroupItemRequest&) const = default;
};

// False when the record is too short for a field.
bool DecodeMessageGroupRequest(std::string_view record, TMessageGroupRequest& out);
bool DecodeMessageGroupItemRequest(std::string_view record, TMessageGroupItemRequest& out);
std::string EncodeMessageGroupRequest(const TMessageGroupRequest& request);
std::string EncodeMessageGroupItemRequest(const TMessageGroupItemRequest& request);

}  // namespace common
