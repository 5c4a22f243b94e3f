// The system initializer: what it creates and publishes, a second
// initializer, its release, and readers on other threads while it goes.
#include "admin/framework/Coclasses.h"
#include "admin/framework/TSystemInitializer.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/TRegistry.h"
#include "admin/framework/tests/RegistryFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;

// A base object that logs and reads settings through the process's
// services, as every object of the library does.
class TPlainObject : public TBaseAutoObject {
public:
    const char* ClassName() const override { return "TPlainObject"; }
};

// Adds nothing to the events interface. It only gives the connection point test a real object
// whose interface pointers can be compared.
class TEventsSink : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializerEvents> {
public:
    const char* ClassName() const override { return "TEventsSink"; }
};

// Each test gets its own registry and its own home directory, with the event log kept below that
// home. The process-wide initializer pointer must be null on entry, and TearDown clears it again
// whatever the test left behind.
class SystemInitializerTest : public RegisteredOnTempRegistry {
protected:
    void SetUp() override
    {
        // Runs first, because the logging key written further down has to land in the registry
        // this sets up.
        TempRegistry::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-izzinit-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the buffer it is given, so tmpl holds the real
        // directory name only after this call, and home_ is copied from it afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        setenv("BRENVO_HOME", home_.c_str(), 1);
        ClearRunFileSettings();
        common::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging", true));
        // Placing the log under home_ lets EventLog() find it and lets TearDown delete it with the
        // rest of the directory.
        ASSERT_TRUE(reg.WriteString("Logging File Name", home_ + "/events/izz.log"));
        // An initializer that is already published is not replaced, so a leftover from an earlier
        // test would keep this test's own from being published.
        ASSERT_EQ(g_SystemInitializer.load(), nullptr);
    }
    void TearDown() override
    {
        // Done before the directory and the registry go away. It also covers a test that stopped
        // at a failed ASSERT before it could finalise its initializer.
        g_SystemInitializer.Clear();
        unsetenv("BRENVO_HOME");
        ClearRunFileSettings();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        TempRegistry::TearDown();
    }
    // The returned pointer holds a reference of its own and si drops the first one on return, so
    // the caller has the only reference. Tests that Reset() it to trigger destruction depend on
    // that.
    static ComPtr<TSystemInitializer> NewInitializer()
    {
        auto si = CoSystemInitializer::Create();
        // The class behind the coclass, for its members.
        return ComPtr<TSystemInitializer>(static_cast<TSystemInitializer*>(si.Get()));
    }
    // Every line of the event log files.
    std::string EventLog() const
    {
        // A missing events folder sets ec and yields an empty string instead of throwing.
        // Directory order is unspecified, so comparing positions in the result is meaningful only
        // for lines of the same log file.
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "/events", ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }
    // The return code starts at 4711, a marker that comes back untouched when no settings manager
    // could be asked. Callers can therefore tell "nobody answered" from an answer that reports a
    // failure.
    static ReturnCodes SettingThroughAnObject(const std::string& name, std::string& value)
    {
        auto obj = NewAuto<TPlainObject>();
        ReturnCodes rc = static_cast<ReturnCodes>(4711);
        obj->GetStringEnvSetting(name, &value, &rc);
        return rc;
    }

    std::string home_;
};

// Makes the same setting lookup before, during and after the initialised state, expecting 4711,
// SUCCESS and 4711 again.
TEST_F(SystemInitializerTest, CreatedThenInitialisedThenFinalised)
{
    auto si = NewInitializer();
    ASSERT_TRUE(si);
    EXPECT_FALSE(si->Initialized);
    EXPECT_FALSE(si->AutoInitialize);
    ComPtr<IClientEventLogger> logger;
    ComPtr<IEnvironmentSettingsMgr> mgr;
    si->Get_EventLogger(logger.Put());
    si->Get_EnvironmentSettingsMgr(mgr.Put());
    EXPECT_FALSE(logger);
    EXPECT_FALSE(mgr);
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
    std::string value = "x";
    EXPECT_EQ(SettingThroughAnObject("CC_WEB_ADM_RT_LOG_System Process", value), 4711);  // nobody to ask

    ReturnCodes rc = FAILURE;
    si->InitializeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_TRUE(si->Initialized);
    // The cast matters: the global holds the ISystemInitializer part of the object, whose address
    // can differ from that of the TSystemInitializer itself.
    EXPECT_EQ(g_SystemInitializer.load(), static_cast<ISystemInitializer*>(si.Get()));
    si->Get_EventLogger(logger.Put());
    si->Get_EnvironmentSettingsMgr(mgr.Put());
    ASSERT_TRUE(logger);
    ASSERT_TRUE(mgr);
    VARIANT_BOOL open = 0;
    si->Get_LoggerInitialized(&open);
    // A true VARIANT_BOOL is conventionally -1, so the check is against zero and not against one.
    EXPECT_NE(open, 0);
    // Every object now reads the settings the manager loaded.
    EXPECT_EQ(SettingThroughAnObject("CC_WEB_ADM_RT_LOG_System Process", value), SUCCESS);
    EXPECT_EQ(value, "YES");
    // Its own log settings came from the manager.
    EXPECT_TRUE(si->ProcessLogging);
    EXPECT_EQ(si->LoggingLevel, 3u);

    si->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
    EXPECT_EQ(SettingThroughAnObject("CC_WEB_ADM_RT_LOG_System Process", value), 4711);
}

// A second initializer does not replace the first; finalising either of
// them withdraws whichever is published.
TEST_F(SystemInitializerTest, ASecondInitializerDoesNotReplaceTheFirstAndFinalisingEitherWithdrawsIt)
{
    auto first = NewInitializer();
    auto second = NewInitializer();
    ReturnCodes rc = FAILURE;
    first->InitializeObject(&rc);
    second->InitializeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(g_SystemInitializer.load(), static_cast<ISystemInitializer*>(first.Get()));
    // The second has services of its own.
    EXPECT_TRUE(second->m_ClientEventLogger);
    EXPECT_TRUE(second->m_EnvironmentSettingsMgr);
    EXPECT_NE(second->m_EnvironmentSettingsMgr.Get(), first->m_EnvironmentSettingsMgr.Get());

    std::string value;
    EXPECT_EQ(SettingThroughAnObject("CC_WEB_ADM_RT_LOG_Clients Process", value), SUCCESS);

    second->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
    // The first initializer has not been finalised at this point, yet the lookup finds nobody.
    // Objects reach the settings through the published pointer, so withdrawing it cuts them off
    // even while an initialised initializer exists.
    EXPECT_EQ(SettingThroughAnObject("CC_WEB_ADM_RT_LOG_Clients Process", value), 4711);  // nobody to ask
    // Finalising with nothing published any more must still succeed.
    first->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
}

TEST_F(SystemInitializerTest, ItsEventsConnectionPointKeepsOneSink)
{
    auto si = NewInitializer();
    auto container = ComPtr<ISystemInitializer>(si.Get()).As<com::IConnectionPointContainer>();
    ASSERT_TRUE(container);
    std::vector<ComPtr<com::IConnectionPoint>> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), com::S_OK);
    EXPECT_EQ(points.size(), 1u);
    ComPtr<com::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(ISystemInitializerEvents::IID_, point.Put()), com::S_OK);
    // The initializer's own interface is not an event interface, so no connection point is found
    // for it and this pointer receives nothing that would need a release.
    com::IConnectionPoint* none = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(ISystemInitializer::IID_, &none), com::CONNECT_E_NOCONNECTION);
    auto sink = NewAuto<TEventsSink>();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IBaseAutoObject*>(sink.Get()), &cookie), com::S_OK);
    // The sink went in as IBaseAutoObject but is stored as its ISystemInitializerEvents part, so
    // the cast goes through that interface first. Another path to IUnknown could give a different
    // address for the same object.
    EXPECT_EQ(si->m_EventSink.Get(), static_cast<IUnknown*>(static_cast<ISystemInitializerEvents*>(sink.Get())));
    ASSERT_EQ(point->Unadvise(cookie), com::S_OK);
    EXPECT_FALSE(si->m_EventSink);
}

TEST_F(SystemInitializerTest, ReleasingTheLastReferenceFinalisesAndClosesTheEventLog)
{
    auto si = NewInitializer();
    ReturnCodes rc = FAILURE;
    si->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    // No FinalizeObject call comes before this. Dropping the only reference has to withdraw the
    // initializer and close the event log by itself, and the log is read only after that.
    si.Reset();
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
    // The counts first, while the initializer still logs (the default
    // "System Level" has object-lifetime lines on); its own finalisation
    // and destruction come after it withdrew itself and reach no log; the
    // event logger's closing line is the last.
    const std::string log = EventLog();
    // A count of 1 for each service means the initializer holds the last reference to it, so both
    // go away with the initializer.
    const auto counts = log.find("m_EnvironmentSettingsMgr RefCount: 1, m_ClientEventLogger RefCount: 1");
    const auto closing = log.find("Logger finalizing");
    ASSERT_NE(counts, std::string::npos) << log;
    // Both searches must succeed before the comparison. npos is the largest size_t value, so a
    // missing closing line would otherwise satisfy the "less than" check.
    ASSERT_NE(closing, std::string::npos) << log;
    EXPECT_LT(counts, closing);
    EXPECT_NE(log.find("\"Initialized. ClassName: TSystemInitializer"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"Finalized. ClassName: TSystemInitializer"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"Destroyed. ClassName: TSystemInitializer"), std::string::npos) << log;
}

// An initializer without its event logger counts the missing logger as
// -101; with "Log All to Run File" the line goes to the run file.
TEST_F(SystemInitializerTest, AMissingEventLoggerShowsMinus101)
{
    auto si = NewInitializer();
    ReturnCodes rc = FAILURE;
    si->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    si->LogAllToRunFile = true;
    // Only the logger is dropped. The manager stays, so the line below shows 1 for the manager and
    // -101 for the logger.
    si->m_ClientEventLogger.Reset();
    si.Reset();
    std::ifstream in(home_ + "/events/izzarderun.log", std::ios::binary);
    const std::string run((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quoted line ends with a dash and a number after the text. The first -101 is the missing
    // logger's count, and the second is that dash followed by 101.
    EXPECT_NE(run.find("\"SubCode:S-TSystemInitializer-TSystemInitializer.Destroy. m_EnvironmentSettingsMgr RefCount: "
                       "1, m_ClientEventLogger RefCount: -101-101\""),
              std::string::npos)
        << run;
}

TEST_F(SystemInitializerTest, TheEventLogNamesSettingsButHoldsNoValue)
{
    const std::string secret = "Scr4mbled!Secret";
    {
        common::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database", true));
        ASSERT_TRUE(reg.WriteString("Password", secret));
        // Moves reg from the database key to the logging key, which SetUp has already created,
        // hence false for the create argument.
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging", false));
        ASSERT_TRUE(reg.WriteInteger("System Level", 7));  // everything the manager logs
    }
    // Created after the registry writes, because initialising loads the settings and would
    // otherwise miss the password and the level.
    auto si = NewInitializer();
    ReturnCodes rc = FAILURE;
    si->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    si->m_EnvironmentSettingsMgr->ReloadEnvironmentSettings(&rc);
    EXPECT_EQ(rc, SUCCESS);
    std::string value;
    EXPECT_EQ(SettingThroughAnObject("CC_CNF_DB_Password", value), SUCCESS);
    // Proves the password really was loaded. Without this, its absence from the log could simply
    // mean that it was never read.
    EXPECT_EQ(value, secret);
    si.Reset();
    const std::string log = EventLog();
    // The setting's name must appear first, which shows that the manager did log this setting.
    // Only then does the missing value below say anything.
    EXPECT_NE(log.find("Setting Name: CC_CNF_DB_Password, ValueType: 2"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(SystemInitializerTest, ReleasedWhileOtherThreadsLogAndReadSettings)
{
    auto si = NewInitializer();
    ReturnCodes rc = FAILURE;
    si->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);

    std::atomic<bool> stop{false};
    // Shared by all four workers, so the counters are atomic. wrong counts each answer that is
    // neither a full result nor a clean "nobody there".
    std::atomic<int> rounds{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each worker has an object of its own with logging switched on, so every round both
            // logs and reads a setting while the initializer goes away.
            auto obj = NewAuto<TPlainObject>();
            obj->ProcessLogging = true;
            obj->LoggingLevel = 7;
            while (!stop.load()) {
                obj->Log(LogLevels::CriticalLog, 101, "TPlainObject.Work", "working");
                std::string value;
                ReturnCodes r = static_cast<ReturnCodes>(4711);
                obj->GetStringEnvSetting("CC_WEB_ADM_RT_LOG_System Process", &value, &r);
                // Either the initializer's manager answered, or there was none.
                if (!((r == SUCCESS && value == "YES") || (r == 4711 && value.empty()))) ++wrong;
                ++rounds;
            }
        });
    }
    // One limit covers both waits, so stuck workers cannot hang the main thread in them. If the
    // second wait runs out, the final count check fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rounds.load() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    si.Reset();  // the front end's last reference: finalised and freed while the others run
    // Read after the release has returned. At most four rounds, one per worker, can have been
    // under way by then, so of the 40 further rounds at least 36 begin after the initializer is
    // gone.
    const int after = rounds.load();
    while (rounds.load() < after + 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    // The workers capture the counters and the stop flag by reference, so they must have ended
    // before these locals go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_SystemInitializer.load(), nullptr);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(rounds.load(), after + 40);
}

}  // namespace
}  // namespace admin::tests
