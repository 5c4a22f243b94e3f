#include "dirsync/service/DatabasesComponent.h"

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/HandlerSlot.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <mutex>

namespace dirsync {

namespace {

void Fill(common::TSQLDatabaseItem& item, const TDatabaseEntry& entry)
{
    item.Disabled = entry.Disabled;
    item.DriverName = entry.Driver;
    item.ServerName = entry.Server;
    item.DatabaseName = entry.Database;
    item.UserName = entry.Login;
    item.Password = entry.Password;
    item.DataSourceName = entry.ODBCDataSourceName;
}

class TDatabasesComponent final : public IICDDatabases {
public:
    TDatabasesComponent()
    {
        databases_.PendingWrites.SetFile(PendingWritesFileName());
        // The manager binds Events after it made the component and before it
        // connects; nothing reaches these handlers before then.
        databases_.OnLog = [this](const std::string& text) {
            if (Events.OnTrace) Events.OnTrace(text);
        };
        databases_.OnError = [this](const std::string& code, const std::string& sub, const std::string& description,
                                    const std::string& information) {
            if (Events.OnError) Events.OnError(code, sub, description, information);
        };
        // A table that failed to load: a trace of the databases when their
        // level (at least 2) and error switch allow it.
        databases_.OnDatabaseTableError = [this](uint8_t type, const std::string& table, int32_t number) {
            const TStaticConfigDetails* config = config_.load();
            if (config == nullptr || !Events.OnTrace || (type != icddtStatic && type != icddtDynamic)) return;
            // The level as it stands now: an administration client may have
            // changed it since the start.
            const TLogQuarnSourceLevel level = config->Configuration.QuarnSourceLevel();
            if (!level.DBErrorsInd || level.Level < 2) return;
            Events.OnTrace("DE->\"DatabaseTableErrorEvent\",\"Exception\",\"" + std::string(ICDDatabaseTypeName(type)) +
                           "\",\"Table:" + table + "\",\"Error:" + std::to_string(number) + "\"");
        };
        // A link that came up or went down: a trace of the databases, and the
        // news to whoever takes it (the external server's sources).
        databases_.OnDatabaseStatus = [this](uint8_t type, bool connected) {
            try {
                const TStaticConfigDetails* config = config_.load();
                if (config != nullptr && Events.OnTrace) {
                    const TLogQuarnSourceLevel level = config->Configuration.QuarnSourceLevel();
                    if (level.DBActivityInd && level.Level >= 2)
                        Events.OnTrace(TraceFields({"DatabaseStatusEvent", "DatabaseType", ICDDatabaseTypeName(type),
                                                    "DBStatus", connected ? "1" : "0"}));
                }
                if (type != icddtStatic && type != icddtDynamic) return;
                receiver_.Call(type, connected);
            } catch (...) {
                // The link's state is read again by whoever needs it.
            }
        };
    }

    // A receiver taken away is not called again once this returns.
    void SetLinkStatusReceiver(std::function<void(uint8_t, bool)> receiver) override
    {
        receiver_.Set(std::move(receiver));
    }

    void SetDatabaseEntries(const TDatabaseEntry& staticConfiguration, const TDatabaseEntry& dynamicConfiguration) override
    {
        Fill(databases_.StaticDatabase(), staticConfiguration);
        Fill(databases_.DynamicDatabase(), dynamicConfiguration);
    }
    void SetStaticConfig(TStaticConfigDetails* config) override
    {
        config_ = config;
        if (config != nullptr)
            databases_.QuarnSourceLevel = config->Configuration.Snapshot().PackedLevels[plQuarnSource];
    }
    int ConnectStaticDatabase() override { return databases_.ConnectStaticDatabase(); }
    int ConnectDynamicDatabase() override { return databases_.ConnectDynamicDatabase(); }
    bool DynamicConnected() const override { return databases_.Get_DynamicDBLinkStatus(); }
    bool StaticConnected() const override { return databases_.Get_StaticDBLinkStatus(); }
    int FetchConfiguration() override { return databases_.FetchConfiguration(config_.load()); }
    TICDDatabases* Engine() override { return &databases_; }
    void ShutDown() override
    {
        databases_.DisconnectAll();
        databases_.StopOfflineThread();
        Events = {};
    }

private:
    std::atomic<TStaticConfigDetails*> config_{nullptr};
    // The receiver runs in the external server: called with no lock held.
    THandlerSlot<uint8_t, bool> receiver_;
    // Last: its offline thread stops before the members it calls go.
    mutable TICDDatabases databases_;
};

}  // namespace

std::unique_ptr<IICDDatabases> MakeDatabasesComponent() { return std::make_unique<TDatabasesComponent>(); }

}  // namespace dirsync
