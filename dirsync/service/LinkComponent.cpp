/*
 * Adapts the engine's link to the manager's interface. The first start request builds the engine
 * object, hands it the configuration and wires its events to the manager's handlers; later
 * requests reuse that object. Until then the other calls do nothing, give a fixed answer or fall
 * back on the interface's default. SetStaticConfig has to come before the first start, and the
 * configuration has to outlive the link.
 */
#include "dirsync/service/LinkComponent.h"

#include "common/platform/TDateTime.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <atomic>
#include <stdexcept>

namespace dirsync {

namespace {

// Copies one snapshot of the configuration into the link's settings. An empty account name or
// password leaves the default of TLinkSettings in place. The braced lists fill fields by position,
// so their order has to follow the target structs.
TLinkSettings SettingsOf(const TConfigurationValues& v, const TLogMSIServerLevel& level)
{
    TLinkSettings s;
    const TCTConnectionInfo& ct = v.CTConnection;
    s.Connection = {ct.ServerName,        ct.ServerPort,       ct.AutomaticServerStartDelay, ct.ConnectionInterval,
                    ct.ConnectionRetries, ct.KeepAliveInterval, ct.KeepAliveRetries};
    s.ResponseTimeoutDelay = v.ResponseTimeoutDelay;
    // The account the server checks against its "Service Client Name" and
    // "Service Client Password"; the password stays in memory only.
    if (!v.ServiceClientName.empty()) s.ServiceClientName = v.ServiceClientName;
    if (!v.ServiceClientPassword.empty()) s.ServiceClientPassword = v.ServiceClientPassword;
    s.Trace = {level.Level,
               level.MSIDebugInd,
               level.MSIErrorInd,
               level.TriggersInd,
               level.KeepAliveRetriesInd,
               level.ConnectionRetriesInd,
               level.MSIServerActivityInd,
               level.SynchResponseInd};
    return s;
}

class TLinkComponent final : public IQuarnMSIServer {
public:
    // The link goes first, while the handlers and members that its callbacks reach through `this`
    // still exist.
    ~TLinkComponent() override { link_.reset(); }

    void SetStaticConfig(TStaticConfigDetails* config) override { config_ = config; }

    void QueueStartRequest() override
    {
        if (config_ == nullptr) throw std::logic_error("The server link has no configuration");
        if (!link_) {
            // Captured by value: a later SetStaticConfig does not change what this link reads. The
            // settings are built anew from the configuration whenever the link calls the function.
            TStaticConfigDetails* config = config_;
            link_ = std::make_unique<TQuarnMSIServer>(
                [config] { return SettingsOf(config->Configuration.Snapshot(), config->Configuration.MSIServerLevel()); },
                common::Clock(), true);
            // The fetches fill the service's own caches, which the sources read.
            link_->SetConfigurationCache(config);
            // The events are wired before the first request goes out, so no early one is lost. The
            // manager's handler is looked up at each event, so one set later is still found.
            link_->OnLinkTrace = [this](const std::string& text) {
                if (Events.OnTrace) Events.OnTrace(text);
            };
            link_->OnLinkError = [this](const std::string& routine, const std::string& detail,
                                        const std::string& message, const std::string& information) {
                if (Events.OnError) Events.OnError(routine, detail, message, information);
            };
            link_->OnCTLinkStatus = [this](int32_t status) {
                if (OnCTLinkStatus) OnCTLinkStatus(status);
            };
            // Result and number change places here: the link gives the result first, the manager
            // takes the number first. The cast relies on the requester being the connection that
            // QueueCTPropertyChange put in the request.
            link_->OnClientResponse = [this](TQuarnMSIClientEx*, void* requester, int32_t result, int32_t number) {
                if (OnClientResponse) OnClientResponse(static_cast<TLDAPClientConn*>(requester), number, result);
            };
            link_->OnConfigChange = [this](TQuarnMSIClientEx*, int32_t elementType, int32_t requestType,
                                           const std::string& pur, const std::string& sur, const std::string& tur,
                                           int32_t changeType) {
                if (OnConfigChange) OnConfigChange(elementType, requestType, pur, sur, tur, changeType);
            };
            link_->OnSynchResponse = [this](TQuarnMSIClientEx*, TExternalSource* source, TSynchRecord* record,
                                            int32_t code, int32_t transactionNo) {
                DeliverSynchResult({source, record, code, transactionNo});
            };
        }
        // Set before the request, so that State, called from another thread, already reads a link
        // status of 0 as starting, not stopped.
        started_ = true;
        link_->ProcessMSIServerRequest(0);
    }

    void QueueStopRequest() override
    {
        if (link_) link_->ProcessMSIServerRequest(1);
    }

    TLinkState State() const override
    {
        if (!link_) return lsStopped;
        switch (link_->Status()) {
        case 0: return started_.load() ? lsStarting : lsStopped;
        case 1: return lsStarting;
        case 2: return lsRunning;
        case 3: return lsStopping;
        default: return lsStopped;
        }
    }

    void QueueCTPropertyChange(TLDAPClientConn* connection, int32_t invokeNumber) override
    {
        // With no link the answer comes at once, before this method returns, with result 2.
        if (!link_) {
            if (OnClientResponse) OnClientResponse(connection, invokeNumber, 2);
            return;
        }
        TSystemRequest request;
        request.EventType = mtePropertyChange;
        request.Requester = connection;
        request.ConnectionType = cpPrimary;  // only the primary's values can be written
        request.TransactionNo = invokeNumber;
        link_->PSysReq(request);
    }

    bool IsRegisteredClient() const override { return link_ && link_->Get_IsRegisteredClient(); }

    void PSynchReq(std::unique_ptr<TSynchRecordRequest> request) override
    {
        // The interface's own version takes over the request and its ownership when there is no
        // link.
        if (!link_) return IQuarnMSIServer::PSynchReq(std::move(request));
        link_->PSynchReq(std::move(request));
    }

    bool Report(TLinkReport& out) const override
    {
        // Without a link `out` stays untouched.
        if (!link_) return false;
        out = link_->Report();
        return true;
    }

    common::TThreadIdentity ThreadIdentity() const override { return link_ ? link_->ThreadIdentity() : common::TThreadIdentity{}; }

    void AbandonSynchRequests() override
    {
        if (link_) link_->AbandonSynchRequests();
    }

private:
    TStaticConfigDetails* config_ = nullptr;
    std::atomic<bool> started_{false};
    std::unique_ptr<TQuarnMSIServer> link_;
};

}  // namespace

std::unique_ptr<IQuarnMSIServer> MakeLinkComponent() { return std::make_unique<TLinkComponent>(); }

}  // namespace dirsync
