/*
 * Talks to the simulator over a Unix stream socket, one text line per request, reply or event.
 * Each request carries a fresh sequence number that its reply repeats. Command waits for its own
 * reply, while Post only notes the number in fPosted and leaves the reply to whichever method
 * reads next. All reading shares one buffer, so each reader must also deal with lines meant for
 * others: events go to Events, and posted replies are ticked off.
 */
#include "tools/ctisim/client/TCtiSimClient.h"

#include <iostream>

#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ctisim {

TCtiSimClient::~TCtiSimClient() { Disconnect(); }

bool TCtiSimClient::Connect(const std::string& socketPath, std::string& error)
{
    Disconnect();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too: the zeroed structure must keep one byte
    // as terminator, because the copy below brings none.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
        return error = "socket path empty or too long", false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    fFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fFd < 0) return error = std::strerror(errno), false;
    if (::connect(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is built before Disconnect, whose close could change errno.
        error = "cannot connect to " + socketPath + ": " + std::strerror(errno);
        Disconnect();
        return false;
    }
    return true;
}

// May be called at any time, also when not connected. It drops buffered input as well, so a new
// connection never starts with half a line from the old one.
void TCtiSimClient::Disconnect()
{
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    fBuffer.clear();
    fStart = 0;
}

// Hands out a complete buffered line before looking at the deadline. With "a\nb\nc" buffered, two
// calls give "a" and "b"; the third keeps "c" and waits for its line end. False means timeout or
// lost connection, which fFd tells apart.
bool TCtiSimClient::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Lines are taken from an offset: erasing each from the front would
        // move the whole rest of a large read once a line.
        const size_t nl = fBuffer.find('\n', fStart);
        if (nl != std::string::npos) {
            line.assign(fBuffer, fStart, nl - fStart);
            fStart = nl + 1;
            return true;
        }
        // No complete line is left at this point, so only an unfinished one moves to the front.
        fBuffer.erase(0, fStart);
        fStart = 0;
        if (fFd < 0) return false;
        // Rounded up: a wait of less than a millisecond still waits.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a deadline in the past, only buffered lines are returned and the socket is not
        // touched. TakeArrived relies on this to drain the buffer.
        if (left.count() <= 0) return false;
        pollfd p{fFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // The time left is worked out again from the fixed deadline, so signals do not lengthen
        // the wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Disconnect();
            return false;
        }
        fBuffer.append(chunk, static_cast<size_t>(n));
    }
}

// Writes one line such as "7 dial from=2001 to=2002". The caller makes sure that the socket is
// open.
bool TCtiSimClient::SendRequest(const std::string& seq, std::string_view command, const TCtiSimLineWriter& fields)
{
    TCtiSimLineWriter w;
    w.Word(seq).Word(command);
    std::string text = w.Body();
    if (!fields.Body().empty()) text += " " + fields.Body();
    text += "\n";
    // send may take only part of the text, so the loop goes on from what was taken. MSG_NOSIGNAL
    // makes a closed peer an error return instead of a SIGPIPE that would end the process.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::send(fFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Disconnect();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TCtiSimClient::TakePostedReply(const TCtiSimLine& line)
{
    int32_t rc = 0;
    uint64_t seq = 0;
    if (fPosted.empty() || line.Words.size() != 3 || line.Words[0] != ReplyMarker ||
        !ParseInt32(line.Words[2], rc))
        return false;
    // The number must fill the whole word, so "12x" is refused. The erase both checks that the
    // number was posted and makes sure its reply counts only once.
    const auto [end, parsed] = std::from_chars(line.Words[1].data(), line.Words[1].data() + line.Words[1].size(), seq);
    if (parsed != std::errc() || end != line.Words[1].data() + line.Words[1].size() || !fPosted.erase(seq))
        return false;
    // Only the count of failures is kept, not which request failed.
    if (rc != 0) ++fPostedFailures;
    return true;
}

// True once no posted reply is outstanding; false when time runs out or the connection is lost
// first. Events read on the way are kept in Events.
bool TCtiSimClient::AwaitPosted(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (!fPosted.empty() && ReadLine(line, deadline)) TakeLine(line);
    return fPosted.empty();
}

void TCtiSimClient::TakeArrived()
{
    // A deadline already passed reads only what the socket holds.
    while (fFd >= 0) {
        // The zero timeout asks only whether data is there now, so this method never waits. A line
        // that has arrived in part stays in the buffer.
        pollfd p{fFd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(fFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Disconnect();
            break;
        }
        fBuffer.append(chunk, static_cast<size_t>(n));
    }
    std::string line;
    while (ReadLine(line, std::chrono::steady_clock::time_point{})) TakeLine(line);
}

// The number is noted only after the whole request went out, so a failed send leaves nothing for
// AwaitPosted to wait for.
bool TCtiSimClient::Post(std::string_view command, const TCtiSimLineWriter& fields)
{
    if (fFd < 0) return false;
    const uint64_t seq = fNextSeq++;
    if (!SendRequest(std::to_string(seq), command, fields)) return false;
    fPosted.insert(seq);
    return true;
}

// One deadline covers all lines read, so a stream of events cannot extend the wait. Events and
// posted replies that come first are dealt with on the way; any other line that is not this
// request's reply ends the call with an error.
TCtiSimClient::TReply TCtiSimClient::Command(std::string_view command, const TCtiSimLineWriter& fields,
                                             std::chrono::milliseconds timeout)
{
    TReply reply;
    if (fFd < 0) return reply.Error = "not connected", reply;
    const std::string seq = std::to_string(fNextSeq++);
    if (!SendRequest(seq, command, fields)) return reply.Error = "connection lost", reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (ReadLine(line, deadline)) {
        TCtiSimLine parsed;
        std::string error;
        if (!ParseLine(line, parsed, error)) return reply.Error = "malformed line: " + error, reply;
        if (!parsed.Words.empty() && parsed.Words[0] == EventMarker) {
            Events.push_back(std::move(parsed));
            continue;
        }
        if (TakePostedReply(parsed)) continue;
        if (parsed.Words.size() == 3 && parsed.Words[0] == ReplyMarker && parsed.Words[1] == seq &&
            ParseInt32(parsed.Words[2], reply.Rc)) {
            reply.Line = std::move(parsed);
            return reply;
        }
        return reply.Error = "unexpected line", reply;
    }
    reply.Error = fFd < 0 ? "connection lost" : "no answer in time";
    return reply;
}

TCtiSimClient::TReply TCtiSimClient::Command(const std::vector<std::string>& words)
{
    if (words.empty()) {
        TReply reply;
        reply.Error = "no command";
        return reply;
    }
    TCtiSimLineWriter fields;
    // Takes words as typed, such as dial, from=2001, to=2002. The index in the error counts from
    // the command as 0, and a value may itself contain equals signs.
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            TReply reply;
            reply.Error = "argument " + std::to_string(i) + " is not key=value";
            return reply;
        }
        fields.Field(std::string_view(words[i]).substr(0, eq), std::string_view(words[i]).substr(eq + 1));
    }
    return Command(words[0], fields);
}

// True only for an event. A posted reply is ticked off, and a malformed or unknown line is
// dropped, both with false, so that ReadEvent reads on.
bool TCtiSimClient::TakeLine(const std::string& line)
{
    TCtiSimLine parsed;
    std::string error;
    if (!ParseLine(line, parsed, error)) return false;
    if (!parsed.Words.empty() && parsed.Words[0] == EventMarker) {
        Events.push_back(std::move(parsed));
        return true;
    }
    TakePostedReply(parsed);
    return false;
}

// Waits for an event that is new to Events and leaves it at the back. Events already collected
// there do not end the wait.
bool TCtiSimClient::ReadEvent(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (ReadLine(line, deadline))
        if (TakeLine(line)) return true;
    return false;
}

int32_t TCtiSimClient::Ring(const std::string& trunk, const std::string& to, const std::string& cli,
                            int32_t* call, const std::string& ddi)
{
    TCtiSimLineWriter f;
    f.Field("trunk", trunk).Field("to", to).Field("cli", cli);
    // Left out when empty, so the request carries no ddi field at all.
    if (!ddi.empty()) f.Field("ddi", ddi);
    const TReply reply = Command("ring", f);
    if (call) reply.Line.Int("call", *call, -1);
    return reply.Rc;
}

int32_t TCtiSimClient::Dial(const std::string& from, const std::string& to, int32_t* call)
{
    TCtiSimLineWriter f;
    f.Field("from", from).Field("to", to);
    const TReply reply = Command("dial", f);
    if (call) reply.Line.Int("call", *call, -1);
    return reply.Rc;
}

// The action is sent as the command word itself. Only the reply's code is returned, so the text in
// reply.Error does not reach the caller.
int32_t TCtiSimClient::CallAction(std::string_view action, int32_t call, const std::string& device)
{
    TCtiSimLineWriter f;
    f.Field("call", call).Field("dev", device);
    return Command(action, f).Rc;
}

int32_t TCtiSimClient::Deflect(int32_t call, const std::string& to)
{
    TCtiSimLineWriter f;
    f.Field("call", call).Field("to", to);
    return Command("deflect", f).Rc;
}

std::string TCtiSimClient::State() { return Command("state").Line.Text("text"); }

// The state arrives as one text field that holds many lines. Each is parsed by itself, and lines
// that do not parse or have another first word are skipped.
std::vector<TCtiSimLine> TCtiSimClient::StateLines(std::string_view kind)
{
    std::vector<TCtiSimLine> lines;
    const std::string text = State();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line end runs to the end of the text; pos then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        TCtiSimLine line;
        std::string error;
        if (ParseLine(std::string_view(text).substr(pos, end - pos), line, error) && !line.Words.empty() &&
            line.Words[0] == kind)
            lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

// Returns 2 when no command is given, 1 for a failed connection, a failed exchange or a negative
// rc, and 0 otherwise, so a positive rc counts as success.
int RunControlCommandLine(int argc, char** argv, const std::string& program, const std::string& usage,
                          const std::function<std::string()>& defaultSocket)
{
    std::string socketPath;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // As the last argument, with no path after it, --socket is kept as an ordinary word.
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else
            words.push_back(arg);
    }
    if (words.empty()) {
        std::cerr << usage;
        return 2;
    }
    if (socketPath.empty()) socketPath = defaultSocket();

    TCtiSimClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::cerr << program << ": " << error << "\n";
        return 1;
    }
    const auto reply = client.Command(words);
    if (!reply.Error.empty()) {
        std::cerr << program << ": " << reply.Error << "\n";
        return 1;
    }
    // The state text is printed as it stands, since it has lines of its own; other replies go on
    // one line.
    if (words[0] == "state" && reply.Rc == 0) {
        std::cout << reply.Line.Text("text");
    } else {
        std::cout << "rc=" << reply.Rc;
        for (const auto& [key, value] : reply.Line.Fields) std::cout << " " << key << "=" << value;
        std::cout << "\n";
    }
    return reply.Rc < 0 ? 1 : 0;
}

}  // namespace ctisim
