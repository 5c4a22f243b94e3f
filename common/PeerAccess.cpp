/*
 * Decides whether the peer of a connected IPv4 TCP socket may be served. JudgePeerSocket reads the
 * peer's address, asks LocalPeerUid for the owning user and passes both to JudgePeer, which
 * applies the user and group rules when a user is known and the host ranges otherwise. The ranges
 * come from ParseAllowedHosts, which collects unusable entries for the caller to report. Addresses
 * are compared in host byte order, while the kernel query keeps them in network order.
 */
#include "common/PeerAccess.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace common {

namespace {

constexpr uint32_t kLoopbackNet = 0x7f000000;  // 127.0.0.0/8

bool IsLoopback(uint32_t Address) { return (Address & 0xff000000u) == kLoopbackNet; }

// The user's name, or its number when it has none.
std::string UserText(uid_t User)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown user also returns 0 but leaves found null, so both are tested. The result is
    // "root (0)" for a named user and "1234" for one without a name.
    if (::getpwuid_r(User, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + std::to_string(User) + ")";
    return std::to_string(User);
}

std::string AddressText(uint32_t Address)
{
    in_addr a{htonl(Address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Closes a descriptor when it goes out of scope.
struct TFd {
    int Fd;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

}  // namespace

bool THostRange::Contains(uint32_t Peer) const
{
    if (PrefixLength == 0) return true;
    // Shifting a 32-bit value by 32 is undefined, so full-length prefixes get their mask directly.
    // For prefix 24, 0xffffffff >> 24 is 0xff, and its complement is 0xffffff00.
    const uint32_t mask = PrefixLength >= 32 ? 0xffffffffu : ~(0xffffffffu >> PrefixLength);
    return (Peer & mask) == (Address & mask);
}

std::vector<THostRange> ParseAllowedHosts(std::string_view Text, std::vector<std::string>& Rejected)
{
    std::vector<THostRange> hosts;
    size_t at = 0;
    while (at < Text.size()) {
        const size_t end = Text.find_first_of(",; \t", at);
        const std::string entry(Text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? Text.size() : end + 1;
        if (entry.empty()) continue;
        const size_t slash = entry.find('/');
        // Without a slash, find gives npos and substr returns the whole entry.
        const std::string address = entry.substr(0, slash);
        THostRange range;
        in_addr a{};
        bool ok = ::inet_pton(AF_INET, address.c_str(), &a) == 1;
        if (ok && slash != std::string::npos) {
            const std::string prefix = entry.substr(slash + 1);
            ok = !prefix.empty() && prefix.size() <= 2 &&
                 std::all_of(prefix.begin(), prefix.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            if (ok) {
                const int length = std::stoi(prefix);
                ok = length <= 32;
                range.PrefixLength = static_cast<uint8_t>(length);
            }
        }
        if (!ok) {
            Rejected.push_back(entry);
            continue;
        }
        // inet_pton yields network byte order; THostRange holds host order, as Contains and
        // JudgePeer expect.
        range.Address = ntohl(a.s_addr);
        hosts.push_back(range);
    }
    return hosts;
}

std::string RejectedHostWarning(const std::string& Setting, const std::string& Entry)
{
    return "\"" + Setting + "\": \"" + Entry + "\" is not an IPv4 address or address/prefix and is ignored";
}

// Finds the owner by asking the kernel, over a netlink socket, for the TCP socket whose ends
// mirror those of Socket. Each failure on the way gives no user rather than a guess, and JudgePeer
// then treats the peer as one without a known user.
std::optional<uid_t> LocalPeerUid(int Socket)
{
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    size = sizeof peer;
    if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;

    TFd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.Fd < 0) return std::nullopt;
    // The peer's own socket: its local end is the peer's address and port,
    // its remote end ours.
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } message{};
    message.Header.nlmsg_len = sizeof message;
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST;
    message.Header.nlmsg_seq = 1;
    message.Request.sdiag_family = AF_INET;
    message.Request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the request filters nothing by state; unsuitable states are
    // dropped when the answer is read.
    message.Request.idiag_states = ~0u;
    // Ports and addresses are copied as they are, because inet_diag uses network byte order like
    // sockaddr_in.
    message.Request.id.idiag_sport = peer.sin_port;
    message.Request.id.idiag_dport = local.sin_port;
    message.Request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.Request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // The socket's cookie is not known here; these values tell the kernel to match by addresses
    // and ports alone.
    message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.Fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    pollfd wait{diag.Fd, POLLIN, 0};
    // Bounds the wait for an answer to two seconds; a timeout or an error ends the search without
    // a user.
    if (::poll(&wait, 1, 2000) != 1) return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(diag.Fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    const size_t total = static_cast<size_t>(got);
    for (size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
        // A length below the header size could keep the loop from advancing, and one beyond the
        // received bytes would lead to reading past them.
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > total - at) break;
        // Advances before the checks below, so that each continue reaches the next message.
        // Messages start on 4-byte boundaries: a length of 70 moves on by 72.
        at += NLMSG_ALIGN(h->nlmsg_len);
        // An error reply, such as the one for a socket that was not found, has another type and is
        // passed over here, so the function ends without a user.
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The kernel's lookup falls back to a listening socket on the peer's
        // port, and may give a socket of the pair's past (time-wait) or a
        // request, which have no owner (user 0, no inode): only a full,
        // connected socket of exactly this pair is the peer.
        if (found->idiag_family != AF_INET || found->idiag_state == TCP_LISTEN ||
            found->idiag_state == TCP_TIME_WAIT || found->idiag_state == TCP_SYN_RECV ||
            found->idiag_inode == 0 ||
            found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port ||
            found->id.idiag_src[0] != peer.sin_addr.s_addr || found->id.idiag_dst[0] != local.sin_addr.s_addr)
            continue;
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

bool IsUserInGroup(uid_t User, const std::string& Group)
{
    if (Group.empty()) return false;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(Group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    const gid_t wanted = found->gr_gid;
    std::vector<char> userBuffer(16384);
    passwd user{};
    passwd* known = nullptr;
    if (::getpwuid_r(User, &user, userBuffer.data(), userBuffer.size(), &known) != 0 || known == nullptr)
        return false;
    // The primary group comes with the passwd entry, so a match here saves the group list lookup.
    if (known->pw_gid == wanted) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist returns -1 and stores the needed number in count.
    // For a user in 100 groups the first call fails with count at 100, and the second has room for
    // them all.
    if (::getgrouplist(known->pw_name, known->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(known->pw_name, known->pw_gid, groups.data(), &count) < 0) return false;
    }
    // Cuts off the unused entries, which are zero and would otherwise match a group whose id is 0.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

// A known user settles the matter alone: AllowedHosts is not consulted, even if the peer's address
// is listed. An empty InGroup counts as no membership, and it is asked only when the user is
// neither the service's nor root.
TPeerVerdict JudgePeer(const TPeerAccess& Access, const TPeerAccessNames& Names, uint32_t PeerAddress,
                       std::optional<uid_t> PeerUser,
                       const std::function<bool(uid_t, const std::string&)>& InGroup)
{
    if (PeerUser) {
        const uid_t user = *PeerUser;
        if (user == Access.ServiceUser || user == 0 ||
            (!Access.AdminGroup.empty() && InGroup && InGroup(user, Access.AdminGroup)))
            return {true, {}};
        if (Access.AdminGroup.empty())
            return {false, "user " + UserText(user) +
                               " is not the service's user or root (no \"" + Names.AdminGroup + "\" is set)"};
        return {false, "user " + UserText(user) + " is not the service's user, root or a member of \"" +
                           Access.AdminGroup + "\" (\"" + Names.AdminGroup + "\")"};
    }
    if (IsLoopback(PeerAddress)) return {false, "the user of the local peer cannot be found"};
    for (const THostRange& range : Access.AllowedHosts)
        if (range.Contains(PeerAddress)) return {true, {}};
    return {false, "host " + AddressText(PeerAddress) + " is not in \"" + Names.AllowedHosts + "\""};
}

TPeerVerdict JudgePeerSocket(const TPeerAccess& Access, const TPeerAccessNames& Names, int Socket)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return {false, "the peer's address cannot be read"};
    return JudgePeer(Access, Names, ntohl(peer.sin_addr.s_addr), LocalPeerUid(Socket), &IsUserInGroup);
}

}  // namespace common
