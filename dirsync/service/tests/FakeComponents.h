// Fakes of the manager's four components for the manager and shell tests:
// each call goes into one shared journal, and a script says what the
// databases answer and which routine throws.
#pragma once

#include "common/platform/IMessageLoop.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"
#include "dirsync/service/ManagerComponents.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dirsync::testing {

// The fakes hold the script by reference and read it at the time of each call, so a test can
// change a field after the components are made and the next call follows it.
struct TFakeScript {
    // Attempts that fail before a connect answers 0 (-1 when never).
    int StaticFailures = 0;
    // What a failing static connect returns; it has no effect while StaticFailures is 0. The
    // dynamic connect has no such field and fails with a fixed -11.
    int StaticResult = -11;
    int DynamicFailures = 0;
    int FetchResult = 0;
    // The stop request is still journalled, but the link's state stays as it was.
    bool LinkNeverStops = false;
    // Has to equal the whole entry, including any part after a colon. Entries added straight to
    // the journal, such as "db.free" and "ext.context:all", cannot be made to throw.
    std::string Throws;  // the journal entry that throws instead
    // The administration server's listen posts a task that throws, as a
    // failing socket event would, to the loop of the thread it runs on.
    bool SocketEventThrows = false;
    // What the external server reports to the realtime summary.
    TExternalServerFigures ExternalFigures;
    // What the running link reports (none: it has no report), and the
    // thread it names as its own.
    std::optional<TLinkReport> LinkReport;
    common::TThreadIdentity LinkThread;
};

class TJournal {
public:
    void Add(const std::string& entry)
    {
        std::scoped_lock lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const
    {
        // Returns a copy made under the lock, so callers can go through it while other threads add
        // entries.
        std::scoped_lock lock(mutex_);
        return entries_;
    }
    std::string Joined() const
    {
        // Reads through Entries() and takes no lock of its own, since locking this mutex twice on
        // one thread would deadlock. Entries "db.create" and "link.create" give "db.create
        // link.create".
        std::string out;
        for (const auto& e : Entries()) out += (out.empty() ? "" : " ") + e;
        return out;
    }
    int CountOf(const std::string& entry) const
    {
        int n = 0;
        // Adds 1 for each exact match, so "link.ct" does not count an entry "link.ct:5".
        for (const auto& e : Entries()) n += e == entry;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class TFakeBase {
protected:
    // Both are kept by reference and must outlive the fakes, whose destructors still write to the
    // journal.
    TFakeBase(TJournal& journal, const TFakeScript& script) : journal_(journal), script_(script) {}
    void Note(const std::string& entry)
    {
        // Journalled before the throw, so the journal also shows the call that failed.
        journal_.Add(entry);
        if (script_.Throws == entry) throw std::runtime_error(entry + " failed");
    }
    TJournal& journal_;
    const TFakeScript& script_;
};

class TFakeDatabases final : public IICDDatabases, TFakeBase {
public:
    // If the script makes this entry throw, construction fails and the destructor does not run, so
    // no "db.free" follows.
    TFakeDatabases(TJournal& j, const TFakeScript& s) : TFakeBase(j, s) { Note("db.create"); }
    // Uses the journal directly instead of Note, because an exception leaving a destructor would
    // end the program.
    ~TFakeDatabases() override { journal_.Add("db.free"); }
    void SetDatabaseEntries(const TDatabaseEntry& s, const TDatabaseEntry& d) override
    {
        // The static entry comes first, then the dynamic one: "db.entries:on/off" means only the
        // dynamic database is disabled.
        Note(std::string("db.entries:") + (s.Disabled ? "off" : "on") + "/" + (d.Disabled ? "off" : "on"));
        staticEntry_ = s;
    }
    void SetStaticConfig(TStaticConfigDetails*) override {}
    int ConnectStaticDatabase() override
    {
        Note("db.static");
        // A disabled entry answers -1 without using up one of the scripted failures.
        if (staticEntry_.Disabled) return -1;
        // With StaticFailures at 2, the first two calls return StaticResult and the third returns
        // 0. A negative value fails on every call.
        if (script_.StaticFailures < 0 || staticAttempts_++ < script_.StaticFailures) return script_.StaticResult;
        return 0;
    }
    int ConnectDynamicDatabase() override
    {
        Note("db.dynamic");
        if (script_.DynamicFailures < 0 || dynamicAttempts_++ < script_.DynamicFailures) return -11;
        // Set only by a successful connect and not cleared again, not even by ShutDown.
        dynamicConnected_ = true;
        return 0;
    }
    bool DynamicConnected() const override { return dynamicConnected_; }
    int FetchConfiguration() override
    {
        Note("db.fetch");
        return script_.FetchResult;
    }
    void ShutDown() override { Note("db.shutdown"); }

private:
    TDatabaseEntry staticEntry_;
    int staticAttempts_ = 0;
    int dynamicAttempts_ = 0;
    bool dynamicConnected_ = false;
};

class TFakeMSIServer final : public IQuarnMSIServer, TFakeBase {
public:
    TFakeMSIServer(TJournal& j, const TFakeScript& s) : TFakeBase(j, s) { Note("link.create"); }
    ~TFakeMSIServer() override { journal_.Add("link.free"); }
    void SetStaticConfig(TStaticConfigDetails*) override {}
    void QueueStartRequest() override
    {
        // If this throws, the state below is not reached and the link stays stopped.
        Note("link.start");
        state_ = lsRunning;
    }
    void QueueStopRequest() override
    {
        Note("link.stop");
        if (!script_.LinkNeverStops) state_ = lsStopped;
    }
    TLinkState State() const override { return state_; }
    void QueueCTPropertyChange(TLDAPClientConn*, int32_t invokeNumber) override
    {
        Note("link.ct:" + std::to_string(invokeNumber));
    }
    bool IsRegisteredClient() const override { return script_.LinkReport && script_.LinkReport->Registered; }
    bool Report(TLinkReport& out) const override
    {
        // Checked by hand, as a report leaves no journal entry. When the script has no report, the
        // method returns false and leaves out untouched.
        if (script_.Throws == "link.report") throw std::runtime_error("link.report failed");
        if (!script_.LinkReport) return false;
        out = *script_.LinkReport;
        return true;
    }
    common::TThreadIdentity ThreadIdentity() const override { return script_.LinkThread; }

private:
    // Atomic so that one thread can poll the state while another queues the start or the stop.
    std::atomic<TLinkState> state_{lsStopped};
};

class TFakeExternalServer final : public IExternalServer, TFakeBase {
public:
    TFakeExternalServer(TJournal& j, const TFakeScript& s) : TFakeBase(j, s) { Note("ext.create"); }
    ~TFakeExternalServer() override { journal_.Add("ext.free"); }
    void SetContext(TStaticConfigDetails* config, TRealtimeDetails* realtime, IICDDatabases* databases,
                    IQuarnMSIServer* link) override
    {
        // Writes "missing" if any one of the four pointers is null.
        journal_.Add(std::string("ext.context:") + (config && realtime && databases && link ? "all" : "missing"));
    }
    void Start() override
    {
        Note("ext.start");
        // The trace goes out only when a handler is set, and not when the start is scripted to
        // throw.
        if (Events.OnTrace) Events.OnTrace("\"ExternalServer\",\"Running\"");
    }
    void ShutDown() override { Note("ext.shutdown"); }
    TExternalServerFigures Figures() override { return script_.ExternalFigures; }
};

class TFakeUlmetra final : public IQuarnUlmetra, TFakeBase {
public:
    TFakeUlmetra(TJournal& j, const TFakeScript& s) : TFakeBase(j, s) { Note("adm.create"); }
    ~TFakeUlmetra() override { journal_.Add("adm.free"); }
    void SetStaticConfig(TStaticConfigDetails*) override {}
    bool Listen(const std::string& address, uint16_t port) override
    {
        Note("adm.listen:" + address + ":" + std::to_string(port));
        // Listen itself still returns true; the exception comes later, when the loop runs the
        // task. The calling thread must therefore have a message loop.
        if (script_.SocketEventThrows)
            common::IMessageLoop::Current()->Post([] { throw std::runtime_error("socket event failed"); });
        return true;
    }
    void Stop() override { Note("adm.stop"); }
};

inline TManagerComponentFactories FakeFactories(TJournal& journal, const TFakeScript& script)
{
    // The lambdas capture the caller's journal and script by reference, so both must outlive the
    // factories and the components made. Each call makes a new fake with its own counters and
    // state.
    TManagerComponentFactories f;
    f.Databases = [&] { return std::make_unique<TFakeDatabases>(journal, script); };
    f.MSIServer = [&] { return std::make_unique<TFakeMSIServer>(journal, script); };
    f.ExternalServer = [&] { return std::make_unique<TFakeExternalServer>(journal, script); };
    f.Ulmetra = [&] { return std::make_unique<TFakeUlmetra>(journal, script); };
    return f;
}

}  // namespace dirsync::testing
