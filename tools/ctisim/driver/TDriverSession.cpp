/*
 * Holds the driver's one session with the PBX and turns the lines it receives into answers and
 * callbacks. Callers send numbered requests; a reader thread matches the answers to them by number
 * and runs the callbacks. Login starts the reader, which logs in again after a link loss until
 * StopThreads raises fGeneration and so ends its session. fMutex guards the session and request
 * state, fWrite the socket, fSend the order of asynchronous requests, and fLifecycle keeps login
 * and logout apart. Callbacks run without fMutex, so they may make requests themselves.
 */
#include "tools/ctisim/driver/TDriverSession.h"

#include "tools/ctisim/protocol/CtiSimSocket.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ctisim {

namespace {

// How long an entry point waits for the PBX's answer.
constexpr auto AnswerTimeout = std::chrono::seconds(10);
// How often the reader tries to reach the PBX again after a link loss.
constexpr auto ReconnectInterval = std::chrono::milliseconds(250);
constexpr size_t MaxLine = 1 << 20;

// Takes digits only, so signs and blanks are refused: "42" gives 4, then 42. After a false result,
// out may hold part of a number.
bool ParseSequence(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > 20) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// Set only on a reader thread, to the TReader on ReaderLoop's stack. Exchange and Enqueue use it
// to tell whether they run on a reader.
thread_local TDriverSession::TReader* TDriverSession::tReader = nullptr;

TDriverSession& TDriverSession::Instance()
{
    static TDriverSession session;
    return session;
}

// Requests are asynchronous only in mode 2, so mode 1 makes callers wait for the answer.
TDriverSession::TDriverSession() { fProperty.RequestProcessingMode = 1; }

TDriverSession::~TDriverSession()
{
    std::scoped_lock life(fLifecycle);
    StopThreads();
    // These readers were set aside by a logout from their own callback. If the destructor itself
    // runs on one of them, it is detached, since a thread cannot join itself.
    for (std::thread& t : fRetired) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

// Returns a connected descriptor that the caller must store or close, or -1 on failure.
int TDriverSession::Connect()
{
    const std::string path = DefaultSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A PBX that stops reading must not hold a caller for ever.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool TDriverSession::Write(const std::string& text)
{
    // Held for the whole text, so that the lines of two callers cannot mix and CloseSocket cannot
    // close the descriptor in the middle of a send.
    std::scoped_lock lock(fWrite);
    if (fFd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The send timeout set in Connect ends here too. Part of the line may already be out and
        // cannot be taken back, so the whole link is given up.
        if (n <= 0) {
            // The reader sees the broken link and reports it.
            ::shutdown(fFd, SHUT_RDWR);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void TDriverSession::CloseSocket()
{
    std::scoped_lock lock(fWrite);
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
}

// Takes fMutex itself; code that already holds it compares fGeneration directly.
bool TDriverSession::Stopped(uint64_t generation)
{
    std::scoped_lock lock(fMutex);
    return fGeneration != generation;
}

// The caller must hold fMutex, under which Login and EndSessionLocked change the login data.
std::string TDriverSession::LoginLine(uint64_t seq) const
{
    TCtiSimLineWriter w;
    w.Word(std::to_string(seq)).Word("LoginServer");
    w.Field("user", fUser).Field("password", fPassword).Field("app", fApplication).Field("driver", fDriver);
    return w.Text();
}

// ---- Login and logout ------------------------------------------------------

int32_t TDriverSession::Login(const char* user, const char* application, const char* driver, const char* password)
{
    std::scoped_lock life(fLifecycle);
    {
        std::scoped_lock lock(fMutex);
        // fActive stays true while the reader tries to reconnect, so a second login is refused
        // even when the link is down.
        if (fActive) return ACTE_FAILURE;
    }
    for (auto it = fRetired.begin(); it != fRetired.end();) {
        // A login made from a callback may run on a retired reader. That one is kept for a later
        // login or the destructor to join.
        if (it->get_id() == std::this_thread::get_id()) {
            ++it;
            continue;
        }
        if (it->joinable()) it->join();
        it = fRetired.erase(it);
    }
    // Connecting comes before any change of state, so a PBX that cannot be reached leaves nothing
    // to undo.
    const int fd = Connect();
    if (fd < 0) return ACTE_NOSESSION;
    uint64_t generation = 0;
    {
        std::scoped_lock lock(fMutex);
        fActive = true;
        fLinkUp = false;
        fUser = user ? user : "";
        fApplication = application ? application : "";
        fDriver = driver ? driver : "";
        fPassword = password ? password : "";
        fMonitors.clear();
        fAsynchronous = false;
        fLastInvoke = 0;
        FailOpenRequestsLocked(ACTE_NOSESSION, nullptr);
        // The number is only read here. StopThreads raised it when the previous session ended, so
        // an older reader can no longer match it.
        generation = fGeneration;
    }
    {
        std::scoped_lock lock(fWrite);
        fFd = fd;
    }
    // The reader must run before the exchange below, as it is the one that receives the login's
    // answer.
    fReader = std::thread(&TDriverSession::ReaderLoop, this, fd, generation);

    TAnswer answer = Exchange("LoginServer", {}, true);
    if (answer.Rc == ACTE_SUCCESS) {
        ReadEnvironmentProperty(answer.Line, fProperty);
        fAsynchronous = fProperty.RequestProcessingMode == 2;
        return ACTE_SUCCESS;
    }
    StopThreads();
    std::scoped_lock lock(fMutex);
    EndSessionLocked();
    return answer.Rc > 0 ? ACTE_FAILURE : answer.Rc;
}

int32_t TDriverSession::Logout()
{
    std::scoped_lock life(fLifecycle);
    {
        std::scoped_lock lock(fMutex);
        if (!fActive) return ACTE_NOSESSION;
    }
    // A link that is down has no session to end at the PBX.
    if (IsLoggedIn()) Call("LogoutServer");
    // Called without fMutex, which StopThreads takes itself and which the reader needs in order to
    // end.
    StopThreads();
    std::scoped_lock lock(fMutex);
    EndSessionLocked();
    return ACTE_SUCCESS;
}

// Fails each waiting request and wakes its caller. The caller must hold fMutex: the entries point
// into the stacks of waiting threads, and the lock keeps those frames alive until the map is
// empty. The result tells LinkLost whether there was a login whose loss must be reported.
bool TDriverSession::LinkDownLocked()
{
    const bool wasUp = fLinkUp;
    fLinkUp = false;
    fLoginSeq = 0;
    for (auto& [seq, pending] : fPending) {
        pending->Done = true;
        pending->Answer.Rc = ACTE_NOSESSION;
    }
    fPending.clear();
    fAnswered.notify_all();
    return wasUp;
}

// fSent holds requests without an answer, fOpen those without a confirmation; both end here. With
// a null list, as at login and logout, the open requests are forgotten without a confirmation. The
// caller must hold fMutex.
void TDriverSession::FailOpenRequestsLocked(int32_t code, std::vector<TTAPIConfirmation>* failed)
{
    fSent.clear();
    if (failed != nullptr)
        for (int32_t invoke : fOpen) failed->push_back(TTAPIConfirmation{invoke, code, 0});
    fOpen.clear();
}

// The caller must hold fMutex. The password's characters are overwritten first, because clear
// alone may leave them in the buffer.
void TDriverSession::EndSessionLocked()
{
    fActive = false;
    fMonitors.clear();
    // The password is kept only while a login is in force.
    fPassword.assign(fPassword.size(), '\0');
    fPassword.clear();
}

void TDriverSession::StopThreads()
{
    std::thread reader;
    {
        std::scoped_lock lock(fMutex);
        // Raised before the socket is shut down, so that a reader woken by the shutdown finds its
        // session over and does not reconnect.
        ++fGeneration;
        LinkDownLocked();
        FailOpenRequestsLocked(ACTE_NOSESSION, nullptr);
        // Moved out under the lock but joined outside it, because the reader takes fMutex on its
        // way out.
        reader = std::move(fReader);
    }
    {
        std::scoped_lock lock(fWrite);
        // A shutdown wakes a reader blocked in recv while the descriptor number stays taken. It is
        // closed only at the end, so the number cannot be reused under a reader that is still
        // ending.
        if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
    }
    // Ends the pause between two reconnect attempts at once.
    fWake.notify_all();
    if (reader.joinable()) {
        // Logout from inside a callback: the reader ends when it returns,
        // reading and delivering nothing more (its generation is over).
        if (reader.get_id() == std::this_thread::get_id())
            fRetired.push_back(std::move(reader));
        else
            reader.join();
    }
    CloseSocket();
}

bool TDriverSession::IsLoggedIn()
{
    std::scoped_lock lock(fMutex);
    return fLinkUp;
}

// ---- Requests --------------------------------------------------------------

TDriverSession::TAnswer TDriverSession::Request(std::string_view command, const TCtiSimLineWriter& fields)
{
    return Exchange(command, fields, false);
}

TDriverSession::TAnswer TDriverSession::Exchange(std::string_view command, const TCtiSimLineWriter& fields,
                                                 bool login)
{
    // This object lives on the caller's stack while fPending points to it. Each way out must
    // therefore leave the map without it: either the answer or a link loss has removed it, or it
    // is erased here.
    TPending pending;
    uint64_t seq = 0;
    std::string text;
    {
        std::scoped_lock lock(fMutex);
        if (!login && !fLinkUp) return {};
        seq = fNextSeq++;
        // Registered before the line is written, so that even an immediate answer finds its
        // request.
        fPending[seq] = &pending;
        if (login) {
            fLoginSeq = seq;
            text = LoginLine(seq);
        }
    }
    if (!login) text = RequestLine(seq, command, fields, 0);
    const bool written = Write(text);
    // From a callback the reader itself waits: nobody else reads the answer.
    // A reader whose session has been stopped meanwhile (a logout from the
    // callback, then a login) waits as any caller does.
    if (written && tReader != nullptr && tReader->Depth > 0 && !Stopped(tReader->Generation)) {
        const bool answered = AwaitOnReader(*tReader, pending);
        std::scoped_lock lock(fMutex);
        if (pending.Done) return std::move(pending.Answer);
        fPending.erase(seq);
        return answered ? TAnswer{} : TAnswer{ACTE_TIMEOUT, {}};
    }
    std::unique_lock lock(fMutex);
    if (!written) {
        fPending.erase(seq);
        return {};
    }
    if (!fAnswered.wait_for(lock, AnswerTimeout, [&] { return pending.Done; })) {
        // A late answer then finds no entry and is ignored, instead of being written into a stack
        // frame that is gone.
        fPending.erase(seq);
        return {ACTE_TIMEOUT, {}};
    }
    return std::move(pending.Answer);
}

std::string TDriverSession::RequestLine(uint64_t seq, std::string_view command, const TCtiSimLineWriter& fields,
                                       int32_t invoke)
{
    // For number 7 and invoke 3 the line starts with 7 and the command, then has the fields and
    // ends in "invoke=3". An invoke of 0, used by synchronous requests, leaves that last part out.
    TCtiSimLineWriter w;
    w.Word(std::to_string(seq)).Word(command);
    std::string text = w.Body();
    if (!fields.Body().empty()) text += " " + fields.Body();
    if (invoke > 0) text += " invoke=" + std::to_string(invoke);
    return text + "\n";
}

int32_t TDriverSession::Invoke(std::string_view command, const TCtiSimLineWriter& fields)
{
    if (!fAsynchronous) return Call(command, fields);
    // Numbering and writing under one lock: the PBX takes the requests in
    // the order of their identifiers, so each device sees them in the order
    // its callers made them.
    std::scoped_lock send(fSend);
    uint64_t seq = 0;
    int32_t invoke = 0;
    {
        std::scoped_lock lock(fMutex);
        if (!fLinkUp) return ACTE_NOSESSION;
        seq = fNextSeq++;
        // Identifiers stay positive, which sets them apart from ACTE_SUCCESS and the error codes:
        // the first after a login is 1, and INT32_MAX is followed by 1 again.
        invoke = fLastInvoke = fLastInvoke == INT32_MAX ? 1 : fLastInvoke + 1;
        // Both are recorded before the write, because the reader may handle the answer before
        // Write returns. fSent ends with the answer, fOpen with the confirmation.
        fSent[seq] = invoke;
        fOpen.insert(invoke);
    }
    if (Write(RequestLine(seq, command, fields, invoke))) return invoke;
    std::scoped_lock lock(fMutex);
    // Not sent. A link loss reported meanwhile has already confirmed it as
    // failed; else the caller learns the failure at once.
    if (fSent.erase(seq) == 0) return invoke;
    fOpen.erase(invoke);
    return ACTE_NOSESSION;
}

bool TDriverSession::IsMonitored(const std::string& device)
{
    std::scoped_lock lock(fMutex);
    // The map follows the monitor events that HandleLine sees; the PBX is not asked.
    return fLinkUp && fMonitors.count(device) != 0;
}

bool TDriverSession::WalkFirst()
{
    // Asked before fMutex is taken, since Exchange locks it too. The walk belongs to the calling
    // thread, and a failed request leaves it empty.
    TAnswer answer = Request("DeviceList");
    std::scoped_lock lock(fMutex);
    TWalk& walk = fWalks[std::this_thread::get_id()];
    walk.Devices.clear();
    walk.Position = 0;
    if (answer.Rc != ACTE_SUCCESS) return false;
    walk.Devices = answer.Line.All("dev");
    return !walk.Devices.empty();
}

bool TDriverSession::WalkNext()
{
    std::scoped_lock lock(fMutex);
    const auto it = fWalks.find(std::this_thread::get_id());
    if (it == fWalks.end() || it->second.Position >= it->second.Devices.size()) return false;
    // With two devices the position goes from 0 to 1 and gives true, then to 2 and gives false.
    // There it stays, and WalkCurrent returns null.
    return ++it->second.Position < it->second.Devices.size();
}

const char* TDriverSession::WalkCurrent()
{
    std::scoped_lock lock(fMutex);
    const auto it = fWalks.find(std::this_thread::get_id());
    if (it == fWalks.end() || it->second.Position >= it->second.Devices.size()) return nullptr;
    // The pointer stays good until the same thread starts another walk, which clears the list.
    return it->second.Devices[it->second.Position].c_str();
}

int32_t TDriverSession::DeviceInformation(const char* device, const TTAPIDeviceInformation** info)
{
    if (!info) return ACTE_INVALIDPARAM;
    *info = nullptr;
    if (!device) return ACTE_INVALIDPARAM;
    TCtiSimLineWriter fields;
    fields.Field("dev", device);
    TAnswer answer = Request("DeviceInformation", fields);
    if (answer.Rc != ACTE_SUCCESS) return answer.Rc;
    std::scoped_lock lock(fMutex);
    // Records are kept for the library's lifetime, so that a pointer handed
    // out once stays valid; a record changes only when the name does.
    auto& record = fDeviceInfo[device];
    if (!record) {
        record = std::make_unique<TTAPIDeviceInformation>();
        SetText(record->Number, device);
    }
    const std::string name = answer.Line.Text("name");
    // The record is written only when the name differs, because callers may read it through their
    // pointer without a lock.
    if (TextOf(record->Name) != name) SetText(record->Name, name);
    *info = record.get();
    return ACTE_SUCCESS;
}

int32_t TDriverSession::SetEnvironmentProperty(const TTAPIEnvironmentProperty* property)
{
    if (!property) return ACTE_INVALIDPARAM;
    // Copied first, as the pointer may lead to fProperty itself. The copy is what gets sent and
    // what decides the mode afterwards.
    const TTAPIEnvironmentProperty copy = *property;
    if (property != &fProperty) fProperty = copy;
    TCtiSimLineWriter fields;
    WriteEnvironmentProperty(fields, copy);
    const int32_t rc = Call("SetEnvironmentProperty", fields);
    // The mode changes only once the PBX has accepted it. Call waits for that answer even when
    // requests are asynchronous.
    if (rc == ACTE_SUCCESS) fAsynchronous = copy.RequestProcessingMode == 2;
    return rc;
}

// ---- Reader thread ---------------------------------------------------------

void TDriverSession::ReaderLoop(int fd, uint64_t generation)
{
    TReader reader;
    reader.Generation = generation;
    tReader = &reader;
    for (;;) {
        reader.Fd = fd;
        ReadUntilClosed(reader);
        // The socket is left alone here, because StopThreads closes it.
        if (Stopped(generation)) return;
        LinkLost();
        // Log in again by itself until the PBX is back or logout stops it.
        for (;;) {
            {
                std::unique_lock lock(fMutex);
                // The pause comes before each attempt, so a PBX that refuses the login is not
                // called without a break. A raised generation ends the wait early.
                if (fWake.wait_for(lock, ReconnectInterval, [&] { return fGeneration != generation; })) return;
            }
            fd = Connect();
            if (fd < 0) continue;
            {
                std::scoped_lock lock(fWrite);
                fFd = fd;
            }
            std::string line;
            {
                std::scoped_lock lock(fMutex);
                if (fGeneration != generation) break;
                // No entry goes into fPending, for nobody waits for this answer. HandleLine knows
                // it by fLoginSeq and either marks the link as up or shuts the socket down for
                // another attempt.
                fLoginSeq = fNextSeq++;
                line = LoginLine(fLoginSeq);
            }
            if (Write(line)) break;
            CloseSocket();
        }
        // The session may have ended after Connect; the new socket is then closed unread.
        if (Stopped(generation)) {
            CloseSocket();
            return;
        }
    }
}

void TDriverSession::ReadUntilClosed(TReader& reader)
{
    // Half a line from the old link must not be joined to the first line of the new one.
    reader.In.clear();
    reader.Pos = 0;
    reader.Closed = false;
    // A logout from a callback has closed the socket: nothing more is read.
    while (!reader.Closed && !Stopped(reader.Generation)) {
        if (!ReadInput(reader, -1)) return;
        HandleInput(reader);
    }
}

// A negative timeout waits without limit. True does not promise new data: a timeout or an
// interrupted poll returns true as well, and the caller checks its deadline again. False means
// that the link is closed.
bool TDriverSession::ReadInput(TReader& reader, int timeoutMs)
{
    if (timeoutMs >= 0) {
        pollfd p{reader.Fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) return true;
        if (ready < 0) {
            reader.Closed = true;
            return false;
        }
    }
    char chunk[65536];
    ssize_t n;
    do {
        n = ::recv(reader.Fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        reader.Closed = true;
        return false;
    }
    reader.In.append(chunk, static_cast<size_t>(n));
    return true;
}

void TDriverSession::HandleInput(TReader& reader)
{
    // A logout from a callback ends the handling: what is left belongs to
    // a session that is over.
    for (size_t nl; !reader.Closed && !Stopped(reader.Generation) &&
                    (nl = reader.In.find('\n', reader.Pos)) != std::string::npos;) {
        // A copy: a callback's wait for an answer reads on into the input.
        const std::string line = reader.In.substr(reader.Pos, nl - reader.Pos);
        // Moved on before the line is handled: a callback run from HandleLine may wait for an
        // answer and enter this method again, and it must begin at the next line.
        reader.Pos = nl + 1;
        HandleLine(line);
    }
    // Only the outermost handling moves the input: a wait inside a callback
    // leaves the lines' positions to the handling it interrupted.
    if (reader.Depth == 0) {
        reader.In.erase(0, reader.Pos);
        reader.Pos = 0;
    }
    // Complete lines are behind Pos by now, so what is measured is one unfinished line.
    if (!reader.Closed && reader.In.size() - reader.Pos > MaxLine) {
        Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "The PBX sent a line that is too long; link closed"});
        reader.Closed = true;
    }
}

// Reads on in the caller's place until the answer has come, for a callback that makes a request.
// False means only that the time is up; after a closed link or a stopped session it returns true,
// and Exchange looks at Done to tell the difference.
bool TDriverSession::AwaitOnReader(TReader& reader, TPending& pending)
{
    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    for (;;) {
        {
            std::scoped_lock lock(fMutex);
            if (pending.Done) return true;
        }
        if (reader.Closed || Stopped(reader.Generation)) return true;
        // Rounded up, so that a remaining 0.4 ms counts as 1 and not as 0, which would give up too
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!ReadInput(reader, static_cast<int>(left.count()))) return true;
        // Events found while waiting are held back, as Depth is above zero, and are delivered
        // after the current callback returns.
        HandleInput(reader);
    }
}

void TDriverSession::HandleLine(std::string_view text)
{
    TCtiSimLine line;
    std::string error;
    if (!ParseLine(text, line, error)) {
        Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed line from the PBX: " + error});
        return;
    }
    if (line.Words.size() == 3 && line.Words[0] == ReplyMarker) {
        uint64_t seq = 0;
        int32_t rc = 0;
        if (!ParseSequence(line.Words[1], seq) || !ParseInt32(line.Words[2], rc)) {
            Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed answer from the PBX"});
            return;
        }
        std::unique_lock lock(fMutex);
        // For a request sent with invoke 5, an answer of 5 leaves it open until its confirmation,
        // 9 drops identifier 5 without an event, and -2 produces a failed confirmation for 5.
        if (const auto sent = fSent.find(seq); sent != fSent.end()) {
            const int32_t invoke = sent->second;
            fSent.erase(sent);
            // Accepted under the identifier the driver chose: its
            // confirmation follows from the PBX.
            if (rc == invoke) return;
            fOpen.erase(invoke);
            // Another identifier (the PBX's own numbering) is confirmed
            // under that one; a refusal reaches the caller as a failed
            // confirmation, in its place among the events.
            if (rc > 0) return;
            // Released first, because Enqueue may run a callback at once, and that callback may
            // call methods that take fMutex.
            lock.unlock();
            Enqueue(TTAPIConfirmation{invoke, rc, 0});
            return;
        }
        const auto it = fPending.find(seq);
        // A login from Login has an entry in fPending and learns of a refusal there. A login by
        // the reader has none.
        if (seq == fLoginSeq && seq != 0) {
            fLoginSeq = 0;
            if (rc == ACTE_SUCCESS) {
                fLinkUp = true;
            } else if (it == fPending.end()) {
                // A refused login after a link loss: try again later.
                std::scoped_lock write(fWrite);
                // fWrite is taken while fMutex is held. No method takes them the other way round,
                // and that must stay so to avoid a deadlock. The shutdown makes the reader's next
                // recv fail, which leads to a new attempt.
                if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
            }
        }
        if (it != fPending.end()) {
            it->second->Answer = {rc, std::move(line)};
            it->second->Done = true;
            fPending.erase(it);
            fAnswered.notify_all();
        }
        return;
    }

    bool ok = false;
    switch (EventKindOf(line)) {
    case TEventKind::Line: {
        TTAPILineEvent e;
        if ((ok = DecodeLineEvent(line, e))) Enqueue(e);
        break;
    }
    case TEventKind::Environment: {
        TTAPIEnvironmentEvent e;
        if ((ok = DecodeEnvironmentEvent(line, e))) {
            // The map is updated before the event is delivered, so a callback that calls
            // IsMonitored sees the new state.
            if (e.Class == SEVT_MONITOR) {
                std::scoped_lock lock(fMutex);
                if (e.Code == EEVT_ON) fMonitors[TextOf(e.Device)] = e.Status;
                if (e.Code == EEVT_OFF) fMonitors.erase(TextOf(e.Device));
            }
            Enqueue(e);
        }
        break;
    }
    case TEventKind::Confirmation: {
        TTAPIConfirmation c;
        if ((ok = DecodeConfirmation(line, c))) {
            {
                std::scoped_lock lock(fMutex);
                // Removed before delivery, so that a link loss during the callback does not
                // confirm the request a second time.
                fOpen.erase(c.InvokeID);
            }
            Enqueue(c);
        }
        break;
    }
    case TEventKind::Media: {
        TTAPIMediaEvent e;
        if ((ok = DecodeMediaEvent(line, e))) Enqueue(e);
        break;
    }
    case TEventKind::Debug: {
        TDebugText d;
        if ((ok = DecodeDebug(line, d.Kind, d.Text))) Enqueue(std::move(d));
        break;
    }
    case TEventKind::Unknown:
        break;
    }
    // An event of unknown kind also arrives here with ok still false and is reported in the same
    // way.
    if (!ok) Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed event from the PBX"});
}

void TDriverSession::LinkLost()
{
    bool wasUp = false;
    std::map<std::string, int32_t> monitors;
    {
        std::scoped_lock lock(fMutex);
        wasUp = LinkDownLocked();
        // Taken out under the lock, because the events below run callbacks and must be made
        // without it.
        monitors.swap(fMonitors);
    }
    CloseSocket();
    // Only the loss of an accepted login is reported; reconnect attempts that fail afterwards stay
    // silent.
    if (wasUp) {
        EnqueueEnvironment(SEVT_LOGIN, EEVT_DISABLED, {}, TTAPI_STATUS_FAILURE);
        for (const auto& [device, type] : monitors) EnqueueEnvironment(SEVT_MONITOR, EEVT_OFF, device, type);
    }
    // The asynchronous requests that the PBX never confirmed are lost with
    // the link: each still gets its one confirmation, a failed one.
    std::vector<TTAPIConfirmation> failed;
    {
        std::scoped_lock lock(fMutex);
        FailOpenRequestsLocked(ACTE_NOSESSION, &failed);
    }
    for (const TTAPIConfirmation& c : failed) Enqueue(c);
}

void TDriverSession::EnqueueEnvironment(int32_t cls, int32_t code, const std::string& device, int32_t status)
{
    TTAPIEnvironmentEvent e{};
    e.Class = cls;
    e.Code = code;
    SetText(e.Device, device);
    e.Status = status;
    Enqueue(e);
}

void TDriverSession::Enqueue(TEvent event)
{
    // Every event is made on the reader.
    TReader* reader = tReader;
    if (reader == nullptr) return;
    reader->Held.push_back(std::move(event));
    // While a callback runs, the event only joins the queue. Callbacks therefore never nest, and
    // events keep their order.
    if (reader->Depth == 0) DeliverHeld(*reader);
}

// ---- Callbacks -------------------------------------------------------------

void TDriverSession::DeliverHeld(TReader& reader)
{
    while (!reader.Held.empty()) {
        // None after a logout: what is left of a stopped session is dropped.
        if (Stopped(reader.Generation)) {
            reader.Held.clear();
            return;
        }
        // Taken out of the queue first, since the callback may add events to it by waiting for an
        // answer.
        const TEvent event = std::move(reader.Held.front());
        reader.Held.pop_front();
        // A depth above zero makes Exchange read for itself, Enqueue hold events back and
        // HandleInput leave the buffer in place.
        ++reader.Depth;
        Deliver(event);
        --reader.Depth;
    }
}

// The pointers given to a callback lead into an event that DeliverHeld destroys afterwards, so
// they are good only during the call.
void TDriverSession::Deliver(const TEvent& event)
{
    try {
        if (const auto* e = std::get_if<TTAPILineEvent>(&event)) {
            // Loaded once into a local, so a callback that is unset between the test and the call
            // cannot turn into a null call.
            if (auto proc = LineProc.load()) proc(e);
        } else if (const auto* e = std::get_if<TTAPIEnvironmentEvent>(&event)) {
            if (auto proc = EnvironmentProc.load()) proc(e);
        } else if (const auto* c = std::get_if<TTAPIConfirmation>(&event)) {
            if (auto proc = ConfirmationProc.load()) proc(c);
        } else if (const auto* m = std::get_if<TTAPIMediaEvent>(&event)) {
            if (auto proc = MediaProc.load()) proc(m);
        } else if (const auto* d = std::get_if<TDebugText>(&event)) {
            if (auto proc = DebugProc.load()) proc(d->Kind, d->Text.c_str());
        }
    } catch (...) {
        // A callback's exception ends with it: the driver goes on.
    }
}

}  // namespace ctisim
