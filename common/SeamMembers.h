// TSeamMembers: the hooks and seams of one struct as a program's start-up
// check reads them (the server's and the console's). Each struct that holds
// `std::function` hooks filled by other components lists its members once,
// in the order declared: a member the running program needs (BRENVO_SEAM) or
// one that may stay empty by design, with the reason in a word
// (BRENVO_OPTIONAL_SEAM).
#pragma once

#include <vector>

namespace common {

struct TSeamMember {
    const char* Name;
    bool Bound;
    const char* Optional;  // why it may stay empty; nullptr: the program needs it
};
using TSeamMembers = std::vector<TSeamMember>;

}  // namespace common

#define BRENVO_SEAM(member) ::common::TSeamMember{#member, static_cast<bool>(member), nullptr}
#define BRENVO_OPTIONAL_SEAM(member, why) ::common::TSeamMember{#member, static_cast<bool>(member), why}
