/*
 * Simulates a presence status manager that holds what the server stores and raises events to it on
 * demand. Two sides meet under mutex_: the exports run on the caller's thread, while Serve reads
 * control lines on a thread that lives from Create to Free. A set, get or log command becomes an
 * event in queue_ and blocks in QueueAndWait until the server calls Dispatch, which runs the
 * handler on its own thread and wakes the waiter through answered_. Handlers run without the
 * mutex, so they may call the exports.
 */
#include "tools/presencesim/TPresenceSim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/platform/TDateTime.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"
#include "tools/presencesim/PresenceSimSocket.h"

// The object's handle: the library's own type, opaque to the server.
struct PSCMObject {
    int32_t Serial = 0;
};

namespace presencesim {

namespace {

// There is at most one live object, and its address is the handle that the exports compare with
// object_.
PSCMObject gObject;

// Turns a null pointer into an empty string; a handler may leave fields of its result unset.
std::string Text(const char* text) { return text ? text : ""; }

// A date-time field: days since 30 December 1899 as a number, "now", or
// "+N"/"-N" days from now (N may have a fraction). Absent: fallback.
bool DateField(const ctisim::TCtiSimLine& line, const char* key, double fallback, double& out)
{
    const std::string* value = line.Find(key);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    if (*value == "now") {
        out = common::Now().Value;
        return true;
    }
    // The sign decides, so a signed number is always an offset: at 45000.25, "+0.5" gives 45000.75
    // and "-1" gives 44999.25, while "45001" is taken as it stands.
    const bool relative = !value->empty() && ((*value)[0] == '+' || (*value)[0] == '-');
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(value->c_str(), &end);
    // The whole value must be a number in range: "12x" stops strtod at the x and fails. On failure
    // out is left as it was.
    if (value->empty() || errno != 0 || end == nullptr || *end != '\0') return false;
    out = relative ? common::Now().Value + number : number;
    return true;
}

// Six decimals of a day resolve about 0.09 seconds.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

TPresenceSim& TPresenceSim::Instance()
{
    static TPresenceSim sim;
    return sim;
}

TPresenceSim::~TPresenceSim()
{
    // Unloaded with an object alive: the thread must not outlive the code.
    if (object_) Free(object_);
}

// ---- exports

PSCMObject* TPresenceSim::Create()
{
    {
        std::scoped_lock guard(mutex_);
        ++calls_["PSCMCreate"];
        const char* refuse = std::getenv("PRESENCESIM_NO_OBJECT");
        // A second create is refused while an object lives. A refusal here returns before
        // noObject_ is looked at, so that fault stays set for a later create.
        if (object_ || (refuse && *refuse == '1')) return nullptr;
        if (noObject_) {
            noObject_ = false;  // the fault holds for one create
            return nullptr;
        }
        // Read at each create, so a test can change it between objects: "250" waits 250 ms. When
        // unset or empty, the earlier wait stays in force.
        if (const char* wait = std::getenv("PRESENCESIM_WAIT_MS"); wait && *wait)
            wait_ = std::chrono::milliseconds(std::atoi(wait));
        socketPath_ = DefaultSocketPath();
        // Stored data starts afresh with each object, but calls_, creates_ and nextResult_ carry
        // over, so counts and pending faults span objects.
        providerState_ = -1;
        config_.clear();
        reasons_.clear();
        contacts_.clear();
    }
    std::string error;
    const int listenFd = ctisim::ListenControlSocket(socketPath_, "presencesim library", error);
    if (listenFd < 0) {
        std::fprintf(stderr, "presencesim: %s\n", error.c_str());
        return nullptr;
    }
    // StopThread writes to this pipe to end the poll in Serve, which otherwise waits without a
    // time limit. If the pipe cannot be made, the socket just opened is closed and its file
    // removed.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(listenFd);
        ::unlink(socketPath_.c_str());
        return nullptr;
    }
    // The thread starts with the mutex held, so a command that needs the state waits until the new
    // object is fully set up. Both descriptors passed to Serve belong to that thread from then on.
    std::scoped_lock guard(mutex_);
    wakeWrite_ = wake[1];
    object_ = &gObject;
    ++gObject.Serial;
    ++creates_;
    events_ = PSCMEvents{};
    context_ = nullptr;
    thread_ = std::thread([this, listenFd, wakeRead = wake[0]] { Serve(listenFd, wakeRead); });
    return object_;
}

// Clearing object_ and notifying must come before StopThread: the thread may be blocked in
// QueueAndWait, and the join would have to sit out that wait. The join runs after the lock is
// released, because a command in progress may still need the mutex. A null or stale handle is
// counted and otherwise ignored.
void TPresenceSim::Free(PSCMObject* object)
{
    {
        std::scoped_lock guard(mutex_);
        ++calls_["PSCMFree"];
        if (object == nullptr || object != object_) return;
        object_ = nullptr;
        events_ = PSCMEvents{};
        // Whoever waits for an answer is told there will be none.
        queue_.clear();
    }
    answered_.notify_all();
    StopThread();
}

// Call without the mutex. The byte wakes Serve, the join waits for it to close its descriptors,
// and only then is the write end closed. Setting wakeWrite_ to -1 makes a repeated call do
// nothing.
void TPresenceSim::StopThread()
{
    if (wakeWrite_ >= 0) {
        const char stop = 'x';
        (void)!::write(wakeWrite_, &stop, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    wakeWrite_ = -1;
}

// The handler table is copied, so the caller need not keep it; a null table removes all handlers.
// A Dispatch already under way keeps the handlers it started with.
void TPresenceSim::SetEvents(PSCMObject* object, const PSCMEvents* events, void* context)
{
    std::scoped_lock guard(mutex_);
    ++calls_["PSCMSetEvents"];
    if (object == nullptr || object != object_) return;
    events_ = events ? *events : PSCMEvents{};
    context_ = context;
}

// Runs with the mutex held. True means the export must return result at once and change nothing.
// The handle is checked before the fault, so a call with a wrong handle gives -1 and leaves the
// fault for the next valid call.
bool TPresenceSim::Enter(PSCMObject* object, const char* method, int32_t& result)
{
    ++calls_[method];
    if (object == nullptr || object != object_) {
        result = -1;
        return true;
    }
    const auto it = nextResult_.find(method);
    if (it == nextResult_.end()) return false;
    result = it->second;
    nextResult_.erase(it);
    return true;
}

// The guard has to stay in the method's own scope to cover the code after the macro, so this
// cannot be wrapped in a block of its own.
#define PRESENCESIM_PROLOGUE(name)                  \
    std::scoped_lock guard(mutex_);                 \
    if (int32_t faulted = 0; Enter(object, name, faulted)) return faulted

// An existing reason with the same ref is replaced whole, not merged.
int32_t TPresenceSim::UpdateStatusReason(PSCMObject* object, const std::string& ref, TReason reason)
{
    PRESENCESIM_PROLOGUE("UpdateStatusReason");
    reasons_[ref] = std::move(reason);
    return 0;
}

int32_t TPresenceSim::RemoveStatusReason(PSCMObject* object, const std::string& ref)
{
    PRESENCESIM_PROLOGUE("RemoveStatusReason");
    // -2 tells an unknown ref from -1, the answer to a wrong handle.
    return reasons_.erase(ref) ? 0 : -2;
}

int32_t TPresenceSim::UpdateContactStatus(PSCMObject* object, const std::string& ref, TContact contact)
{
    PRESENCESIM_PROLOGUE("UpdateContactStatus");
    contacts_[ref] = std::move(contact);
    return 0;
}

int32_t TPresenceSim::RemoveContactStatus(PSCMObject* object, const std::string& ref)
{
    PRESENCESIM_PROLOGUE("RemoveContactStatus");
    return contacts_.erase(ref) ? 0 : -2;
}

int32_t TPresenceSim::SetProviderState(PSCMObject* object, int32_t state)
{
    PRESENCESIM_PROLOGUE("SetProviderState");
    // A state outside the range is refused with -3 and the former one stays.
    if (state < PSCM_CONNECT_STATE || state > PSCM_ACTIVE_STATE) return -3;
    providerState_ = state;
    return 0;
}

int32_t TPresenceSim::SetConfigurationProperty(PSCMObject* object, int32_t property, const std::string& value)
{
    PRESENCESIM_PROLOGUE("SetConfigurationProperty");
    config_[property] = value;
    return 0;
}

// ---- events

void TPresenceSim::Dispatch(PSCMObject* object)
{
    std::vector<std::shared_ptr<TEvent>> due;
    PSCMEvents events;
    void* context;
    {
        std::scoped_lock guard(mutex_);
        ++calls_["PSCMDispatch"];
        if (object == nullptr || object != object_) return;
        // Taken is set under the same lock that empties the queue, so a waiter that runs out of
        // time can tell an event being raised from one still waiting. Commands queued from here on
        // go to the next Dispatch.
        for (auto& event : queue_) event->Taken = true;
        due.assign(queue_.begin(), queue_.end());
        queue_.clear();
        events = events_;
        context = context_;
    }
    for (auto& event : due) {
        switch (event->Kind) {
        case TEvent::ekSet:
            if (events.OnSetContactStatus) {
                int32_t rc = 0;
                events.OnSetContactStatus(context, event->ContactRef.c_str(), event->EventTDS,
                                          event->StatusRef.c_str(), event->StatusInformation.c_str(),
                                          event->ExpiryTDS, event->DefaultContactNo.c_str(), &rc);
                event->ReturnCode = rc;
            } else {
                event->ReturnCode = -1;
            }
            break;
        case TEvent::ekGet:
            if (events.OnGetContactStatus) {
                PSCMContactResult result{};
                events.OnGetContactStatus(context, event->ContactRef.c_str(), &result);
                // The texts are copied straight after the handler returns, so the answer does not
                // rely on the handler's storage later.
                TContact& a = event->Answer;
                a.DN = Text(result.ContactDN);
                a.DomainUser = Text(result.ContactDomainUser);
                a.FirstName = Text(result.ContactFirstName);
                a.LastName = Text(result.ContactLastName);
                a.LocationRef = Text(result.ContactLocationRef);
                a.EventTDS = result.EventTDS;
                a.StatusRef = Text(result.StatusRef);
                a.StatusInformation = Text(result.StatusInformation);
                a.ExpiryTDS = result.ExpiryTDS;
                a.DefaultContactNo = Text(result.DefaultContactNo);
                event->ReturnCode = result.ReturnCode;
            } else {
                event->ReturnCode = -1;
            }
            break;
        case TEvent::ekLog:
            if (events.OnLogEvent) events.OnLogEvent(context, event->Level, event->Text.c_str());
            event->ReturnCode = events.OnLogEvent ? 0 : -1;
            break;
        }
        {
            // Done is set under the lock so that the waiter cannot miss the wake-up between its
            // check and its sleep. It also makes the return code and answer, written without the
            // lock, visible to the waiter.
            std::scoped_lock guard(mutex_);
            event->Done = true;
        }
        answered_.notify_all();
    }
}

// Returns 0 once the event was raised, even if the handler reported a failure; that code is in
// "returncode". Waiting here holds up the serving thread, so other clients' commands are answered
// only afterwards.
int32_t TPresenceSim::QueueAndWait(const std::shared_ptr<TEvent>& event, ctisim::TCtiSimLineWriter& out)
{
    std::unique_lock guard(mutex_);
    if (object_ == nullptr) return out.Field("error", "no object"), -1;
    PSCMObject* object = object_;
    queue_.push_back(event);
    answered_.wait_for(guard, wait_, [&] { return event->Done || object_ != object; });
    // The time limit covers only the wait for a Dispatch. Once a handler is running, its answer is
    // awaited without a limit, unless the object is freed.
    if (!event->Done && event->Taken && object_ == object) {
        // Being raised right now: its answer comes.
        answered_.wait(guard, [&] { return event->Done || object_ != object; });
    }
    if (event->Done) {
        out.Field("returncode", event->ReturnCode);
        return 0;
    }
    // Withdraws the event so that a later Dispatch does not raise something already reported as
    // failed.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (*it == event) {
            queue_.erase(it);
            break;
        }
    out.Field("error", object_ != object ? "the object ended" : "not dispatched in time; withdrawn");
    return -1;
}

// ---- control commands

int32_t TPresenceSim::Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    const std::string command = line.Words.empty() ? std::string() : line.Words[0];
    if (command == "state") {
        out.Field("text", StateText());
        return 0;
    }
    if (command == "set" || command == "get") {
        auto event = std::make_shared<TEvent>();
        event->Kind = command == "set" ? TEvent::ekSet : TEvent::ekGet;
        event->ContactRef = line.Text("contact");
        if (event->ContactRef.empty()) return out.Field("error", "contact is required"), -1;
        if (event->Kind == TEvent::ekSet) {
            event->StatusRef = line.Text("status");
            event->StatusInformation = line.Text("info");
            event->DefaultContactNo = line.Text("dcn");
            // Without a value the event is dated now and the expiry is 0.
            if (!DateField(line, "event", common::Now().Value, event->EventTDS))
                return out.Field("error", "event is not a date"), -1;
            if (!DateField(line, "expiry", 0, event->ExpiryTDS))
                return out.Field("error", "expiry is not a date"), -1;
        }
        const int32_t rc = QueueAndWait(event, out);
        // The answer is sent whatever the handler's return code; with no handler set, returncode
        // is -1 and the texts are empty.
        if (rc == 0 && event->Kind == TEvent::ekGet) {
            const TContact& a = event->Answer;
            out.Field("dn", a.DN).Field("user", a.DomainUser).Field("first", a.FirstName).Field("last", a.LastName)
                .Field("location", a.LocationRef).Field("event", Number(a.EventTDS)).Field("status", a.StatusRef)
                .Field("info", a.StatusInformation).Field("expiry", Number(a.ExpiryTDS)).Field("dcn", a.DefaultContactNo);
        }
        return rc;
    }
    if (command == "log") {
        auto event = std::make_shared<TEvent>();
        event->Kind = TEvent::ekLog;
        if (!line.Int("level", event->Level, 0)) return out.Field("error", "level is not a number"), -1;
        event->Text = line.Text("text");
        return QueueAndWait(event, out);
    }
    if (command == "fault") {
        const std::string kind = line.Text("kind");
        std::scoped_lock guard(mutex_);
        // A method name takes precedence over kind. After "fault method=RemoveContactStatus
        // result=-5" the next such call with a valid handle returns -5 and removes nothing; the
        // one after works normally. Only names that exports pass to Enter have an effect.
        if (const std::string* name = line.Find("method")) {
            int32_t result = 0;
            if (!line.Int("result", result, 0)) return out.Field("error", "result is not a number"), -1;
            nextResult_[*name] = result;
        } else if (kind == "noobject") {
            // Sent through the live object's socket, so it strikes at the next create after this
            // object is freed.
            noObject_ = true;
        } else if (kind == "none") {
            nextResult_.clear();
            noObject_ = false;
        } else {
            return out.Field("error", "unknown fault"), -1;
        }
        return 0;
    }
    out.Field("error", "unknown command");
    return -1;
}

// Takes the mutex itself, so it must be called without it. Each line is a kind followed by
// key=value pairs, with free text encoded so that it cannot break the line format.
std::string TPresenceSim::StateText()
{
    using ctisim::EncodeValue;
    std::scoped_lock guard(mutex_);
    std::ostringstream s;
    // The events field has one letter per handler set: "SG" means set and get are handled but log
    // is not.
    s << "object alive=" << (object_ ? 1 : 0) << " creates=" << creates_ << " state=" << providerState_
      << " events=" << (events_.OnSetContactStatus ? "S" : "") << (events_.OnGetContactStatus ? "G" : "")
      << (events_.OnLogEvent ? "L" : "") << " pending=" << queue_.size() << "\n";
    for (const auto& [property, value] : config_)
        s << "config property=" << property << " value=" << EncodeValue(value) << "\n";
    for (const auto& [ref, r] : reasons_)
        s << "reason ref=" << EncodeValue(ref) << " type=" << EncodeValue(r.Type) << " seq=" << r.DisplaySeq
          << " priority=" << r.Priority << " name=" << EncodeValue(r.Name) << " dnd=" << EncodeValue(r.DND)
          << " fft=" << EncodeValue(r.AllowFFT) << " edate=" << EncodeValue(r.ExpiryDate)
          << " etime=" << EncodeValue(r.ExpiryTime) << " dcn=" << EncodeValue(r.DefaultContactNo) << "\n";
    for (const auto& [ref, c] : contacts_)
        s << "contact ref=" << EncodeValue(ref) << " dn=" << EncodeValue(c.DN) << " user=" << EncodeValue(c.DomainUser)
          << " first=" << EncodeValue(c.FirstName) << " last=" << EncodeValue(c.LastName)
          << " location=" << EncodeValue(c.LocationRef) << " event=" << Number(c.EventTDS)
          << " status=" << EncodeValue(c.StatusRef) << " info=" << EncodeValue(c.StatusInformation)
          << " expiry=" << Number(c.ExpiryTDS) << " dcn=" << EncodeValue(c.DefaultContactNo) << "\n";
    for (const auto& [name, count] : calls_) s << "calls method=" << name << " count=" << count << "\n";
    return s.str();
}

// ---- the control socket (the library's thread)

void TPresenceSim::Serve(int listenFd, int wakeFd)
{
    std::map<int, std::string> clients;  // fd -> unread input
    auto drop = [&](int fd) {
        ::close(fd);
        clients.erase(fd);
    };
    for (;;) {
        // The list is rebuilt each round with fixed places: 0 is the wake pipe, 1 the listener,
        // clients from 2. Dropping a client changes the map but not this list, so the loop below
        // stays valid.
        std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& [fd, input] : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN)
            for (int fd; (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                // Creates the client's empty buffer; the client is first polled in the next round.
                clients[fd];
                break;  // one per wake-up: the next poll sees any other
            }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client hung up; an error other than an interruption drops it too.
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                drop(fd);
                continue;
            }
            std::string& in = clients[fd];
            in.append(chunk, static_cast<size_t>(n));
            // A chunk may hold several lines or part of one. "sta" waits in the buffer until "te"
            // and a newline arrive, then runs as "state".
            for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
                const std::string text = in.substr(0, nl);
                in.erase(0, nl + 1);
                ctisim::SendAll(fd, ctisim::AnswerControlLine(text, [this](const ctisim::TCtiSimLine& l,
                                                                    ctisim::TCtiSimLineWriter& reply) {
                    return Command(l, reply);
                }));
            }
            // Complete lines are gone by now, so this limits a single unfinished line to 65536
            // bytes.
            if (in.size() > 65536) drop(fd);
        }
    }
    for (const auto& [fd, input] : clients) ::close(fd);
    ::close(listenFd);
    ::close(wakeFd);
    ::unlink(socketPath_.c_str());
}

}  // namespace presencesim
