// Requests 187 (add or amend a notes keyword) and 190 (add or amend a speed
// dial) of the client protocol; the deletions 188 and 191 carry one reference
// (ChangeRequestFields.h). Offsets as in ChangeRequestFields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"

namespace common {

inline constexpr size_t NotesKeywordRequestSize = 328;
inline constexpr size_t SpeedDialRequestSize = 184;

struct TNotesKeywordRequest {
    uint32_t InvokeId = 0;
    std::string Notes_Unique_Ref;  // blank: a new keyword
    std::string Notes_Keyword;
    std::string Notes_Description;
    bool operator==(const TNotesKeywordRequest&) const = default;
};

struct TSpeedDialRequest {
    uint32_t InvokeId = 0;
    std::string Speed_Dials_Unique_Ref;  // blank: a new speed dial
    std::string Agent_Unique_Ref;        // blank: not tied to an agent
    std::string Number;
    std::string Name;
    std::string Company_Name;
    bool operator==(const TSpeedDialRequest&) const = default;
};

bool DecodeNotesKeywordRequest(std::string_view record, TNotesKeywordRequest& out);
bool DecodeSpeedDialRequest(std::string_view record, TSpeedDialRequest& out);
std::string EncodeNotesKeywordRequest(const TNotesKeywordRequest& request);
std::string EncodeSpeedDialRequest(const TSpeedDialRequest& request);

}  // namespace common
