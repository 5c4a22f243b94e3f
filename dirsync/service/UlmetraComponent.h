// The administration server as the manager's component: it runs the
// administration port (TQuarnUlmetra) and answers its clients' requests
// from the manager's configuration, registry values and statistics.
#pragma once

#include "common/protocol/DirSyncPortRecords.h"
#include "dirsync/service/ManagerComponents.h"

#include <functional>
#include <memory>

namespace dirsync {

class TQUARNSynchManager;
class TQuarnUlmetra;

class TUlmetraComponent final : public IQuarnUlmetra {
public:
    TUlmetraComponent();
    ~TUlmetraComponent() override;

    void SetManager(TQUARNSynchManager* manager) override { manager_ = manager; }
    void SetStaticConfig(TStaticConfigDetails* config) override;
    bool Listen(const std::string& address, uint16_t port) override;
    void Stop() override;
    void AnswerLinkRequest(TLDAPClientConn* connection, int32_t invokeNumber, int32_t resultCode) override;
    std::string DescribeConnection(TLDAPClientConn* connection) override;
    common::TThreadIdentity ReceiveThreadIdentity() const override;
    common::TThreadIdentity SendThreadIdentity() const override;

    TQuarnUlmetra& Server() { return *server_; }

    // The request handler, public for the tests: EventType, the
    // connection's record, the request number and the record received.
    void SRVCReqNEvt(uint16_t eventType, TLDAPClientConn* connection, int32_t eventNumber, const uint8_t* record,
                     size_t size);

private:
    // Each request kind's handler, and the guard that writes its error line
    // ("4000" with its sub-code and the connection's fields) when it fails.
    void Registration(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void Register(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void Property(TLDAPClientConn* c, int32_t number, const uint8_t* record, size_t size);
    void SRVSPEvt(TLDAPClientConn* c, int32_t number, const uint8_t* record, size_t size);
    void Report(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void SRVBDGIEvt(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void Realtime(TLDAPClientConn* c, int32_t number, uint16_t subType);
    void SRVRTIEvt(TLDAPClientConn* c, int32_t number, uint16_t subType);
    // A record's encoding; `TEncoded` runs one and reports its failure.
    using TEncode = std::function<std::vector<uint8_t>()>;
    using TEncoded = std::function<std::vector<uint8_t>(const TEncode& encode)>;
    void SendRealtime(TLDAPClientConn* c, int32_t number, uint16_t subType, const TEncoded& encoded);
    // A configuration list record, its failure reported.
    common::TDirSyncBytes Built(bool headerList, TLDAPClientConn* c, const TEncode& encode);
    void Configuration(TLDAPClientConn* c, int32_t number, const common::TAdminEventHeader& h);
    void SRVCFGIEvt(TLDAPClientConn* c, int32_t number, const common::TAdminEventHeader& h);
    void Send(TLDAPClientConn* c, const std::vector<uint8_t>& stream);
    // Whether the manager's trace takes a line of this threshold and switch
    // (RequestInd for `request`, else ProcessInd).
    bool Traced(uint16_t minimum, bool request) const;
    void Trace(uint16_t minimum, bool request, std::initializer_list<std::string> fields);
    // The same line followed by the connection's fields.
    void TraceWith(uint16_t minimum, bool request, std::initializer_list<std::string> fields, const TLDAPClientConn* c);
    // Inside a catch block: the handler's "4000" error line.
    void Failed(const char* subCode, const TLDAPClientConn* c);

    TQUARNSynchManager* manager_ = nullptr;
    std::unique_ptr<TQuarnUlmetra> server_;
    struct TLive;
    std::unique_ptr<TLive> live_;
    common::TProcThreadInformation threadInformation_;
};

// The factory the program binds.
std::unique_ptr<IQuarnUlmetra> MakeUlmetraComponent();

}  // namespace dirsync
