#include "dirsync/service/ExternalServerComponent.h"

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/sources/TAdminSource.h"
#include "dirsync/service/DirectWrites.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <atomic>
#include <mutex>

namespace dirsync {

namespace {

class TExternalServerComponent final : public IExternalServer, public IExternalServerContext {
public:
    explicit TExternalServerComponent(TSourceKindFactory kinds) : kinds_(std::move(kinds)) {}
    ~TExternalServerComponent() override
    {
        if (receiving_) databases_->SetLinkStatusReceiver(nullptr);
        if (direct_) direct_->Drain();
        server_.reset();
    }

    void SetContext(TStaticConfigDetails* config, TRealtimeDetails* realtime, IICDDatabases* databases,
                    IQuarnMSIServer* link) override
    {
        config_ = config;
        realtime_ = realtime;
        databases_ = databases;
        link_ = link;
    }

    void Start() override
    {
        if (!server_) {
            // Made and bound before it is published; the receivers below are
            // set after the lock is let go: their senders hold their own
            // locks while they call Server().
            auto server = std::make_shared<TExternalServer>(
                config_, *this, common::Clock(),
                [](ISourceOwner& owner) { return std::make_unique<TAdminSource>(&owner); }, kinds_);
            server->OnTrace = [this](const std::string& text) {
                if (Events.OnTrace) Events.OnTrace(text);
            };
            server->OnError = [this](const std::string& code, const std::string& sub, const std::string& description,
                                     const std::string& information) {
                if (Events.OnError) Events.OnError(code, sub, description, information);
            };
            // A source's warning is one line of the warnings log.
            server->OnWarning = [](const std::string& level, const std::string& detail) {
                WriteWarningLog(level, detail);
            };
            direct_ = std::make_unique<TDirectWrites>(
                config_, realtime_,
                [this](std::unique_ptr<TSynchRecordResponse> r) {
                    if (auto server = Server()) server->ProcessSynchRecordResp(std::move(r));
                },
                ManagerEvents);
            server->OnSynchRequest = [this](std::unique_ptr<TSynchRecordRequest> request) {
                ExtSynchRecordEvent(std::move(request));
            };
            // Called on the thread that runs the source's events, right
            // after its state changed.
            server->OnSynchState = [this](TExternalSource* source) { direct_->ExtSynchStateEvent(source); };
            {
                std::scoped_lock lock(serverMutex_);
                server_ = server;
            }
            // The databases' link changes reach the sources as link events.
            receiving_ = databases_ != nullptr;
            if (receiving_)
                databases_->SetLinkStatusReceiver([this](uint8_t type, bool connected) {
                    auto link = std::make_unique<TSessionLinkEvent>();
                    link->SessionLinkType = type == icddtStatic ? sltDBStaticLink : sltDBDynamicLink;
                    link->Status = connected;
                    if (auto server = Server()) server->ProcessSessionLinkEvent(std::move(link));
                });
            // The link's answers reach the server's event thread as responses.
            if (link_ != nullptr)
                link_->SetSynchSink([this](const IQuarnMSIServer::TSynchResult& r) {
                    direct_->MSISynchResEvent(r.Source, r.Record, r.Code, r.TransactionNo, common::Now());
                });
        }
        server_->InitExternalServer();
    }

    void ShutDown() override
    {
        if (receiving_) databases_->SetLinkStatusReceiver(nullptr);
        receiving_ = false;
        if (server_) server_->ShutDownExternalServer();
        // The records being written belong to the server's transactions.
        if (direct_) direct_->Drain();
        // The records in flight through the link belong to the server's
        // transactions, freed with it.
        if (link_ != nullptr) {
            link_->SetSynchSink(nullptr);
            link_->AbandonSynchRequests();
        }
        std::shared_ptr<TExternalServer> server;
        {
            std::scoped_lock lock(serverMutex_);
            server = std::move(server_);
        }
        server.reset();
    }

    TExternalServerFigures Figures() override
    {
        TExternalServerFigures f;
        std::scoped_lock lock(serverMutex_);
        if (!server_ || server_->Status() != exsRunning) return f;
        f.Running = true;
        // The source list's lock, then each source's: the order the
        // external server's own reports take.
        TExtSourceList& sources = server_->Sources();
        sources.Lock();
        for (auto& entry : sources) {
            if (entry.Key == TExternalServer::kAdminSourceKey) continue;
            TExternalSource* source = entry.Object();
            source->Lock();
            const bool active = source->FExtSourceHeader != nullptr &&
                                source->FExtSourceHeader->Source_Active.str() == "Y" && source->SS == ssConnected;
            const bool synch = source->ESSt == essSynchState;
            source->Unlock();
            f.ActiveSources += active ? 1 : 0;
            f.SynchSources += synch ? 1 : 0;
        }
        sources.Unlock();
        f.PendingTriggers = server_->TimerEvents().Count();
        f.PendingTransactions = server_->Transactions().Count();
        return f;
    }

    void ExtServerInfo(std::vector<std::string>& out, const TReportErrorSink& onError) override
    {
        // The holder's lock keeps the server while the report reads it; the
        // report takes the lists' own locks.
        std::scoped_lock lock(serverMutex_);
        BuildExtServerInfo(out, server_.get(), onError);
    }

    common::TThreadIdentity ThreadIdentity() override
    {
        std::scoped_lock lock(serverMutex_);
        return server_ ? server_->ThreadIdentity() : common::TThreadIdentity{};
    }

    // IExternalServerContext.
    TICDDatabases* Databases() override { return databases_ != nullptr ? databases_->Engine() : nullptr; }
    bool StaticDBLinkActive() override
    {
        TICDDatabases* db = Databases();
        return db != nullptr && db->Get_StaticDBLinkStatus();
    }
    bool DynamicDBLinkActive() override
    {
        TICDDatabases* db = Databases();
        return db != nullptr && db->Get_DynamicDBLinkStatus();
    }
    bool CTLinkActive() override { return link_ != nullptr && link_->IsRegisteredClient(); }
    TSynchronizationMode SynchronizationMode() override
    {
        return config_ != nullptr ? config_->Configuration.SynchronizationMode() : smOnline;
    }
    int32_t ResponseTimeoutDelay() override
    {
        return config_ != nullptr ? config_->Configuration.ResponseTimeoutDelay() : 0;
    }
    bool DeleteObsoleteContactProperties() override
    {
        return config_ != nullptr && config_->Configuration.DeleteObsoleteContactProperties();
    }
    uint32_t ExternalSourceLevel() override
    {
        return config_ != nullptr ? config_->Configuration.Snapshot().PackedLevels[plExternalSource] : 0;
    }
    std::string DirectoryCAFile() override
    {
        return config_ != nullptr ? config_->Configuration.Snapshot().LdapCAFile : std::string();
    }
    std::string PbxCAFile() override
    {
        return config_ != nullptr ? config_->Configuration.Snapshot().PbxSoapCAFile : std::string();
    }
    std::string PbxPlatform() override
    {
        return config_ != nullptr ? config_->Configuration.Snapshot().Platform : std::string("WINDOWS");
    }
    const std::atomic<int32_t>* CreateSourceStats(const std::string& key, TExternalSource* source) override
    {
        if (realtime_ == nullptr) return nullptr;
        TRealtimeSourceStats* stats = realtime_->SourceStats.CreateSourceStats(key, source);
        return stats != nullptr ? &stats->SynchronisationsStarted : nullptr;
    }
    void ReleaseSourceStats(const std::string& key, TExternalSource* source) override
    {
        if (realtime_ == nullptr) return;
        // Under the list's lock: a write's answer on another thread reads the
        // block's source under it.
        TRealtimeSourceList& list = realtime_->SourceStats;
        list.Lock();
        TRealtimeSourceStats* stats = list.FindObject(key);
        if (stats != nullptr && stats->Source == source) stats->Source = nullptr;
        list.Unlock();
    }

private:
    void CTLinkChanged(bool up) override
    {
        linkUp_ = up;
        auto event = std::make_unique<TSessionLinkEvent>();
        event->SessionLinkType = sltCTLink;
        event->Status = up;
        if (auto server = Server()) server->ProcessSessionLinkEvent(std::move(event));
    }

    void ConfigChanged(int32_t elementType, int32_t requestType, const std::string& pur, const std::string& sur,
                       const std::string& tur, int32_t changeType) override
    {
        auto change = std::make_unique<TConfigChangeEvent>();
        change->CfgEvent = elementType;
        change->CfgRequest = requestType;
        change->PUR = pur;
        change->SUR = sur;
        change->TUR = tur;
        change->ChangeType = static_cast<TUpdateType>(changeType);
        if (auto server = Server()) server->PConfigChangeEvent(std::move(change));
    }

    // Routes one record by the synchronisation mode: through the server
    // link (ONLINE, and BOTH while a link client is registered), else
    // straight into both databases.
    void ExtSynchRecordEvent(std::unique_ptr<TSynchRecordRequest> request)
    {
        try {
            RouteSynchRecord(std::move(request));
        } catch (...) {
            direct_->ReportFailure("140");
        }
    }

    void RouteSynchRecord(std::unique_ptr<TSynchRecordRequest> request)
    {
        if (!request) return;
        const TSynchronizationMode mode = SynchronizationMode();
        direct_->TraceRoute(*request, mode);
        // The record is its transaction's, and whoever writes it (the server
        // link's thread or the databases' offline thread) reads it until the
        // answer: the transaction is held (no time-out, not freed with its
        // source) until that answer takes it out, and a transaction gone
        // already leaves nothing to write.
        {
            const auto server = Server();
            if (!server || !server->Transactions().MarkWriting(request->Source, request->CTNo, request->SynchRecord)) {
                if (ManagerEvents.OnTrace)
                    ManagerEvents.OnTrace(TraceFields({"ExtSynchRecordEvent", "TransNo:" + std::to_string(request->CTNo),
                                                       "Transaction Gone", "Dropped"}));
                return;
            }
        }
        // In BOTH a record keeps going to the link until the manager has
        // handled the link's loss (the dynamic database open again): one
        // sent straight to the databases before that found them half
        // connected and ended the source's run.
        const bool registered =
            link_ != nullptr && (link_->IsRegisteredClient() || (mode == smBoth && linkUp_.load()));
        if (!WritesDirectly(mode, registered)) {
            if (link_ != nullptr) {
                link_->PSynchReq(std::move(request));
            } else {  // no link at all: nothing can write it
                direct_->MSISynchResEvent(request->Source, request->SynchRecord, 2, request->CTNo, common::Now());
            }
            return;
        }
        // Straight into both databases, on their offline thread; the result
        // comes back through the direct writes' answer.
        TICDDatabases* db = Databases();
        if (db == nullptr || request->SynchRecord == nullptr) {
            direct_->DBSynchResEvent(request->Source, request->SynchRecord, 2, request->CTNo, sltDBStaticLink,
                                     common::Now());
            return;
        }
        direct_->Write(*db, std::move(request));
    }

    std::shared_ptr<TExternalServer> Server()
    {
        std::scoped_lock lock(serverMutex_);
        return server_;
    }

    TSourceKindFactory kinds_;
    TStaticConfigDetails* config_ = nullptr;
    TRealtimeDetails* realtime_ = nullptr;
    IICDDatabases* databases_ = nullptr;
    IQuarnMSIServer* link_ = nullptr;
    // Guards the holder of server_ against the figures read on another
    // thread; written on the manager thread only.
    TRankedMutex<TLockRank::ExternalServerHolder> serverMutex_;
    // Shared so that the link's thread can hand an event to the server
    // without holding serverMutex_ while the server takes its own locks.
    std::shared_ptr<TExternalServer> server_;
    std::unique_ptr<TDirectWrites> direct_;
    bool receiving_ = false;  // the databases hand their link changes here
    // The link as the manager last reported it (up once it has handled the
    // link's arrival, down once it has handled its loss).
    std::atomic<bool> linkUp_{false};
};

}  // namespace

std::unique_ptr<IExternalServer> MakeExternalServerComponent(TSourceKindFactory kinds)
{
    return std::make_unique<TExternalServerComponent>(std::move(kinds));
}

}  // namespace dirsync
