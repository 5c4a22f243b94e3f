// The administration server as the manager's component: it runs the
// administration port (TQuarnUlmetra) and answers its clients' requests
// from the manager's configuration, registry values and statistics.
#pragma once

#include "dirsync/service/ManagerComponents.h"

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
    common::TThreadIdentity ReceiveThreadIdentity() const override;
    common::TThreadIdentity SendThreadIdentity() const override;

    TQuarnUlmetra& Server() { return *server_; }

    // The request handler, public for the tests: EventType, the
    // connection's record, the request number and the record received.
    void SRVCReqNEvt(uint16_t eventType, TLDAPClientConn* connection, int32_t eventNumber, const uint8_t* record,
                     size_t size);

private:
    void Registration(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void Property(TLDAPClientConn* c, int32_t number, const uint8_t* record, size_t size);
    void Report(TLDAPClientConn* c, const uint8_t* record, size_t size);
    void Realtime(TLDAPClientConn* c, int32_t number, uint16_t subType);
    void Configuration(TLDAPClientConn* c, int32_t number, uint16_t subType);
    void Send(TLDAPClientConn* c, const std::vector<uint8_t>& stream);
    void Trace(uint16_t minimum, bool request, std::initializer_list<std::string> fields);

    TQUARNSynchManager* manager_ = nullptr;
    std::unique_ptr<TQuarnUlmetra> server_;
    struct TLive;
    std::unique_ptr<TLive> live_;
    common::TProcThreadInformation threadInformation_;
};

// The factory the program binds.
std::unique_ptr<IQuarnUlmetra> MakeUlmetraComponent();

}  // namespace dirsync
