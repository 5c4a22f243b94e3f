/*
 * Runs searches and change notifications on one LDAP handle and hands entries out as decoded
 * records. Init makes the handle and Login connects and binds. FindRecord starts a search, on a
 * thread of its own for an IP directory and page by page in the caller for an AD one; its end is
 * posted to the owner's message loop, and GetResultRecord then steps through the entries. A
 * notification thread waits for changes and classifies them. Threads use the handle without a lock
 * of their own, so Logout and a second Init wait for them before unbinding it.
 */
#include "common/ldap/TQuarnLDAP.h"
#include "common/ExceptionText.h"

#include <ldap.h>
#include <lber.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "common/LogText.h"
#include "common/platform/IMessageLoop.h"

namespace common {

namespace {

LDAP* H(void* ld) { return static_cast<LDAP*>(ld); }

// A value in a trace line: control characters escaped, cut to 4 KiB.
constexpr size_t kTraceValueLimit = 4096;
std::string TraceValue(std::string_view v)
{
    // The cut is made before escaping, so the escaped text may be longer than 4096 characters.
    // Only a value that was cut ends in "...".
    if (v.size() > kTraceValueLimit) return EscapeLogText(v.substr(0, kTraceValueLimit)) + "...";
    return EscapeLogText(v);
}

// A trace line: every field in double quotes, joined by commas.
std::string Line(std::initializer_list<std::string> fields)
{
    std::string out;
    for (const auto& f : fields) {
        // An empty first field still leaves its two quotes in out, so the comma before the second
        // field is never lost.
        if (!out.empty()) out += ',';
        out += '"';
        out += f;
        out += '"';
    }
    return out;
}

std::string CodeField(int32_t code) { return "ErrorCode:" + std::to_string(code); }
std::string DescField(int32_t code) { return "ErrorDesc:" + TQuarnLDAP::ErrorText(code); }

std::string ExceptionMessage() { return common::CurrentExceptionMessage("unknown exception"); }

// Takes blanks off both ends and keeps those inside: " cn \r\n" has b = 1 and e = 2 and gives
// "cn". Text of nothing but blanks gives an empty string.
std::string Trim(std::string s)
{
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Reads the leading decimal digits: "12x" gives 12. An empty text, one that starts with no digit
// and a number too large for 64 bits all give 0.
uint64_t ParseCounter(const std::string& s)
{
    uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// The persistent-search control's value: changeTypes 15 (add, delete,
// modify, rename), changesOnly true, returnECs true.
const unsigned char kPersistentSearchValue[] = {0x30, 0x09, 0x02, 0x01, 0x0F, 0x01, 0x01, 0xFF, 0x01, 0x01, 0xFF};
const char* const kPersistentSearchOID = "2.16.840.1.113730.3.4.3";
const char* const kADNotificationOID = "1.2.840.113556.1.4.528";

}  // namespace

// ---------------------------------------------------------------- records

struct TQDLRecord::TState {
    LDAPMessage* Result = nullptr;  // owned
    LDAPMessage* Current = nullptr;  // inside Result
    berval Cookie{0, nullptr};  // owned when HasCookie
    bool HasCookie = false;
    bool Done = false;  // GetResultRecord has returned false

    // Frees the cookie only when this state owns one and resets it, so a second call does nothing.
    // A cookie of length 0 can be held too; GetADPage reads that as the end of the pages.
    void FreeCookie()
    {
        if (HasCookie) ber_memfree(Cookie.bv_val);
        Cookie = berval{0, nullptr};
        HasCookie = false;
    }
    // Current points into Result, so both are reset together; a Current left behind would make the
    // next ldap_next_entry walk freed memory.
    void FreeResult()
    {
        if (Result) ldap_msgfree(Result);
        Result = nullptr;
        Current = nullptr;
    }
    ~TState()
    {
        FreeResult();
        FreeCookie();
    }
};

// The value behind alive_ means nothing. DeliverSearchResult keeps a weak pointer to it, and its
// expiry tells a queued delivery that the record is gone.
TQDLRecord::TQDLRecord() : state_(std::make_unique<TState>()), alive_(std::make_shared<int>(0)) {}

TQDLRecord::~TQDLRecord()
{
    // A search thread writes into this record through a reference, so the record must not go
    // before the thread ends. This may block for as long as the search runs.
    if (searchThread_.joinable()) searchThread_.join();
}

// Drops the attributes only; the DN, the GUID, the times and the paging state stay.
void TQDLRecord::Clear() { FFields.clear(); }

// ---------------------------------------------------------------- codes

// ldap_set_option's failure (LDAP_OPT_ERROR) shares -1 with "server down":
// a refused option or value is a parameter error.
static int32_t OptionResult(int rc) { return rc == LDAP_OPT_SUCCESS ? 0 : TQuarnLDAP::MapResultCode(LDAP_PARAM_ERROR); }

// The library numbers its own client-side errors from -1 down, while callers see them from 81 up:
// -1 becomes 81, -5 becomes 85 and -17 becomes 97. Server result codes and 0 pass unchanged.
int32_t TQuarnLDAP::MapResultCode(int code)
{
    if (code <= -1 && code >= -17) return 80 - code;
    return code;
}

// Undoes MapResultCode before asking the library for the text: 85 is looked up as -5. Codes
// outside 81 to 97 are looked up as they are.
std::string TQuarnLDAP::ErrorText(int32_t code)
{
    int native = code;
    if (code >= 81 && code <= 97) native = 80 - code;
    const char* t = ldap_err2string(native);
    return t ? t : "";
}

// Keeps a value from being read as filter syntax: each of the five special characters becomes a
// backslash and two hex digits, so "a*b" gives "a\2ab". Other bytes, UTF-8 included, stay as they
// are.
std::string TQuarnLDAP::EscapeFilterValue(std::string_view value)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            const auto u = static_cast<unsigned char>(c);
            out += '\\';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Two digits per byte in the order received, with no regrouping, so a GUID of 16 bytes gives 32
// digits.
std::string TQuarnLDAP::GUIDText(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative from 0x80 up, and the shift would then index before the
        // table.
        const auto u = static_cast<unsigned char>(c);
        out += hex[u >> 4];
        out += hex[u & 15];
    }
    return out;
}

// The order of the tests decides. Equal counters mean added, even for an entry marked as deleted.
// After that the deleted mark wins. With counters 100 and 250 the times decide: the same text for
// both means still added, otherwise modified. A created counter above the changed one is left
// unclassified.
int32_t TQuarnLDAP::ADChangeType(uint64_t usnCreated, uint64_t usnChanged, bool isDeleted,
                                 const std::string& whenCreated, const std::string& whenChanged)
{
    if (usnCreated == usnChanged) return ET_Added;
    if (isDeleted) return ET_Deleted;
    if (usnCreated < usnChanged) return whenCreated == whenChanged ? ET_Added : ET_Modified;
    return ET_Unclassified;
}

// ---------------------------------------------------------------- session

// Search threads that still use the handle (Logout waits for them); the
// condition also wakes the notification thread's pauses when it is stopped.
struct TQuarnLDAP::TSearchCount {
    std::mutex Mutex;
    std::condition_variable Done;
    int Running = 0;
};

TQuarnLDAP::TQuarnLDAP(IMessageLoop* loop)
    : loop_(loop ? loop : IMessageLoop::Current()),
      searches_(std::make_unique<TSearchCount>()),
      alive_(std::make_shared<int>(0))
{
    // Search results are delivered by posting to this loop, so an object without one is refused
    // here, not at its first search.
    if (!loop_) throw std::logic_error("TQuarnLDAP needs the message loop of its owner's thread");
}

TQuarnLDAP::~TQuarnLDAP()
{
    try {
        // Logout asserts the owner's thread outside its own try block, so whatever leaves it is
        // caught here; an exception may not leave a destructor.
        Logout();
    } catch (...) {
        PostError(Line({"TQuarnLDAP.Destroy", ExceptionMessage()}));
    }
    // Search threads may have posted results while Logout waited for them. With the token gone
    // those deliveries return without touching this object.
    alive_.reset();
}

bool TQuarnLDAP::IsIP() const { return (directoryTypes_ & (1u << DT_IP)) != 0; }
// Init sets the DT_AD bit for a DT_DCD directory as well, so that kind also takes the AD path. The
// IP bit wins over both.
bool TQuarnLDAP::IsADPath() const { return (directoryTypes_ & (1u << DT_AD)) != 0 && !IsIP(); }

// Swallowing the handler's exception matters because this is called from catch blocks and thread
// functions, where one that escaped would end the program. The handler runs on the calling thread,
// which can be a search or the notification thread.
void TQuarnLDAP::PostError(const std::string& text) const
{
    if (!OnLDAPErrorEvent) return;
    try {
        OnLDAPErrorEvent(text);
    } catch (...) {
        // An error handler's own failure has nowhere left to go.
    }
}

// A debug handler that throws is reported to the error handler, and the LDAP work that wrote the
// trace line goes on.
void TQuarnLDAP::PostDebug(const std::string& text) const
{
    if (!OnLDAPDebugEvent) return;
    try {
        OnLDAPDebugEvent(text);
    } catch (...) {
        PostError(Line({"TQuarnLDAP.PostLDAPDebugEvent", ExceptionMessage()}));
    }
}

void TQuarnLDAP::PostNotification(int32_t eventType, int32_t reason, TQDLRecord& record) const
{
    if (!OnLDAPNotificationEvent) return;
    try {
        OnLDAPNotificationEvent(eventType, reason, record);
    } catch (...) {
        PostError(Line({"TTQuarnLDAP.PostLDAPNotificationEvent", ExceptionMessage()}));
    }
}

// Tells only whether a handle exists. It is 0 after Init already, before any Login.
int32_t TQuarnLDAP::AnyError() const { return ld_ ? 0 : ERROR_LDAP_NOT_INITIALIZED; }

// The gate at the start of the operations that need the handle: it also reports the missing
// session under the caller's name, so callers just return the code.
int32_t TQuarnLDAP::NeedsSession(const char* routine) const
{
    const int32_t rc = AnyError();
    if (rc != 0) PostError(Line({routine, "AnyError", CodeField(rc), DescField(rc)}));
    return rc;
}

int32_t TQuarnLDAP::Init(const std::string& host, int32_t portNumber, TDirectoryType directoryType,
                         bool sslEnabled, const std::string& caFile)
{
    int32_t result = 0;
    try {
        // One bit per directory kind. The mask with 7 keeps the shift between 0 and 7, so the bit
        // fits the 8-bit field.
        directoryTypes_ = static_cast<uint8_t>(1u << (directoryType & 7));
        if (directoryType == DT_DCD) directoryTypes_ |= 1u << DT_AD;
        sslEnabled_ = sslEnabled;
        caFile_ = caFile;
        PostDebug(Line({"Init", "Host:" + TraceValue(host), "PortNumber:" + std::to_string(portNumber),
                        "Ulmetra:" + std::to_string(static_cast<int>(directoryType)),
                        std::string("SSLEnabled:") + (sslEnabled ? "-1" : "0")}));
        if (ld_) {
            // A second Init replaces the handle; the old one is closed, not leaked.
            StopNotificationThread();
            // Both waits come before the unbind because the notification thread and the IP
            // searches are still calling the library with this handle.
            WaitForSearches();
            ldap_unbind_ext_s(H(ld_), nullptr, nullptr);
            ld_ = nullptr;
            notificationsRegistered_ = false;
        }
        // These characters would end or split the host part of the URI built below. A refused host
        // leaves the object without a handle, as the old one is already closed.
        if (host.find_first_of("/?# \t\r\n") != std::string::npos)
            return MapResultCode(LDAP_PARAM_ERROR);
        const bool literalV6 = host.find(':') != std::string::npos;
        const std::string uri = std::string(sslEnabled ? "ldaps://" : "ldap://") + (literalV6 ? "[" : "") +
                                host + (literalV6 ? "]" : "") + ":" + std::to_string(portNumber);
        LDAP* ld = nullptr;
        // This makes the handle only and contacts no server; a server that cannot be reached shows
        // up in Login.
        const int rc = ldap_initialize(&ld, uri.c_str());
        if (rc != LDAP_SUCCESS || !ld) return MapResultCode(rc != LDAP_SUCCESS ? rc : LDAP_LOCAL_ERROR);
        ld_ = ld;
    } catch (...) {
        PostError(Line({"TQuarnLDAP.Init", ExceptionMessage()}));
    }
    return result;
}

int32_t TQuarnLDAP::Login(const std::string& userDN, const std::string& password, int32_t version)
{
    int32_t result = 0;
    try {
        result = NeedsSession("Login");
        if (result != 0) return result;
        LDAP* ld = H(ld_);
        // These three are read for the trace line only. They start at 0 or null, so an option that
        // cannot be read leaves a plain value there.
        int handleVersion = 0, timeLimit = 0;
        char* handleHost = nullptr;
        ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &handleVersion);
        ldap_get_option(ld, LDAP_OPT_HOST_NAME, &handleHost);
        ldap_get_option(ld, LDAP_OPT_TIMELIMIT, &timeLimit);
        const std::string hostText = handleHost ? handleHost : "";
        if (handleHost) ldap_memfree(handleHost);
        PostDebug(Line({"Login", "UserDN:" + TraceValue(userDN), "Version:" + std::to_string(version),
                        "Session Handle:" + std::to_string(handleVersion), "ld_host:" + TraceValue(hostText),
                        "ld_timelimit:" + std::to_string(timeLimit)}));

        int v = version;
        // The version has to be set before the bind, which is sent in the protocol version the
        // handle holds.
        result = OptionResult(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v));
        if (result != 0) {
            PostError(Line({"Login", "LDAP Version Setting", "Failed", CodeField(result), DescField(result)}));
            return result;
        }
        if (sslEnabled_) {
            // The server's chain and host name are always checked, with TLS
            // 1.2 or later; the CA file (or the system's store) is the trust.
            int demand = LDAP_OPT_X_TLS_HARD;
            int minimum = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
            int newContext = 0;
            result = OptionResult(ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand));
            if (result == 0) result = OptionResult(ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum));
            if (result == 0 && !caFile_.empty())
                result = OptionResult(ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile_.c_str()));
            // This must come last: it builds a new TLS context from the options set above, and
            // without it they would not reach this handle's connection. The 0 asks for a client
            // context. Each step runs only when the one before worked, so result keeps the first
            // failure.
            if (result == 0) result = OptionResult(ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext));
            if (result != 0) {
                PostError(Line({"Login", "Enable LDAP Server Certficate Handling", "Failed", CodeField(result),
                                DescField(result)}));
                return result;
            }
        }
        // The library would connect by itself at the first request. Connecting here lets a network
        // or TLS failure be reported apart from a refused bind.
        result = MapResultCode(ldap_connect(ld));
        if (result != 0) {
            PostError(Line({"Login", "LDAP Connect", "Failed", CodeField(result), DescField(result)}));
            return result;
        }
        // cred only points into the caller's password, which stays alive through this synchronous
        // call. The length goes with it, so no terminating zero is relied on. The trace line above
        // names the user DN but not the password.
        berval cred;
        cred.bv_val = const_cast<char*>(password.data());
        cred.bv_len = password.size();
        result = MapResultCode(
            ldap_sasl_bind_s(ld, userDN.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr));
        if (result != 0)
            PostError(Line({"Login", "LDAP Binding", "Failed", CodeField(result), DescField(result)}));
    } catch (...) {
        PostError(Line({"TQuarnLDAP.Login", ExceptionMessage()}));
    }
    return result;
}

int32_t TQuarnLDAP::Logout()
{
    // Threads are stopped (terminate, wait) from the owner's thread only.
    loop_->AssertOwnerThread("TQuarnLDAP::Logout");
    int32_t result = 0;
    try {
        result = NeedsSession("Logout");
        if (result != 0) return result;
        // The order matters: the notification thread is joined and the IP searches counted in
        // searches_ have ended before the handle they use is freed.
        StopNotificationThread();
        WaitForSearches();
        result = MapResultCode(ldap_unbind_ext_s(H(ld_), nullptr, nullptr));
        // The unbind frees the handle whatever code it returns, so the pointer is dropped in
        // either case and later calls get ERROR_LDAP_NOT_INITIALIZED.
        ld_ = nullptr;
        notificationsRegistered_ = false;
        notificationMsgId_ = -1;
    } catch (...) {
        PostError(Line({"TQuarnLDAP.Logout", ExceptionMessage()}));
    }
    return result;
}

int32_t TQuarnLDAP::SetOption(int32_t option, const void* value)
{
    int32_t result = 0;
    try {
        result = NeedsSession("SetOption");
        if (result != 0) return result;
        if (!value) return MapResultCode(LDAP_PARAM_ERROR);
        // Each option accepted below takes an int, so value must point to one. The options of
        // other types are refused before the library sees them.
        const int v = *static_cast<const int*>(value);
        switch (option) {
        case LDAP_SESSION_OPT_REFERRALS:
            // The library takes on and off for this option as the special pointers LDAP_OPT_ON and
            // LDAP_OPT_OFF, not as the address of an int.
            return OptionResult(ldap_set_option(H(ld_), LDAP_OPT_REFERRALS, v ? LDAP_OPT_ON : LDAP_OPT_OFF));
        case LDAP_SESSION_OPT_DEREF:
        case LDAP_SESSION_OPT_SIZELIMIT:
        case LDAP_SESSION_OPT_TIMELIMIT:
        case LDAP_SESSION_OPT_PROTOCOL_VERSION:
            return OptionResult(ldap_set_option(H(ld_), option, &v));
        default:
            // Other numbers mean other things (or other value types) in this
            // library; certificate checks in particular are not switchable.
            return MapResultCode(LDAP_PARAM_ERROR);
        }
    } catch (...) {
        PostError(Line({"TQuarnLDAP.SetOption", ExceptionMessage()}));
    }
    return result;
}

// ---------------------------------------------------------------- searches

void TQuarnLDAP::DeliverSearchResult(TQDLRecord& record, int32_t code)
{
    // Weak pointers do not keep the session or the record alive; they only let the posted call
    // find out that one of them has been destroyed.
    std::weak_ptr<int> session = alive_;
    std::weak_ptr<int> rec = record.alive_;
    TQDLRecord* r = &record;
    // The raw pointers this and r travel along but are used only after the check, which runs on
    // the loop's thread directly before the use, not when the call is posted.
    loop_->Post([this, session, rec, r, code] {
        // The owner may have freed the session or the record meanwhile.
        if (session.expired() || rec.expired()) return;
        try {
            PostNotification(ET_SearchResult, code, *r);
        } catch (...) {
            PostError(Line({"TQuarnLDAP.WMTHREADEDMESSAGE", ExceptionMessage()}));
        }
    });
}

int32_t TQuarnLDAP::FindRecord(const std::string& filter, const std::string& baseDN, int32_t searchTimeOut,
                               uint32_t pageSize, int32_t scope, TQDLRecord& record)
{
    int32_t result = 0;
    try {
        result = NeedsSession("FindRecord");
        if (result != 0) return result;
        // A search still running for this record would write to the fields set next, so a second
        // FindRecord on the same record waits for the first to end.
        if (record.searchThread_.joinable()) record.searchThread_.join();
        record.FBaseDN = baseDN;
        record.FFilter = filter;
        record.FScope = scope;
        record.FPageSize = pageSize;
        record.FSearchTimeOut = searchTimeOut;
        // Makes GetResultRecord read again after the end of an earlier search.
        record.state_->Done = false;
        PostDebug(Line({"FindRecord", "Filter:" + TraceValue(filter), "BaseDN:" + TraceValue(baseDN),
                        "LdapScope:" + std::to_string(scope), "PageSize:" + std::to_string(pageSize),
                        "SearchTimeOut:" + std::to_string(searchTimeOut)}));
        if (IsIP()) {
            {
                std::scoped_lock lock(searches_->Mutex);
                // Counted before the thread starts. If the thread counted itself, a Logout right
                // after this call could see 0 and free the handle under it.
                ++searches_->Running;
            }
            // The thread works on the caller's record, which must not be read before
            // ET_SearchResult arrives. FindRecord itself returns 0 at once; the outcome of the
            // search comes only with that event.
            record.searchThread_ = std::thread([this, &record] {
                int32_t code = 0;
                try {
                    PostDebug("Search Thread Start Event");
                    code = FindIPRecord(record);
                    DeliverSearchResult(record, code);
                    PostDebug("Search Thread End Event");
                } catch (...) {
                    PostError(Line({"TSearchThread.Execute", ExceptionMessage()}));
                }
                // The last step of the thread. The notify happens under the lock, so a waiting
                // Logout cannot go on, and the owner cannot destroy searches_, until this thread
                // is done with it.
                std::scoped_lock lock(searches_->Mutex);
                --searches_->Running;
                searches_->Done.notify_all();
            });
            return 0;
        }
        if (IsADPath()) {
            // The first page is fetched on the calling thread, so this call blocks for it. Its
            // code is both returned and posted as ET_SearchResult, which arrives later through the
            // loop.
            result = FindADRecord(record);
            DeliverSearchResult(record, result);
            return result;
        }
    } catch (...) {
        PostError(Line({"TQuarnLDAP.FindRecord", ExceptionMessage()}));
    }
    return result;
}

int32_t TQuarnLDAP::FindADRecord(TQDLRecord& record)
{
    int32_t result = 0;
    try {
        PostDebug(Line({"FindADRecord", "BaseDN:" + TraceValue(record.FBaseDN),
                        "Filter:" + TraceValue(record.FFilter), "SearchScope:" + std::to_string(record.FScope),
                        "PageSize:" + std::to_string(record.FPageSize),
                        "SearchTimeOut:" + std::to_string(record.FSearchTimeOut)}));
        // Sizes from 300 to 900 are kept; all others become 500, so 200 and 1000 both ask for 500
        // entries a page.
        if (record.FPageSize > 900 || record.FPageSize < 300) record.FPageSize = 500;
        record.state_->FreeResult();
        // A cookie left from an earlier search would make the server continue that one instead of
        // starting at the first page.
        record.state_->FreeCookie();
        record.FLastPage = false;
        record.FNextPage = true;
        record.FFirstEntry = true;
        record.FGrandTotalRecords = 0;
        result = GetADPage(record, record.FPageSize, record.FSearchTimeOut);
        if (result != 0)
            PostError(Line({"FindADRecord", "GetADPage", CodeField(result), DescField(result)}));
    } catch (...) {
        PostError(Line({"TQuarnLDAP.FindADRecord", ExceptionMessage()}));
    }
    return result;
}

// Fetches one page into the record's state, replacing the page before. The cookie kept in the
// state is the link between calls: none asks for the first page, and the one a page brings asks
// for the page after it. The three pointers are declared outside the try block so that the lines
// at the end can free them after an exception too.
int32_t TQuarnLDAP::GetADPage(TQDLRecord& record, uint32_t pageSize, int32_t timeOut)
{
    int32_t result = 0;
    LDAPControl* page = nullptr;
    LDAPMessage* res = nullptr;
    LDAPControl** returned = nullptr;
    try {
        LDAP* ld = H(ld_);
        auto& st = *record.state_;
        PostDebug("GetADPage: PageSize=" + std::to_string(pageSize) + ",SearchTimeOut =" + std::to_string(timeOut));
        record.FLastPage = false;
        // The 0 makes the control non-critical, so a server that does not know paging may ignore
        // it and answer anyway. That case shows below as a missing page response.
        result = MapResultCode(ldap_create_page_control(ld, static_cast<ber_int_t>(pageSize),
                                                        st.HasCookie ? &st.Cookie : nullptr, 0, &page));
        if (result != 0) {
            PostError(Line({"GetADPage", "ldap_create_page_control", CodeField(result), DescField(result)}));
            return result;
        }
        timeval limit{0, 0};
        timeval* limitPtr = nullptr;
        if (timeOut > 0) {
            // timeOut is in milliseconds: 2500 gives 2 s and 500000 microseconds. For 0 or less
            // limitPtr stays null and the call passes no time limit.
            limit.tv_sec = timeOut / 1000;
            limit.tv_usec = (timeOut % 1000) * 1000;
            limitPtr = &limit;
        }
        PostDebug("GetADPage : ldap_search_ext_s: BaseDN=" + TraceValue(record.FBaseDN) +
                  ", Scope:" + std::to_string(record.FScope) + ", Filter:" + TraceValue(record.FFilter) +
                  ", Timeout:" + std::to_string(timeOut));
        LDAPControl* controls[2] = {page, nullptr};
        result = MapResultCode(ldap_search_ext_s(ld, record.FBaseDN.c_str(), record.FScope, record.FFilter.c_str(),
                                                 nullptr, 0, controls, nullptr, limitPtr, LDAP_NO_LIMIT, &res));
        ldap_control_free(page);
        // Set to null so that the cleanup at the end does not free the control a second time.
        page = nullptr;
        if (result != 0) {
            if (res) ldap_msgfree(res);
            PostError(Line({"GetADPage", "ldap_search_ext_s", CodeField(result), DescField(result)}));
            return result;
        }
        // Cleared only once the search has worked. After a first page whose search failed it is
        // still set, so the first GetADRecord asks for that page again.
        record.FNextPage = false;
        // The old cookie has been sent with the request above and is of no more use. From here the
        // state holds none until the response brings the next one.
        st.FreeCookie();
        int err = 0;
        // The final 0 tells the library not to free res, as its entries are read later. The
        // response controls come back in returned and are freed at the end.
        result = MapResultCode(ldap_parse_result(ld, res, &err, nullptr, nullptr, nullptr, &returned, 0));
        if (result != 0) {
            ldap_msgfree(res);
            PostError(Line({"GetADPage", "ldap_parse_result", CodeField(result), DescField(result)}));
            return result;
        }
        LDAPControl* pageResponse = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
        bool cookieCame = false;
        if (!pageResponse) {
            result = MapResultCode(LDAP_CONTROL_NOT_FOUND);
        } else {
            ber_int_t estimate = 0;
            berval cookie{0, nullptr};
            result = MapResultCode(ldap_parse_pageresponse_control(ld, pageResponse, &estimate, &cookie));
            if (result == 0) {
                // The state takes over the cookie's memory; FreeCookie releases it before the next
                // one is stored.
                st.Cookie = cookie;
                st.HasCookie = true;
                cookieCame = true;
            } else if (cookie.bv_val) {
                ber_memfree(cookie.bv_val);
            }
        }
        // The page before is freed only now, and Current goes with it. Setting res to null
        // afterwards hands the new result to the state, so the cleanup below leaves it alone.
        st.FreeResult();
        st.Result = res;
        res = nullptr;
        const int count = ldap_count_entries(ld, st.Result);
        record.FGrandTotalRecords += count > 0 ? static_cast<uint32_t>(count) : 0;
        PostDebug("GetADPage: ldap_count_entries: Total Count=" + std::to_string(count));
        // An empty cookie marks the last page. With 1200 entries in pages of 500 the third page
        // brings 200 and an empty cookie, and the total stands at 1200. cookieCame is needed
        // because a state without any cookie has length 0 too.
        if (cookieCame && st.Cookie.bv_len == 0) {
            record.FLastPage = true;
            PostDebug("GetADPage,Last Paging request Recordsleft:0,QDLRecord.FGrandTotalRecords:" +
                      std::to_string(record.FGrandTotalRecords));
        }
    } catch (...) {
        PostError(Line({"TQuarnLDAP.GetADPage", ExceptionMessage()}));
    }
    if (page) ldap_control_free(page);
    if (res) ldap_msgfree(res);
    if (returned) ldap_controls_free(returned);
    return result;
}

// Fetches the whole result in one call, without paging, and leaves it in the state for
// GetIPRecord. It runs on the search thread, so its code reaches the owner through
// DeliverSearchResult.
int32_t TQuarnLDAP::FindIPRecord(TQDLRecord& record)
{
    int32_t result = 0;
    try {
        result = NeedsSession("FindIPRecord");
        if (result != 0) return result;
        PostDebug(Line({"FindIPRecord", "BaseDN:" + TraceValue(record.FBaseDN),
                        "Filter:" + TraceValue(record.FFilter), "SearchScope:" + std::to_string(record.FScope),
                        "SearchTimeOut:" + std::to_string(record.FSearchTimeOut),
                        "PageSize:" + std::to_string(record.FPageSize)}));
        auto& st = *record.state_;
        st.FreeResult();
        record.FFirstEntry = true;
        LDAPMessage* res = nullptr;
        // The size limit -1 passes no limit of its own and leaves the handle's LDAP_OPT_SIZELIMIT
        // in force.
        result = MapResultCode(ldap_search_ext_s(H(ld_), record.FBaseDN.c_str(), record.FScope,
                                                 record.FFilter.c_str(), nullptr, 0, nullptr, nullptr, nullptr, -1,
                                                 &res));
        if (result != 0) {
            if (res) ldap_msgfree(res);
            PostError(Line({"FindIPRecord", "ldap_search_s", CodeField(result), DescField(result)}));
            return result;
        }
        st.Result = res;
        if (!res) PostDebug(Line({"FindIPRecord:", "Search Message: nil"}));
    } catch (...) {
        PostError(Line({"TQuarnLDAP.FindIPRecord", ExceptionMessage()}));
        return ERROR_LDAP_SEARCH_EXCEPTION;
    }
    return result;
}

// Gives the next entry of the last FindRecord, decoded into record. On false errorCode tells the
// normal end (0) from an AD page that could not be fetched.
bool TQuarnLDAP::GetResultRecord(TQDLRecord& record, int32_t& errorCode)
{
    errorCode = 0;
    try {
        // Once the end or an error was reported, further calls return false with code 0 and start
        // no new request, until FindRecord clears the mark.
        if (record.state_->Done) return false;
        bool found = false;
        if (IsIP())
            found = GetIPRecord(record, errorCode);
        else if (IsADPath())
            found = GetADRecord(record, errorCode);
        if (!found) record.state_->Done = true;
        return found;
    } catch (...) {
        PostError(Line({"TQuarnLDAP.GetResultRecord", ExceptionMessage()}));
    }
    return false;
}

bool TQuarnLDAP::GetADRecord(TQDLRecord& record, int32_t& errorCode)
{
    errorCode = 0;
    if (!ld_) return false;
    auto& st = *record.state_;
    // Each turn either returns an entry, ends, or moves on to the next page. With pages of 500 the
    // 501st call finds no next entry, sets FNextPage, fetches the second page and returns its
    // first entry. The loop also steps over a page that holds no entries but still brings a
    // cookie.
    for (;;) {
        if (record.FNextPage) {
            // Reached when the entries of the last page are used up, as FLastPage was set when
            // that page came in.
            if (record.FLastPage) return false;
            const int32_t rc = GetADPage(record, record.FPageSize, record.FSearchTimeOut);
            if (rc != 0) {
                // The entries of a page that failed are not read (a server
                // without the paging control would hand back the first page again).
                st.FreeResult();
                record.FNextPage = false;
                record.FLastPage = false;
                PostError(Line({"GetADRecord", "GetADPage", CodeField(rc), DescField(rc)}));
                errorCode = rc;
                return false;
            }
            // The new page has its own chain of entries, so reading starts with ldap_first_entry
            // again.
            record.FFirstEntry = true;
        }
        LDAPMessage* entry = nullptr;
        if (st.Result) {
            if (record.FFirstEntry) {
                record.FFirstEntry = false;
                entry = ldap_first_entry(H(ld_), st.Result);
            } else if (st.Current) {
                entry = ldap_next_entry(H(ld_), st.Current);
            }
        }
        if (!entry) {
            // The used page is released before the next one is requested, so two pages are not
            // held at once. Clearing the record keeps the last entry's attributes from staying in
            // it when no further entry comes.
            st.FreeResult();
            record.Clear();
            record.FNextPage = true;
            PostDebug(Line({"GetADRecord", "ldap_next_entry", "MessageIn=Nil", "Continue with Next Page"}));
            continue;
        }
        DecodeEntry(record, entry, true, "GetADSearchRecord:");
        // Remembered as the starting point for the next call; it stays valid as long as Result
        // does.
        st.Current = entry;
        return true;
    }
}

// As GetADRecord, but over a single result. The end frees that result, and without one every later
// call finds no entry and returns false.
bool TQuarnLDAP::GetIPRecord(TQDLRecord& record, int32_t& errorCode)
{
    errorCode = 0;
    auto& st = *record.state_;
    LDAPMessage* entry = nullptr;
    if (st.Result && ld_) {
        if (record.FFirstEntry) {
            record.FFirstEntry = false;
            entry = ldap_first_entry(H(ld_), st.Result);
        } else if (st.Current) {
            entry = ldap_next_entry(H(ld_), st.Current);
        }
    }
    if (!entry) {
        st.FreeResult();
        PostDebug(Line({"GetIPRecord", "ldap_next_entry", "MessageIn=nil"}));
        return false;
    }
    DecodeEntry(record, entry, false, "GetIPSearchRecord:");
    st.Current = entry;
    return true;
}

// Copies one entry into the record, so the record stays usable after the message is freed. The
// attributes go behind those FFields already holds. The flag ad chooses which attribute names fill
// the time, counter and GUID fields.
void TQuarnLDAP::DecodeEntry(TQDLRecord& record, void* entryPtr, bool ad, const char* traceTag)
{
    LDAP* ld = H(ld_);
    auto* entry = static_cast<LDAPMessage*>(entryPtr);
    if (char* dn = ldap_get_dn(ld, entry)) {
        record.FDN = dn;
        ldap_memfree(dn);
    } else {
        record.FDN.clear();
    }
    // An IP directory's entries get their DN as the GUID; for AD the GUID comes from the
    // objectGUID attribute below.
    if (!ad) record.FGUID = record.FDN;
    // The counters and the deleted mark are reset because an entry may lack these attributes, and
    // the values of the entry read before would then be taken for its own.
    record.FUSNCreated = 0;
    record.FUSNChanged = 0;
    record.FIsDeleted = false;
    std::string trace;
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld, entry, &ber); a; a = ldap_next_attribute(ld, entry, ber)) {
        TQDLField field;
        field.FName = Trim(a);
        if (berval** vals = ldap_get_values_len(ld, entry, a)) {
            // Built with the length, as a value may hold zero bytes: a binary objectGUID would be
            // cut at the first one if it were read as C text.
            for (berval** v = vals; *v; ++v) field.FValues.emplace_back((*v)->bv_val, (*v)->bv_len);
            ldap_value_free_len(vals);
        }
        // The name is copied before its memory is freed, because the comparisons below still need
        // it.
        const std::string name = a;
        ldap_memfree(a);
        // Where an attribute has several values the last one counts for the record's own fields;
        // FValues keeps them all.
        const std::string last = field.FValues.empty() ? std::string() : field.FValues.back();
        if (ad) {
            // The names are compared exactly, case included, with the name as the server sent it.
            if (name == "whenCreated") record.FWhenCreated = last;
            else if (name == "whenChanged") record.FWhenChanged = last;
            else if (name == "isDeleted") record.FIsDeleted = last == "TRUE";
            else if (name == "uSNCreated") record.FUSNCreated = ParseCounter(last);
            else if (name == "uSNChanged") record.FUSNChanged = ParseCounter(last);
            else if (name == "objectGUID") {
                record.FGUID = GUIDText(last);
                if (last.empty() || record.FGUID.empty())
                    PostError(Line({"BuildGUIDString", "GUID Value Blank", "GUIDFieldValue:" + TraceValue(last),
                                    "GUIDString:" + record.FGUID}));
            }
        } else {
            if (name == "modifytimestamp") record.FWhenChanged = last;
            else if (name == "createtimestamp") record.FWhenCreated = last;
        }
        // The trace text is built only when a debug handler is set, which saves escaping every
        // value of every entry.
        if (OnLDAPDebugEvent) {
            std::string values;
            for (const auto& v : field.FValues) {
                if (!values.empty()) values += ',';
                values += TraceValue(v);
            }
            if (!trace.empty()) trace += ',';
            trace += "\"" + TraceValue(field.FName) + ":" + values + "\"";
        }
        // The move comes last because the trace above still reads the field.
        record.FFields.push_back(std::move(field));
    }
    // The 0 frees only the decoder; the bytes it walks belong to the message.
    if (ber) ber_free(ber, 0);
    PostDebug(traceTag + trace);
}

// Tests whether a search works without fetching its entries: the limit is set to one entry, and
// attribute names are asked for without values. Finding nothing counts as success, as only the
// result code is looked at.
int32_t TQuarnLDAP::SizeLimitedSearch(const char* routine, const std::string& baseDN, int32_t scope,
                                      const std::string& filter)
{
    LDAP* ld = H(ld_);
    int saved = 0;
    ldap_get_option(ld, LDAP_OPT_SIZELIMIT, &saved);
    int one = 1;
    // The search below passes -1 as its size limit, so it takes this value from the handle.
    ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &one);
    char* noAttributes[1] = {nullptr};
    LDAPMessage* res = nullptr;
    int32_t result = MapResultCode(ldap_search_ext_s(ld, baseDN.c_str(), scope, filter.c_str(), noAttributes, 1,
                                                     nullptr, nullptr, nullptr, -1, &res));
    // Restored straight after the search, whatever it gave; otherwise the later searches that rely
    // on the handle's limit would stop at one entry.
    ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &saved);
    // More than one match runs into the limit, which proves that the base and the filter work.
    if (result == LDAP_SIZELIMIT_EXCEEDED) result = 0;
    if (result != 0)
        PostError(Line({routine, "ldap_Set_Option", "LDAP_OPT_SIZELIMIT", CodeField(result), DescField(result)}));
    if (res) ldap_msgfree(res);
    return result;
}

int32_t TQuarnLDAP::CheckBaseDN(const std::string& baseDN)
{
    int32_t result = 0;
    try {
        result = NeedsSession("CheckBaseDN");
        if (result != 0) return result;
        // Any entry passes this filter, so only a bad base DN or a failing server gives an error.
        result = SizeLimitedSearch("CheckBaseDN", baseDN, LDAP_SCOPE_SUBTREE, "ObjectClass=*");
    } catch (...) {
        PostError(Line({"TQuarnLDAP.CheckBaseDN", ExceptionMessage()}));
    }
    return result;
}

int32_t TQuarnLDAP::CheckFilter(const std::string& filter, const std::string& baseDN, int32_t scope)
{
    int32_t result = 0;
    try {
        result = NeedsSession("CheckFilter");
        if (result != 0) return result;
        // The base DN is tested along with the filter, so a wrong base gives an error here too.
        result = SizeLimitedSearch("CheckFilter", baseDN, scope, filter);
    } catch (...) {
        PostError(Line({"TQuarnLDAP.CheckFilter", ExceptionMessage()}));
    }
    return result;
}

// ---------------------------------------------------------------- notifications

int32_t TQuarnLDAP::EnableNotification(const std::string& baseDN, int32_t scope, const std::string& uniqueProperty,
                                       bool enable)
{
    loop_->AssertOwnerThread("TQuarnLDAP::EnableNotification");
    int32_t result = 0;
    try {
        result = NeedsSession("EnableNotification");
        if (result != 0) return result;
        // Such a directory also has the DT_AD bit, so it is sorted out here before the AD
        // registration could start. The caller gets 0 although no thread runs.
        if (directoryTypes_ & (1u << DT_DCD)) {
            PostDebug(Line({"EnableNotification", "No Notifications Support for DC Directory"}));
            return 0;
        }
        if (enable) {
            // With the thread already running the call changes nothing, and its base DN, scope and
            // property are not looked at.
            if (notifyThread_.joinable()) return 0;
            result = RegisterForNotifications(baseDN, scope, uniqueProperty);
            if (result != 0) {
                PostError(Line({"EnableNotification", "RegisterForNotifications", CodeField(result),
                                DescField(result)}));
                return result;
            }
            // Cleared before the thread starts, as the loop tests the flag first and would end at
            // once.
            notifyStop_ = false;
            notifyThread_ = std::thread([this] { NotificationLoop(); });
            return 0;
        }
        StopNotificationThread();
    } catch (...) {
        PostError(Line({"TQuarnLDAP.EnableNotification", ExceptionMessage()}));
    }
    return result;
}

void TQuarnLDAP::StopNotificationThread()
{
    if (!notifyThread_.joinable()) return;
    {
        std::scoped_lock lock(searches_->Mutex);
        // Set under the lock so that it cannot fall between a pausing thread's test of the flag
        // and its sleep, which would lose the wake-up.
        notifyStop_ = true;
        searches_->Done.notify_all();
    }
    // A thread inside ldap_result is not woken by the condition; it sees the flag when that wait
    // of up to 2 seconds ends, so stopping can take that long.
    notifyThread_.join();
    notifyStop_ = false;
}

void TQuarnLDAP::WaitForSearches()
{
    std::unique_lock lock(searches_->Mutex);
    // The wait gives up the lock while it sleeps, which the ending search threads need to lower
    // the count. With no search running it returns at once.
    searches_->Done.wait(lock, [this] { return searches_->Running == 0; });
}

int32_t TQuarnLDAP::RegisterForNotifications(const std::string& baseDN, int32_t scope,
                                             const std::string& uniqueProperty)
{
    int32_t result = 0;
    try {
        // Stopping the notification thread leaves the change search open on the handle. Enabling
        // again goes on with that search and its message number, so the new arguments have no
        // effect until the handle is replaced or closed.
        if (notificationsRegistered_) return 0;
        notificationsRegistered_ = true;
        LDAPControl control{};
        if (IsIP()) {
            control.ldctl_oid = const_cast<char*>(kPersistentSearchOID);
            control.ldctl_value.bv_val = reinterpret_cast<char*>(const_cast<unsigned char*>(kPersistentSearchValue));
            control.ldctl_value.bv_len = sizeof kPersistentSearchValue;
        } else if (IsADPath()) {
            control.ldctl_oid = const_cast<char*>(kADNotificationOID);
            control.ldctl_value.bv_val = nullptr;
            control.ldctl_value.bv_len = 0;
        } else {
            return 0;
        }
        // A critical control makes a server that does not support it refuse the search. Otherwise
        // it could run a plain search and its entries would look like changes.
        control.ldctl_iscritical = 1;
        notificationBaseDN_ = baseDN;
        std::vector<char*> attributes;
        if (IsIP()) {
            result = CheckBaseDN(baseDN);
            if (result != 0) {
                PostError(Line({"RegisterForNotifications", "CheckBaseDN", "BaseDN:" + TraceValue(baseDN),
                                CodeField(result), DescField(result)}));
                return result;
            }
            // The two times are what ProcessResults compares to tell an added entry from a
            // modified one. The pointers in this list need to live only until the request has been
            // sent. For AD the list stays empty and the server sends all attributes.
            attributes.push_back(const_cast<char*>("modifytimestamp"));
            attributes.push_back(const_cast<char*>("createtimestamp"));
            if (!uniqueProperty.empty()) attributes.push_back(const_cast<char*>(uniqueProperty.c_str()));
            attributes.push_back(nullptr);
        }
        LDAPControl* controls[2] = {&control, nullptr};
        int msgId = -1;
        // This only sends the request and returns. The message number is the key with which
        // NotificationLoop picks up the changes as they come.
        result = MapResultCode(ldap_search_ext(H(ld_), baseDN.c_str(), scope, "ObjectClass=*",
                                               attributes.empty() ? nullptr : attributes.data(), 0, controls,
                                               nullptr, nullptr, LDAP_NO_LIMIT, &msgId));
        if (result != 0) {
            PostError(Line({"RegisterForNotifications", "ldap_search_ext", "BaseDN:" + TraceValue(baseDN),
                            "Scope:" + std::to_string(scope), CodeField(result), DescField(result)}));
            return result;
        }
        notificationMsgId_ = msgId;
        PostDebug(Line({"RegisterForNotifications",
                        std::string("ServerLDAPContrl: ldctl_oid=") + control.ldctl_oid + ",ldctl_iscritical=-1"}));
    } catch (...) {
        PostError(Line({"TQuarnLDAP.RegisterForNotifications", ExceptionMessage()}));
    }
    return result;
}

void TQuarnLDAP::NotificationLoop()
{
    try {
        const int msgId = notificationMsgId_;
        while (!notifyStop_) {
            int32_t code = 0;
            LDAPMessage* msg = nullptr;
            if (msgId < 0) {
                // No change search (an unknown directory kind): only the wait.
                std::unique_lock lock(searches_->Mutex);
                searches_->Done.wait_for(lock, std::chrono::seconds(2), [this] { return notifyStop_.load(); });
                continue;
            }
            timeval wait{2, 0};
            // Takes one message at a time, so each change is handled as it arrives. The limit of 2
            // seconds brings the thread back to look at notifyStop_ when nothing changes.
            const int got = ldap_result(H(ld_), msgId, LDAP_MSG_ONE, &wait, &msg);
            if (got == 0) {
                code = MapResultCode(LDAP_TIMEOUT);
            } else if (got < 0) {
                int err = LDAP_OTHER;
                ldap_get_option(H(ld_), LDAP_OPT_RESULT_CODE, &err);
                code = MapResultCode(err == 0 ? LDAP_OTHER : err);
            } else if (got == LDAP_RES_SEARCH_RESULT) {
                int err = 0;
                ldap_parse_result(H(ld_), msg, &err, nullptr, nullptr, nullptr, nullptr, 0);
                // The end of a change search stops the thread even when the server calls it a
                // success, so 0 is replaced by a code that is not 0: LDAP_NO_RESULTS_RETURNED,
                // -14, becomes 94.
                code = MapResultCode(err == 0 ? LDAP_NO_RESULTS_RETURNED : err);
            }
            PostDebug(Line({"WaitForNotification", "ldap_result", "ErrorCode:" + std::to_string(got),
                            "ErrorDesc:" + ErrorText(MapResultCode(got))}));
            PostDebug(Line({"WaitForNotification", "FActiveDirSession", CodeField(code), DescField(code)}));
            // A quiet interval is no failure: the loop waits again without reporting it or ending
            // the thread.
            if (code == MapResultCode(LDAP_TIMEOUT)) continue;
            // A failed wait or the end of the change search is reported by
            // ProcessResults too, before the thread ends.
            ProcessResults(msg, code);
            // The message is freed only after ProcessResults, which has copied what it needs into
            // its own record.
            if (msg) ldap_msgfree(msg);
            if (code != 0) {
                PostError(Line({"TNotificationThread", "Terminating", CodeField(code), DescField(code)}));
                return;
            }
            std::unique_lock lock(searches_->Mutex);
            // A short pause between messages that StopNotificationThread can cut short through the
            // condition.
            searches_->Done.wait_for(lock, std::chrono::milliseconds(10), [this] { return notifyStop_.load(); });
        }
    } catch (...) {
        PostError(Line({"TNotificationThread.Execute", ExceptionMessage()}));
    }
}

// Turns one change message into one notification, called on the notification thread. The record is
// local, so the handler gets it by reference for the length of its call only.
void TQuarnLDAP::ProcessResults(void* messagePtr, int32_t code)
{
    try {
        auto* msg = static_cast<LDAPMessage*>(messagePtr);
        if (code != 0 || !msg) {
            PostError(Line({"ProcessResults", CodeField(code), DescField(code)}));
            return;
        }
        TQDLRecord record;
        LDAPMessage* entry = ldap_first_entry(H(ld_), msg);
        // A message without an entry, such as a search reference, is passed over in silence.
        if (!entry) return;
        record.FBaseDN = notificationBaseDN_;
        int32_t type = ET_Notification;
        if (IsIP()) {
            DecodeEntry(record, entry, false, "GetIPNotifyRecord:");
            bool found = false;
            // The change entry names the DN and little more, so the entry is read again. If it is
            // no longer there the change was a deletion. If it is, equal times mean it was added,
            // otherwise modified. When the reading itself fails the type stays ET_Notification and
            // the event is still sent.
            const int32_t rc = FillIPRecord(record, found);
            if (rc != 0) {
                PostError(Line({"GetIPNotifyRecord", "FillIPRecord", CodeField(rc), DescField(rc)}));
            } else if (!found) {
                type = ET_Deleted;
            } else {
                type = record.FWhenChanged == record.FWhenCreated ? ET_Added : ET_Modified;
            }
        } else {
            DecodeEntry(record, entry, true, "GetADNotifyRecord:");
            type = ADChangeType(record.FUSNCreated, record.FUSNChanged, record.FIsDeleted, record.FWhenCreated,
                                record.FWhenChanged);
        }
        PostNotification(type, code, record);
        record.Clear();
    } catch (...) {
        PostError(Line({"TQuarnLDAP.ProcessResults", ExceptionMessage()}));
    }
}

// Looks the changed entry up by its DN below the notification base. found separates an entry that
// is gone (code 0, false) from a search that failed (a code other than 0).
int32_t TQuarnLDAP::FillIPRecord(TQDLRecord& record, bool& found)
{
    found = false;
    int32_t result = NeedsSession("FillIPRecord");
    if (result != 0) return result;
    // A DN may hold characters with a meaning in filters: "cn=Sales (EU)" is sent as "cn=Sales
    // \28EU\29", as the bare brackets would break the filter.
    const std::string filter = "(entrydn=" + EscapeFilterValue(record.FDN) + ")";
    LDAPMessage* res = nullptr;
    result = MapResultCode(ldap_search_ext_s(H(ld_), notificationBaseDN_.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                             nullptr, 0, nullptr, nullptr, nullptr, -1, &res));
    if (result != 0) {
        if (res) ldap_msgfree(res);
        PostError(Line({"FillIPRecord", "ldap_search_s", CodeField(result), DescField(result)}));
        return result;
    }
    if (LDAPMessage* entry = res ? ldap_first_entry(H(ld_), res) : nullptr) {
        found = true;
        // The entry's attributes follow the change entry's own; its DN and
        // times stay those of the change.
        TQDLRecord reread;
        DecodeEntry(reread, entry, false, "GetIPSearchRecord:");
        for (auto& f : reread.FFields) record.FFields.push_back(std::move(f));
    }
    // Freed only after DecodeEntry, which copied the values out; the fields moved into record do
    // not point into it.
    if (res) ldap_msgfree(res);
    return result;
}

}  // namespace common
