// The kinds of client that log on to the server, as the logon record and
// every client connection carry them (a 16-bit number on the wire), and the
// permission group the server gives its service clients.
#pragma once

#include <cstdint>

namespace common {

enum TClientType : uint16_t {
    ctAgent = 0,
    ctSupervisor = 1,
    ctWallboard = 2,
    ctApplication = 3,
    ctOperator = 4,  // the operator console
    ctGatewayModule = 5,
    ctWebDirectory = 6,
    // A client service's registration: the companion connection the server
    // opens for the registered service.
    ctService = 9,
    // A connection whose logon named no type the server knows, or a
    // registered service's own connection (its partner is the companion).
    ctOther = 10,
};

// The agents and the operators: the clients that handle calls at a device.
constexpr bool IsAgentOrOperator(uint16_t type) { return type == ctAgent || type == ctOperator; }

// The permission group of the service clients: held back from the group
// lists every other client reads and given to a service's connections.
inline constexpr char kServicePermissionGroup[] = "TYO761337";

}  // namespace common
