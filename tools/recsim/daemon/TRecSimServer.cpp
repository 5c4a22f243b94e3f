/*
 * Accepts recording and control connections on one message loop, with input and output buffered
 * per connection. Recording input is cut into frames of a four-digit length and a text; each
 * parsed command is stored in received_ and answered as fault_ demands. Control input is cut into
 * lines, and its commands read received_ or change fault_, so a fault set on one connection shapes
 * the replies on the others. Replies pass through Queue and Flush, which may close the connection;
 * code that goes on afterwards must look the id up again.
 */
#include "tools/recsim/daemon/TRecSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "tools/ctisim/protocol/TCtiSimLine.h"

namespace recsim {

namespace {

using server::recording::BuildResponse;

// Longest control request line; a longer one closes the connection.
constexpr size_t kMaxControlLine = 65536;
// How long a reply held by "frame mode=joined" waits for a second one.
constexpr uint32_t kJoinWaitMs = 200;

// The prefix counts the bytes of the text without itself: "hello" becomes "0005hello". It stays
// four digits only for texts up to 9999 bytes.
std::string Framed(const std::string& text)
{
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04zu", text.size());
    return prefix + text;
}

}  // namespace

TRecSimServer::TRecSimServer(common::IMessageLoop& loop, bool verbose) : loop_(loop), verbose_(verbose) {}

TRecSimServer::~TRecSimServer()
{
    // Close is not used here, since it erases from the map this loop walks. Each watch is removed
    // before its descriptor is closed, so the loop does not keep a number the system may hand out
    // again.
    for (auto& [id, c] : connections_) {
        loop_.UnwatchFd(c.Watch);
        ::close(c.Fd);
    }
    StopListeningRecording();
    // The socket file is removed only if this object bound it, so a failed Listen leaves another
    // daemon's socket in place.
    if (controlListenFd_ >= 0) {
        loop_.UnwatchFd(controlListenWatch_);
        ::close(controlListenFd_);
        ::unlink(controlPath_.c_str());
    }
}

void TRecSimServer::Log(const std::string& text) const
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "recsimd " << stamp << " " << text << std::endl;
}

// Called by Listen, and again by Control to reopen the port after a "refuse" fault.
bool TRecSimServer::ListenRecording(std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    // Lets the port be bound again while connections from before are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the kernel picks one. Keeping the real number makes a later reopening use the
    // same port, so clients can reconnect.
    port_ = ntohs(addr.sin_port);
    recordingListenFd_ = fd;
    recordingListenWatch_ = loop_.WatchFd(fd, common::ioRead, [this](int f, unsigned) { Accept(f, false); });
    return true;
}

void TRecSimServer::StopListeningRecording()
{
    if (recordingListenFd_ < 0) return;
    loop_.UnwatchFd(recordingListenWatch_);
    ::close(recordingListenFd_);
    // The value -1 also tells Control that the port is closed and has to be reopened.
    recordingListenFd_ = -1;
}

bool TRecSimServer::Listen(uint16_t port, const std::string& controlPath, std::string& error)
{
    port_ = port;
    controlPath_ = controlPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // ">=" leaves room for the terminating null, which the copy below includes.
    if (controlPath.empty() || controlPath.size() >= sizeof addr.sun_path)
        return error = "control socket path empty or too long: " + controlPath, false;
    std::memcpy(addr.sun_path, controlPath.c_str(), controlPath.size() + 1);
    struct stat st{};
    // lstat does not follow links, so a symbolic link at this path is refused even if it leads to
    // a socket.
    if (::lstat(controlPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return error = controlPath + " exists and is not a socket", false;
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means a daemon is serving the path. Otherwise the file is taken as
        // left over and removed, because bind fails on an existing path.
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return error = "another daemon listens on " + controlPath, false;
        ::unlink(controlPath.c_str());
    }
    if (!ListenRecording(error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    // Only the owner may steer the recorder.
    const mode_t old = ::umask(0177);
    // The mask 0177 leaves the new socket file with mode 0600. It applies to the whole process, so
    // it is restored right after bind.
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + controlPath + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    controlListenFd_ = fd;
    controlListenWatch_ = loop_.WatchFd(fd, common::ioRead, [this](int f, unsigned) { Accept(f, true); });
    Log("listening on 127.0.0.1:" + std::to_string(port_) + " and " + controlPath);
    return true;
}

void TRecSimServer::Accept(int listenFd, bool control)
{
    // Takes all waiting connections in one go; the non-blocking listener ends the loop with an
    // error when none is left.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Callbacks hold this id and not the descriptor: the system reuses descriptor numbers, so
        // a late timer could otherwise write to a newer connection.
        const int id = nextId_++;
        TConnection& c = connections_[id];
        c.Fd = fd;
        c.Control = control;
        c.Watch = loop_.WatchFd(fd, common::ioRead, [this, id](int, unsigned events) { OnReady(id, events); });
        if (verbose_) Log(std::string(control ? "control" : "recording") + " connection " + std::to_string(id));
    }
}

// Does nothing for an unknown id, so a second call does no harm. Unsent output and a held reply
// are dropped, and iterators or references to the connection are invalid afterwards.
void TRecSimServer::Close(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.UnwatchFd(it->second.Watch);
    ::close(it->second.Fd);
    connections_.erase(it);
    if (heldFor_ == id) {
        heldFor_ = 0;
        held_.clear();
    }
    if (verbose_) Log("connection " + std::to_string(id) + " closed");
}

void TRecSimServer::CloseRecordingConnections()
{
    // The ids are collected first because Close erases from connections_.
    std::vector<int> ids;
    for (const auto& [id, c] : connections_) {
        if (!c.Control) ids.push_back(id);
    }
    for (int id : ids) Close(id);
}

void TRecSimServer::OnReady(int id, unsigned events)
{
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if (events & common::ioWrite) Flush(id);
    if (!(events & (common::ioRead | common::ioHangup | common::ioError))) return;
    char buffer[16384];
    for (;;) {
        // Flush above may have closed the connection, so the earlier iterator cannot be trusted.
        it = connections_.find(id);
        if (it == connections_.end()) return;
        const ssize_t n = ::recv(it->second.Fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            it->second.In.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Everything available has been read; an incomplete frame or line stays in In until more
        // arrives.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        // Closed by the peer or failed: what arrived whole is still handled.
        if (it->second.Control) HandleControlInput(id); else HandleRecordingInput(id);
        Close(id);
        return;
    }
    if (it->second.Control) HandleControlInput(id); else HandleRecordingInput(id);
}

// Appends before sending, so new bytes stay behind any the socket has not taken yet.
void TRecSimServer::Queue(int id, const std::string& bytes)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    it->second.Out += bytes;
    Flush(id);
}

void TRecSimServer::Flush(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = it->second;
    while (!c.Out.empty()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error, which closes this
        // connection, instead of a SIGPIPE that would end the daemon.
        const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.Out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Close(id);
        return;
    }
    // Write events are requested only while output is left; an idle socket is nearly always
    // writable and would keep waking the loop.
    loop_.SetFdInterest(c.Watch, c.Out.empty() ? common::ioRead : (common::ioRead | common::ioWrite));
}

// Handles every complete frame in the buffer. With "0005hello0003ab", "hello" is handled first;
// the 6 bytes left are short of 4 + 3, so they wait for the next read.
void TRecSimServer::HandleRecordingInput(int id)
{
    for (;;) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        std::string& in = it->second.In;
        if (in.size() < 4) return;
        size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            // Without a valid length the start of the next frame cannot be found, so the
            // connection is closed.
            if (in[i] < '0' || in[i] > '9') {
                Log("connection " + std::to_string(id) + ": length prefix is not four digits: dropped");
                Close(id);
                return;
            }
            length = length * 10 + static_cast<size_t>(in[i] - '0');
        }
        if (in.size() < 4 + length) return;
        // Copied out and erased before handling, because the handler may close the connection and
        // destroy its buffer.
        const std::string text = in.substr(4, length);
        in.erase(0, 4 + length);
        HandleRecordCommand(id, text);
    }
}

void TRecSimServer::HandleRecordCommand(int id, const std::string& text)
{
    server::recording::TRecordCommand command;
    if (!server::recording::ParseRecordCommand(text, command)) {
        if (verbose_) Log("connection " + std::to_string(id) + ": not a record command");
        // No sequence number could be read from the text, so the reply carries "0".
        SendReply(id, BuildResponse(false, "0", "EERR_UNKNOWN"));
        return;
    }
    // Stored before any fault applies, so "state" also lists commands that get an error or no
    // reply.
    received_.push_back(command);
    if (verbose_) Log("record " + std::to_string(command.Sequence) + " device " + command.Device);
    const std::string seq = std::to_string(command.Sequence);
    const std::string& kind = fault_.Kind;
    if (kind == "silent") return;
    // With a device given, only its commands fail; those of other devices fall through to the
    // normal reply.
    if (kind == "error" && (fault_.Device.empty() || fault_.Device == command.Device)) {
        SendReply(id, BuildResponse(false, seq, fault_.Code));
        return;
    }
    if (kind == "invalid") {
        std::string reply = fault_.Mode == "noseq" ? BuildResponse(true, "", "RECORDING")
                                                   : BuildResponse(true, seq, "RECORDING");
        // The last character goes before framing, so the length prefix still matches and only the
        // text is malformed.
        if (fault_.Mode == "noclose") reply.pop_back();
        SendReply(id, reply);
        return;
    }
    const std::string reply = BuildResponse(true, seq, "RECORDING");
    if (kind == "delay") {
        // The timer keeps its own copy of the reply. SendReply drops it if the connection has gone
        // by then, and applies the framing fault in force at that moment.
        loop_.SetTimer(static_cast<uint32_t>(fault_.Ms), false, [this, id, reply] { SendReply(id, reply); });
        return;
    }
    SendReply(id, reply);
}

// Applies the "frame" faults; under any other kind the reply is framed normally.
void TRecSimServer::SendReply(int id, const std::string& reply)
{
    if (connections_.find(id) == connections_.end()) return;
    if (fault_.Kind != "frame") {
        Queue(id, Framed(reply));
        return;
    }
    if (fault_.Mode == "badlength") {
        Queue(id, "ABCD" + reply);
    } else if (fault_.Mode == "split") {
        const std::string frame = Framed(reply);
        // "0005hello" has 9 bytes, so half is 4: "0005" goes out first and "hello" 20 ms later.
        const size_t half = frame.size() / 2;
        Queue(id, frame.substr(0, half));
        const std::string rest = frame.substr(half);
        loop_.SetTimer(20, false, [this, id, rest] { Queue(id, rest); });
    } else if (fault_.Mode == "joined") {
        // A second reply for the same connection goes out together with the held one, as two
        // frames in one buffer.
        if (heldFor_ == id) {
            Queue(id, held_ + Framed(reply));
            heldFor_ = 0;
            held_.clear();
            return;
        }
        // Only one reply can be held at a time, so one for another connection is sent before its
        // place is taken.
        if (heldFor_ != 0) Queue(heldFor_, held_);
        heldFor_ = id;
        held_ = Framed(reply);
        // A lone reply goes out on its own after a while: nothing is lost.
        loop_.SetTimer(kJoinWaitMs, false, [this, id] {
            if (heldFor_ != id || held_.empty()) return;
            heldFor_ = 0;
            // The hold is emptied before Queue runs, since Queue may reach Close, which looks at
            // the same fields.
            Queue(id, std::exchange(held_, {}));
        });
    } else {
        Queue(id, Framed(reply));
    }
}

void TRecSimServer::HandleControlInput(int id)
{
    for (;;) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        std::string& in = it->second.In;
        const size_t end = in.find('\n');
        if (end == std::string::npos) {
            // The limit is checked only while no line end has arrived.
            if (in.size() > kMaxControlLine) Close(id);
            return;
        }
        const std::string line = in.substr(0, end);
        in.erase(0, end + 1);
        ctisim::TCtiSimLine request;
        std::string error;
        std::vector<std::pair<std::string, std::string>> answer;
        int32_t rc;
        // Used in the answer when the request is too broken to give a sequence of its own.
        std::string seq = "0";
        if (!ctisim::ParseLine(line, request, error)) {
            rc = -4;
            answer.emplace_back("error", error);
        } else if (request.Words.size() < 2) {
            rc = -4;
            answer.emplace_back("error", "a request is SEQ COMMAND key=value ...");
            if (!request.Words.empty()) seq = request.Words[0];
        } else {
            seq = request.Words[0];
            rc = Control(request.Words, request.Fields, answer);
        }
        ctisim::TCtiSimLineWriter writer;
        writer.Word("@").Word(seq).Word(std::to_string(rc));
        for (const auto& [key, value] : answer) writer.Field(key, value);
        Queue(id, writer.Text());
    }
}

int32_t TRecSimServer::Control(const std::vector<std::string>& words, const TFields& fields, TFields& answer)
{
    // The fields are wrapped in a line object to use its lookups by key, Text and Int.
    ctisim::TCtiSimLine line;
    line.Fields = fields;
    const std::string& command = words[1];
    // Puts the reason into the answer and returns -4, the same code a malformed request gets.
    const auto bad = [&](const std::string& why) {
        answer.emplace_back("error", why);
        return -4;
    };
    if (command == "state") {
        const auto recording = std::count_if(connections_.begin(), connections_.end(),
                                             [](const auto& c) { return !c.second.Control; });
        // A first line with the two counts, so that the tool's printout
        // shows the recording link even before any command came.
        ctisim::TCtiSimLineWriter server;
        server.Word("server")
            .Field("connections", static_cast<int64_t>(recording))
            .Field("count", static_cast<int64_t>(received_.size()));
        std::string text = server.Text();
        for (const auto& c : received_) {
            ctisim::TCtiSimLineWriter writer;
            writer.Word("command").Field("seq", static_cast<int64_t>(c.Sequence)).Field("device", c.Device);
            for (size_t i = 0; i < c.Texts.size(); ++i) writer.Field("text" + std::to_string(i + 1), c.Texts[i]);
            text += writer.Text();
        }
        answer.emplace_back("count", std::to_string(received_.size()));
        answer.emplace_back("connections", std::to_string(recording));
        answer.emplace_back("text", text);
        return 0;
    }
    if (command != "fault") return bad("unknown command: " + command);
    // Built separately and stored only after its checks, so a rejected command leaves the fault in
    // force unchanged.
    TFault fault;
    fault.Kind = line.Text("kind");
    if (fault.Kind == "none") {
        fault_ = fault;
        std::string error;
        if (recordingListenFd_ < 0 && !ListenRecording(error)) return bad(error);
        return 0;
    }
    if (fault.Kind == "close") {
        // Acts once and leaves fault_ as it is; clients may reconnect at once.
        CloseRecordingConnections();
        return 0;
    }
    if (fault.Kind == "refuse") {
        // port_ keeps its value, so the port can be reopened under the same number.
        StopListeningRecording();
        CloseRecordingConnections();
        fault_ = fault;
        return 0;
    }
    if (fault.Kind == "error") {
        fault.Code = line.Text("code");
        fault.Device = line.Text("device");
        if (fault.Code.empty() || fault.Code.find_first_of(":\r\n") != std::string::npos)
            return bad("error needs code= without \":\"");
    } else if (fault.Kind == "delay") {
        // Negative values must be refused: the timer call casts to uint32_t, where -1 would become
        // 4294967295 ms.
        if (!line.Int("ms", fault.Ms, -1) || fault.Ms < 0) return bad("delay needs ms= (0 or more)");
    } else if (fault.Kind == "invalid") {
        fault.Mode = line.Text("mode");
        if (fault.Mode != "noclose" && fault.Mode != "noseq") return bad("invalid needs mode=noclose|noseq");
    } else if (fault.Kind == "frame") {
        fault.Mode = line.Text("mode");
        if (fault.Mode != "split" && fault.Mode != "joined" && fault.Mode != "badlength")
            return bad("frame needs mode=split|joined|badlength");
    } else if (fault.Kind != "silent") {
        return bad("unknown fault kind: " + fault.Kind);
    }
    // A refused port opens again with any other fault.
    if (recordingListenFd_ < 0) {
        std::string error;
        // Done before the fault is stored, so if the port cannot be opened the old fault stays.
        if (!ListenRecording(error)) return bad(error);
    }
    fault_ = fault;
    return 0;
}

}  // namespace recsim
