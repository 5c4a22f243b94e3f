/*
 * Wraps the POSIX socket and name-lookup calls that the TCP classes share, reporting failure
 * through return values and keeping IPv4 addresses in network byte order.
 */
#include "common/SocketHelpers.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace common {

int PendingSocketError(int Socket)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

void SetNoDelay(int Socket)
{
    const int one = 1;
    (void)::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string DottedIPv4(uint32_t NetworkOrderAddress)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&NetworkOrderAddress);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string LocalHostName()
{
    char name[256] = {};
    // One byte is held back, so the zeroed last byte ends even a truncated name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool ResolveIPv4(const std::string& Host, uint32_t& NetworkOrderAddress)
{
    if (Host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(Host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
        if (answer != nullptr) ::freeaddrinfo(answer);
        return false;
    }
    NetworkOrderAddress = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(answer);
    return true;
}

}  // namespace common
