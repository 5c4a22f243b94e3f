// TSeamMembers: the hooks and seams of one struct as the start-up check
// reads them. Each struct that holds `std::function` hooks filled by other
// components lists its members once, in the order declared: a member the
// running server needs (BRENVO_SEAM) or one that may stay empty by design,
// with the reason in a word (BRENVO_OPTIONAL_SEAM).
#pragma once

#include <vector>

namespace server {

struct TSeamMember {
    const char* Name;
    bool Bound;
    const char* Optional;  // why it may stay empty; nullptr: the server needs it
};
using TSeamMembers = std::vector<TSeamMember>;

}  // namespace server

#define BRENVO_SEAM(member) ::server::TSeamMember{#member, static_cast<bool>(member), nullptr}
#define BRENVO_OPTIONAL_SEAM(member, why) ::server::TSeamMember{#member, static_cast<bool>(member), why}
