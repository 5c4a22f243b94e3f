// The fixed requests of the external directory sources of the client
// protocol: 611 source details, 613 field mapping, 615 connection property,
// 617 rule, 619 rule group, 621 rule item. The deletions 612 and 614 carry one
// reference and 618 two (rule, then source) (ChangeRequestFields.h); 616, 620
// and 622 are read by the receive step as byte-counted texts. Offsets as in
// ChangeRequestFields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"

namespace common {

// Each size is the end of the last field rounded up to a multiple of four. Here Source_Type starts
// at 73 and takes 6 bytes, ending at 79, which gives 80. A field added at the end must raise the
// constant, since the encoder passes it to its writer.
inline constexpr size_t ExtSourceDetailsRequestSize = 80;
// No rounding needed: the last field starts at 334 and takes 2 bytes.
inline constexpr size_t ExtSourceMappingRequestSize = 336;
inline constexpr size_t ExtSourcePropertyRequestSize = 328;
inline constexpr size_t ExtSourceRuleRequestSize = 84;
inline constexpr size_t ExtSourceRuleGroupRequestSize = 44;
// Counts Rule_Operator at the decoder's width: 339 plus 11 is 350, rounded up to 352.
inline constexpr size_t ExtSourceRuleItemRequestSize = 352;

// The members own their text, so a decoded request outlives the record view it came from.
// One-character fields such as Source_Active stay text and are not checked against a set of values
// by the decoder.
struct TExtSourceDetailsRequest {
    uint32_t InvokeId = 0;
    std::string Source_Unique_Ref;  // blank: a new source
    std::string Source_Description;
    std::string Source_Data_Access;
    std::string Source_Active;
    std::string Source_Type;
    // Compares every member, InvokeId included, so the same change sent under two invoke ids is
    // unequal.
    bool operator==(const TExtSourceDetailsRequest&) const = default;
};

struct TExtSourceMappingRequest {
    uint32_t InvokeId = 0;
    std::string Source_Mapping_Unique_Ref;  // blank: a new mapping
    std::string Source_Unique_Ref;
    std::string Source_Mapping_Description;
    std::string Source_Table;
    // Limited to 40 characters on decoding, as is Destination_Property, while the table names may
    // have 50.
    std::string Source_Property;
    std::string Destination_Table;
    std::string Destination_Property;
    std::string Default_Value;
    std::string Direction_Type;
    bool operator==(const TExtSourceMappingRequest&) const = default;
};

// Carries no reference of its own; the source reference and the property name are all that
// identify it.
struct TExtSourcePropertyRequest {
    uint32_t InvokeId = 0;
    std::string Source_Unique_Ref;
    std::string Property_Name;
    std::string Property_Data;
    bool operator==(const TExtSourcePropertyRequest&) const = default;
};

struct TExtSourceRuleRequest {
    uint32_t InvokeId = 0;
    std::string Source_Unique_Ref;
    std::string Source_Rule_Unique_Ref;  // blank: a new rule
    std::string Rule_Name;
    std::string Contact_Type;
    std::string BLF_Ind;
    bool operator==(const TExtSourceRuleRequest&) const = default;
};

struct TExtSourceRuleGroupRequest {
    uint32_t InvokeId = 0;
    std::string Source_Unique_Ref;
    std::string Source_Rule_Unique_Ref;
    std::string Directory_Group_Unique_Ref;
    int32_t Max_Records = 0;
    bool operator==(const TExtSourceRuleGroupRequest&) const = default;
};

// Has no item reference either: an item is placed by source, rule and Rule_Seq.
struct TExtSourceRuleItemRequest {
    uint32_t InvokeId = 0;
    std::string Source_Unique_Ref;
    std::string Source_Rule_Unique_Ref;
    int32_t Rule_Seq = 0;
    std::string Property_Name;
    std::string Property_Value;
    std::string Rule_Operator;
    bool operator==(const TExtSourceRuleItemRequest&) const = default;
};

// The decoders return false when the reader reports a failed field, and then leave out as it was;
// on success they replace it whole, so nothing from an earlier request remains.
bool DecodeExtSourceDetailsRequest(std::string_view record, TExtSourceDetailsRequest& out);
bool DecodeExtSourceMappingRequest(std::string_view record, TExtSourceMappingRequest& out);
bool DecodeExtSourcePropertyRequest(std::string_view record, TExtSourcePropertyRequest& out);
bool DecodeExtSourceRuleRequest(std::string_view record, TExtSourceRuleRequest& out);
bool DecodeExtSourceRuleGroupRequest(std::string_view record, TExtSourceRuleGroupRequest& out);
bool DecodeExtSourceRuleItemRequest(std::string_view record, TExtSourceRuleItemRequest& out);

// Each encoder sets its own request type, so the struct passed decides which request is sent.
std::string EncodeExtSourceDetailsRequest(const TExtSourceDetailsRequest& request);
std::string EncodeExtSourceMappingRequest(const TExtSourceMappingRequest& request);
std::string EncodeExtSourcePropertyRequest(const TExtSourcePropertyRequest& request);
std::string EncodeExtSourceRuleRequest(const TExtSourceRuleRequest& request);
std::string EncodeExtSourceRuleGroupRequest(const TExtSourceRuleGroupRequest& request);
std::string EncodeExtSourceRuleItemRequest(const TExtSourceRuleItemRequest& request);

}  // namespace common
