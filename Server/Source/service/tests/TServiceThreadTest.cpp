// The service object with its real event thread, a real service port on
// loopback and a main service thread that reports from its own thread:
// clients start, stop, ask and disconnect at once, and the first server
// ends by itself. Meant for the
// ThreadSanitizer build as much as for the plain one.
#include "Server/Source/service/tests/PortClient.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/TMessageLoop.h"

#include <condition_variable>
#include <thread>

namespace server::testing {
namespace {

// Reports starting and running from its own thread, then waits to be told
// to end; a self-stop ends it with a reason.
class TThreadedFakeMainThread final : public IMainServiceThread {
public:
    TThreadedFakeMainThread(TSystemStatusEvent OnStatus, bool EndsBySelf)
        : onStatus_(std::move(OnStatus)), selfStop_(EndsBySelf)
    {
        thread_ = std::thread([this] {
            onStatus_(this, ssStarting, 0);
            onStatus_(this, ssRunning, 0);
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return ended_ || selfStop_; });
            const int32_t reason = ended_ ? 0 : 1;
            lock.unlock();
            onStatus_(this, ssStopping, 0);
            onStatus_(this, ssStopped, reason);
        });
    }
    ~TThreadedFakeMainThread() override
    {
        Terminate();
        WaitFor();
    }
    void Terminate() override
    {
        {
            std::scoped_lock lock(lock_);
            ended_ = true;
        }
        wake_.notify_all();
    }
    void WaitFor() override
    {
        if (thread_.joinable()) thread_.join();
    }
    void SetInitialisationReportPending(bool) override {}
    TICDCfgDetails* CfgDetails() override { return nullptr; }
    bool RuntimeLogActive() override { return false; }
    void WriteRuntimeLog(const std::string&) override {}
    void StartRuntimeLogging() override {}
    void StopRuntimeLogging() override {}
    void ApplyRuntimeLoggingSwitches() override {}
    void SetTraceLogNoOfFiles(int32_t) override {}
    void SetTraceLogLinesPerFile(int32_t) override {}
    void RestartVoiceServerClient() override {}
    server::TReportGate& ReportGate() override { return gate_; }
    uint8_t SystemStatus() override { return ssRunning; }
    TICDStaticDetails* StaticDetails() override { return nullptr; }
    void LockRouter() override {}
    void UnlockRouter() override {}
    void ReadServerStatus(TServerStatusSnapshot&) override {}
    bool ReadCalendarClient(TCalendarClientSnapshot&) override { return false; }
    void CalendarServerChanged() override {}
    void ServerSettingsChanged() override {}
    bool ReadStatistics(common::TStatisticsRecord&) override { return false; }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord&) override { return false; }

private:
    TSystemStatusEvent onStatus_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool ended_ = false;
    bool selfStop_;
    server::TReportGate gate_;
    std::thread thread_;
};

TEST(TServiceThread, ClientsStartStopAndAskWhileTheServerReportsFromItsOwnThread)
{
    TTempFolder folder;
    WriteText(folder.Path() / "registry.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
              "\"Service Port No.\"=dword:00000000\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
              "\"Automatic Server Restart Delay\"=dword:00000000\n");
    setenv("BRENVO_REGISTRY", (folder.Path() / "registry.reg").c_str(), 1);
    setenv("BRENVO_HOME", folder.Path().c_str(), 1);

    common::TMessageLoop loop;
    // The first server ends by itself at once: it is restarted on a later
    // pass.
    std::atomic<int> created{0};
    TMainServiceObject object([&](TSystemStatusEvent onStatus) {
        return std::make_unique<TThreadedFakeMainThread>(std::move(onStatus), created++ == 0);
    });
    ASSERT_TRUE(object.InitialiseServiceObject());
    const auto port = static_cast<uint16_t>(object.ServicePort().ServerPort());
    ASSERT_NE(port, 0);
    object.ServiceRunning = true;
    object.QueueStartEvent(common::Now());
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         (created < 2 || object.ServerStatus() != ssRunning) && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(10);
    ASSERT_EQ(created, 2);
    ASSERT_EQ(object.ServerStatus(), ssRunning);

    std::atomic<int> versions{0};
    std::atomic<int> finished{0};
    constexpr int kClients = 4;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            TPortClient client(ConnectTo("127.0.0.1", port));
            for (uint32_t round = 0; round < 3; ++round) {
                client.Send(EncodeHeaderOnly(i % 2 ? etStartServer : etStopServer, 0, round));
                client.Send(EncodeHeaderOnly(etVersionInfo, 0, 100 + round));
                // Status records may come between: read until the version reply.
                TServicePortBytes r;
                while (client.Read(r)) {
                    TServicePortHeader h;
                    if (DecodeServicePortHeader(r.data(), r.size(), h) && h.EventType == etVersionInfo) {
                        ++versions;
                        break;
                    }
                }
            }
            // The last one leaves with a request still queued.
            client.Send(EncodeHeaderOnly(etVersionInfo, 0, 999));
            ++finished;
        });
    while (finished < kClients) loop.ProcessPending(10);
    for (auto& t : clients) t.join();
    for (int i = 0; i < 20; ++i) loop.ProcessPending(10);
    EXPECT_EQ(versions, kClients * 3);

    object.QueueStopEvent(1);
    while (object.EventThread().Running()) loop.ProcessPending(10);
    EXPECT_EQ(object.MainServiceThread(), nullptr);
    EXPECT_FALSE(object.ServiceRunning);
    object.ServicePort().Close();
    unsetenv("BRENVO_REGISTRY");
    unsetenv("BRENVO_HOME");
}

}  // namespace
}  // namespace server::testing
