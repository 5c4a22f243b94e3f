#include "dirsync/service/ExternalServerComponent.h"

#include "dirsync/engine/source/SynchWrites.h"

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/sources/TAdminSource.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <mutex>

namespace dirsync {

namespace {

class TExternalServerComponent final : public IExternalServer, public IExternalServerContext {
public:
    explicit TExternalServerComponent(TSourceKindFactory kinds) : kinds_(std::move(kinds)) {}
    ~TExternalServerComponent() override { server_.reset(); }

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
            server_ = std::make_shared<TExternalServer>(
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
            server_->OnSynchRequest = [this](std::unique_ptr<TSynchRecordRequest> request) {
                ExtSynchRecordEvent(std::move(request));
            };
            // The link's answers reach the server's event thread as responses.
            if (link_ != nullptr)
                link_->SetSynchSink([this](const IQuarnMSIServer::TSynchResult& r) {
                    Respond(r.Source, r.Record, r.Code, r.TransactionNo, true, sltCTLink);
                });
        }
        server_->InitExternalServer();
    }

    void ShutDown() override
    {
        if (server_) server_->ShutDownExternalServer();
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
        TRealtimeSourceStats* stats = realtime_->SourceStats.FindObject(key);
        if (stats != nullptr && stats->Source == source) stats->Source = nullptr;
    }

private:
    void CTLinkChanged(bool up) override
    {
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
        if (!request) return;
        const TSynchronizationMode mode = SynchronizationMode();
        if (link_ != nullptr && (mode == smOnline || (mode == smBoth && link_->IsRegisteredClient()))) {
            link_->PSynchReq(std::move(request));
            return;
        }
        if (mode == smOnline) {  // no link at all: nothing can write it
            Respond(request->Source, request->SynchRecord, 2, request->CTNo, true, sltCTLink);
            return;
        }
        TICDDatabases* db = databases_ != nullptr ? databases_->Engine() : nullptr;
        if (db == nullptr || request->SynchRecord == nullptr) {
            Respond(request->Source, request->SynchRecord, 2, request->CTNo, false, sltDBStaticLink);
            return;
        }
        const TSynchWriteResult written = WriteSynchRecord(*db, *request->SynchRecord);
        const TSessionLinkType link =
            written.LinkType == 3 ? sltDBDynamicLink : written.LinkType == 2 ? sltDBStaticLink : sltUnknown;
        Respond(request->Source, request->SynchRecord, written.Response, request->CTNo, false, link);
    }

    // The source's statistics: failures count codes 2 and 10, and 1 and 5
    // only past two retries; successes count the record's mode and whether
    // a change notification brought it.
    void CountResult(TExternalSource* source, const TSynchRecord* record, int32_t code, bool online)
    {
        if (realtime_ == nullptr || source == nullptr) return;
        auto& stats = realtime_->SourceStats;
        stats.Lock();
        for (auto& entry : stats) {
            TRealtimeSourceStats* s = entry.Object();
            if (s == nullptr || s->Source != source) continue;
            if (code == 0) {
                ++(online ? s->LinkSuccesses : s->DatabaseSuccesses);
                if (record != nullptr) {
                    if (record->SynchMode == srmNew) ++s->RecordsAdded;
                    else if (record->SynchMode == srmUpdate) ++s->RecordsUpdated;
                    else if (record->SynchMode == srmDelete) ++s->RecordsDeleted;
                    if (record->SourceRecord && record->SourceRecord->NotifyInd) ++s->NotifiedRecords;
                }
            } else if (code == 2 || code == 10 || ((code == 1 || code == 5) && record != nullptr && record->SynchRetries > 2)) {
                ++(online ? s->LinkFailures : s->DatabaseFailures);
            }
            break;
        }
        stats.Unlock();
    }

    void Respond(TExternalSource* source, TSynchRecord* record, int32_t code, int32_t transactionNo, bool online,
                 TSessionLinkType linkType)
    {
        CountResult(source, record, code, online);
        auto response = std::make_unique<TSynchRecordResponse>();
        response->Source = source;
        response->SynchRecord = record;
        response->IID = transactionNo;
        response->Reason = code;
        response->OnlineResInd = online;
        response->SLinkType = linkType;
        response->ResponseTime = common::Now();
        if (auto server = Server()) server->ProcessSynchRecordResp(std::move(response));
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
    std::mutex serverMutex_;
    // Shared so that the link's thread can hand an event to the server
    // without holding serverMutex_ while the server takes its own locks.
    std::shared_ptr<TExternalServer> server_;
};

}  // namespace

std::unique_ptr<IExternalServer> MakeExternalServerComponent(TSourceKindFactory kinds)
{
    return std::make_unique<TExternalServerComponent>(std::move(kinds));
}

}  // namespace dirsync
