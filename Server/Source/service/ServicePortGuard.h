// Who may use the service port. The port starts and stops the server and
// writes its registry, so a connection is served only when its peer is
//  - a process on this machine (found through the kernel's socket
//    diagnostics) running as the service's own user, as root, or as a member
//    of the group named by "Service Port Admin Group"; or
//  - a host of another machine listed in "Service Port Allowed Hosts" (empty:
//    none), which matters only when "Service Port Address" opens the port
//    beyond loopback.
// A process of this machine is always judged by its user, whatever address
// it connects through; a loopback peer whose user cannot be found is refused.
//
// The functions are free of locks; LocalPeerUid does one netlink round trip.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// An IPv4 address range: the addresses whose first PrefixLength bits equal
// Address's (host byte order).
struct THostRange {
    uint32_t Address = 0;
    uint8_t PrefixLength = 32;
    bool Contains(uint32_t Peer) const;
};

struct TServicePortAccess {
    uid_t ServiceUser = 0;           // the service's own user
    std::string AdminGroup;          // "Service Port Admin Group"; empty: none
    std::vector<THostRange> AllowedHosts;  // "Service Port Allowed Hosts"
};

struct TPeerVerdict {
    bool Allowed = false;
    std::string Reason;  // why it was refused; empty when allowed
};

// Parses "Service Port Allowed Hosts": dotted IPv4 addresses, each with an
// optional "/prefix", separated by commas, semicolons or blanks. Entries that
// are not such an address go to Rejected and are ignored.
std::vector<THostRange> ParseAllowedHosts(std::string_view Text, std::vector<std::string>& Rejected);

// "Service Port Admin Group" and "Service Port Allowed Hosts" under
// Server\Defaults, with the service's own user (the effective one). Lines
// for the entries of the allowed hosts that are ignored go to Warnings.
TServicePortAccess ReadServicePortAccess(std::vector<std::string>& Warnings);

// The user of the process of this machine that holds the other end of the
// connected IPv4 TCP socket `Socket`; none when the peer is not a socket of
// this machine's network namespace or cannot be asked for.
std::optional<uid_t> LocalPeerUid(int Socket);

// True when the user's primary group or one of its supplementary groups is
// the group named `Group` (false for an unknown user or group).
bool IsUserInGroup(uid_t User, const std::string& Group);

// The judgement, given the peer's address (host byte order) and, for a peer
// of this machine, its user. InGroup answers group membership
// (IsUserInGroup in the program).
TPeerVerdict JudgeServicePortPeer(const TServicePortAccess& Access, uint32_t PeerAddress,
                                  std::optional<uid_t> PeerUser,
                                  const std::function<bool(uid_t, const std::string&)>& InGroup);

// The judgement of a connected socket of the service port.
TPeerVerdict JudgeServicePortSocket(const TServicePortAccess& Access, int Socket);

// True for a registry write that names an ODBC driver by a file path: such a
// value makes the database layer load that file as a library.
bool IsDriverPathValue(std::string_view ValueName, std::string_view Text);

}  // namespace server
