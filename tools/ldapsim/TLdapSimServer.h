// TLdapSimServer: a scripted LDAP server for what slapd does not offer: the
// persistent-search control and the AD change-notification control. It
// speaks LDAPv3 (BER through liblber) on a loopback TCP port: simple bind,
// searches over the few entries of its entry file (equality, presence, and,
// or, not), unbind and abandon; a search that carries one of the two change
// controls stays open and receives change entries. Beside it a Unix control
// socket takes one command per line in the simulators' line syntax
// (tools/ctisim/protocol/TCtiSimLine.h): "change", "fault", "state"
// (README.md of this folder).
//
// Everything runs on the message loop of the thread that created the server.
#pragma once

#include "common/platform/TMessageLoop.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ldapsim {

struct TLdapSimConfig {
    uint16_t Port = 0;         // 0: the system picks one
    std::string SocketPath;    // the control socket
    std::string EntryFile;     // users and entries (README.md)
    bool Verbose = false;
};

// One directory entry: its DN and attributes in order (a name may hold no value).
struct TLdapSimEntry {
    std::string DN;
    std::vector<std::pair<std::string, std::vector<std::string>>> Attributes;
    uint64_t USNCreated = 0;
    uint64_t USNChanged = 0;
    std::string Created;  // generalized time
    std::string Changed;
    std::string GUID;     // 16 bytes
};

// Reads an entry file's text; false with the line number and reason.
bool ParseEntryFile(const std::string& text, std::map<std::string, std::string>& users,
                    std::vector<TLdapSimEntry>& entries, std::string& error);

class TLdapSimServer {
public:
    TLdapSimServer(common::TMessageLoop& loop, TLdapSimConfig config);
    ~TLdapSimServer();
    TLdapSimServer(const TLdapSimServer&) = delete;
    TLdapSimServer& operator=(const TLdapSimServer&) = delete;

    // Reads the entry file and binds both sockets; false with a reason.
    bool Listen(std::string& error);
    uint16_t LdapPort() const { return port_; }

    int32_t Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

private:
    struct TConnection;
    struct TFilter;
    struct TChangeSearch {
        int Connection = 0;
        int MessageId = 0;
        bool AD = false;  // AD change notification, else persistent search
        std::string Base;
        int Scope = 2;
        std::vector<std::string> Attributes;  // empty: all
    };

    void Accept(int listenFd, bool ldap);
    void OnReady(int id, unsigned events);
    void Drop(int id);
    void Flush(TConnection& c);
    void Send(int id, std::string bytes);
    void LdapInput(int id, TConnection& c);
    void ControlInput(int id, TConnection& c);
    void Request(int id, const std::string& pdu);
    void Bind(int id, int msgId, void* ber);
    void Search(int id, int msgId, void* ber);
    std::string EntryPdu(int msgId, const TLdapSimEntry& e, const std::vector<std::string>& attributes,
                         bool typesOnly, bool withOperational) const;
    TLdapSimEntry* Find(const std::string& dn);
    bool InScope(const std::string& dn, const std::string& base, int scope) const;
    bool Matches(const TFilter& f, const TLdapSimEntry& e) const;
    std::string Now();
    std::string NextGUID();
    void Log(const std::string& text) const;

    int32_t Change(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);
    int32_t Fault(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

    common::TMessageLoop& loop_;
    TLdapSimConfig config_;
    int ldapFd_ = -1;
    int controlFd_ = -1;
    common::TWatchId ldapWatch_ = 0;
    common::TWatchId controlWatch_ = 0;
    uint16_t port_ = 0;
    int nextId_ = 1;
    std::map<int, std::unique_ptr<TConnection>> connections_;
    std::map<std::string, std::string> users_;  // DN -> password
    std::vector<TLdapSimEntry> entries_;
    std::vector<TChangeSearch> changeSearches_;
    uint64_t usn_ = 1000;
    uint64_t clock_ = 0;  // seconds after a fixed start, one per change
    uint64_t guids_ = 0;
    // Faults: refuse the next change control, answer the next search with a code, delay answers.
    bool refuseControl_ = false;
    int32_t nextSearchError_ = 0;
    uint32_t delayMs_ = 0;
    uint64_t binds_ = 0;
    uint64_t searches_ = 0;
    int32_t lastTimeLimit_ = 0;  // of the last search, in seconds
    // Tells a delayed answer whether the server still lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ldapsim
