/*
 * Serves LDAP requests from an in-memory list of entries and pushes changes, made by commands on a
 * Unix socket, to the searches left open for them. Listen loads the entries and opens both
 * sockets. Accept gives each connection an id, and OnReady passes its bytes to LdapInput or
 * ControlInput, which cut them into requests or lines. Command changes the entries and sets the
 * faults that later requests meet. Replies go through Send, which may delay them or drop the
 * connection, so both input loops look the id up again before they go on.
 */
#include "tools/ldapsim/TLdapSimServer.h"

#include <arpa/inet.h>
#include <lber.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "common/LogText.h"
#include "tools/ctisim/protocol/CtiSimSocket.h"

namespace ldapsim {

namespace {

constexpr size_t MaxPdu = 1u << 20;       // a larger request closes the connection
constexpr size_t MaxBacklog = 16u << 20;  // unread output before a connection is dropped

// LDAP application tags.
constexpr ber_tag_t TagBindRequest = 0x60;
// A tag byte is 0x40 for the application class, plus 0x20 when the element holds others, plus the
// operation number: search request 3 gives 0x63, unbind 2 has no inner elements and gives 0x42.
constexpr ber_tag_t TagBindResponse = 0x61;
constexpr ber_tag_t TagUnbind = 0x42;
constexpr ber_tag_t TagSearchRequest = 0x63;
constexpr ber_tag_t TagSearchEntry = 0x64;
constexpr ber_tag_t TagSearchDone = 0x65;
constexpr ber_tag_t TagAbandon = 0x50;
// Context tag 0, not an application tag. An "and" filter has the same byte; only the place in the
// message tells them apart.
constexpr ber_tag_t TagControls = 0xa0;

const char* const PersistentSearchOID = "2.16.840.1.113730.3.4.3";
const char* const ADNotificationOID = "1.2.840.113556.1.4.528";

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7f may have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// DNs compare without case and without blanks after the commas.
std::string NormDN(const std::string& dn)
{
    std::string out;
    bool afterComma = false;
    for (const char c : dn) {
        // The flag stays set while blanks are skipped, so a run of them goes as a whole: "CN=Ann,
        // OU=Staff" becomes "cn=ann,ou=staff". Blanks elsewhere count in the comparison.
        if (afterComma && c == ' ') continue;
        afterComma = c == ',';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Copies by length, so zero bytes inside a value survive; an unset berval gives an empty string.
std::string Str(const berval& b) { return b.bv_val ? std::string(b.bv_val, b.bv_len) : std::string(); }

// The whole BER element at the front of `in`: its size, 0 while incomplete,
// npos when malformed or too large.
size_t PduSize(const std::string& in)
{
    if (in.size() < 2) return 0;
    // An LDAP message is a SEQUENCE, so a first byte other than 0x30 cannot begin one.
    if (static_cast<unsigned char>(in[0]) != 0x30) return std::string::npos;
    const auto first = static_cast<unsigned char>(in[1]);
    size_t len = 0, head = 2;
    if (first < 0x80) {
        len = first;
    } else {
        // Long form: the low seven bits tell how many length bytes follow. For 30 82 01 0A, n is
        // 2, len is 266 and head is 4, so the element takes 270 bytes. A count of 0 is the
        // indefinite form, which LDAP does not allow.
        const size_t n = first & 0x7f;
        if (n == 0 || n > 4) return std::string::npos;
        if (in.size() < 2 + n) return 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
        head += n;
    }
    // Tested on the header alone, so an oversized request is refused before its body is collected.
    if (len + head > MaxPdu) return std::string::npos;
    return in.size() < head + len ? 0 : head + len;
}

// Takes ownership of ber and frees it, also when flattening fails; the result is then empty. The
// caller must not use ber afterwards.
std::string Flatten(BerElement* ber)
{
    berval* bv = nullptr;
    std::string out;
    if (ber_flatten(ber, &bv) == 0 && bv) out.assign(bv->bv_val, bv->bv_len);
    if (bv) ber_bvfree(bv);
    ber_free(ber, 1);
    return out;
}

// Builds a whole message in the form shared by LDAP results: message id, then under the
// operation's tag the result code, an empty matched DN and the diagnostic text.
std::string ResultPdu(int msgId, ber_tag_t tag, int32_t code, const std::string& text = std::string())
{
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{ess}}", msgId, tag, code, "", text.c_str());
    return Flatten(ber);
}

}  // namespace

// ---------------------------------------------------------------- entry file

bool ParseEntryFile(const std::string& text, std::map<std::string, std::string>& users,
                    std::vector<TLdapSimEntry>& entries, std::string& error)
{
    // Works line by line and stops at the first bad one. Users and entries read before it stay in
    // the caller's containers, so a false result does not mean they are untouched.
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (raw.empty() || raw[0] == '#') continue;
        ctisim::TCtiSimLine line;
        std::string why;
        if (!ctisim::ParseLine(raw, line, why) || line.Words.size() != 1) {
            error = "line " + std::to_string(number) + ": " + (why.empty() ? "expected one word and fields" : why);
            return false;
        }
        const std::string dn = line.Text("dn");
        if (dn.empty()) {
            error = "line " + std::to_string(number) + ": dn missing";
            return false;
        }
        if (line.Words[0] == "user") {
            // Keyed by the normalized DN, which is what Bind looks up. A later line for the same
            // DN replaces the password.
            users[NormDN(dn)] = line.Text("password");
        } else if (line.Words[0] == "entry") {
            TLdapSimEntry e;
            e.DN = dn;
            for (const auto& field : line.Fields) {
                const std::string& key = field.first;
                const std::string& value = field.second;
                if (key == "dn") continue;
                if (key == "empty") {  // an attribute sent without values
                    e.Attributes.emplace_back(value, std::vector<std::string>());
                    continue;
                }
                // A repeated field adds a value to the attribute instead of making a second one:
                // mail=a mail=b gives one attribute with two values. Names are compared exactly
                // here, whereas searches ignore their case.
                auto it = std::find_if(e.Attributes.begin(), e.Attributes.end(),
                                       [&](const auto& a) { return a.first == key; });
                if (it == e.Attributes.end())
                    e.Attributes.emplace_back(key, std::vector<std::string>{value});
                else
                    it->second.push_back(value);
            }
            entries.push_back(std::move(e));
        } else {
            error = "line " + std::to_string(number) + ": unknown item " + line.Words[0];
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- server

struct TLdapSimServer::TConnection {
    // Owned by the connection table: Drop closes it, the struct itself does not.
    int Fd = -1;
    common::TWatchId Watch = 0;
    bool Ldap = false;
    // Bytes received but not yet cut into requests or lines; it may end in the middle of one.
    std::string In;
    // Bytes the socket has not taken yet. Flush empties it from the front, and Send limits its
    // size.
    std::string Out;
};

// One node of a parsed search filter. And, or and not use Children; equality uses Attribute and
// Value, presence only Attribute.
struct TLdapSimServer::TFilter {
    enum TKind { fkAnd, fkOr, fkNot, fkEqual, fkPresent, fkOther } Kind = fkOther;
    std::string Attribute;
    std::string Value;
    std::vector<TFilter> Children;
};

// Opens nothing; Listen must succeed before clients can connect.
TLdapSimServer::TLdapSimServer(common::TMessageLoop& loop, TLdapSimConfig config)
    : loop_(loop), config_(std::move(config))
{
}

TLdapSimServer::~TLdapSimServer()
{
    *alive_ = false;
    while (!connections_.empty()) Drop(connections_.begin()->first);
    if (ldapWatch_) loop_.UnwatchFd(ldapWatch_);
    if (controlWatch_) loop_.UnwatchFd(controlWatch_);
    if (ldapFd_ >= 0) ::close(ldapFd_);
    // The path is removed only if this server got the control socket, so a server whose Listen
    // failed leaves the path alone.
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        ::unlink(config_.SocketPath.c_str());
    }
}

void TLdapSimServer::Log(const std::string& text) const
{
    if (!config_.Verbose) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "ldapsimd " << stamp << " " << common::EscapeLogText(text) << std::endl;
}

std::string TLdapSimServer::NextGUID()
{
    // 16 bytes, a zero byte among them.
    ++guids_;
    std::string g(16, '\0');
    // Writes the counter into bytes 8 to 15 with the lowest byte last. The first GUID is therefore
    // 5A, fourteen zero bytes and 01, and each later one differs in the tail.
    for (int i = 0; i < 8; ++i) g[static_cast<size_t>(15 - i)] = static_cast<char>((guids_ >> (8 * i)) & 0xFF);
    g[0] = '\x5a';
    return g;
}

std::string TLdapSimServer::Now()
{
    // A clock that moves one second per change, so that times differ.
    const std::time_t t = 1767225600 + static_cast<std::time_t>(clock_++);
    // Uses UTC to match the Z at the end of the text; local time would shift the stamps with the
    // machine's zone.
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return text;
}

bool TLdapSimServer::Listen(std::string& error)
{
    if (!config_.EntryFile.empty()) {
        std::ifstream in(config_.EntryFile);
        // The comma expression stores the reason and then yields false; the failure returns below
        // use the same form.
        if (!in) return error = "cannot read " + config_.EntryFile, false;
        std::stringstream text;
        text << in.rdbuf();
        if (!ParseEntryFile(text.str(), users_, entries_, error)) return error = config_.EntryFile + ": " + error, false;
    }
    // Entries are numbered in file order. The counter starts at 1000, so three entries get 1001 to
    // 1003 and the first change command gets 1004.
    for (auto& e : entries_) {
        e.USNCreated = e.USNChanged = ++usn_;
        e.Created = e.Changed = Now();
        e.GUID = NextGUID();
    }
    // Must be non-blocking, because Accept calls accept4 until it fails and would otherwise hang
    // the message loop.
    ldapFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ldapFd_ < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    const int one = 1;
    ::setsockopt(ldapFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(config_.Port);
    if (::bind(ldapFd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(ldapFd_, 16) != 0)
        return error = "cannot listen on 127.0.0.1:" + std::to_string(config_.Port) + ": " + std::strerror(errno),
               false;
    // With port 0 the system chose the port at bind, so the real number is read back for LdapPort,
    // the log and the state command.
    socklen_t len = sizeof in;
    ::getsockname(ldapFd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
    controlFd_ = ctisim::ListenControlSocket(config_.SocketPath, "ldapsimd", error);
    if (controlFd_ < 0) return false;
    // The watches come last, once both sockets are open. The callbacks hold this, so the
    // destructor has to remove the watches before the object goes.
    ldapWatch_ = loop_.WatchFd(ldapFd_, common::ioRead, [this](int, unsigned) { Accept(ldapFd_, true); });
    controlWatch_ = loop_.WatchFd(controlFd_, common::ioRead, [this](int, unsigned) { Accept(controlFd_, false); });
    Log("LDAP port 127.0.0.1:" + std::to_string(port_) + ", control socket " + config_.SocketPath);
    return true;
}

void TLdapSimServer::Accept(int listenFd, bool ldap)
{
    // Takes all waiting connections in one go; any accept error, usually that none is left, ends
    // the loop.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Ids only count up, unlike descriptors, which the system reuses. A late callback or
        // delayed answer with an old id therefore finds nothing instead of a newer connection.
        const int id = nextId_++;
        auto c = std::make_unique<TConnection>();
        c->Fd = fd;
        c->Ldap = ldap;
        c->Watch = loop_.WatchFd(fd, common::ioRead, [this, id](int, unsigned events) { OnReady(id, events); });
        connections_[id] = std::move(c);
        Log(std::string(ldap ? "LDAP" : "control") + " connection " + std::to_string(id));
    }
}

// Ends a connection and frees its TConnection, so references to it are invalid afterwards. An
// unknown id is ignored, which allows a second call.
void TLdapSimServer::Drop(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // The watch goes before the close, since the descriptor number may be reused as soon as it is
    // closed.
    loop_.UnwatchFd(it->second->Watch);
    ::close(it->second->Fd);
    // Its open change searches end with it, otherwise later changes would still count them as
    // receivers.
    changeSearches_.erase(std::remove_if(changeSearches_.begin(), changeSearches_.end(),
                                         [id](const auto& s) { return s.Connection == id; }),
                          changeSearches_.end());
    Log("connection " + std::to_string(id) + " closed");
    connections_.erase(it);
}

void TLdapSimServer::OnReady(int id, unsigned events)
{
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = *it->second;
    if (events & common::ioWrite) Flush(c);
    // Hangup and error are also handled by reading: recv then returns 0 or the error, and the
    // connection is dropped there.
    if (events & (common::ioRead | common::ioHangup | common::ioError)) {
        char chunk[65536];
        const ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, 0);
        // EAGAIN and EINTR only mean that there is nothing to read now, so the connection stays.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Drop(id);
        if (n > 0) {
            c.In.append(chunk, static_cast<size_t>(n));
            // The input handlers may drop the connection and free c, so nothing may use c after
            // these calls.
            if (c.Ldap)
                LdapInput(id, c);
            else
                ControlInput(id, c);
        }
    }
}

void TLdapSimServer::Flush(TConnection& c)
{
    while (!c.Out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
        // default end the whole process.
        const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        c.Out.erase(0, static_cast<size_t>(n));
    }
    // Write events are requested only while output is left. OnReady then calls Flush again, and
    // the request is withdrawn once Out is empty.
    loop_.SetFdInterest(c.Watch, common::ioRead | (c.Out.empty() ? 0u : common::ioWrite));
}

void TLdapSimServer::Send(int id, std::string bytes)
{
    if (delayMs_ > 0) {
        // Answers wait; a connection gone meanwhile gets nothing.
        std::weak_ptr<bool> alive = alive_;
        // The delay is fixed when the answer is made. A later fault command does not move answers
        // already waiting, so with a shorter delay newer answers can go out before them.
        const uint32_t ms = delayMs_;
        auto pending = std::make_shared<std::string>(std::move(bytes));
        auto timer = std::make_shared<common::TTimerId>(0);
        *timer = loop_.SetTimer(ms, false, [this, alive, id, pending] {
            const auto a = alive.lock();
            if (!a || !*a) return;
            const uint32_t saved = delayMs_;
            // With the delay at zero the inner Send takes the direct path below; otherwise it
            // would only set another timer. The configured delay is put back afterwards.
            delayMs_ = 0;
            Send(id, std::move(*pending));
            delayMs_ = saved;
        });
        return;
    }
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    TConnection& c = *it->second;
    // The new bytes count too, so Out never grows past the limit. A client that stops reading
    // loses its connection here, and the caller's reference to it becomes invalid.
    if (c.Out.size() + bytes.size() > MaxBacklog) {
        Log("connection " + std::to_string(id) + " does not read: dropped");
        return Drop(id);
    }
    c.Out += bytes;
    Flush(c);
}

void TLdapSimServer::LdapInput(int id, TConnection& c)
{
    for (;;) {
        const size_t size = PduSize(c.In);
        if (size == std::string::npos) {
            Log("connection " + std::to_string(id) + ": malformed or oversized request");
            return Drop(id);
        }
        if (size == 0) return;
        // The request is copied out and removed from In before it is handled, because handling may
        // free c together with its buffer.
        const std::string pdu = c.In.substr(0, size);
        c.In.erase(0, size);
        Request(id, pdu);
        // Request may have dropped the connection, for instance on unbind; c would then dangle in
        // the next round.
        if (connections_.find(id) == connections_.end()) return;
    }
}

void TLdapSimServer::Request(int id, const std::string& pdu)
{
    berval bv{pdu.size(), const_cast<char*>(pdu.data())};
    BerElement* ber = ber_init(&bv);
    if (!ber) return Drop(id);
    ber_int_t msgId = 0;
    ber_len_t len = 0;
    // Opens the outer sequence and reads the message id, which every answer must repeat. Without
    // an id no answer can be addressed, so the connection is closed.
    if (ber_scanf(ber, "{i", &msgId) == LBER_ERROR) {
        ber_free(ber, 1);
        return Drop(id);
    }
    const ber_tag_t op = ber_peek_tag(ber, &len);
    if (op == TagBindRequest) {
        Bind(id, msgId, ber);
    } else if (op == TagSearchRequest) {
        Search(id, msgId, ber);
    } else if (op == TagUnbind) {
        // Unbind has no response in LDAP; the client just expects the connection to end. The early
        // return needs its own ber_free.
        ber_free(ber, 1);
        return Drop(id);
    } else if (op == TagAbandon) {
        // Abandon has no response either. It matters only for change searches, since Search deals
        // with the others completely before the next request is read.
        ber_int_t target = 0;
        ber_scanf(ber, "i", &target);
        changeSearches_.erase(std::remove_if(changeSearches_.begin(), changeSearches_.end(),
                                             [&](const auto& s) { return s.Connection == id && s.MessageId == target; }),
                              changeSearches_.end());
    } else {
        Log("connection " + std::to_string(id) + ": operation " + std::to_string(op) + " not offered");
        // For example, a modify request 0x66 is answered with 0x67.
        Send(id, ResultPdu(msgId, op + 1 /* the response tag of most requests */, 2 /* protocolError */,
                           "operation not offered"));
    }
    ber_free(ber, 1);
}

// Checks name and password against the users of the entry file. The result is not remembered on
// the connection, so Search answers the same with or without a bind. The BerElement arrives as
// void* because the header does not include lber.h; Request keeps ownership.
void TLdapSimServer::Bind(int id, int msgId, void* berPtr)
{
    auto* ber = static_cast<BerElement*>(berPtr);
    ber_int_t version = 0;
    // The "m" format points these into the buffer of ber without copying, so they are valid only
    // until Request frees it.
    berval name{0, nullptr}, cred{0, nullptr};
    ber_len_t len = 0;
    int32_t code = 0;
    if (ber_scanf(ber, "{im", &version, &name) == LBER_ERROR) {
        code = 2;
    } else if (ber_peek_tag(ber, &len) != 0x80 || ber_scanf(ber, "m", &cred) == LBER_ERROR) {
        code = 7;  // authMethodNotSupported
    } else if (version != 3) {
        code = 2;
    } else {
        const auto user = users_.find(NormDN(Str(name)));
        // An unknown user and a wrong password both give 49, invalidCredentials. An empty name
        // gets it too, because the entry file accepts no user without a dn. The password must
        // match exactly, case included.
        code = user != users_.end() && user->second == Str(cred) ? 0 : 49;
    }
    ++binds_;
    Log("bind dn=" + Str(name) + " result " + std::to_string(code));
    Send(id, ResultPdu(msgId, TagBindResponse, code));
}

bool TLdapSimServer::InScope(const std::string& dn, const std::string& base, int scope) const
{
    const std::string d = NormDN(dn), b = NormDN(base);
    // Scope numbers are those of LDAP: 0 base, 1 one level, 2 subtree.
    if (scope == 0) return d == b;
    // Below an empty base, one level means DNs without a comma: "dc=test" fits, "ou=a,dc=test"
    // does not.
    if (b.empty()) return scope == 2 || d.find(',') == std::string::npos;
    if (d.size() <= b.size() + 1 || d.compare(d.size() - b.size(), b.size(), b) != 0 || d[d.size() - b.size() - 1] != ',')
        return false;
    if (scope == 2) return true;
    // One level allows no further comma before the base. Under "dc=test", "ou=a,dc=test" leaves
    // "ou=a" and fits; "cn=b,ou=a,dc=test" leaves "cn=b,ou=a" and does not.
    const std::string rdn = d.substr(0, d.size() - b.size() - 1);
    return rdn.find(',') == std::string::npos;
}

bool TLdapSimServer::Matches(const TFilter& f, const TLdapSimEntry& e) const
{
    switch (f.Kind) {
    // An "and" without children is true and an "or" without children is false, as the loops find
    // nothing to decide otherwise.
    case TFilter::fkAnd:
        for (const auto& c : f.Children)
            if (!Matches(c, e)) return false;
        return true;
    case TFilter::fkOr:
        for (const auto& c : f.Children)
            if (Matches(c, e)) return true;
        return false;
    case TFilter::fkNot:
        return !f.Children.empty() && !Matches(f.Children[0], e);
    case TFilter::fkPresent:
        // These two count as present on every entry, even if the entry file does not give them, so
        // the usual (objectClass=*) finds all entries.
        if (Lower(f.Attribute) == "objectclass" || Lower(f.Attribute) == "entrydn") return true;
        // The name alone decides, so an attribute without values is present as well.
        for (const auto& a : e.Attributes)
            if (Lower(a.first) == Lower(f.Attribute)) return true;
        return false;
    case TFilter::fkEqual:
        // The DN is not among the attributes, so entrydn is compared with the entry's own DN under
        // the DN rules.
        if (Lower(f.Attribute) == "entrydn") return NormDN(f.Value) == NormDN(e.DN);
        // Values are compared without case for every attribute, whatever its schema would say; one
        // equal value is enough.
        for (const auto& a : e.Attributes)
            if (Lower(a.first) == Lower(f.Attribute))
                for (const auto& v : a.second)
                    if (Lower(v) == Lower(f.Value)) return true;
        return false;
    case TFilter::fkOther:
        return false;
    }
    return false;
}

namespace {

// Reads one filter; kinds it does not know become "other" (matching nothing).
struct TFilterReader {
    // A template because TFilter is private to the server: this struct cannot name the type, but
    // it can deduce it from the argument.
    template <class F>
    static bool Read(BerElement* ber, int depth, F& out)
    {
        // Filters nest through recursion, so the depth is limited to keep a request from using up
        // the stack.
        if (depth > 32) return false;
        ber_len_t len = 0;
        const ber_tag_t tag = ber_peek_tag(ber, &len);
        // The filter kind is its context tag: 0xa0 and, 0xa1 or, 0xa2 not, 0xa3 equality, 0x87
        // presence.
        if (tag == 0xa0 || tag == 0xa1) {
            out.Kind = tag == 0xa0 ? F::fkAnd : F::fkOr;
            char* last = nullptr;
            // Steps through the set until the end noted in last. Each Read must consume exactly
            // one element, or the next step starts at the wrong place.
            for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
                 t = ber_next_element(ber, &len, last)) {
                F child;
                if (!Read(ber, depth + 1, child)) return false;
                out.Children.push_back(std::move(child));
            }
            return true;
        }
        if (tag == 0xa2) {
            out.Kind = F::fkNot;
            // The "not" wraps one complete filter, so its own tag and length are passed over
            // first.
            if (ber_skip_tag(ber, &len) == LBER_DEFAULT) return false;
            F child;
            if (!Read(ber, depth + 1, child)) return false;
            out.Children.push_back(std::move(child));
            return true;
        }
        if (tag == 0xa3) {
            berval a{0, nullptr}, v{0, nullptr};
            if (ber_scanf(ber, "{mm}", &a, &v) == LBER_ERROR) return false;
            out.Kind = F::fkEqual;
            out.Attribute = Str(a);
            out.Value = Str(v);
            return true;
        }
        if (tag == 0x87) {
            berval a{0, nullptr};
            if (ber_scanf(ber, "m", &a) == LBER_ERROR) return false;
            out.Kind = F::fkPresent;
            out.Attribute = Str(a);
            return true;
        }
        berval skipped{0, nullptr};
        out.Kind = F::fkOther;
        // The whole element is skipped, so that the reader stands at the attribute list and the
        // rest of the search can still be read.
        return ber_skip_element(ber, &skipped) != LBER_DEFAULT;
    }
};

}  // namespace

void TLdapSimServer::Search(int id, int msgId, void* berPtr)
{
    auto* ber = static_cast<BerElement*>(berPtr);
    berval base{0, nullptr};
    ber_int_t scope = 0, deref = 0, sizeLimit = 0, timeLimit = 0;
    ber_int_t typesOnly = 0;
    // Counted before parsing, so malformed searches appear in the state command as well.
    ++searches_;
    // Reads the fixed fields in protocol order and leaves ber at the filter. The early returns
    // here do not free ber, because Request does.
    if (ber_scanf(ber, "{meiiib", &base, &scope, &deref, &sizeLimit, &timeLimit, &typesOnly) == LBER_ERROR)
        return Send(id, ResultPdu(msgId, TagSearchDone, 2, "malformed search"));
    lastTimeLimit_ = timeLimit;
    TFilter filter;
    if (!TFilterReader::Read(ber, 0, filter)) return Send(id, ResultPdu(msgId, TagSearchDone, 2, "malformed filter"));
    std::vector<std::string> attributes;
    ber_len_t len = 0;
    char* last = nullptr;
    for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT; t = ber_next_element(ber, &len, last)) {
        berval a{0, nullptr};
        if (ber_scanf(ber, "m", &a) == LBER_ERROR) break;
        // The list is kept as sent. The special name "1.1" needs no case of its own: it equals no
        // attribute name, so the entries go out with their DN only.
        if (a.bv_len > 0) attributes.push_back(Str(a));
    }
    // Controls: the change controls make this a change search.
    std::string changeControl;
    if (ber_peek_tag(ber, &len) == TagControls) {
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
             t = ber_next_element(ber, &len, last)) {
            berval oid{0, nullptr};
            if (ber_scanf(ber, "{m", &oid) == LBER_ERROR) break;
            berval skipped{0, nullptr};
            ber_len_t inner = 0;
            // Criticality and value are both optional. Each is skipped if present, so that the
            // next step begins at the following control.
            if (ber_peek_tag(ber, &inner) == LBER_BOOLEAN) ber_skip_element(ber, &skipped);
            if (ber_peek_tag(ber, &inner) == LBER_OCTETSTRING) ber_skip_element(ber, &skipped);
            const std::string o = Str(oid);
            // If a request carries both controls, the later one decides.
            if (o == PersistentSearchOID || o == ADNotificationOID) changeControl = o;
        }
    }
    Log("search base=" + Str(base) + " scope=" + std::to_string(scope) +
        (changeControl.empty() ? std::string() : " control=" + changeControl));
    if (nextSearchError_ != 0) {
        const int32_t code = nextSearchError_;
        // Cleared before the answer, so the fault hits one search only. It is tested before the
        // refusal, which therefore stays pending for the next change search.
        nextSearchError_ = 0;
        return Send(id, ResultPdu(msgId, TagSearchDone, code, "fault"));
    }
    if (!changeControl.empty()) {
        if (refuseControl_) {
            refuseControl_ = false;
            return Send(id, ResultPdu(msgId, TagSearchDone, 12 /* unavailableCriticalExtension */, "refused"));
        }
        TChangeSearch s;
        s.Connection = id;
        // Every pushed entry must carry this id, as it is how the client ties the entry to its
        // search and how Abandon finds it.
        s.MessageId = msgId;
        s.AD = changeControl == ADNotificationOID;
        s.Base = Str(base);
        s.Scope = scope;
        s.Attributes = attributes;
        changeSearches_.push_back(s);
        return;  // changes only: nothing is sent until something changes
    }
    if (!Str(base).empty() && !Find(Str(base))) {
        // The base itself must exist unless entries lie beneath it.
        bool any = false;
        for (const auto& e : entries_) any = any || InScope(e.DN, Str(base), 2);
        // Code 32 is noSuchObject.
        if (!any) return Send(id, ResultPdu(msgId, TagSearchDone, 32));
    }
    int sent = 0;
    for (const auto& e : entries_) {
        if (!InScope(e.DN, Str(base), scope) || !Matches(filter, e)) continue;
        // Tested only when another match turns up. With a limit of 2, three matches give two
        // entries and code 4, sizeLimitExceeded; exactly two matches end with 0. A limit of 0
        // means none.
        if (sizeLimit > 0 && sent >= sizeLimit) return Send(id, ResultPdu(msgId, TagSearchDone, 4));
        Send(id, EntryPdu(msgId, e, attributes, typesOnly != 0, false));
        ++sent;
    }
    Send(id, ResultPdu(msgId, TagSearchDone, 0));
}

// The pointer leads into entries_ and is invalid once an entry is added or erased. Null if no DN
// matches.
TLdapSimEntry* TLdapSimServer::Find(const std::string& dn)
{
    for (auto& e : entries_)
        if (NormDN(e.DN) == NormDN(dn)) return &e;
    return nullptr;
}

std::string TLdapSimServer::EntryPdu(int msgId, const TLdapSimEntry& e, const std::vector<std::string>& attributes,
                                     bool typesOnly, bool withOperational) const
{
    // An empty list asks for the ordinary attributes, with the timestamps only if withOperational
    // is set. A "*" also covers the ordinary ones, while timestamps must then be named.
    auto wanted = [&](const std::string& name, bool operational) {
        if (attributes.empty()) return !operational || withOperational;
        for (const auto& a : attributes)
            if (Lower(a) == Lower(name) || (a == "*" && !operational)) return true;
        return false;
    };
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    const std::string& dn = e.DN;
    ber_printf(ber, "{it{s{", msgId, TagSearchEntry, dn.c_str());
    auto put = [&](const std::string& name, const std::vector<std::string>& values) {
        // Names and values go out as bervals, by length. The "s" format stops at a zero byte and
        // would cut off a GUID.
        berval n{name.size(), const_cast<char*>(name.data())};
        ber_printf(ber, "{O[", &n);
        // For a types-only search the value set stays empty but is still written, since the format
        // requires it.
        if (!typesOnly)
            for (const auto& v : values) {
                berval b{v.size(), const_cast<char*>(v.data())};
                ber_printf(ber, "O", &b);
            }
        ber_printf(ber, "]}");
    };
    for (const auto& [name, values] : e.Attributes)
        if (wanted(name, false)) put(name, values);
    if (wanted("createtimestamp", true)) put("createtimestamp", {e.Created});
    if (wanted("modifytimestamp", true)) put("modifytimestamp", {e.Changed});
    // Closes the attribute list, the entry and the message, in this order.
    ber_printf(ber, "}}}");
    return Flatten(ber);
}

// ---------------------------------------------------------------- control

void TLdapSimServer::ControlInput(int id, TConnection& c)
{
    for (;;) {
        const size_t nl = c.In.find('\n');
        if (nl == std::string::npos) {
            // A line that has not ended after 64 KiB closes the connection, so the buffer cannot
            // grow without limit.
            if (c.In.size() > 65536) Drop(id);
            return;
        }
        const std::string text = c.In.substr(0, nl);
        c.In.erase(0, nl + 1);
        const std::string answer = ctisim::AnswerControlLine(
            text, [this](const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out) { return Command(line, out); });
        // Read after the command has run, so that a delay just set by "fault kind=delay" is what
        // gets restored; an earlier copy would undo the command.
        const uint32_t saved = delayMs_;
        delayMs_ = 0;  // the control socket is never delayed
        Send(id, answer);
        delayMs_ = saved;
        if (connections_.find(id) == connections_.end()) return;
    }
}

// Runs one control command. Returns 0, or -1 with the reason in the error field.
int32_t TLdapSimServer::Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    const std::string& command = line.Words.empty() ? std::string() : line.Words[0];
    if (command == "change") return Change(line, out);
    if (command == "fault") return Fault(line, out);
    if (command == "state") {
        int ldapConnections = 0;
        // Only LDAP connections count, so the one asking for the state does not change the number.
        for (const auto& [id, c] : connections_) ldapConnections += c->Ldap ? 1 : 0;
        out.Field("port", static_cast<int64_t>(port_))
            .Field("connections", static_cast<int64_t>(ldapConnections))
            .Field("changesearches", static_cast<int64_t>(changeSearches_.size()))
            .Field("entries", static_cast<int64_t>(entries_.size()))
            .Field("binds", static_cast<int64_t>(binds_))
            .Field("searches", static_cast<int64_t>(searches_))
            .Field("timelimit", static_cast<int64_t>(lastTimeLimit_));
        // The dn field repeats, once per entry in stored order.
        for (const auto& e : entries_) out.Field("dn", e.DN);
        return 0;
    }
    out.Field("error", "unknown command");
    return -1;
}

int32_t TLdapSimServer::Change(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    // The operation may stand as the second word or as a field: "change add dn=..." and "change
    // op=add dn=..." do the same.
    const std::string op = line.Words.size() > 1 ? line.Words[1] : line.Text("op");
    const std::string dn = line.Text("dn");
    if (dn.empty() || (op != "add" && op != "modify" && op != "delete")) {
        out.Field("error", "usage: change op=add|modify|delete dn=DN [attribute=value ...]");
        return -1;
    }
    // Fields that are not attributes of the entry: counters and times of the
    // AD change entry may be given outright.
    static const char* const special[] = {"dn", "op", "uSNCreated", "uSNChanged", "whenCreated", "whenChanged",
                                          "isDeleted", "objectGUID"};
    auto isSpecial = [](const std::string& k) {
        return std::find(std::begin(special), std::end(special), k) != std::end(special);
    };
    // Looked up before any counter moves, so a refused change uses up no number or time.
    TLdapSimEntry* existing = Find(dn);
    TLdapSimEntry changed;
    if (op == "add") {
        if (existing) {
            out.Field("error", "entry exists");
            return -1;
        }
        changed.DN = dn;
        changed.USNCreated = changed.USNChanged = ++usn_;
        changed.Created = changed.Changed = Now();
        changed.GUID = NextGUID();
    } else {
        if (!existing) {
            out.Field("error", "no such entry");
            return -1;
        }
        // Works on a copy that keeps the creation data and GUID. A delete also needs it, because
        // the pushes below still send the entry after it has left the list.
        changed = *existing;
        changed.USNChanged = ++usn_;
        changed.Changed = Now();
    }
    // The attributes given replace those of the same name.
    std::vector<std::pair<std::string, std::vector<std::string>>> given;
    for (const auto& field : line.Fields) {
        const std::string& k = field.first;
        const std::string& v = field.second;
        if (isSpecial(k)) continue;
        // Groups repeated fields first. Without this, the second of mail=a mail=b would replace
        // the first in the loop below instead of joining it.
        auto it = std::find_if(given.begin(), given.end(), [&](const auto& a) { return a.first == k; });
        if (it == given.end())
            given.emplace_back(k, std::vector<std::string>{v});
        else
            it->second.push_back(v);
    }
    for (auto& attribute : given) {
        const std::string& k = attribute.first;
        const auto& values = attribute.second;
        // Existing names are found without case and keep their spelling and position; the old
        // values go completely, so a modify cannot add to them.
        auto it = std::find_if(changed.Attributes.begin(), changed.Attributes.end(),
                               [&](const auto& a) { return Lower(a.first) == Lower(k); });
        if (it == changed.Attributes.end())
            changed.Attributes.emplace_back(k, values);
        else
            it->second = values;
    }
    // The list is updated before the pushes, so a search made after a push sees the new state. The
    // index for the erase comes from the position of existing in the vector.
    if (op == "add") entries_.push_back(changed);
    else if (op == "modify") *existing = changed;
    else entries_.erase(entries_.begin() + (existing - entries_.data()));

    // The change entry each change search gets.
    int pushed = 0;
    for (const auto& s : changeSearches_) {
        if (!InScope(dn, s.Base, s.Scope)) continue;
        TLdapSimEntry sent = changed;
        if (s.AD) {
            std::string created = std::to_string(changed.USNCreated), changedUsn = std::to_string(changed.USNChanged);
            std::string whenCreated = changed.Created, whenChanged = changed.Changed;
            std::string deleted = op == "delete" ? "TRUE" : "";
            std::string guid = changed.GUID;
            // Values on the command line win over the server's own, but only in the pushed entry;
            // the stored entry keeps the real counters and times.
            if (const auto* v = line.Find("uSNCreated")) created = *v;
            if (const auto* v = line.Find("uSNChanged")) changedUsn = *v;
            if (const auto* v = line.Find("whenCreated")) whenCreated = *v;
            if (const auto* v = line.Find("whenChanged")) whenChanged = *v;
            if (const auto* v = line.Find("isDeleted")) deleted = *v;
            if (const auto* v = line.Find("objectGUID")) guid = *v;
            sent.Attributes.emplace_back("uSNCreated", std::vector<std::string>{created});
            sent.Attributes.emplace_back("uSNChanged", std::vector<std::string>{changedUsn});
            sent.Attributes.emplace_back("whenCreated", std::vector<std::string>{whenCreated});
            sent.Attributes.emplace_back("whenChanged", std::vector<std::string>{whenChanged});
            // Sent only for a delete or when the command gives a value.
            if (!deleted.empty()) sent.Attributes.emplace_back("isDeleted", std::vector<std::string>{deleted});
            sent.Attributes.emplace_back("objectGUID", std::vector<std::string>{guid});
            // The empty list sends all attributes, whatever the search asked for; the AD fields
            // were added as ordinary attributes just above.
            Send(s.Connection, EntryPdu(s.MessageId, sent, {}, false, false));
        } else {
            // Here the search's own attribute list applies, and an empty one brings the timestamps
            // too.
            Send(s.Connection, EntryPdu(s.MessageId, sent, s.Attributes, false, true));
        }
        ++pushed;
    }
    Log("change " + op + " " + dn + " pushed to " + std::to_string(pushed));
    out.Field("pushed", static_cast<int64_t>(pushed));
    return 0;
}

int32_t TLdapSimServer::Fault(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out)
{
    const std::string kind = line.Text("kind");
    if (kind == "drop") {
        // Ids are collected first, because Drop erases from connections_ and would break the loop
        // over it. Control connections stay, so the command can still be answered.
        std::vector<int> ids;
        for (const auto& [id, c] : connections_)
            if (c->Ldap) ids.push_back(id);
        for (const int id : ids) Drop(id);
        out.Field("dropped", static_cast<int64_t>(ids.size()));
        return 0;
    }
    if (kind == "refuse") {
        // Holds until the next change search uses it up; ordinary searches do not touch it.
        refuseControl_ = true;
        return 0;
    }
    if (kind == "error") {
        int32_t code = 0;
        // Code 0 is refused because nextSearchError_ uses 0 for no fault.
        if (!line.Int("code", code, 0) || code <= 0) {
            out.Field("error", "code=N (an LDAP result code above 0) expected");
            return -1;
        }
        nextSearchError_ = code;
        return 0;
    }
    if (kind == "delay") {
        int32_t ms = 0;
        if (!line.Int("ms", ms, 0) || ms < 0) {
            out.Field("error", "ms=N expected");
            return -1;
        }
        // Unlike the one-time faults this lasts until another delay or "none"; ms=0 ends it as
        // well.
        delayMs_ = static_cast<uint32_t>(ms);
        return 0;
    }
    // Clears the pending faults. Answers already waiting on a timer still come at their time.
    if (kind == "none") {
        refuseControl_ = false;
        nextSearchError_ = 0;
        delayMs_ = 0;
        return 0;
    }
    out.Field("error", "kind=drop|refuse|error|delay|none expected");
    return -1;
}

}  // namespace ldapsim
