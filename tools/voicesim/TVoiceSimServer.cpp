/*
 * Simulates a voice server on one message loop. Voice and control connections share one table
 * keyed by id: OnReady appends received bytes to In, and VoiceInput or ControlInput cuts whole
 * frames or lines off it. A voice request goes through Answer, which changes ports and
 * registration and lists the reply records, then through SendRecords and SendFrames, which apply
 * the faults, and Write and Flush, which queue and send. Control commands set the script and the
 * faults that later answers read. Write may drop a connection and erase its entry, so code that
 * goes on after it must look the id up again.
 */
#include "tools/voicesim/TVoiceSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <utility>

#include "tools/ctisim/protocol/CtiSimSocket.h"

namespace voicesim {

namespace {

using server::TVoiceRecord;

// A voice client that sends more than this in one frame is dropped.
constexpr int32_t MaxFrame = 1 << 20;
// Unread output a connection may pile up before it is dropped.
constexpr size_t MaxBacklog = 16u << 20;
// The failure reason when no voice port is free.
constexpr int32_t ReasonNoFreePort = 1;
// Pause between the two halves of a split frame.
constexpr uint32_t SplitPauseMs = 20;

// Answers and events of a request carry its invoke identifier.
TVoiceRecord Record(int32_t type, const TVoiceRecord& request)
{
    TVoiceRecord r;
    r.Type = type;
    r.Invoke = request.Invoke;
    // Called for its second argument, which receives the sub value that goes with the type; the
    // returned size is not needed here.
    server::VoiceRecordFixedSize(type, &r.Sub);
    return r;
}

std::string Frame(const std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t> f = server::EncodeVoiceFrame(payload);
    return std::string(f.begin(), f.end());
}

// The "pair=LABEL:DATA" fields of a command, in order.
bool ReadPairs(const ctisim::TCtiSimLine& line, std::vector<std::pair<std::string, std::string>>& pairs)
{
    for (const std::string& text : line.All("pair")) {
        // Only the first colon splits, so "Account:12:34" gives the label "Account" and the data
        // "12:34". A colon in the data is fine, one in the label is not possible.
        const size_t colon = text.find(':');
        // Pairs read before the bad one stay in the vector, so a caller must discard it on false.
        if (colon == std::string::npos) return false;
        pairs.emplace_back(text.substr(0, colon), text.substr(colon + 1));
    }
    return true;
}

}  // namespace

TVoiceSimServer::TVoiceSimServer(common::TMessageLoop& loop, TVoiceSimConfig config)
    : loop_(loop), config_(std::move(config))
{
    // The map holds each name once, so a port listed twice in the configuration can still be
    // allocated only once.
    for (const std::string& p : config_.Ports) portState_[p] = "free";
}

TVoiceSimServer::~TVoiceSimServer()
{
    *alive_ = false;
    while (!connections_.empty()) Drop(connections_.begin()->first);
    // Watches go before their descriptors are closed, so that the loop never polls a number the
    // system may already have given to something else.
    if (voiceWatch_) loop_.UnwatchFd(voiceWatch_);
    if (controlWatch_) loop_.UnwatchFd(controlWatch_);
    if (voiceFd_ >= 0) ::close(voiceFd_);
    // The descriptor is set only if this server got the control socket. After a failed Listen the
    // path is therefore left alone, as it may belong to another running daemon.
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        ::unlink(config_.SocketPath.c_str());
    }
}

void TVoiceSimServer::Log(const std::string& text)
{
    if (!config_.Verbose) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "voicesimd " << stamp << " " << server::EscapePeerText(text) << std::endl;
}

bool TVoiceSimServer::Listen(std::string& error)
{
    // The voice port: loopback only.
    voiceFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The comma expression stores the reason in error and returns false. Descriptors opened before
    // a failure stay in their members, and the destructor closes them.
    if (voiceFd_ < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    const int one = 1;
    ::setsockopt(voiceFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(config_.Port);
    if (::bind(voiceFd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(voiceFd_, 16) != 0)
        return error = "cannot listen on 127.0.0.1:" + std::to_string(config_.Port) + ": " + std::strerror(errno), false;
    // With port 0 the system chooses the port in bind, so the real number has to be read back from
    // the socket before VoicePort can report it.
    socklen_t len = sizeof in;
    ::getsockname(voiceFd_, reinterpret_cast<sockaddr*>(&in), &len);
    voicePort_ = ntohs(in.sin_port);

    // The control socket, for its owner only.
    const std::string& path = config_.SocketPath;
    controlFd_ = ctisim::ListenControlSocket(path, "voicesimd", error);
    if (controlFd_ < 0) return false;
    // The watches are set only once both sockets listen, so no client is accepted by a server
    // whose Listen failed.
    voiceWatch_ = loop_.WatchFd(voiceFd_, common::ioRead, [this](int, unsigned) { AcceptOn(voiceFd_, true); });
    controlWatch_ = loop_.WatchFd(controlFd_, common::ioRead, [this](int, unsigned) { AcceptOn(controlFd_, false); });
    Log("voice port 127.0.0.1:" + std::to_string(voicePort_) + ", control socket " + path);
    return true;
}

void TVoiceSimServer::AcceptOn(int listenFd, bool voice)
{
    // Takes every waiting connection in one wake-up. The listening socket does not block, so
    // accept4 fails with EAGAIN when the queue is empty and that ends the loop.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        const int id = nextId_++;
        TConnection& c = connections_[id];
        c.Fd = fd;
        c.Voice = voice;
        // The callback captures the id and not a reference, because the entry may be erased;
        // OnReady then finds nothing and returns. Ids count upward and, unlike descriptors, are
        // not handed out again after a close.
        c.Watch = loop_.WatchFd(fd, common::ioRead, [this, id](int, unsigned events) { OnReady(id, events); });
        Log(std::string(voice ? "voice" : "control") + " connection " + std::to_string(id));
    }
}

void TVoiceSimServer::Drop(int id)
{
    // An unknown id is ignored, so dropping a connection twice does no harm.
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.UnwatchFd(it->second.Watch);
    ::close(it->second.Fd);
    if (it->second.Voice) {
        Log("voice connection " + std::to_string(id) + " closed");
        // The session ends with its link.
        bool other = false;
        // Registration is one flag for all voice links, so it is cleared only when no other voice
        // connection is left.
        for (const auto& [otherId, c] : connections_) other = other || (otherId != id && c.Voice);
        if (!other) registered_ = false;
    }
    connections_.erase(it);
}

void TVoiceSimServer::CloseVoice(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // An orderly close: the peer sees the end of the stream; what it still
    // sends is read and dropped until it closes too (closing at once with
    // unread input would reset the connection instead).
    TConnection& c = it->second;
    ::shutdown(c.Fd, SHUT_WR);
    // From here on OnReady only drains the input and Write discards its bytes. The entry stays in
    // the table until the peer closes and OnReady calls Drop.
    c.Closing = true;
    c.Out.clear();
    c.Held.clear();
    // The timer of a split frame may still be running. It will find Held empty, and Write ignores
    // a closing connection anyway.
    c.Holding = false;
    // Write interest must go too: the closing branch of OnReady never flushes, so a writable
    // socket would wake the loop again and again.
    loop_.SetFdInterest(c.Watch, common::ioRead);
    bool other = false;
    for (const auto& [otherId, o] : connections_) other = other || (otherId != id && o.Voice && !o.Closing);
    if (!other) registered_ = false;
}

void TVoiceSimServer::OnReady(int id, unsigned events)
{
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = it->second;
    if (c.Closing) {
        char sink[4096];
        const ssize_t n = ::recv(c.Fd, sink, sizeof sink, 0);
        // Zero means the peer has closed. EAGAIN and EINTR only mean there is nothing to read now,
        // so the connection waits for the next event.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) Drop(id);
        return;
    }
    if (events & common::ioWrite) Flush(c);
    if (events & (common::ioRead | common::ioHangup | common::ioError)) {
        char chunk[65536];
        // One read per event, at most 65536 bytes; a longer frame builds up in In over several
        // calls. Hangup and error events come here as well, since recv reports the end or the
        // error that leads to Drop.
        const ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Drop(id);
        if (n > 0) {
            c.In.append(chunk, static_cast<size_t>(n));
            if (c.Voice)
                VoiceInput(id, c);
            else
                ControlInput(id, c);
        }
    }
}

void TVoiceSimServer::Flush(TConnection& c)
{
    while (!c.Out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer and a broken connection both stop here with the rest kept in Out.
        // Flush never drops; a broken link is noticed by the recv in OnReady.
        if (n <= 0) break;
        c.Out.erase(0, static_cast<size_t>(n));
    }
    // Write interest is on only while output remains, because an idle socket is nearly always
    // writable and would keep the loop busy.
    loop_.SetFdInterest(c.Watch, common::ioRead | (c.Out.empty() ? 0u : common::ioWrite));
}

void TVoiceSimServer::Write(int id, const std::string& bytes)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = it->second;
    if (c.Closing) return;
    // The second half of a split frame is still due, so these bytes queue in Held and the timer in
    // SendFrames passes them on.
    if (c.Holding) {
        c.Held += bytes;
        return;
    }
    // The limit is 16 << 20, or 16777216 bytes, counting what is queued plus the new bytes. Drop
    // erases the entry, so c must not be used after it.
    if (c.Out.size() + bytes.size() > MaxBacklog) {
        Log("connection " + std::to_string(id) + " does not read: dropped");
        return Drop(id);
    }
    c.Out += bytes;
    Flush(c);
}

void TVoiceSimServer::VoiceInput(int id, TConnection& c)
{
    while (c.In.size() >= server::VoiceFramePrefixSize) {
        // The prefix gives the payload length without the prefix itself.
        const int32_t n = server::GetVoiceInt32(reinterpret_cast<const uint8_t*>(c.In.data()));
        // Checked before waiting for the payload, so a wrong length cannot make In grow without
        // end. 1048576 is still accepted, 1048577 closes the connection.
        if (n < 0 || n > MaxFrame) {
            Log("voice connection " + std::to_string(id) + ": bad frame length");
            return Drop(id);
        }
        // The frame is incomplete: the bytes stay in In, and the next read starts again at the
        // same prefix.
        if (c.In.size() < server::VoiceFramePrefixSize + static_cast<size_t>(n)) return;
        const std::string payload = c.In.substr(server::VoiceFramePrefixSize, static_cast<size_t>(n));
        c.In.erase(0, server::VoiceFramePrefixSize + static_cast<size_t>(n));
        std::vector<TVoiceRecord> requests;
        // Requests are collected first and answered after the walk, so that no answer is sent
        // while the frame is still being read.
        server::WalkVoiceFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), server::vdToServer,
                               [&](const TVoiceRecord& r) { requests.push_back(r); });
        for (const TVoiceRecord& r : requests) {
            // Counted before the faults apply, so the state dump also shows requests that were
            // refused or left without an answer.
            ++requests_[r.Type];
            ++requestTotal_;
            Log("request type=" + std::to_string(r.Type) + " invoke=" + std::to_string(r.Invoke));
            // If this drops the connection, the remaining requests of the frame still change the
            // server's state; their output goes nowhere because Write no longer finds the id.
            SendRecords(id, Answer(r));
        }
        // The connection may have gone while answering (a full backlog).
        if (connections_.find(id) == connections_.end()) return;
    }
}

std::vector<TVoiceRecord> TVoiceSimServer::Answer(const TVoiceRecord& request)
{
    std::vector<TVoiceRecord> out;
    // A negative refuseType_ matches every request. Refusal returns before the switch, so a
    // refused request changes no port or registration, whereas the silent fault acts only in
    // SendRecords, after the state has changed.
    if (refuse_ && (refuseType_ < 0 || refuseType_ == request.Type)) {
        TVoiceRecord f = Record(server::vrFailure, request);
        f.Reason = refuseReason_;
        out.push_back(f);
        return out;
    }
    switch (request.Type) {
    case server::vrRegister: {
        registered_ = true;
        applicationName_ = request.Name;
        TVoiceRecord r = Record(server::vrRegistered, request);
        // Each registration gets the next number, starting at 1, also when the client was
        // registered already.
        r.Session = ++session_;
        out.push_back(r);
        break;
    }
    case server::vrUnregister: {
        registered_ = false;
        out.push_back(Record(server::vrUnregistered, request));
        break;
    }
    case server::vrPortAllocation: {
        // Takes the first free port in the map's string order, so "10" is given out before "9".
        for (auto& [port, state] : portState_) {
            if (state != "free") continue;
            state = "allocated";
            TVoiceRecord r = Record(server::vrPortAllocationConfirmation, request);
            r.Port = port;
            out.push_back(r);
            return out;
        }
        TVoiceRecord f = Record(server::vrFailure, request);
        f.Reason = ReasonNoFreePort;
        out.push_back(f);
        break;
    }
    case server::vrPortFree:
        // The check keeps an unknown port from being added to the list by operator[]. The request
        // is confirmed either way.
        if (portState_.count(request.Port)) portState_[request.Port] = "free";
        out.push_back(Record(server::vrConfirmation, request));
        break;
    case server::vrPlayMessage:
    case server::vrStopMessage: {
        // The confirmation comes first and the event right behind it: the simulated message ends
        // at once, with no playing time.
        out.push_back(Record(server::vrConfirmation, request));
        TVoiceRecord e = Record(request.Type == server::vrPlayMessage ? server::vrMessagePlayed
                                                                     : server::vrMessageStopped,
                                request);
        e.Port = request.Port;
        e.Message = request.Message;
        out.push_back(e);
        break;
    }
    case server::vrPlayScript: {
        out.push_back(Record(server::vrConfirmation, request));
        TVoiceRecord started = Record(server::vrScriptStarted, request);
        started.Port = request.Port;
        started.Script = request.Script;
        out.push_back(started);
        // Without a prepared script the answer ends at "started", and the script counts as running
        // until a stop request or an event command ends it. With one, the prepared result follows
        // immediately.
        if (script_.Set) {
            TVoiceRecord stopped = Record(server::vrScriptStopped, request);
            stopped.Port = request.Port;
            stopped.Script = request.Script;
            stopped.OutCome = script_.OutCome;
            stopped.Destination = script_.Destination;
            // The packet count matches the encoded pairs: two pair fields give NoPackets 2.
            stopped.NoPackets = static_cast<int32_t>(script_.Pairs.size());
            stopped.Data = server::EncodeScriptPairs(script_.Pairs);
            out.push_back(stopped);
        }
        break;
    }
    case server::vrStopScript: {
        out.push_back(Record(server::vrConfirmation, request));
        TVoiceRecord stopped = Record(server::vrScriptStopped, request);
        stopped.Port = request.Port;
        stopped.OutCome = 5;  // stopped
        out.push_back(stopped);
        break;
    }
    default:  // port answer, assign, unassign
        out.push_back(Record(server::vrConfirmation, request));
        break;
    }
    return out;
}

void TVoiceSimServer::SendRecords(int id, const std::vector<TVoiceRecord>& records)
{
    // Silence is applied here, after Answer, so the request has already taken effect.
    if (silent_ || records.empty()) return;
    std::vector<std::string> frames;
    if (frameMode_ == fmNormal || frameMode_ == fmSplit) {
        // Each record gets a frame of its own; in split mode SendFrames cuts the first of them.
        for (const TVoiceRecord& r : records) frames.push_back(Frame(server::EncodeVoiceRecord(r)));
    } else {
        // The other modes put all records into a single frame, with the extra record of the
        // unknown or lying mode placed after the first real one.
        std::vector<uint8_t> payload = server::EncodeVoiceRecord(records.front());
        if (frameMode_ == fmUnknown) {
            // A 16-byte record that is all zero except for its type, 999, which is not a type the
            // event command accepts either.
            std::vector<uint8_t> unknown(16, 0);
            server::PutVoiceInt32(unknown.data(), 999);
            payload.insert(payload.end(), unknown.begin(), unknown.end());
        } else if (frameMode_ == fmLying) {
            TVoiceRecord lie = Record(server::vrScriptStopped, records.front());
            std::vector<uint8_t> b = server::EncodeVoiceRecord(lie);
            server::PutVoiceInt32(b.data() + 116, 1000);  // data length past the frame
            payload.insert(payload.end(), b.begin(), b.end());
        }
        // Starts at 1 because the first record is already in the payload.
        for (size_t i = 1; i < records.size(); ++i) server::AppendVoiceRecord(payload, records[i]);
        frames.push_back(Frame(payload));
    }
    if (delayMs_ == 0) return SendFrames(id, std::move(frames));
    // The timer can outlive the server. The weak pointer expires with alive_, so the callback sees
    // that this is gone before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    loop_.SetTimer(delayMs_, false, [this, alive, id, frames]() mutable {
        if (alive.lock()) SendFrames(id, std::move(frames));
    });
}

void TVoiceSimServer::SendFrames(int id, std::vector<std::string> frames)
{
    std::string all;
    for (const std::string& f : frames) all += f;
    // frameMode_ is read when the frames go out, so a mode set during a delay still decides
    // whether they are split.
    if (frameMode_ != fmSplit || frames.empty()) return Write(id, all);
    // The first frame is cut in the middle; the rest follows after a pause.
    const size_t half = frames.front().size() / 2;
    // Holding is set only after this call, since otherwise Write would put the first half into
    // Held as well. A first frame of 41 bytes goes out as 20 bytes now and 21 after the pause,
    // followed by the other frames.
    Write(id, all.substr(0, half));
    // Write may have dropped the connection because of its backlog.
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    it->second.Holding = true;
    it->second.Held.insert(0, all.substr(half));
    std::weak_ptr<bool> alive = alive_;
    loop_.SetTimer(SplitPauseMs, false, [this, alive, id] {
        if (!alive.lock()) return;
        const auto c = connections_.find(id);
        if (c == connections_.end()) return;
        // Cleared before Write, which would otherwise append the bytes to Held again and never
        // send them.
        c->second.Holding = false;
        Write(id, std::exchange(c->second.Held, {}));
    });
}

void TVoiceSimServer::ControlInput(int id, TConnection& c)
{
    for (;;) {
        const size_t nl = c.In.find('\n');
        if (nl == std::string::npos) {
            // Only an unfinished line is measured here. A client that sends more than 65536 bytes
            // without a line end is dropped.
            if (c.In.size() > 65536) Drop(id);
            return;
        }
        const std::string text = c.In.substr(0, nl);
        c.In.erase(0, nl + 1);
        ctisim::TCtiSimLine line;
        std::string error;
        ctisim::TCtiSimLineWriter reply;
        // These defaults answer a line that cannot be parsed: it has no usable sequence number, so
        // the reply starts with "@ 0 -1".
        int32_t rc = -1;
        std::string seq = "0";
        if (!ctisim::ParseLine(text, line, error) || line.Words.size() < 2) {
            reply.Field("error", error.empty() ? "expected <seq> <command>" : error);
        } else {
            seq = line.Words[0];
            // Command expects its own name as the first word. "7 fault kind=silent" becomes "fault
            // kind=silent" and is answered "@ 7 0".
            line.Words.erase(line.Words.begin());
            rc = Command(line, reply);
        }
        ctisim::TCtiSimLineWriter head;
        head.Word("@").Word(seq).Word(std::to_string(rc));
        std::string out = head.Body();
        if (!reply.Body().empty()) out += " " + reply.Body();
        Write(id, out + "\n");
        // c refers to an erased entry if Write dropped the connection, so the loop must not read
        // c.In again.
        if (connections_.find(id) == connections_.end()) return;
    }
}

int32_t TVoiceSimServer::Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    // Command is public and may get a line without words; it then ends as an unknown command.
    const std::string command = line.Words.empty() ? std::string() : line.Words[0];
    if (command == "state") {
        out.Field("text", StateText());
        return 0;
    }
    if (command == "script") {
        // Filled as a local and moved into script_ only when every field was read, so a bad
        // command leaves the previous script in force.
        TScript s;
        // The outcome key switches the script on. A script command without it makes later play
        // requests stop at "started" again.
        s.Set = line.Find("outcome") != nullptr;
        if (!line.Int("outcome", s.OutCome, 4)) return out.Field("error", "outcome is not a number"), -1;
        s.Destination = line.Text("destination");
        if (!ReadPairs(line, s.Pairs)) return out.Field("error", "pair is not label:data"), -1;
        script_ = std::move(s);
        return 0;
    }
    if (command == "fault") {
        const std::string kind = line.Text("kind");
        // Each kind sets its own members, so faults add up, for example a delay together with
        // split frames, until "none" clears them. The prepared script is not touched.
        if (kind == "none") {
            refuse_ = silent_ = false;
            delayMs_ = 0;
            frameMode_ = fmNormal;
        } else if (kind == "refuse") {
            if (!line.Int("reason", refuseReason_, 1) || !line.Int("type", refuseType_, -1))
                return out.Field("error", "reason and type are numbers"), -1;
            refuse_ = true;
        } else if (kind == "silent") {
            silent_ = true;
        } else if (kind == "delay") {
            int32_t ms = 0;
            if (!line.Int("ms", ms, 0) || ms < 0) return out.Field("error", "ms is a number"), -1;
            delayMs_ = static_cast<uint32_t>(ms);
        } else if (kind == "close") {
            // Links that are already closing are left out and not counted in the answer.
            std::vector<int> voice;
            for (const auto& [id, c] : connections_)
                if (c.Voice && !c.Closing) voice.push_back(id);
            for (int id : voice) CloseVoice(id);
            out.Field("closed", static_cast<int32_t>(voice.size()));
        } else if (kind == "frame") {
            const std::string mode = line.Text("mode");
            if (mode == "split") frameMode_ = fmSplit;
            else if (mode == "joined") frameMode_ = fmJoined;
            else if (mode == "unknown") frameMode_ = fmUnknown;
            else if (mode == "lying") frameMode_ = fmLying;
            else if (mode == "normal") frameMode_ = fmNormal;
            else return out.Field("error", "mode is split, joined, unknown, lying or normal"), -1;
        } else {
            return out.Field("error", "kind is refuse, silent, delay, close, frame or none"), -1;
        }
        return 0;
    }
    if (command == "event") {
        TVoiceRecord r;
        // Accepts only types with a known size that do not travel from client to server, since the
        // event plays the server's part.
        if (!line.Int("type", r.Type, -1) || server::VoiceRecordFixedSize(r.Type) == 0 ||
            server::IsVoiceRecordType(r.Type, server::vdToServer))
            return out.Field("error", "type is not a reply or event of the voice server"), -1;
        // Sets the sub that belongs to the type first; the sub field below can replace it.
        server::VoiceRecordFixedSize(r.Type, &r.Sub);
        int32_t pingPort = 0;
        const bool numbers = line.Int("invoke", r.Invoke, 0) && line.Int("sub", r.Sub, r.Sub) &&
                             line.Int("reason", r.Reason, 0) && line.Int("session", r.Session, 0) &&
                             line.Int("mtype", r.MessageType, 0) && line.Int("outcome", r.OutCome, 0) &&
                             line.Int("pingport", pingPort, 0);
        if (!numbers) return out.Field("error", "a numeric field is not a number"), -1;
        // Keeps the low 16 bits, so 65537 becomes 1.
        r.PingPort = static_cast<uint16_t>(pingPort);
        r.Port = line.Text("port");
        r.Device = line.Text("device");
        r.Phrase = line.Text("phrase");
        r.Message = line.Text("message");
        r.Description = line.Text("description");
        r.StartPhrase = line.Text("startphrase");
        r.EndPhrase = line.Text("endphrase");
        r.Script = line.Text("script");
        r.Directory = line.Text("directory");
        r.Destination = line.Text("destination");
        r.Flag = line.Text("flag");
        r.Address = line.Text("address");
        std::vector<std::pair<std::string, std::string>> pairs;
        if (!ReadPairs(line, pairs)) return out.Field("error", "pair is not label:data"), -1;
        r.Data = server::EncodeScriptPairs(pairs);
        // Falls back to the number of pairs, but a test may give a count that differs from the
        // data.
        if (!line.Int("packets", r.NoPackets, static_cast<int32_t>(pairs.size())))
            return out.Field("error", "packets is not a number"), -1;
        r.Lines = line.All("line");
        // The event goes straight to Write, so the refuse, silent, delay and frame faults do not
        // alter it. Only a split frame still waiting for its second half holds it back.
        const std::string frame = Frame(server::EncodeVoiceRecord(r));
        // Ids are collected first because Write may erase a connection, which would break a loop
        // running over the table.
        std::vector<int> voice;
        for (const auto& [id, c] : connections_)
            if (c.Voice && !c.Closing) voice.push_back(id);
        for (int id : voice) Write(id, frame);
        // Counts the connections addressed, not those that have received the frame.
        out.Field("sent", static_cast<int32_t>(voice.size()));
        return 0;
    }
    out.Field("error", "unknown command (event, script, fault, state)");
    return -1;
}

std::string TVoiceSimServer::StateText() const
{
    std::ostringstream s;
    int32_t clients = 0;
    // A closing link no longer counts as connected, although it is still in the table.
    for (const auto& [id, c] : connections_) clients += c.Voice && !c.Closing ? 1 : 0;
    s << "session connected=" << clients << " registered=" << (registered_ ? 1 : 0) << " session=" << session_
      << " name=" << ctisim::EncodeValue(applicationName_) << "\n";
    for (const auto& [port, state] : portState_) s << "port id=" << ctisim::EncodeValue(port) << " state=" << state << "\n";
    s << "requests total=" << requestTotal_ << "\n";
    for (const auto& [type, count] : requests_) s << "request type=" << type << " count=" << count << "\n";
    return s.str();
}

}  // namespace voicesim
