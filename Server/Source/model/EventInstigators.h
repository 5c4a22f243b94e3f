// Who caused an event of a session or an agent: the system itself, the user
// at the client, or an administrator acting for the user.
#pragma once

#include <cstdint>

namespace server {

inline constexpr uint16_t ICDIT_SYSTEM = 1;
inline constexpr uint16_t ICDIT_USER = 2;
inline constexpr uint16_t ICDIT_ADMINISTRATOR = 3;

}  // namespace server
