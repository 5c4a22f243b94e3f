// TServerSocketWindow: where the accept thread of the raw-socket server
// receives its notifications: the readiness of the listening socket and of
// every connection (an epoll set), translated into the socket events the
// server handles (FD_ACCEPT, FD_READ, FD_WRITE, FD_CLOSE with an error code),
// and the flushes and deferred frees of connection nodes posted from any
// thread.
//
// Pump runs on the accept thread only: it hands every socket event of one
// wait to the server, in the socket's order (read, write, then close), then
// the flushes posted before and only then the frees posted before, so a node
// named by a socket event or a flush is never freed before it is handled. A
// connection's events are selected from any thread (under its node lock);
// PostFlush, PostFree and Wake may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace common {

class TGenericIPServer;
class TConnectionNode;

// Socket event bits, as the log lines show them.
enum TSocketEventBits : unsigned {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
};

class TServerSocketWindow {
public:
    // Throws std::system_error when the epoll set or the wake-up eventfd
    // cannot be created.
    TServerSocketWindow();
    ~TServerSocketWindow();
    TServerSocketWindow(const TServerSocketWindow&) = delete;
    TServerSocketWindow& operator=(const TServerSocketWindow&) = delete;

    // FD_ACCEPT for the listening socket. 0, or -1 with errno set.
    int SelectListener(int Socket);
    // Selects Events (FD_READ, FD_WRITE, FD_CLOSE bits) for a connection's
    // socket, adding it on the first call. 0, or -1 with errno set.
    int SelectClient(TConnectionNode* Node, int Socket, unsigned Events);
    // Removes a socket from the set before it is closed.
    void Deselect(int Socket);

    // Queues the send of a node's waiting messages (API_SOCKETFLUSH) and
    // wakes the accept thread.
    void PostFlush(TConnectionNode* Node);
    // Queues the free of a node (API_SOCKETFREE) and wakes the accept thread.
    void PostFree(TConnectionNode* Node);
    // Wakes a Pump that is waiting.
    void Wake();

    // Waits up to TimeoutMs for notifications and hands them to Server.
    void Pump(TGenericIPServer& Server, int TimeoutMs);

private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int listenSocket_ = -1;

    std::mutex postLock_;
    std::vector<TConnectionNode*> posted_;
    std::vector<TConnectionNode*> taken_;  // accept thread only
    std::vector<TConnectionNode*> flushPosted_;
    std::vector<TConnectionNode*> flushTaken_;  // accept thread only
};

}  // namespace common
