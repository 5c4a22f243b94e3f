/*
 * Supplies placeholder components that satisfy the manager's interfaces without doing any work:
 * database connects return error codes, the link state is fixed at stopped, and listening fails
 * with a reported error. The classes are local to this source, so the factories at the end are the
 * way to get them.
 */
#include "dirsync/service/InterimComponents.h"

#include <atomic>

namespace dirsync {

namespace {

class TInterimDatabases final : public IICDDatabases {
public:
    void SetDatabaseEntries(const TDatabaseEntry& staticConfiguration, const TDatabaseEntry& dynamicConfiguration) override
    {
        static_ = staticConfiguration;
        dynamic_ = dynamicConfiguration;
    }
    void SetStaticConfig(TStaticConfigDetails*) override {}
    // Fails in either case, but the stored entry picks the code: -1 for a disabled one, -11
    // otherwise. SetDatabaseEntries therefore has to run first for the code to fit the
    // configuration.
    int ConnectStaticDatabase() override { return static_.Disabled ? -1 : -11; }
    int ConnectDynamicDatabase() override { return dynamic_.Disabled ? -1 : -11; }
    bool DynamicConnected() const override { return false; }
    int FetchConfiguration() override { return -1; }
    // Drops the handlers, so nothing they hold is kept past the shutdown.
    void ShutDown() override { Events = {}; }

private:
    TDatabaseEntry static_;
    TDatabaseEntry dynamic_;
};

class TInterimMSIServer final : public IQuarnMSIServer {
public:
    void SetStaticConfig(TStaticConfigDetails*) override {}
    void QueueStartRequest() override {}
    void QueueStopRequest() override {}
    TLinkState State() const override { return lsStopped; }
    // Never asked: the manager answers a change itself while the link is
    // stopped, as this one always is.
    void QueueCTPropertyChange(TLDAPClientConn*, int32_t) override {}
};

class TInterimExternalServer final : public IExternalServer {
public:
    void SetContext(TStaticConfigDetails*, TRealtimeDetails*, IICDDatabases*, IQuarnMSIServer*) override {}
    void Start() override {}
    void ShutDown() override {}
};

class TInterimUlmetra final : public IQuarnUlmetra {
public:
    void SetStaticConfig(TStaticConfigDetails*) override {}
    bool Listen(const std::string&, uint16_t) override
    {
        // The handler is optional; without one, the false result alone tells the caller.
        if (Events.OnError)
            Events.OnError("2000", "Listen", "The administration server is not available in this build", "");
        return false;
    }
    void Stop() override {}
};

}  // namespace

TManagerComponentFactories InterimComponentFactories()
{
    TManagerComponentFactories f;
    // Each call of a factory makes a new object, owned by the caller.
    f.Databases = [] { return std::make_unique<TInterimDatabases>(); };
    f.MSIServer = [] { return std::make_unique<TInterimMSIServer>(); };
    f.ExternalServer = [] { return std::make_unique<TInterimExternalServer>(); };
    f.Ulmetra = [] { return std::make_unique<TInterimUlmetra>(); };
    return f;
}

}  // namespace dirsync
