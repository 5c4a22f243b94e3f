// TQuarnLDAP: one LDAP client session (OpenLDAP's libldap) to one directory
// server, shared by the directory service and the administration library.
//
// It opens and binds the session, runs searches (paged on Active Directory
// and DC Directory, whole on a search thread on other servers), hands each
// entry back as a record of named, multi-valued fields and watches the
// directory for changes (Active Directory's change-notification control, the
// persistent-search control elsewhere). Results, changes, errors and trace
// lines leave the session only through its three events.
//
// Threads: every operation runs on the owner's thread (the thread that
// created the session, which must run an IMessageLoop: finished searches are
// delivered there as ET_SearchResult). A search thread (other servers) and
// the notification thread share the one library handle; change events and
// the trace lines of those threads run on them, so handlers must be safe on a
// worker thread. The session takes no lock of its own: the owner serialises
// its calls.
//
// TLS: an ldaps:// session always checks the server's chain and host name,
// with TLS 1.2 or later, against the CA file given to Init (empty: the
// system's store). Nothing turns the checks off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace common {

class IMessageLoop;

// Directory kind (one byte).
enum TDirectoryType : uint8_t {
    DT_Unknown = 0,
    DT_AD = 1,   // Active Directory
    DT_IP = 2,   // persistent search; entrydn, modifytimestamp, createtimestamp
    DT_DCD = 3,  // DC Directory: searched like Active Directory
};

// EventType of OnLDAPNotificationEvent.
enum TLDAPEventType : int32_t {
    ET_Unclassified = 1,
    ET_Notification = 2,
    ET_Deleted = 3,
    ET_Modified = 4,
    ET_Added = 5,
    ET_SearchResult = 6,
};

// The session's own result codes beside the LDAP ones. libldap's client codes
// -1 .. -17 come back as 81 .. 97 (81 server down, 85 time-out, 89 parameter
// error, 91 connect error, 93 control not found, ...).
constexpr int32_t ERROR_LDAP_NOT_INITIALIZED = 10001;
constexpr int32_t ERROR_LDAP_SEARCH_EXCEPTION = 10005;

// Option numbers SetOption accepts (the same numbers as libldap's).
constexpr int32_t LDAP_SESSION_OPT_DEREF = 0x02;
constexpr int32_t LDAP_SESSION_OPT_SIZELIMIT = 0x03;
constexpr int32_t LDAP_SESSION_OPT_TIMELIMIT = 0x04;
constexpr int32_t LDAP_SESSION_OPT_REFERRALS = 0x08;  // value: int, 0 off, else on
constexpr int32_t LDAP_SESSION_OPT_PROTOCOL_VERSION = 0x11;

// One attribute of an entry: its trimmed name and its values in the server's order.
struct TQDLField {
    std::string FName;
    std::vector<std::string> FValues;
};
using TQDLFieldList = std::vector<TQDLField>;

class TQuarnLDAP;

// One search in progress and the entry last read from it, or one change
// entry. Made by the caller and passed to FindRecord; the caller keeps it
// until it has read the result (and frees it on its own thread).
class TQDLRecord {
public:
    TQDLRecord();
    ~TQDLRecord();
    TQDLRecord(const TQDLRecord&) = delete;
    TQDLRecord& operator=(const TQDLRecord&) = delete;

    // Empties the fields; nothing else changes.
    void Clear();

    bool FFirstEntry = true;
    std::string FFilter;
    std::string FBaseDN;
    int32_t FScope = 0;
    bool FLastPage = false;
    uint32_t FPageSize = 0;
    int32_t FSearchTimeOut = 0;
    bool FNextPage = true;
    std::string FWhenCreated;
    std::string FWhenChanged;
    uint32_t FGrandTotalRecords = 0;
    std::string FGUID;
    std::string FDN;
    TQDLFieldList FFields;

    // The change bookkeeping of the last decoded entry (AD attributes).
    uint64_t FUSNCreated = 0;
    uint64_t FUSNChanged = 0;
    bool FIsDeleted = false;

private:
    friend class TQuarnLDAP;
    struct TState;  // library handles: result message, current entry, cookie
    std::unique_ptr<TState> state_;
    std::thread searchThread_;
    // Tells a delivery posted to the owner's loop whether the record still lives.
    std::shared_ptr<int> alive_;
};

class TQuarnLDAP {
public:
    using TNotificationEvent = std::function<void(int32_t eventType, int32_t reason, TQDLRecord& record)>;
    using TTextEvent = std::function<void(const std::string& text)>;

    // The session belongs to `loop` (default: the calling thread's loop);
    // throws std::logic_error when there is none.
    explicit TQuarnLDAP(IMessageLoop* loop = nullptr);
    // Runs Logout (posts the "Logout" "AnyError" line without a session).
    ~TQuarnLDAP();
    TQuarnLDAP(const TQuarnLDAP&) = delete;
    TQuarnLDAP& operator=(const TQuarnLDAP&) = delete;

    // Makes a handle for ldap:// (or ldaps:// with SSLEnabled) host:port; no
    // traffic yet. caFile: the authorities an ldaps:// server's certificate
    // must chain to (empty: the system's store).
    int32_t Init(const std::string& host, int32_t portNumber, TDirectoryType directoryType, bool sslEnabled,
                 const std::string& caFile = std::string());
    int32_t Login(const std::string& userDN, const std::string& password, int32_t version);
    int32_t Logout();
    // Value points at an int for every accepted option.
    int32_t SetOption(int32_t option, const void* value);
    // 10001 when there is no session, else 0.
    int32_t AnyError() const;

    int32_t FindRecord(const std::string& filter, const std::string& baseDN, int32_t searchTimeOut,
                       uint32_t pageSize, int32_t scope, TQDLRecord& record);
    bool GetResultRecord(TQDLRecord& record, int32_t& errorCode);
    int32_t CheckBaseDN(const std::string& baseDN);
    // The administration library's filter check: one entry at most, attribute
    // types only; 0 also when more than one entry matched.
    int32_t CheckFilter(const std::string& filter, const std::string& baseDN, int32_t scope);
    int32_t EnableNotification(const std::string& baseDN, int32_t scope, const std::string& uniqueProperty,
                               bool enable);

    bool HasSession() const { return ld_ != nullptr; }
    bool NotificationThreadRunning() const { return notifyThread_.joinable(); }

    // A text as an LDAP filter's assertion value (RFC 4515): '*', '(', ')',
    // '\' and NUL become \2a, \28, \29, \5c and \00.
    static std::string EscapeFilterValue(std::string_view value);
    // Two upper-case hexadecimal digits per byte, in stored order.
    static std::string GUIDText(std::string_view bytes);
    // The change type of an AD change entry from its counters, deleted flag and times.
    static int32_t ADChangeType(uint64_t usnCreated, uint64_t usnChanged, bool isDeleted,
                                const std::string& whenCreated, const std::string& whenChanged);
    // libldap's code in this session's numbering (-1 .. -17 become 81 .. 97).
    static int32_t MapResultCode(int libldapCode);
    // The library's text of a code in this session's numbering.
    static std::string ErrorText(int32_t code);

    TNotificationEvent OnLDAPNotificationEvent;
    TTextEvent OnLDAPErrorEvent;
    TTextEvent OnLDAPDebugEvent;

private:
    struct TSearchCount;  // search threads that use the handle; the stop signal

    void PostError(const std::string& text) const;
    void PostDebug(const std::string& text) const;
    void PostNotification(int32_t eventType, int32_t reason, TQDLRecord& record) const;
    int32_t NeedsSession(const char* routine) const;
    void DeliverSearchResult(TQDLRecord& record, int32_t code);

    bool IsIP() const;
    bool IsADPath() const;

    int32_t FindADRecord(TQDLRecord& record);
    int32_t GetADPage(TQDLRecord& record, uint32_t pageSize, int32_t timeOut);
    int32_t FindIPRecord(TQDLRecord& record);
    bool GetADRecord(TQDLRecord& record, int32_t& errorCode);
    bool GetIPRecord(TQDLRecord& record, int32_t& errorCode);
    void DecodeEntry(TQDLRecord& record, void* entry, bool adBookkeeping, const char* traceTag);
    int32_t SizeLimitedSearch(const char* routine, const std::string& baseDN, int32_t scope,
                              const std::string& filter);

    int32_t RegisterForNotifications(const std::string& baseDN, int32_t scope, const std::string& uniqueProperty);
    void NotificationLoop();
    void ProcessResults(void* message, int32_t code);
    int32_t FillIPRecord(TQDLRecord& record, bool& found);
    void StopNotificationThread();
    void WaitForSearches();

    IMessageLoop* loop_;
    void* ld_ = nullptr;  // LDAP*
    uint8_t directoryTypes_ = 0;  // bit n = kind n
    bool notificationsRegistered_ = false;
    bool sslEnabled_ = false;
    std::string caFile_;
    std::string notificationBaseDN_;
    int notificationMsgId_ = -1;
    std::thread notifyThread_;
    std::atomic<bool> notifyStop_{false};
    std::unique_ptr<TSearchCount> searches_;
    std::shared_ptr<int> alive_;
};

}  // namespace common
