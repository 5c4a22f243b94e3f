#include "dirsync/service/ExternalServerComponent.h"

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/sources/TAdminSource.h"
#include "dirsync/service/DirectWrites.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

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
            std::scoped_lock lock(serverMutex_);
            server_ = std::make_unique<TExternalServer>(
                config_, *this, common::Clock(),
                [](ISourceOwner& owner) { return std::make_unique<TAdminSource>(&owner); }, kinds_);
            server_->OnTrace = [this](const std::string& text) {
                if (Events.OnTrace) Events.OnTrace(text);
            };
            server_->OnError = [this](const std::string& code, const std::string& sub, const std::string& description,
                                      const std::string& information) {
                if (Events.OnError) Events.OnError(code, sub, description, information);
            };
            // A source's warning is one line of the warnings log.
            server_->OnWarning = [](const std::string& level, const std::string& detail) {
                WriteWarningLog(level, detail);
            };
            direct_ = std::make_unique<TDirectWrites>(
                config_, realtime_,
                [this](std::unique_ptr<TSynchRecordResponse> r) { server_->ProcessSynchRecordResp(std::move(r)); },
                [this](const std::string& text) {
                    if (ManagerEvents.OnTrace) ManagerEvents.OnTrace(text);
                });
            server_->OnSynchRequest = [this](std::unique_ptr<TSynchRecordRequest> request) {
                direct_->TraceRoute(*request, SynchronizationMode());
                if (Databases() != nullptr && WritesDirectly(SynchronizationMode(), CTLinkActive()))
                    direct_->Write(*Databases(), std::move(request));
                else
                    Unrouted(std::move(request));
            };
            receiving_ = databases_ != nullptr;
            if (receiving_)
                databases_->SetLinkStatusReceiver([this](uint8_t type, bool connected) {
                    auto link = std::make_unique<TSessionLinkEvent>();
                    link->SessionLinkType = type == icddtStatic ? sltDBStaticLink : sltDBDynamicLink;
                    link->Status = connected;
                    server_->ProcessSessionLinkEvent(std::move(link));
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
        std::unique_ptr<TExternalServer> server;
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
    bool CTLinkActive() override { return link_ != nullptr && link_->State() == lsRunning; }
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
        TRealtimeSourceStats* stats = realtime_->SourceStats.FindObject(key);
        if (stats != nullptr && stats->Source == source) stats->Source = nullptr;
    }

private:
    // Records for the server link, which does not send them yet: each is
    // answered at once as not written (no link), so that its source fails
    // it, retries it and gives it up rather than waiting for a time-out.
    void Unrouted(std::unique_ptr<TSynchRecordRequest> request)
    {
        if (!request || !server_) return;
        if (!reported_ && Events.OnError) {
            reported_ = true;
            Events.OnError("ExtSrv", "OnSynchRequest", "Synchronisation records are not sent to the server in this build",
                           "CTNo:" + std::to_string(request->CTNo));
        }
        auto response = std::make_unique<TSynchRecordResponse>();
        response->Source = request->Source;
        response->IID = request->CTNo;
        response->Reason = 2;
        response->ResponseTime = common::Now();
        server_->ProcessSynchRecordResp(std::move(response));
    }

    TSourceKindFactory kinds_;
    TStaticConfigDetails* config_ = nullptr;
    TRealtimeDetails* realtime_ = nullptr;
    IICDDatabases* databases_ = nullptr;
    IQuarnMSIServer* link_ = nullptr;
    // Guards the holder of server_ against the figures read on another
    // thread; written on the manager thread only.
    std::mutex serverMutex_;
    std::unique_ptr<TExternalServer> server_;
    std::unique_ptr<TDirectWrites> direct_;
    bool receiving_ = false;  // the databases hand their link changes here
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<IExternalServer> MakeExternalServerComponent(TSourceKindFactory kinds)
{
    return std::make_unique<TExternalServerComponent>(std::move(kinds));
}

}  // namespace dirsync
