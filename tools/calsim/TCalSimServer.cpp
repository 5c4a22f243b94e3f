/*
 * Simulates a calendar server on a loopback TCP port and takes text commands on a control socket,
 * all driven by one message loop. Listen loads the data and opens both sockets, AcceptOn gives
 * each connection an id, and OnReady collects bytes for CalendarInput or ControlInput, which cut
 * them into frames or lines. Calendar answers pass through SendPayload, SendFrames, Write and
 * Flush, and a change command updates the shared data and broadcasts its record along the same
 * path. Write may drop the connection it serves, so code that goes on after a send looks the id up
 * again. Fault settings made by command apply to the whole server and alter how requests are
 * answered and framed.
 */
#include "tools/calsim/TCalSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "tools/ctisim/protocol/CtiSimSocket.h"

namespace calsim {

namespace {

using namespace server::calendar;

// A calendar client that sends more than this in one frame is dropped.
constexpr int32_t MaxFrame = 1 << 20;
// The bound on output waiting for one connection, 64 MiB; Write checks it only when earlier output
// is still unsent.
constexpr size_t MaxBacklog = 64u << 20;
constexpr uint32_t SplitPauseMs = 20;
// The most payload bytes an answer puts in one frame.
constexpr size_t AnswerFrameBytes = 1u << 20;

// Gives the frame as a string because the connection buffers are strings.
std::string Frame(const std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t> f = EncodeVexaFrame(payload);
    return std::string(f.begin(), f.end());
}

// Fills in the header fields only; callers set the body that belongs to the type.
TVexaRecord Reply(uint16_t type, uint16_t sub, int32_t invoke)
{
    TVexaRecord r;
    r.Type = type;
    r.Sub = sub;
    r.Invoke = invoke;
    return r;
}

bool Number(const ctisim::TCtiSimLine& line, const char* key, int32_t& out, int32_t fallback, std::string& error)
{
    if (line.Int(key, out, fallback)) return true;
    error = std::string(key) + " is not a number";
    return false;
}

// A missing key gives the fallback. Text must be a number to its last character: "12.5x" stops at
// the x and is refused. Empty text needs its own test, since strtod then stops at the terminator
// and would look finished.
bool Real(const ctisim::TCtiSimLine& line, const char* key, double& out, double fallback, std::string& error)
{
    const std::string* text = line.Find(key);
    if (!text) return out = fallback, true;
    char* end = nullptr;
    out = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0') return error = std::string(key) + " is not a number", false;
    return true;
}

// These two tests take the new, update and delete codes as one unbroken range; the info code is
// compared on its own.
bool IsProfileType(uint16_t t) { return t == VEXA_PROFILE_INFO || (t >= VEXA_PROFILE_NEW && t <= VEXA_PROFILE_DELETE); }
bool IsMeetingType(uint16_t t) { return t == VEXA_MEETING_INFO || (t >= VEXA_MEETING_NEW && t <= VEXA_MEETING_DELETE); }

}  // namespace

// Overlays the line's fields on what r already holds: each present value is the fallback for its
// own key. A caller therefore passes a fresh record for a new object and a filled one to keep the
// fields a line leaves out. After a failure r may be partly written, so it must not be stored.
bool ReadCalSimObject(const ctisim::TCtiSimLine& line, uint16_t type, TVexaRecord& r, std::string& error)
{
    int32_t a = 0, b = 0, c = 0;
    if (IsProfileType(type)) {
        TVexaProfileInfo& p = r.Profile;
        p.ProfileRef = line.Text("ref", p.ProfileRef);
        p.ProfileName = line.Text("name", p.ProfileName);
        p.EmailAddress = line.Text("email", p.EmailAddress);
        p.ProfileDomain = line.Text("domain", p.ProfileDomain);
        p.DomainID = line.Text("domainid", p.DomainID);
        p.AliasName = line.Text("alias", p.AliasName);
        // Any number but 0 counts as busy, so busy=2 is stored as true.
        if (!Number(line, "busy", a, p.BusyStatus ? 1 : 0, error)) return false;
        p.BusyStatus = a != 0;
        if (p.ProfileRef.empty()) return error = "ref is required", false;
    } else if (IsMeetingType(type)) {
        TVexaMeetingInfo& m = r.Meeting;
        m.MeetingRef = line.Text("ref", m.MeetingRef);
        m.Location = line.Text("location", m.Location);
        m.Subject = line.Text("subject", m.Subject);
        m.RecurrencePattern = line.Text("pattern", m.RecurrencePattern);
        m.ExtraText = line.Text("extratext", m.ExtraText);
        int32_t e = 0;
        // The numbers are read into 32-bit variables first, as the record's fields are narrower.
        // The chain stops at the first bad value, so the error names that key.
        if (!Number(line, "busytype", a, m.BusyType, error) || !Number(line, "allday", b, m.AllDayEvent, error) ||
            !Number(line, "recurring", c, m.IsRecurring, error) || !Number(line, "extravalue", e, m.ExtraValue, error) ||
            !Real(line, "start", m.StartTime, m.StartTime, error) || !Real(line, "end", m.EndTime, m.EndTime, error))
            return false;
        m.BusyType = static_cast<uint16_t>(a);
        m.AllDayEvent = static_cast<uint8_t>(b);
        m.IsRecurring = static_cast<uint8_t>(c);
        m.ExtraValue = static_cast<uint16_t>(e);
        if (m.MeetingRef.empty()) return error = "ref is required", false;
    } else {
        TVexaProfileMeeting& l = r.Link;
        l.MeetingRef = line.Text("meeting", l.MeetingRef);
        l.ProfileRef = line.Text("profile", l.ProfileRef);
        // The indicator is one character, with 0 for none. It becomes an empty or one-character
        // string to serve as the fallback, and only the first character of the result is kept:
        // required=Yes stores Y, and an empty value stores 0.
        const std::string required = line.Text("required", std::string(l.RequiredInd ? 1 : 0, l.RequiredInd));
        l.RequiredInd = required.empty() ? 0 : required[0];
        l.ForwardInfo = line.Text("forwardinfo", l.ForwardInfo);
        if (!Number(line, "forwardtype", a, l.ForwardType, error) || !Number(line, "extraflag", b, l.ExtraFlag, error))
            return false;
        l.ForwardType = static_cast<uint16_t>(a);
        l.ExtraFlag = static_cast<uint8_t>(b);
        if (l.MeetingRef.empty() || l.ProfileRef.empty()) return error = "meeting and profile are required", false;
    }
    return true;
}

// Reads one object per line and stops at the first bad one, with its path and line number in the
// error. Objects from earlier lines stay in data, and a later line with the same reference
// replaces the earlier object.
bool LoadCalSimData(const std::string& path, TCalSimData& data, std::string& error)
{
    std::ifstream in(path);
    if (!in) return error = "cannot read " + path, false;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        // Files with CRLF line ends would otherwise leave the CR in the last field.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        ctisim::TCtiSimLine line;
        std::string why;
        TVexaRecord r;
        uint16_t type = 0;
        if (ctisim::ParseLine(text, line, why) && line.Words.size() == 1) {
            const std::string& kind = line.Words[0];
            type = kind == "profile" ? VEXA_PROFILE_INFO : kind == "meeting" ? VEXA_MEETING_INFO
                 : kind == "link" ? VEXA_PROFILE_MEETING_INFO : 0;
            // From here on a non-empty why marks the line as bad, whichever step set it; the check
            // at the end of the loop turns it into the error.
            if (type == 0) why = "expected profile, meeting or link";
        } else if (why.empty()) {
            why = "expected one word and fields";
        }
        if (type != 0 && ReadCalSimObject(line, type, r, why)) {
            // Links are accepted only after both of their ends, so the order of lines in the file
            // matters: profiles and meetings come before the links that join them.
            if (type == VEXA_PROFILE_INFO) data.Profiles[r.Profile.ProfileRef] = r.Profile;
            else if (type == VEXA_MEETING_INFO) data.Meetings[r.Meeting.MeetingRef] = r.Meeting;
            else if (!data.Profiles.count(r.Link.ProfileRef) || !data.Meetings.count(r.Link.MeetingRef))
                why = "link names a profile or meeting not defined above";
            else data.Links[{r.Link.ProfileRef, r.Link.MeetingRef}] = r.Link;
        }
        if (!why.empty()) return error = path + ":" + std::to_string(number) + ": " + why, false;
    }
    return true;
}

// Opens nothing; Listen loads the data and creates the sockets.
TCalSimServer::TCalSimServer(common::TMessageLoop& loop, TCalSimConfig config) : loop_(loop), config_(std::move(config))
{
}

// Each Drop erases its entry, so the loop ends with the map empty. Watches are removed before
// their descriptors are closed, because the callbacks capture this object. The socket file is
// unlinked only when this server holds the control socket, so a failed Listen leaves a path it did
// not obtain alone.
TCalSimServer::~TCalSimServer()
{
    *alive_ = false;
    while (!connections_.empty()) Drop(connections_.begin()->first);
    if (calWatch_) loop_.UnwatchFd(calWatch_);
    if (controlWatch_) loop_.UnwatchFd(controlWatch_);
    if (calFd_ >= 0) ::close(calFd_);
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        ::unlink(config_.SocketPath.c_str());
    }
}

void TCalSimServer::Log(const std::string& text)
{
    if (!config_.Verbose) return;
    // The stamp takes 19 characters and a terminator, which fit in the 32 bytes.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "calsimd " << stamp << " " << text << std::endl;
}

// Loads the data before opening sockets, so a bad file fails with no port taken. On a later
// failure the sockets already open stay in their members until the destructor closes them. The
// watches come last, when both sockets are ready.
bool TCalSimServer::Listen(std::string& error)
{
    if (!config_.DataPath.empty() && !LoadCalSimData(config_.DataPath, data_, error)) return false;
    // The calendar port: loopback only.
    calFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (calFd_ < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    // Lets a restarted server bind the same port while connections of the earlier one are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(calFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(config_.Port);
    if (::bind(calFd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(calFd_, 16) != 0)
        return error = "cannot listen on 127.0.0.1:" + std::to_string(config_.Port) + ": " + std::strerror(errno), false;
    // With port 0 configured the system picks a free port, so the real number is read back from
    // the socket.
    socklen_t len = sizeof in;
    ::getsockname(calFd_, reinterpret_cast<sockaddr*>(&in), &len);
    calPort_ = ntohs(in.sin_port);

    // The control socket, for its owner only.
    const std::string& path = config_.SocketPath;
    controlFd_ = ctisim::ListenControlSocket(path, "calsimd", error);
    if (controlFd_ < 0) return false;
    calWatch_ = loop_.WatchFd(calFd_, common::ioRead, [this](int, unsigned) { AcceptOn(calFd_, true); });
    controlWatch_ = loop_.WatchFd(controlFd_, common::ioRead, [this](int, unsigned) { AcceptOn(controlFd_, false); });
    Log("calendar port 127.0.0.1:" + std::to_string(calPort_) + ", control socket " + path);
    return true;
}

// Accepts until accept4 fails, since one wake-up can stand for several waiting clients; the
// listening socket is non-blocking, so an empty queue ends the loop instead of stalling the
// server.
void TCalSimServer::AcceptOn(int listenFd, bool calendar)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Ids only count up, while descriptors are reused by the system. A timer or saved list
        // that still holds an old id therefore finds nothing rather than a newer connection.
        const int id = nextId_++;
        TConnection& c = connections_[id];
        c.Fd = fd;
        c.Calendar = calendar;
        // The callback holds the id and not a reference, because the entry may be erased before an
        // event arrives.
        c.Watch = loop_.WatchFd(fd, common::ioRead, [this, id](int, unsigned events) { OnReady(id, events); });
        Log(std::string(calendar ? "calendar" : "control") + " connection " + std::to_string(id));
    }
}

// An unknown id is ignored, so dropping twice does no harm. Any reference to the connection is
// dead afterwards; callers return at once or look the id up again. The watch goes before the
// close, so the loop does not watch a number the system may hand out again.
void TCalSimServer::Drop(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.UnwatchFd(it->second.Watch);
    ::close(it->second.Fd);
    if (it->second.Calendar) {
        Log("calendar connection " + std::to_string(id) + " closed");
        // The session ends with its link.
    }
    connections_.erase(it);
}

void TCalSimServer::CloseClient(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // An orderly close: the peer sees the end of the stream; what it still
    // sends is read and dropped until it closes too (closing at once with
    // unread input would reset the connection instead).
    TConnection& c = it->second;
    ::shutdown(c.Fd, SHUT_WR);
    c.Closing = true;
    // Output not yet sent is thrown away. A split timer still pending for this connection finds it
    // closing, and Write then ignores the empty rest.
    c.Out.clear();
    c.Held.clear();
    c.Holding = false;
    // Write interest is dropped as well, since nothing more will be sent.
    loop_.SetFdInterest(c.Watch, common::ioRead);
}

void TCalSimServer::OnReady(int id, unsigned events)
{
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = it->second;
    // A closing connection only drains its input. It is dropped when the peer closes or the read
    // fails; EAGAIN and EINTR leave it open.
    if (c.Closing) {
        char sink[4096];
        const ssize_t n = ::recv(c.Fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) Drop(id);
        return;
    }
    // Flush does not drop the connection, even when send fails, so c is still valid for the read
    // below.
    if (events & common::ioWrite) Flush(c);
    // Hang-up and error events also go through recv: data that arrived earlier is still taken, and
    // the result of recv decides whether to drop.
    if (events & (common::ioRead | common::ioHangup | common::ioError)) {
        char chunk[65536];
        const ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Drop(id);
        if (n > 0) {
            c.In.append(chunk, static_cast<size_t>(n));
            if (c.Calendar)
                CalendarInput(id, c);
            else
                ControlInput(id, c);
        }
    }
}

// Sends as much as the socket takes and keeps the rest in Out. An interrupted send is tried again;
// any other failure stops the loop and is left for the read side to notice.
void TCalSimServer::Flush(TConnection& c)
{
    while (!c.Out.empty()) {
        const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        c.Out.erase(0, static_cast<size_t>(n));
    }
    // Write events are asked for only while bytes remain. A socket with room is nearly always
    // writable, so a standing request would wake the loop without end.
    loop_.SetFdInterest(c.Watch, common::ioRead | (c.Out.empty() ? 0u : common::ioWrite));
}

// Queues the bytes and sends what it can at once. It may drop the connection, so references held
// by the caller can be invalid on return.
void TCalSimServer::Write(int id, const std::string& bytes)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = it->second;
    if (c.Closing) return;
    // The second half of a split frame is still waiting, and bytes sent now would land in the
    // middle of that frame.
    if (c.Holding) {
        c.Held += bytes;
        return;
    }
    // A client that has read its earlier answers always gets the next one
    // whole, however large (a full download of a big calendar exceeds the
    // bound in one answer); one that leaves them unread is dropped.
    if (!c.Out.empty() && c.Out.size() + bytes.size() > MaxBacklog) {
        // For example, 40 MiB still waiting and an answer of 30 MiB make 70, above the bound of
        // 64.
        Log("connection " + std::to_string(id) + " does not read: dropped");
        return Drop(id);
    }
    c.Out += bytes;
    Flush(c);
}

// Outside split mode, all frames go out in one write. In split mode a first frame of 50 bytes
// sends 25 now, and the other 25 wait together with the frames after it.
void TCalSimServer::SendFrames(int id, std::vector<std::string> frames)
{
    std::string all;
    for (const std::string& f : frames) all += f;
    if (frameMode_ != fmSplit || frames.empty()) return Write(id, all);
    // The first frame is cut in the middle; the rest follows after a pause.
    const size_t half = frames.front().size() / 2;
    Write(id, all.substr(0, half));
    // The write above may have dropped the client.
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    it->second.Holding = true;
    it->second.Held.insert(0, all.substr(half));
    // The timer can fire after the server is gone; the weak pointer has then expired and the
    // callback returns before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    loop_.SetTimer(SplitPauseMs, false, [this, alive, id] {
        if (!alive.lock()) return;
        const auto c = connections_.find(id);
        if (c == connections_.end()) return;
        // Cleared before the write, or Write would put the bytes straight back into Held. They are
        // moved out of the connection first because Write may drop it along with its buffers.
        c->second.Holding = false;
        Write(id, std::exchange(c->second.Held, {}));
    });
}

// Each line is a sequence word, a command and its fields. The reply repeats the sequence word so
// the caller can match it: "7 keepalive" is answered with "@ 7 0" and the result fields. A line
// that cannot be parsed, or has fewer than two words, gets sequence 0 and code -1.
void TCalSimServer::ControlInput(int id, TConnection& c)
{
    for (;;) {
        const size_t nl = c.In.find('\n');
        if (nl == std::string::npos) {
            // A client that sends over 64 KiB without a line end is dropped, which bounds the
            // buffer.
            if (c.In.size() > 65536) Drop(id);
            return;
        }
        const std::string text = c.In.substr(0, nl);
        c.In.erase(0, nl + 1);
        ctisim::TCtiSimLine line;
        std::string error;
        ctisim::TCtiSimLineWriter reply;
        int32_t rc = -1;
        std::string seq = "0";
        if (!ctisim::ParseLine(text, line, error) || line.Words.size() < 2) {
            reply.Field("error", error.empty() ? "expected <seq> <command>" : error);
        } else {
            seq = line.Words[0];
            // Removes the sequence word, so that Command finds its own name as the first word.
            line.Words.erase(line.Words.begin());
            rc = Command(line, reply);
        }
        ctisim::TCtiSimLineWriter head;
        head.Word("@").Word(seq).Word(std::to_string(rc));
        std::string out = head.Body();
        if (!reply.Body().empty()) out += " " + reply.Body();
        Write(id, out + "\n");
        // The loop condition reads c again, which is gone if Write dropped the client.
        if (connections_.find(id) == connections_.end()) return;
    }
}

// TCP keeps no message borders, so one read may bring part of a frame or several. Whole frames are
// taken off the front of In, and an incomplete one stays there until more bytes arrive.
void TCalSimServer::CalendarInput(int id, TConnection& c)
{
    while (c.In.size() >= VexaFramePrefixSize) {
        const int32_t n = GetVexaI32(reinterpret_cast<const uint8_t*>(c.In.data()));
        // After an impossible length there is no way to tell where the next frame starts, so the
        // connection cannot go on.
        if (n < 0 || n > MaxFrame) {
            Log("calendar connection " + std::to_string(id) + ": bad frame length");
            return Drop(id);
        }
        if (c.In.size() < VexaFramePrefixSize + static_cast<size_t>(n)) return;
        const std::string payload = c.In.substr(VexaFramePrefixSize, static_cast<size_t>(n));
        c.In.erase(0, VexaFramePrefixSize + static_cast<size_t>(n));
        // A frame may carry several records; they are gathered first and then answered in order,
        // each with its own payload.
        std::vector<TVexaRecord> requests;
        WalkVexaFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), vdToServer,
                      [&](const TVexaRecord& r) { requests.push_back(r); });
        for (const TVexaRecord& r : requests) {
            // Counted before the answer is made, so requests that a silent fault leaves unanswered
            // still show in the state.
            ++requests_[r.Type];
            Log("request type=" + std::to_string(r.Type) + " sub=" + std::to_string(r.Sub) +
                " invoke=" + std::to_string(r.Invoke));
            // Sending the answer to the previous request may have dropped this client.
            const auto it = connections_.find(id);
            if (it == connections_.end()) return;
            SendPayload(id, Answer(it->second, r));
        }
        if (connections_.find(id) == connections_.end()) return;
    }
}

// Returns the answer's records as one payload without frames; an empty result means that nothing
// is sent. Each record made here repeats the request's invoke number, by which the client can
// match it.
std::vector<uint8_t> TCalSimServer::Answer(TConnection& c, const TVexaRecord& request)
{
    std::vector<uint8_t> out;
    switch (request.Type) {
    case VEXA_REGISTER:
        c.Registered = true;
        // One name is kept for the whole server, that of the client that registered last.
        applicationName_ = request.ApplicationName;
        AppendVexaRecord(out, Reply(VEXA_REGISTER, vscReply, request.Invoke));
        break;
    case VEXA_KEEP_ALIVE:
        // A reply to our own keep-alive needs no answer.
        if (request.Sub == vscRequest && !silentKeepAlive_)
            AppendVexaRecord(out, Reply(VEXA_KEEP_ALIVE, vscReply, request.Invoke));
        break;
    case VEXA_CONFIG_REQUEST: {
        // The order of the checks matters: silence wins over a set failure, and a set failure wins
        // over the refusal of an unregistered client.
        if (silentConfig_) break;
        if (const auto f = failRequest_.find(request.RequestCode); f != failRequest_.end()) {
            TVexaRecord r = Reply(VEXA_FAILURE, vscReply, request.Invoke);
            r.Reason = static_cast<uint16_t>(f->second);
            AppendVexaRecord(out, r);
            break;
        }
        if (!c.Registered) {
            TVexaRecord r = Reply(VEXA_FAILURE, vscReply, request.Invoke);
            r.Reason = VEXAEC_INVALIDPARAM;
            AppendVexaRecord(out, r);
            break;
        }
        if (config_.Confirm) AppendVexaRecord(out, Reply(VEXA_CONFIRMATION, vscReply, request.Invoke));
        // A successful answer is an optional confirmation, a start record, the items and an end
        // record. An unknown request code gets the start and end with nothing between them.
        AppendVexaRecord(out, Reply(VEXA_CONFIG_START, vscData, request.Invoke));
        TVexaRecord r = Reply(0, vscData, request.Invoke);
        if (request.RequestCode == VEXA_CFG_PROFILES) {
            r.Type = VEXA_PROFILE_INFO;
            for (const auto& [ref, p] : data_.Profiles) r.Profile = p, AppendVexaRecord(out, r);
        } else if (request.RequestCode == VEXA_CFG_MEETINGS) {
            r.Type = VEXA_MEETING_INFO;
            for (const auto& [ref, m] : data_.Meetings) r.Meeting = m, AppendVexaRecord(out, r);
        } else if (request.RequestCode == VEXA_CFG_PROFILE_MEETINGS) {
            r.Type = VEXA_PROFILE_MEETING_INFO;
            for (const auto& [key, l] : data_.Links) r.Link = l, AppendVexaRecord(out, r);
        }
        AppendVexaRecord(out, Reply(VEXA_CONFIG_END, vscData, request.Invoke));
        break;
    }
    default: break;
    }
    return out;
}

// Frames a payload and applies the current frame fault. Large payloads are divided only in normal
// mode; the fault modes put everything in a single frame.
void TCalSimServer::SendPayload(int id, std::vector<uint8_t> payload)
{
    if (payload.empty()) return;
    if (frameMode_ == fmNormal && payload.size() > AnswerFrameBytes) {
        // A large answer goes in several frames, each cut at a record's end,
        // since a client refuses frames above its receive limit.
        std::vector<std::string> frames;
        // from is where the current frame begins and at is the record being looked at; records are
        // decoded only to learn their size.
        size_t from = 0, at = 0;
        while (at < payload.size()) {
            TVexaRecord ignored;
            size_t size = 0;
            const TVexaRead read = ReadVexaRecord(payload.data() + at, payload.size() - at, vdToClient, ignored, size);
            // An unreadable record ends the search for cuts, and the remainder goes out in the
            // last frame. A size of 0 must stop it too, or at would not move and the loop would
            // not end.
            if ((read != vrdRecord && read != vrdSkipped) || size == 0) break;
            // Cuts before the record that would pass the limit of 1048576 bytes. With records of
            // 400000 bytes, two fit and a third would reach 1200000, so the cut falls at 800000.
            // The second condition avoids an empty frame when a single record is larger than the
            // limit; that record gets a frame of its own.
            if (at + size - from > AnswerFrameBytes && at > from) {
                frames.push_back(Frame({payload.begin() + static_cast<std::ptrdiff_t>(from),
                                        payload.begin() + static_cast<std::ptrdiff_t>(at)}));
                from = at;
            }
            at += size;
        }
        frames.push_back(Frame({payload.begin() + static_cast<std::ptrdiff_t>(from), payload.end()}));
        return SendFrames(id, std::move(frames));
    }
    std::vector<uint8_t> extra;
    if (frameMode_ == fmUnknown) {
        extra.assign(16, 0);
        PutVexaU16(extra.data(), 999);
    } else if (frameMode_ == fmShort) {
        // The first 20 bytes of a profile record: it runs past the frame.
        TVexaRecord p = Reply(VEXA_PROFILE_INFO, vscData, 0);
        p.Profile.ProfileRef = "SHORT";
        extra = EncodeVexaRecord(p);
        extra.resize(20);
    } else if (frameMode_ == fmLying511) {
        TVexaRecord r = Reply(VEXA_SERVICE_CONFIGURATION, vscData, 0);
        extra = EncodeVexaRecord(r);
        PutVexaI32(extra.data() + 8, 5000);  // its own length runs past the frame
    }
    if (frameMode_ == fmShort) {
        // At the end: the frame ends inside the record.
        payload.insert(payload.end(), extra.begin(), extra.end());
    } else if (!extra.empty()) {
        // Put after the first record, so that what follows it is lost.
        size_t first = 0;
        // Decoded only for its size, which gives the place to insert.
        TVexaRecord ignored;
        ReadVexaRecord(payload.data(), payload.size(), vdToClient, ignored, first);
        payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(first), extra.begin(), extra.end());
    }
    SendFrames(id, {Frame(payload)});
}

// Sends to registered calendar clients that are not closing. The ids are collected first because
// SendPayload can drop a client and so erase from the map being walked. The result counts the
// clients addressed, including one dropped during the send.
int32_t TCalSimServer::Broadcast(const std::vector<uint8_t>& payload)
{
    std::vector<int> targets;
    for (const auto& [id, c] : connections_)
        if (c.Calendar && c.Registered && !c.Closing) targets.push_back(id);
    for (int id : targets) SendPayload(id, payload);
    return static_cast<int32_t>(targets.size());
}

// Builds the record, applies it to the stored data and broadcasts it. Errors return before the
// data is touched, so a refused command changes nothing and sends nothing.
int32_t TCalSimServer::Change(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    int32_t type = 0;
    // The range check also makes the later cast to 16 bits exact and lets the default case below
    // stand for the link delete alone.
    if (!line.Int("type", type, 0) || type < VEXA_PROFILE_NEW || type > VEXA_PROFILE_MEETING_DELETE)
        return out.Field("error", "type is 801 to 809"), -1;
    TVexaRecord r = Reply(static_cast<uint16_t>(type), vscData, 0);
    std::string error;
    int32_t invoke = 0;
    if (!line.Int("invoke", invoke, 0)) return out.Field("error", "invoke is not a number"), -1;
    r.Invoke = invoke;
    // An update or delete starts from the stored object, so that the record
    // carries every field the server holds.
    if (IsProfileType(r.Type)) {
        // A new profile starts blank even if its reference exists, so it takes no fields from the
        // stored one.
        if (const auto it = data_.Profiles.find(line.Text("ref")); it != data_.Profiles.end() && type != VEXA_PROFILE_NEW)
            r.Profile = it->second;
    } else if (IsMeetingType(r.Type)) {
        if (const auto it = data_.Meetings.find(line.Text("ref")); it != data_.Meetings.end() && type != VEXA_MEETING_NEW)
            r.Meeting = it->second;
    } else if (type != VEXA_PROFILE_MEETING_NEW) {
        if (const auto it = data_.Links.find({line.Text("profile"), line.Text("meeting")}); it != data_.Links.end())
            r.Link = it->second;
    }
    if (!ReadCalSimObject(line, r.Type, r, error)) return out.Field("error", error), -1;
    // The server's own data follows the change the way a client keeps it.
    switch (type) {
    case VEXA_PROFILE_NEW: data_.Profiles[r.Profile.ProfileRef] = r.Profile; break;
    // An update for an unknown reference stores nothing, yet the record is still broadcast; the
    // same holds for meetings and links.
    case VEXA_PROFILE_UPDATE:
        if (data_.Profiles.count(r.Profile.ProfileRef)) data_.Profiles[r.Profile.ProfileRef] = r.Profile;
        break;
    case VEXA_PROFILE_DELETE:
        data_.Profiles.erase(r.Profile.ProfileRef);
        // The links of a deleted profile go with it, so that no link names a missing end. Only the
        // profile's own delete record is sent; clients get none for the links.
        std::erase_if(data_.Links, [&](const auto& l) { return l.first.first == r.Profile.ProfileRef; });
        break;
    case VEXA_MEETING_NEW: data_.Meetings[r.Meeting.MeetingRef] = r.Meeting; break;
    case VEXA_MEETING_UPDATE:
        if (data_.Meetings.count(r.Meeting.MeetingRef)) data_.Meetings[r.Meeting.MeetingRef] = r.Meeting;
        break;
    case VEXA_MEETING_DELETE:
        data_.Meetings.erase(r.Meeting.MeetingRef);
        std::erase_if(data_.Links, [&](const auto& l) { return l.first.second == r.Meeting.MeetingRef; });
        break;
    // A link needs both of its ends. If it exists already the stored one is kept, unlike a new
    // profile or meeting, which replaces its predecessor.
    case VEXA_PROFILE_MEETING_NEW:
        if (data_.Profiles.count(r.Link.ProfileRef) && data_.Meetings.count(r.Link.MeetingRef))
            data_.Links.try_emplace({r.Link.ProfileRef, r.Link.MeetingRef}, r.Link);
        break;
    case VEXA_PROFILE_MEETING_UPDATE:
        if (const auto it = data_.Links.find({r.Link.ProfileRef, r.Link.MeetingRef}); it != data_.Links.end())
            it->second = r.Link;
        break;
    default: data_.Links.erase({r.Link.ProfileRef, r.Link.MeetingRef}); break;
    }
    out.Field("sent", Broadcast(EncodeVexaRecord(r)));
    return 0;
}

// The return value becomes the code in the reply, 0 for success and -1 for failure; fields and
// error text go into out.
int32_t TCalSimServer::Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    const std::string command = line.Words.empty() ? std::string() : line.Words[0];
    if (command == "state") {
        out.Field("text", StateText());
        return 0;
    }
    if (command == "change") return Change(line, out);
    // Each keep-alive gets the next number, which is returned so that the caller can tell one from
    // another.
    if (command == "keepalive") {
        out.Field("sent", Broadcast(EncodeVexaRecord(Reply(VEXA_KEEP_ALIVE, vscRequest, ++keepAliveId_))));
        out.Field("id", keepAliveId_);
        return 0;
    }
    if (command == "unregister") {
        // Must come before the flags are cleared, because Broadcast reaches registered clients
        // only. Afterwards changes reach nobody until a client registers again.
        const int32_t sent = Broadcast(EncodeVexaRecord(Reply(VEXA_REGISTER, vscData, 0)));
        for (auto& [id, c] : connections_) c.Registered = false;
        out.Field("sent", sent);
        return 0;
    }
    // Faults last until changed or cleared with kind=none and also cover clients that connect
    // later; close is the exception and acts once.
    if (command == "fault") {
        const std::string kind = line.Text("kind");
        if (kind == "none") {
            silentKeepAlive_ = silentConfig_ = false;
            failRequest_.clear();
            frameMode_ = fmNormal;
        } else if (kind == "silent") {
            const std::string what = line.Text("of");
            if (what == "keepalive") silentKeepAlive_ = true;
            else if (what == "config") silentConfig_ = true;
            else return out.Field("error", "of is keepalive or config"), -1;
        } else if (kind == "fail") {
            // Request code 0 is refused, which also catches a command without a request. Failures
            // for different codes add up, and a repeated code replaces its reason.
            int32_t request = 0, reason = 0;
            if (!line.Int("request", request, 0) || !line.Int("reason", reason, VEXAEC_UNKNOWN) || request == 0)
                return out.Field("error", "request and reason are numbers"), -1;
            failRequest_[request] = reason;
        } else if (kind == "close") {
            std::vector<int> open;
            for (const auto& [id, c] : connections_)
                if (c.Calendar && !c.Closing) open.push_back(id);
            for (int id : open) CloseClient(id);
            out.Field("closed", static_cast<int32_t>(open.size()));
        } else if (kind == "frame") {
            // One frame mode holds at a time, so the last one set replaces the one before.
            const std::string mode = line.Text("mode");
            if (mode == "split") frameMode_ = fmSplit;
            else if (mode == "unknown") frameMode_ = fmUnknown;
            else if (mode == "short") frameMode_ = fmShort;
            else if (mode == "lying511") frameMode_ = fmLying511;
            else if (mode == "normal") frameMode_ = fmNormal;
            else return out.Field("error", "mode is split, unknown, short, lying511 or normal"), -1;
        } else {
            return out.Field("error", "kind is silent, fail, close, frame or none"), -1;
        }
        return 0;
    }
    out.Field("error", "unknown command (change, keepalive, unregister, fault, state)");
    return -1;
}

// Lists the whole state as lines of text. Connections that are closing are left out of both
// counts, while the name stays after its client has gone.
std::string TCalSimServer::StateText() const
{
    std::ostringstream s;
    int32_t clients = 0, registered = 0;
    for (const auto& [id, c] : connections_) {
        clients += c.Calendar && !c.Closing ? 1 : 0;
        registered += c.Calendar && !c.Closing && c.Registered ? 1 : 0;
    }
    s << "session connected=" << clients << " registered=" << registered
      << " name=" << ctisim::EncodeValue(applicationName_) << "\n";
    for (const auto& [ref, p] : data_.Profiles)
        s << "profile ref=" << ctisim::EncodeValue(ref) << " email=" << ctisim::EncodeValue(p.EmailAddress) << "\n";
    for (const auto& [ref, m] : data_.Meetings)
        s << "meeting ref=" << ctisim::EncodeValue(ref) << " subject=" << ctisim::EncodeValue(m.Subject) << "\n";
    for (const auto& [key, l] : data_.Links)
        s << "link profile=" << ctisim::EncodeValue(key.first) << " meeting=" << ctisim::EncodeValue(key.second) << "\n";
    // The counts run for the server's whole life; no command resets them.
    for (const auto& [type, count] : requests_) s << "request type=" << type << " count=" << count << "\n";
    return s.str();
}

}  // namespace calsim
