// Who may use an administration port. A port that starts and stops a
// service or writes its settings serves a connection only when its peer is
//  - a process on this machine (found through the kernel's socket
//    diagnostics) running as the service's own user, as root, or as a member
//    of the configured admin group; or
//  - a host of another machine listed in the configured allowed hosts
//    (empty: none), which matters only when the port listens beyond
//    loopback.
// A process of this machine is always judged by its user, whatever address
// it connects through; a loopback peer whose user cannot be found is refused.
//
// Each program names the two settings (TPeerAccessNames) in the reasons of
// its refusals. The functions are free of locks; LocalPeerUid does one
// netlink round trip.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// An IPv4 address range: the addresses whose first PrefixLength bits equal
// Address's (host byte order).
struct THostRange {
    uint32_t Address = 0;
    uint8_t PrefixLength = 32;
    bool Contains(uint32_t Peer) const;
};

struct TPeerAccess {
    uid_t ServiceUser = 0;                 // the service's own user
    std::string AdminGroup;                // empty: none
    std::vector<THostRange> AllowedHosts;  // empty: none
};

// The names of the settings behind AdminGroup and AllowedHosts.
struct TPeerAccessNames {
    std::string AdminGroup;
    std::string AllowedHosts;
};

struct TPeerVerdict {
    bool Allowed = false;
    std::string Reason;  // why it was refused; empty when allowed
};

// Parses an allowed-hosts text: dotted IPv4 addresses, each with an optional
// "/prefix", separated by commas, semicolons or blanks. Entries that are not
// such an address go to Rejected and are ignored.
std::vector<THostRange> ParseAllowedHosts(std::string_view Text, std::vector<std::string>& Rejected);
// The warning line for an ignored entry of the setting `Setting`.
std::string RejectedHostWarning(const std::string& Setting, const std::string& Entry);

// The user of the process of this machine that holds the other end of the
// connected IPv4 TCP socket `Socket`; none when the peer is not a socket of
// this machine's network namespace or cannot be asked for.
std::optional<uid_t> LocalPeerUid(int Socket);

// True when the user's primary group or one of its supplementary groups is
// the group named `Group` (false for an unknown user or group).
bool IsUserInGroup(uid_t User, const std::string& Group);

// The judgement, given the peer's address (host byte order) and, for a peer
// of this machine, its user. InGroup answers group membership
// (IsUserInGroup in the programs).
TPeerVerdict JudgePeer(const TPeerAccess& Access, const TPeerAccessNames& Names, uint32_t PeerAddress,
                       std::optional<uid_t> PeerUser,
                       const std::function<bool(uid_t, const std::string&)>& InGroup);

// The judgement of a connected socket.
TPeerVerdict JudgePeerSocket(const TPeerAccess& Access, const TPeerAccessNames& Names, int Socket);

}  // namespace common
