/*
 * Runs a loopback TCP server for tests on its own thread, with one client at a time. Test calls
 * queue framed bytes or set flags under lock_, and those the thread must act on at once wake it
 * through an eventfd. Run then sends, accepts and reads; ReadClient splits the input into records,
 * queues them for the test and sends the registered answers. Waiting calls sleep on changed_,
 * which is notified when a connection opens or closes or records arrive. Each message travels
 * behind a four-byte length.
 */
#include "console/link/testing/TFakeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"

namespace console::testing {

namespace {

// Port 0 lets the system choose a free port. The caller owns the returned descriptor; a failure
// throws, after closing whatever was opened.
int LoopbackSocket(uint16_t port, bool listen)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listen && ::listen(fd, 16) != 0)) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

// Asks the socket for its real port, which is the only way to learn it after binding to port 0.
uint16_t BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// The socket already listens when the constructor returns, so a client can connect at once. The
// thread starts last because Run uses both descriptors.
TFakeServer::TFakeServer()
{
    listen_ = LoopbackSocket(0, true);
    port_ = BoundPort(listen_);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

// The thread must have ended before the descriptors are closed, since it may still be polling
// them.
TFakeServer::~TFakeServer()
{
    {
        std::scoped_lock lock(lock_);
        quit_ = true;
    }
    Wake();
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
    ::close(wake_);
}

// The port is free when this returns but is not reserved, so another process could still take it.
uint16_t TFakeServer::UnusedPort()
{
    const int fd = LoopbackSocket(0, false);
    const uint16_t port = BoundPort(fd);
    ::close(fd);
    return port;
}

// Several wakes may merge into one. Nothing is lost, because Run looks at the flags and the queue,
// not at the count.
void TFakeServer::Wake()
{
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

// The length leaves out its own four bytes: "abc" becomes seven bytes with a length of 3.
std::string TFakeServer::Frame(const std::string& message)
{
    std::string framed(4, '\0');
    common::PutUInt32(framed, 0, static_cast<uint32_t>(message.size()));
    return framed + message;
}

// The answer runs on the server thread while lock_ is held, so it should return its messages
// rather than call back into the server.
void TFakeServer::OnRequest(uint16_t type, TAnswer answer)
{
    std::scoped_lock lock(lock_);
    answers_[type] = std::move(answer);
}

void TFakeServer::Push(const std::string& message)
{
    PushFrames({message});
}

void TFakeServer::PushFrames(const std::vector<std::string>& messages)
{
    std::string bytes;
    // Joined into one write, so that the client may get several messages in a single read.
    for (const auto& m : messages) bytes += Frame(m);
    {
        std::scoped_lock lock(lock_);
        writes_.push_back(std::move(bytes));
    }
    Wake();
}

void TFakeServer::PushSplit(const std::string& message, size_t piece)
{
    const std::string framed = Frame(message);
    {
        std::scoped_lock lock(lock_);
        // The length prefix is cut as well: ten framed bytes with a piece of 4 go out as 4, 4 and
        // 2. The piece must be above zero, or the loop would not advance.
        for (size_t at = 0; at < framed.size(); at += piece) writes_.push_back(framed.substr(at, piece));
    }
    Wake();
}

void TFakeServer::AskKeepAlive(int32_t invokeId)
{
    std::string record;
    common::AppendKeepAlive(record, common::rscRequest, invokeId);
    Push(record);
}

// Stops only the reading; queued writes still go out. What the client sends meanwhile waits in the
// socket buffers.
void TFakeServer::Stall(bool stalled)
{
    {
        std::scoped_lock lock(lock_);
        stalled_ = stalled;
    }
    Wake();
}

// Only asks for the drop; the thread closes the connection later, so use WaitClosed to see it
// happen.
void TFakeServer::DropConnection()
{
    {
        std::scoped_lock lock(lock_);
        drop_ = true;
    }
    Wake();
}

void TFakeServer::RefuseConnections(bool refuse)
{
    std::scoped_lock lock(lock_);
    refuse_ = refuse;
}

bool TFakeServer::WaitConnected(std::chrono::milliseconds wait)
{
    std::unique_lock lock(lock_);
    const bool ok = changed_.wait_for(lock, wait, [&] { return connectedFlag_; });
    // Uses up the signal, so the next call waits for a new connection. Two connections before one
    // call count as one.
    connectedFlag_ = false;
    return ok;
}

bool TFakeServer::WaitClosed(std::chrono::milliseconds wait)
{
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, wait, [&] { return !open_; });
}

std::optional<TReceivedRecord> TFakeServer::NextRecord(std::chrono::milliseconds wait)
{
    std::unique_lock lock(lock_);
    if (!changed_.wait_for(lock, wait, [&] { return !received_.empty(); })) return std::nullopt;
    TReceivedRecord record = std::move(received_.front());
    received_.pop_front();
    return record;
}

// Records of other types that come first are discarded. The deadline is set once, so they do not
// prolong the wait.
std::optional<TReceivedRecord> TFakeServer::NextRecordOf(uint16_t type, std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Past the deadline, records already queued are still looked through without waiting.
        if (left.count() < 0) left = 0ms;
        auto record = NextRecord(left);
        if (!record) return std::nullopt;
        if (record->Header.RecordType == type) return record;
    }
}

std::vector<TReceivedRecord> TFakeServer::TakeAll()
{
    std::scoped_lock lock(lock_);
    std::vector<TReceivedRecord> all(received_.begin(), received_.end());
    received_.clear();
    return all;
}

void TFakeServer::Run()
{
    for (;;) {
        bool stalled = false;
        {
            std::scoped_lock lock(lock_);
            if (quit_) return;
            // A drop asked for before the connection the client already has
            // was accepted here waits for it, or that connection would stay.
            if (drop_ && client_ >= 0) {
                drop_ = false;
                CloseClient();
            }
            stalled = stalled_;
            while (client_ >= 0 && !writes_.empty()) {
                const std::string bytes = std::move(writes_.front());
                writes_.pop_front();
                WriteRaw(bytes);
                if (writes_.empty()) break;
                // Pieces go out one per write, a little apart.
                lock_.unlock();
                std::this_thread::sleep_for(2ms);
                // The scoped lock releases the mutex when its block ends, so it must be held again
                // by then.
                lock_.lock();
            }
        }
        // While stalled, input is not asked for, though poll still reports a hang-up or error.
        // Without a client the third entry is left out.
        pollfd fds[3] = {{wake_, POLLIN, 0}, {listen_, POLLIN, 0}, {client_, short(stalled ? 0 : POLLIN), 0}};
        ::poll(fds, client_ >= 0 ? 3 : 2, 200);
        if (fds[0].revents & POLLIN) {
            uint64_t n = 0;
            (void)!::read(wake_, &n, sizeof n);
        }
        // Accept may put a new client in place, and the poll result of the old one must not be
        // applied to it.
        const int polled = client_;
        if (fds[1].revents & POLLIN) Accept();
        bool stalledNow = false;
        {
            std::scoped_lock lock(lock_);
            stalledNow = stalled_;
        }
        if (client_ >= 0 && client_ == polled && !stalledNow && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) ReadClient();
    }
}

void TFakeServer::Accept()
{
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::scoped_lock lock(lock_);
    // A refused client still sees its connect succeed, and then the connection close.
    if (refuse_) {
        ::close(fd);
        return;
    }
    CloseClient();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    // Half a message left by the previous client must not be put before the new client's bytes.
    in_.clear();
    open_ = true;
    connectedFlag_ = true;
    changed_.notify_all();
}

// The caller must hold lock_, as this changes state that the waiting calls check.
void TFakeServer::CloseClient()
{
    if (client_ < 0) return;
    ::close(client_);
    client_ = -1;
    open_ = false;
    changed_.notify_all();
}

void TFakeServer::WriteRaw(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error instead of a signal that would end the process.
        const ssize_t n = ::send(client_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void TFakeServer::ReadClient()
{
    char buffer[65536];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    std::unique_lock lock(lock_);
    if (n <= 0) {
        CloseClient();
        return;
    }
    in_.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> answers;
    while (in_.size() >= 4) {
        const uint32_t length = common::GetUInt32(in_, 0);
        // The message is not complete yet: with a length of 10 and only 9 bytes after the prefix,
        // everything stays in in_ until the next read.
        if (in_.size() - 4 < length) break;
        const std::string message = in_.substr(4, length);
        in_.erase(0, 4 + size_t{length});
        // Split the message by the client catalogue.
        std::string_view rest = message;
        while (rest.size() >= common::RecordHeaderSize) {
            const auto* info = common::FindClientRecord(common::GetUInt16(rest, 0));
            size_t step = rest.size();
            // A record that is unknown or cannot be measured takes all the rest of the message, so
            // the bytes still reach the test.
            if (info && common::MeasureClientRecord(rest, *info, step) != common::TRecordDecode::Ok) step = rest.size();
            if (!info) step = rest.size();
            TReceivedRecord record;
            common::DecodeRecordHeader(rest, record.Header);
            record.Bytes.assign(rest.substr(0, step));
            const auto answer = answers_.find(record.Header.RecordType);
            if (answer != answers_.end() && answer->second) {
                for (auto& a : answer->second(record)) answers.push_back(std::move(a));
            }
            received_.push_back(std::move(record));
            rest.remove_prefix(step);
        }
    }
    changed_.notify_all();
    // Sent directly, ahead of anything still queued in writes_.
    for (const auto& a : answers) WriteRaw(Frame(a));
}

}  // namespace console::testing
