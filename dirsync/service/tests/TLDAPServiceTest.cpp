// The service shell on fake components: a whole run on the calling thread
// with a stop from another thread, a stop before the first pass, and an
// exception in a socket event on the manager thread.
#include "dirsync/service/TLDAPService.h"

#include "common/platform/TMessageLoop.h"
#include "common/platform/tests/TempRegistry.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/tests/FakeComponents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;
using testing::FakeFactories;
using testing::TFakeScript;
using testing::TJournal;

class ServiceShellTest : public TempRegistry {
protected:
    void Configure(bool configOpen)
    {
        WriteFile(std::string("Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                              "\"Status\"=\"") + (configOpen ? "Open" : "Closed") + "\"\n");
    }
    // Waits (generously) until the journal holds `entry`.
    bool WaitFor(const std::string& entry)
    {
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (journal_.CountOf(entry) > 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::string RunLog() const { return common::testsupport::ReadFile(home_.Path() / "Log" / "LDAPRun.log"); }

    TTempProgramFolder home_;
    TJournal journal_;
    TFakeScript script_;
};

TEST_F(ServiceShellTest, RunStartsTheManagerAndAStopShutsItDownBeforeReturning)
{
    Configure(true);
    common::TMessageLoop loop;
    TLDAPService service(FakeFactories(journal_, script_));
    std::thread stopper([&] {
        EXPECT_TRUE(WaitFor("ext.start"));
        service.RequestStop();
    });
    EXPECT_EQ(service.Run(loop), 0);
    stopper.join();
    // Shut-down finished before Run returned, and the thread is gone.
    EXPECT_EQ(journal_.Entries().back(), "adm.free");
    EXPECT_EQ(service.ManagerThread(), nullptr);
    EXPECT_EQ(service.StepMarker(), 10000);
    EXPECT_EQ(service.Status().CurrentState, common::svcStopped);
    const std::string status = common::testsupport::ReadFile(home_.Path() / "ulmetra.status");
    EXPECT_NE(status.find("StateName=stopped"), std::string::npos) << status;
}

TEST_F(ServiceShellTest, StopBeforeTheFirstPassStillRunsTheManagerOnce)
{
    // The configuration database is never reached: the wait leaves at once
    // because the thread is already told to terminate.
    Configure(false);
    TLDAPService service(FakeFactories(journal_, script_));
    service.ServiceCreate();
    ASSERT_NE(service.ManagerThread(), nullptr);
    EXPECT_TRUE(service.ManagerThread()->Suspended());
    service.ServiceDestroy();
    EXPECT_EQ(service.ManagerThread(), nullptr);
    const std::string j = journal_.Joined();
    EXPECT_EQ(j.rfind("adm.create adm.listen:127.0.0.1:1862 db.create db.entries:off/off db.static", 0), 0u) << j;
    EXPECT_NE(j.find("db.shutdown db.free adm.stop adm.free"), std::string::npos) << j;
    EXPECT_EQ(journal_.CountOf("link.create"), 0);
}

TEST_F(ServiceShellTest, ExceptionInASocketEventIsWrittenAndTheThreadGoesOn)
{
    Configure(true);
    script_.SocketEventThrows = true;
    common::TMessageLoop loop;
    TLDAPService service(FakeFactories(journal_, script_));
    std::thread stopper([&] {
        EXPECT_TRUE(WaitFor("ext.start"));
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             RunLog().find("DefaultExceptionHandler") == std::string::npos && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        service.RequestStop();
    });
    EXPECT_EQ(service.Run(loop), 0);
    stopper.join();
    EXPECT_NE(RunLog().find("\"ErrorCode:ServerManagerThread\",\"SubCode:DefaultExceptionHandler\","
                            "\"Description:socket event failed\",\"Information:\""),
              std::string::npos)
        << RunLog();
    // The thread went on to its normal shut-down.
    EXPECT_EQ(journal_.Entries().back(), "adm.free");
    EXPECT_EQ(RunLog().find("Execute.2"), std::string::npos);
}

}  // namespace
}  // namespace dirsync
