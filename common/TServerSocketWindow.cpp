/*
 * Turns the readiness an epoll set reports into the server's socket events, and carries work
 * posted by other threads over to the thread that runs Pump. The epoll data pointer tells what is
 * ready: the address of one of two tags, otherwise a connection node. Posted nodes wait in two
 * lists under postLock_, and a write to the eventfd ends a wait early. Pump handles the sockets
 * first, then swaps the lists out and works them off without the lock, so a handler may post
 * again.
 */
#include "common/TServerSocketWindow.h"

#include "common/TConnectionNode.h"
#include "common/SocketHelpers.h"
#include "common/TGenericIPServer.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace common {

namespace {

// Marks the listening socket and the wake-up eventfd in the epoll set; a
// connection is marked by its node.
char ListenerTag;
char WakeTag;

// Bits without a counterpart, such as FD_OOB, are ignored. FD_READ | FD_CLOSE (0x21) gives EPOLLIN
// | EPOLLRDHUP. Even for 0 epoll still reports EPOLLERR and EPOLLHUP, which Pump takes as a close.
uint32_t EpollEvents(unsigned Events)
{
    uint32_t events = 0;
    if (Events & FD_READ) events |= EPOLLIN;
    if (Events & FD_WRITE) events |= EPOLLOUT;
    if (Events & FD_CLOSE) events |= EPOLLRDHUP;
    return events;
}

}  // namespace

TServerSocketWindow::TServerSocketWindow()
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        const int err = errno;
        ::close(epollFd_);
        throw std::system_error(err, std::generic_category(), "eventfd");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &WakeTag;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) < 0) {
        const int err = errno;
        ::close(wakeFd_);
        ::close(epollFd_);
        throw std::system_error(err, std::generic_category(), "epoll_ctl");
    }
}

TServerSocketWindow::~TServerSocketWindow()
{
    ::close(wakeFd_);
    ::close(epollFd_);
}

int TServerSocketWindow::SelectListener(int Socket)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &ListenerTag;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, Socket, &ev) < 0) return -1;
    listenSocket_ = Socket;
    return 0;
}

int TServerSocketWindow::SelectClient(TConnectionNode* Node, int Socket, unsigned Events)
{
    epoll_event ev{};
    ev.events = EpollEvents(Events);
    ev.data.ptr = Node;
    // EPOLL_CTL_MOD works only on a socket already in the set; ENOENT means this one is not, so it
    // is added. Any other error goes back with errno as it is.
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, Socket, &ev) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, Socket, &ev);
}

void TServerSocketWindow::Deselect(int Socket)
{
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, Socket, nullptr);
    if (Socket == listenSocket_) listenSocket_ = -1;
}

void TServerSocketWindow::PostFlush(TConnectionNode* Node)
{
    bool wake;
    {
        std::scoped_lock lock(postLock_);
        // Only the post that finds both lists empty wakes the thread; later ones are taken by the
        // same swap. The wake follows the push, so the woken Pump finds the node.
        wake = posted_.empty() && flushPosted_.empty();
        flushPosted_.push_back(Node);
    }
    if (wake) Wake();
}

void TServerSocketWindow::PostFree(TConnectionNode* Node)
{
    bool wake;
    {
        std::scoped_lock lock(postLock_);
        wake = posted_.empty() && flushPosted_.empty();
        posted_.push_back(Node);
    }
    if (wake) Wake();
}

void TServerSocketWindow::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TServerSocketWindow::Pump(TGenericIPServer& Server, int TimeoutMs)
{
    epoll_event events[256];
    int count;
    do {
        // After a timeout or a failed wait count is 0 or less: the socket loop is skipped, but the
        // posted lists are still worked off.
        count = ::epoll_wait(epollFd_, events, 256, TimeoutMs);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        const epoll_event& ev = events[i];
        if (ev.data.ptr == &WakeTag) {
            uint64_t value;
            // One read sets the counter back to 0, however many wakes it holds. Left unread, the
            // level-triggered eventfd would end every later wait at once.
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
            continue;
        }
        if (ev.data.ptr == &ListenerTag) {
            const int socket = listenSocket_;
            if (socket < 0) continue;
            const int err = (ev.events & EPOLLERR) ? PendingSocketError(socket) : 0;
            Server.ApiSocketMessage(socket, FD_ACCEPT, err);
            continue;
        }
        // A connection: its read first, then its write, then its close, as
        // the socket reports them.
        auto* node = static_cast<TConnectionNode*>(ev.data.ptr);
        const int socket = node->EventSocket;
        const bool closing = (ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        bool readable = (ev.events & EPOLLIN) != 0;
        if (readable && closing) {
            // At the close only bytes still waiting make a read event.
            int waiting = 0;
            readable = ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
        }
        if (readable) Server.ApiClientMessage(node, socket, FD_READ, 0);
        // With EPOLLERR no write event is given; the close below carries the error.
        if ((ev.events & EPOLLOUT) && !(ev.events & EPOLLERR)) Server.ApiClientMessage(node, socket, FD_WRITE, 0);
        if (closing) {
            const int err = (ev.events & EPOLLERR) ? PendingSocketError(socket) : 0;
            Server.ApiClientMessage(node, socket, FD_CLOSE, err);
        }
    }
    // Flushes and frees posted before this point, after every socket event
    // of the wait; taken together, so that a free posted after a flush of
    // the same node never runs before it.
    {
        std::scoped_lock lock(postLock_);
        flushTaken_.swap(flushPosted_);
        taken_.swap(posted_);
    }
    for (TConnectionNode* node : flushTaken_) Server.ApiSocketFlush(node);
    flushTaken_.clear();
    for (TConnectionNode* node : taken_) Server.ApiSocketFree(node);
    taken_.clear();
}

}  // namespace common
