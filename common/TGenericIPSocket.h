// TGenericIPSocket: one socket handle of the raw-socket server with its IPv4
// address, its open flag and its lock. The server itself is one (the
// listening socket; the lock is the server lock) and each connection node
// owns one (the accepted socket; the lock is the node lock).
//
// The handle is closed by the destructor when it is still open.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace common {

// An IPv4 socket address: family, port in network byte order, address in
// network byte order.
struct TSocketAddress {
    uint16_t Family = 2;  // AF_INET
    uint16_t Port = 0;
    uint32_t Addr = 0;
};

class TGenericIPSocket {
public:
    static constexpr int InvalidSocket = -1;

    TGenericIPSocket() = default;
    TGenericIPSocket(const TGenericIPSocket&) = delete;
    TGenericIPSocket& operator=(const TGenericIPSocket&) = delete;
    virtual ~TGenericIPSocket();

    // The socket handle; InvalidSocket when there is none.
    int Socket = InvalidSocket;
    // Family AF_INET, port 0 and address 0 while the socket is closed.
    TSocketAddress Address;
    // True while the socket is open (listening, or connected).
    std::atomic<bool> Active{false};
    // The node lock of a connection; the server lock of the server.
    std::mutex Lock;

    void ResetAddress() { Address = TSocketAddress{}; }
};

}  // namespace common
