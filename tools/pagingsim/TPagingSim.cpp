/*
 * Simulates a paging library inside the host process: the exported calls keep phones, groups,
 * replies and messages in memory, and events go back through callbacks the host has set. Startup
 * launches a thread whose message loop serves a Unix control socket, and Shutdown ends and joins
 * it. Control commands arrive on that thread to fire events, arm faults or report the state.
 * Exports and loop thread share the tables, flags and callbacks under mutex_, which is released
 * before a callback runs so that the callback may call an export.
 */
#include "tools/pagingsim/TPagingSim.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <sstream>

#include <pugixml.hpp>

#include "common/platform/TMessageLoop.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"
#include "tools/pagingsim/PagingSimSocket.h"

namespace pagingsim {

namespace {

// A redirected reference that runs past every bound the caller may read.
char gLongReference[300];

// Collects, depth first, every element that has no child elements, as a pair of name and text. For
// example <a><b>1</b><c/></a> gives (b, "1") and (c, ""). The path is not kept, so equal names
// from different branches appear as separate pairs.
void WalkLeaves(const pugi::xml_node& node, std::vector<std::pair<std::string, std::string>>& out)
{
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        bool element = false;
        for (pugi::xml_node grand : child.children()) element = element || grand.type() == pugi::node_element;
        if (element)
            WalkLeaves(child, out);
        else
            out.emplace_back(child.name(), child.text().get());
    }
}

}  // namespace

// Built on first use. Being static, it is destroyed when the process ends or the library is
// unloaded, and the destructor then stops the thread.
TPagingSim& TPagingSim::Instance()
{
    static TPagingSim sim;
    return sim;
}

TPagingSim::~TPagingSim()
{
    // Unloaded while started: the thread must not outlive the code.
    Shutdown();
}

// The caller holds mutex_. The counts are not reset by Startup, so they run across restarts.
void TPagingSim::Count(const std::string& exportName) { ++calls_[exportName]; }

// The caller holds mutex_. A fault works once: it is removed as it is taken, and the next call of
// that export behaves normally. The return value says whether there was a fault, because result
// may itself be 0.
bool TPagingSim::TakeFault(const std::string& exportName, int32_t& result)
{
    const auto it = nextResult_.find(exportName);
    if (it == nextResult_.end()) return false;
    result = it->second;
    nextResult_.erase(it);
    return true;
}

// Must be called without mutex_ held, since it takes the lock itself. The callback pointer is
// copied under the lock and called after it. The unterminated fault is used up by the next event
// even if no callback is set.
void TPagingSim::Fire(const common::TPagingEventRecord& record)
{
    TPagingCallback callback;
    bool unterminated;
    {
        std::scoped_lock guard(mutex_);
        callback = event_;
        unterminated = unterminated_;
        unterminated_ = false;
    }
    if (!callback) return;
    common::TPagingEventBytes bytes = common::EncodePagingEvent(record);
    if (unterminated) {
        // Every text field filled to its last byte, no terminator.
        static constexpr std::pair<size_t, size_t> kTexts[] = {{8, 10},      {18, 256},   {274, 512},
                                                               {786, 256},   {1042, 1024}, {2066, 256},
                                                               {2322, 256},  {2578, 1024}};
        // The pairs are offset and size in the encoded record, and each field starts where the one
        // before ends: 8 + 10 = 18, 18 + 256 = 274. They must follow the layout of
        // EncodePagingEvent. The real text is kept and only the rest filled, so 4 characters in
        // the 10-byte field are followed by 6 '#'.
        for (auto [offset, size] : kTexts) {
            const size_t used = ::strnlen(bytes.data() + offset, size);
            std::memset(bytes.data() + offset + used, '#', size - used);
        }
    }
    // The bytes live on this stack frame, so the receiver may use the pointer only during the
    // call.
    callback(bytes.data());
}

// Takes mutex_ to copy the callback, so like Fire it must be called without the lock. The text is
// valid only during the call.
void TPagingSim::Log(const std::string& text)
{
    TPagingCallback callback;
    {
        std::scoped_lock guard(mutex_);
        callback = logging_;
    }
    if (callback) callback(text.c_str());
}

// 0 selects the event callback, 1 the logging one and any other value the exception one. A null
// callback switches events or logging off, as Fire and Log test for it.
void TPagingSim::SetCallback(int which, TPagingCallback callback)
{
    std::scoped_lock guard(mutex_);
    (which == 0 ? event_ : which == 1 ? logging_ : exception_) = callback;
}

// Returns 0 only once the thread is listening on the control socket, so a tool can connect as soon
// as the host has started the library. Faults and refusals are answered before any state changes.
int32_t TPagingSim::Startup(const char* configuration)
{
    {
        std::scoped_lock guard(mutex_);
        Count("Startup");
        int32_t faulted = 0;
        if (TakeFault("Startup", faulted)) return faulted;
        if (refuse_) {
            refuse_ = false;
            return PAGING_E_NOTACTIVE;
        }
        // A second start without a Shutdown between them is refused and leaves the running library
        // as it is.
        if (started_) return PAGING_E_BADPARAMETER;
        pugi::xml_document doc;
        if (!configuration || !doc.load_string(configuration)) return PAGING_E_BADPARAMETER;
        // A started library begins empty; the server loads it again.
        config_.clear();
        WalkLeaves(doc, config_);
        phones_.clear();
        groups_.clear();
        replies_.clear();
        messages_.clear();
        cleared_.clear();
        refreshed_.clear();
        // Read at each start. If the variable is unset or empty the delay stays as it was, and
        // text that is not a number gives 0 ms through atoi.
        if (const char* delay = std::getenv("PAGINGSIM_CONFIRM_MS"); delay && *delay)
            confirmDelay_ = std::chrono::milliseconds(std::atoi(delay));
        // Set before the thread exists, because the thread listens on this path and later unlinks
        // it.
        socketPath_ = DefaultSocketPath();
        started_ = true;
        ++startups_;
    }
    // Shared with the thread so that the promise lives until both sides are done with it. The lock
    // above is already released, since Run needs mutex_ before it can report that it is ready.
    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> listening = ready->get_future();
    thread_ = std::thread([this, ready] { Run(ready); });
    if (!listening.get()) {
        thread_.join();
        std::scoped_lock guard(mutex_);
        // Undoes the start so that a later Startup can try again.
        started_ = false;
        return PAGING_E_NORESOURCE;
    }
    return 0;
}

// Stops the thread and waits for it. It must not be called from a callback running on the loop
// thread, which would then wait for itself.
int32_t TPagingSim::Shutdown()
{
    common::TMessageLoop* loop;
    {
        std::scoped_lock guard(mutex_);
        if (!started_) return PAGING_E_NOTACTIVE;
        Count("Shutdown");
        loop = loop_;
    }
    if (loop) {
        // Posted so that the last status event fires on the loop thread like the others, and
        // before Quit, so that the host has received it by the time Shutdown returns.
        loop->Post([this, loop] {
            common::TPagingEventRecord r;
            r.EventType = common::petStatus;
            r.SubCode = 4;
            Fire(r);
            loop->Quit();
        });
    }
    // Joined without mutex_ held, because Run takes the lock once more on its way out.
    if (thread_.joinable()) thread_.join();
    std::scoped_lock guard(mutex_);
    started_ = false;
    messages_.clear();
    return 0;
}

// The body of the loop thread. The loop is a local variable, so loop_ may be used only between the
// two locked assignments here.
void TPagingSim::Run(std::shared_ptr<std::promise<bool>> ready)
{
    common::TMessageLoop loop;
    std::string error;
    if (!Listen(error)) {
        std::fprintf(stderr, "pagingsim: %s\n", error.c_str());
        ready->set_value(false);
        return;
    }
    {
        std::scoped_lock guard(mutex_);
        loop_ = &loop;
    }
    watches_[listenFd_] = loop.WatchFd(listenFd_, common::ioRead, [this](int, unsigned) { Accept(); });
    // Posted rather than fired directly: the events go out after ready is set, so Startup never
    // waits for the host's callbacks.
    loop.Post([this] {
        Log("Startup: initialising");
        common::TPagingEventRecord r;
        r.EventType = common::petStatus;
        r.SubCode = 1;
        Fire(r);
        r.SubCode = 2;
        Fire(r);
    });
    ready->set_value(true);
    loop.Run();
    // The loop has ended, so no handler can still be using these descriptors.
    for (auto& [fd, input] : clients_) ::close(fd);
    clients_.clear();
    watches_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
    // Send posts to loop_ only while it holds mutex_. Once this is null, no send can reach the
    // loop as it is destroyed at the end of this function.
    std::scoped_lock guard(mutex_);
    loop_ = nullptr;
}

bool TPagingSim::Listen(std::string& error)
{
    listenFd_ = ctisim::ListenControlSocket(socketPath_, "pagingsim library", error);
    return listenFd_ >= 0;
}

// Takes all waiting connections in one go and stops at the first accept4 that fails.
void TPagingSim::Accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // The subscript alone creates the client's empty input buffer.
        clients_[fd];
        watches_[fd] = loop_->WatchFd(fd, common::ioRead, [this, fd](int, unsigned) { Input(fd); });
    }
}

// The watch is removed before the descriptor is closed, because the system may give the same
// number to the next connection.
void TPagingSim::DropClient(int fd)
{
    if (auto w = watches_.find(fd); w != watches_.end()) {
        loop_->UnwatchFd(w->second);
        watches_.erase(w);
    }
    clients_.erase(fd);
    ::close(fd);
}

// Reads once per wake-up and answers each complete line in order. A partial line waits in the
// client's buffer: after "state\nsta" the first command is answered and "sta" is kept.
void TPagingSim::Input(int fd)
{
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A zero read means that the peer has closed. EAGAIN and EINTR only mean nothing to read now,
    // so the client stays.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return DropClient(fd);
    if (n < 0) return;
    std::string& in = clients_[fd];
    in.append(chunk, static_cast<size_t>(n));
    for (;;) {
        const size_t nl = in.find('\n');
        if (nl == std::string::npos) {
            // More than 65536 bytes without a newline end the connection. DropClient destroys the
            // buffer that in refers to, so the function must return straight after.
            if (in.size() > 65536) DropClient(fd);
            return;
        }
        const std::string text = in.substr(0, nl);
        in.erase(0, nl + 1);
        const std::string out = ctisim::AnswerControlLine(
            text, [this](const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& reply) { return Command(line, reply); });
        // Small answers on a local socket: written at once.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        ctisim::SendAll(fd, out);
        ::fcntl(fd, F_SETFL, flags);
    }
}

// ---- sends and the other exports

int32_t TPagingSim::Send(const char* exportName, TSend send, char** reference)
{
    std::string ref;
    bool sync = false;
    {
        // The lock covers the checks, the new reference and the one-time flags, so two sends at
        // once cannot share a reference or a fault.
        std::scoped_lock guard(mutex_);
        Count(exportName);
        int32_t faulted = 0;
        if (TakeFault(exportName, faulted)) return faulted;
        if (!started_) return PAGING_E_NOTACTIVE;
        // A queued offer needs a known phone and ignores the group. For other sends a destination
        // takes precedence over a group, and having neither is an error.
        if (send.Kind == skQueued) {
            if (phones_.find(send.Destination) == phones_.end()) return PAGING_E_BADDESTINATION;
        } else if (!send.Destination.empty()) {
            if (phones_.find(send.Destination) == phones_.end()) return PAGING_E_BADDESTINATION;
        } else if (!send.Group.empty()) {
            if (groups_.find(send.Group) == groups_.end()) return PAGING_E_BADGROUP;
        } else {
            return PAGING_E_NORECIPIENT;
        }
        char text[16];
        // The counter is cut to eight digits, so 42 gives T00000042 and 100000000 gives T00000000.
        // With its terminator the text takes 10 of the 16 bytes.
        std::snprintf(text, sizeof text, "T%08u", ++nextReference_ % 100000000u);
        ref = text;
        messages_[ref] = TMessage{send};
        if (badReference_) {
            badReference_ = false;
            std::memset(gLongReference, 'R', sizeof gLongReference);
            // Only the characters are copied, without a terminator, so the real reference runs on
            // into the R's. The caller's pointer is redirected here instead of its buffer being
            // filled.
            std::memcpy(gLongReference, ref.data(), ref.size());
            *reference = gLongReference;
        } else if (reference && *reference) {
            // The terminator is copied too, so the caller's buffer must hold at least 10 bytes.
            std::memcpy(*reference, ref.c_str(), ref.size() + 1);
        }
        // Taken and cleared under the lock but acted on after it, because Confirm ends in Fire,
        // which needs the lock itself.
        sync = syncConfirm_;
        syncConfirm_ = false;
        // This wins over a synchronous confirmation, and both flags are used up. The message stays
        // stored, so a control command can still confirm it.
        if (noConfirm_) {
            noConfirm_ = false;
            return 0;
        }
    }
    // The confirmation fires on the caller's thread, before Send has returned to the host.
    if (sync) {
        Confirm(ref);
        return 0;
    }
    std::scoped_lock guard(mutex_);
    // The lock was released in between, so the library may have been shut down since; the message
    // then gets no confirmation.
    if (loop_) {
        const auto delay = static_cast<uint32_t>(confirmDelay_.count());
        common::TMessageLoop* loop = loop_;
        // The timer is set from the loop's own thread, so the delay begins when the loop runs this
        // task.
        loop->Post([this, loop, ref, delay] { loop->SetTimer(delay, false, [this, ref] { Confirm(ref); }); });
    }
    return 0;
}

// Does not look the message up: one that is cleared during the delay is still confirmed.
void TPagingSim::Confirm(const std::string& reference)
{
    common::TPagingEventRecord r;
    r.EventType = common::petConfirmation;
    r.Reference = reference;
    Fire(r);
}

int32_t TPagingSim::Clear(const char* reference)
{
    std::scoped_lock guard(mutex_);
    Count("ClearXMLPageMessage");
    int32_t faulted = 0;
    if (TakeFault("ClearXMLPageMessage", faulted)) return faulted;
    if (!started_) return PAGING_E_NOTACTIVE;
    const std::string ref = common::BoundedText(reference, 256);
    // Recorded before the lookup, so the state also lists attempts to clear an unknown reference.
    cleared_.push_back(ref);
    return messages_.erase(ref) ? 0 : PAGING_E_BADPARAMETER;
}

// The number is not checked against the known phones; the request is only recorded for the state.
int32_t TPagingSim::Refresh(const char* number, int32_t kind)
{
    std::scoped_lock guard(mutex_);
    Count("RefreshXMLPageMessage");
    int32_t faulted = 0;
    if (TakeFault("RefreshXMLPageMessage", faulted)) return faulted;
    if (!started_) return PAGING_E_NOTACTIVE;
    refreshed_.emplace_back(common::BoundedText(number, 256), kind);
    return 0;
}

// The start shared by the simple exports. It is not wrapped in a block because the guard has to
// hold mutex_ until the export returns. A call is counted even if a fault answers it or the
// library is not started.
#define PAGINGSIM_PROLOGUE(name)                                  \
    std::scoped_lock guard(mutex_);                               \
    Count(name);                                                  \
    if (int32_t faulted = 0; TakeFault(name, faulted)) return faulted; \
    if (!started_) return PAGING_E_NOTACTIVE

// Adds the phone or overwrites its texts. The Capable and Service flags of a known phone keep the
// values a control command gave them.
int32_t TPagingSim::UpdatePhone(const char* number, const char* mac, const char* display, const char* location)
{
    PAGINGSIM_PROLOGUE("UpdatePhoneDeviceConfiguration");
    TPhone& p = phones_[common::BoundedText(number, 256)];
    p.Mac = common::BoundedText(mac, 256);
    p.Display = common::BoundedText(display, 256);
    p.Location = common::BoundedText(location, 256);
    return 0;
}

int32_t TPagingSim::CancelPhone(const char* number)
{
    PAGINGSIM_PROLOGUE("CancelPhoneDeviceConfiguration");
    return phones_.erase(common::BoundedText(number, 256)) ? 0 : PAGING_E_BADDESTINATION;
}

// Adding a group that exists renames it and also empties it, so its members have to be added
// again.
int32_t TPagingSim::AddGroup(const char* group, const char* name, const char* location)
{
    PAGINGSIM_PROLOGUE("AddPageGroup");
    TGroup& g = groups_[common::BoundedText(group, 256)];
    g.Name = common::BoundedText(name, 256);
    g.Location = common::BoundedText(location, 256);
    g.Members.clear();
    return 0;
}

int32_t TPagingSim::DeleteGroup(const char* group)
{
    PAGINGSIM_PROLOGUE("DeletePageGroup");
    return groups_.erase(common::BoundedText(group, 256)) ? 0 : PAGING_E_BADGROUP;
}

// Serves both adding and removing. The number need not be a known phone. Adding a member twice
// succeeds and changes nothing, while removing a number that is not a member gives
// PAGING_E_BADDESTINATION.
int32_t TPagingSim::GroupDevice(const char* exportName, const char* group, const char* number, bool add)
{
    PAGINGSIM_PROLOGUE(exportName);
    const auto it = groups_.find(common::BoundedText(group, 256));
    if (it == groups_.end()) return PAGING_E_BADGROUP;
    const std::string n = common::BoundedText(number, 256);
    if (add) {
        it->second.Members.insert(n);
        return 0;
    }
    return it->second.Members.erase(n) ? 0 : PAGING_E_BADDESTINATION;
}

// Replies are keyed by their display text, so a second one with the same text replaces the first.
int32_t TPagingSim::AddReply(int32_t sequence, const char* display, const char* reply)
{
    PAGINGSIM_PROLOGUE("AddPageReplyMessage");
    replies_[common::BoundedText(display, 256)] = TReply{sequence, common::BoundedText(reply, 1024)};
    return 0;
}

int32_t TPagingSim::DeleteReply(const char* display)
{
    PAGINGSIM_PROLOGUE("DeletePageReplyMessage");
    return replies_.erase(common::BoundedText(display, 256)) ? 0 : PAGING_E_BADPARAMETER;
}

// Answers exports that do nothing here. They are counted, so the state shows that the host called
// them, but armed faults do not apply to them.
int32_t TPagingSim::Unused(const char* exportName)
{
    std::scoped_lock guard(mutex_);
    Count(exportName);
    return PAGING_E_BADPARAMETER;
}

// ---- control commands

int32_t TPagingSim::Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    const std::string command = line.Words.empty() ? std::string() : line.Words[0];
    // Log and Fire take mutex_ themselves, so this method holds the lock only in short blocks and
    // never across those calls.
    Log("Command: " + command);
    common::TPagingEventRecord r;
    // On bad input this has already written the error, so the caller only has to return -1.
    auto number = [&](const char* key, int32_t& value, int32_t fallback) {
        if (line.Int(key, value, fallback)) return true;
        out.Field("error", std::string(key) + " is not a number");
        return false;
    };
    if (command == "state") {
        out.Field("text", StateText());
        return 0;
    }
    if (command == "status") {
        int32_t state = 0;
        if (!number("state", state, 0)) return -1;
        r.EventType = common::petStatus;
        // The value is cut to 16 bits, so 65537 would be sent as 1.
        r.SubCode = static_cast<uint16_t>(state);
        Fire(r);
        return 0;
    }
    if (command == "phone") {
        int32_t capable = 1, service = 1;
        if (!number("capable", capable, 1) || !number("service", service, 1)) return -1;
        r.EventType = common::petDeviceStatus;
        r.From = line.Text("number");
        r.Code = capable;
        r.SubCode = static_cast<uint16_t>(service);
        {
            std::scoped_lock guard(mutex_);
            auto it = phones_.find(r.From);
            // A mac given on the line wins, then that of the known phone, else it is empty. The
            // event goes out for an unknown number too, but no phone is created.
            r.Text = line.Text("mac", it != phones_.end() ? it->second.Mac : std::string());
            if (it != phones_.end()) {
                // Only 1 counts as yes in the stored flags, while the event carries the numbers as
                // given.
                it->second.Capable = capable == 1;
                it->second.Service = service == 1;
            }
        }
        Fire(r);
        return 0;
    }
    if (command == "reply" || command == "confirm" || command == "fail" || command == "move") {
        r.Reference = line.Text("ref");
        std::string from, to, callIndex;
        bool queued = false;
        {
            // What the event needs is copied while the lock is held. An unknown reference is no
            // error: the fields stay empty and the event still fires, so late or stray events can
            // be played.
            std::scoped_lock guard(mutex_);
            const auto it = messages_.find(r.Reference);
            if (it != messages_.end()) {
                const TSend& s = it->second.Send;
                queued = s.Kind == skQueued;
                from = queued ? std::string() : s.SenderExtension;
                to = s.Destination;
                callIndex = s.CallIndex;
            }
        }
        if (command == "confirm") {
            r.EventType = common::petConfirmation;
        } else if (command == "fail") {
            int32_t code = PAGING_E_NORECIPIENT;
            if (!number("code", code, PAGING_E_NORECIPIENT)) return -1;
            r.EventType = common::petFailure;
            r.Code = code;
            r.Text = line.Text("text", "failed");
        } else if (command == "move") {
            r.EventType = common::petMove;
            r.From = line.Text("from", to);
            r.To = line.Text("to");
        } else {
            r.EventType = common::petReply;
            r.From = line.Text("from", from);
            r.To = to;
            r.ReplyType = line.Text("type");
            r.Text = line.Text("text");
            r.ReplyExtension = line.Text("extension");
            r.CallIndex = line.Text("callindex", callIndex);
            r.ReplyData = line.Text("data");
            // Checked before the message is erased, so a refused command leaves it in place.
            if (r.ReplyType.empty()) return out.Field("error", "type is required"), -1;
            // A message ends with its reply; an offer only with FAIL.
            if (!queued || r.ReplyType == "FAIL") {
                std::scoped_lock guard(mutex_);
                messages_.erase(r.Reference);
            }
        }
        Fire(r);
        return 0;
    }
    if (command == "fault") {
        const std::string kind = line.Text("kind");
        std::scoped_lock guard(mutex_);
        // A fault for one export takes precedence over kind. With result=0 the export reports
        // success without doing its work, since TakeFault ends the call early.
        if (const std::string* name = line.Find("export")) {
            int32_t result = 0;
            if (!line.Int("result", result, 0)) return out.Field("error", "result is not a number"), -1;
            nextResult_[*name] = result;
        } else if (kind == "none") {
            // Disarms both the results set for exports and the one-time flags.
            nextResult_.clear();
            noConfirm_ = syncConfirm_ = badReference_ = unterminated_ = refuse_ = false;
        } else if (kind == "noconfirm") {
            noConfirm_ = true;
        } else if (kind == "sync") {
            syncConfirm_ = true;
        } else if (kind == "badref") {
            badReference_ = true;
        } else if (kind == "unterminated") {
            unterminated_ = true;
        } else if (kind == "refuse") {
            refuse_ = true;
        } else {
            return out.Field("error", "unknown fault"), -1;
        }
        return 0;
    }
    out.Field("error", "unknown command");
    return -1;
}

// Builds one line per item under a single lock, so the tables in the report belong together.
// Values pass through EncodeValue so that free text cannot break up the line.
std::string TPagingSim::StateText()
{
    using ctisim::EncodeValue;
    std::scoped_lock guard(mutex_);
    std::ostringstream s;
    s << "library started=" << (started_ ? 1 : 0) << " startups=" << startups_ << "\n";
    for (const auto& [name, value] : config_) s << "config name=" << EncodeValue(name) << " value=" << EncodeValue(value) << "\n";
    for (const auto& [n, p] : phones_)
        s << "phone number=" << EncodeValue(n) << " mac=" << EncodeValue(p.Mac) << " display=" << EncodeValue(p.Display)
          << " location=" << EncodeValue(p.Location) << " capable=" << (p.Capable ? 1 : 0)
          << " service=" << (p.Service ? 1 : 0) << "\n";
    for (const auto& [ref, g] : groups_) {
        std::string members;
        // The members are joined with commas first and encoded as one value, so 101 and 102 become
        // the text 101,102.
        for (const std::string& m : g.Members) members += (members.empty() ? "" : ",") + m;
        s << "group ref=" << EncodeValue(ref) << " name=" << EncodeValue(g.Name) << " location=" << EncodeValue(g.Location)
          << " members=" << EncodeValue(members) << "\n";
    }
    for (const auto& [display, r] : replies_)
        s << "reply display=" << EncodeValue(display) << " sequence=" << r.Sequence << " text=" << EncodeValue(r.Text) << "\n";
    for (const auto& [ref, m] : messages_) {
        const TSend& x = m.Send;
        s << "message ref=" << ref << " kind=" << x.Kind << " from=" << EncodeValue(x.SenderExtension)
          << " to=" << EncodeValue(x.Destination) << " group=" << EncodeValue(x.Group)
          << " callindex=" << EncodeValue(x.CallIndex) << " summary=" << EncodeValue(x.Summary)
          << " text=" << EncodeValue(x.Message) << " queue=" << EncodeValue(x.QueueName) << " urgent=" << x.Urgent
          << " priority=" << x.Priority << " timeout=" << x.Timeout << "\n";
    }
    for (const std::string& ref : cleared_) s << "cleared ref=" << EncodeValue(ref) << "\n";
    for (const auto& [n, kind] : refreshed_) s << "refreshed number=" << EncodeValue(n) << " kind=" << kind << "\n";
    for (const auto& [name, count] : calls_) s << "calls export=" << name << " count=" << count << "\n";
    return s.str();
}

}  // namespace pagingsim
