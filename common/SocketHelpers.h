// Small socket helpers shared by the TCP classes of the messaging layer.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// The pending error of a socket (SO_ERROR, which reading clears); errno
// when it cannot be read.
int PendingSocketError(int Socket);

// Sends each record as it is written. The protocols' records are small and
// often follow one another (an answer, then an event): with Nagle's rule the
// second waits for the peer's delayed acknowledgement of the first, up to
// 40 ms on Linux. A socket that refuses the option still works, only slower.
void SetNoDelay(int Socket);

// "a.b.c.d" of an IPv4 address in network byte order.
std::string DottedIPv4(uint32_t NetworkOrderAddress);

// The local host name; empty when it cannot be read.
std::string LocalHostName();

// The first IPv4 address of a host name (a blocking lookup), in network byte
// order; false when the name is not resolved.
bool ResolveIPv4(const std::string& Host, uint32_t& NetworkOrderAddress);

}  // namespace common
