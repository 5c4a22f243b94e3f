// The reports over a real service port on loopback: the service object with
// its own event thread, a fake server holding the fixture's configuration,
// and a client that reads the line records as they arrive.
#include "Server/Source/service/tests/PortClient.h"
#include "Server/Source/service/tests/ReportConfiguration.h"
#include "Server/Source/service/tests/ReportFixture.h"
#include "common/platform/TMessageLoop.h"
#include "BrenvoTestPaths.h"

#include <future>
#include <thread>

namespace server::testing {
namespace {

// Asks one report and reads its records up to the last line the golden
// text has; the confirmation first (when the report sends one).
std::vector<std::string> AskOverThePort(TPortClient& client, uint16_t type, uint16_t subCode, size_t lineCount,
                                        bool confirmed)
{
    // Collects only text records; a confirmation or a server status event never counts towards
    // lineCount.
    std::vector<std::string> lines;
    client.Send(EncodeHeaderOnly(type, subCode, 41));
    TServicePortBytes r;
    bool sawConfirmation = false;
    // Ends at lineCount or when Read gives up, so a short answer shows as a mismatch in the
    // caller. A surplus record would stay unread and be taken as the first line of the next ask,
    // which uses the same invoke id 41.
    while (lines.size() < lineCount && client.Read(r)) {
        TServicePortHeader h;
        // Status events can arrive between the records of an answer, so they are dropped before
        // the invoke id is checked.
        if (!DecodeServicePortHeader(r.data(), r.size(), h) || h.EventType == etServerStatus) continue;
        EXPECT_EQ(h.InvokeId, 41u);
        if (h.EventType == etConfirmation) {
            EXPECT_TRUE(lines.empty());
            sawConfirmation = true;
            continue;
        }
        std::string text;
        EXPECT_TRUE(DecodeTextRecord(r.data(), r.size(), text));
        lines.push_back(text);
    }
    // With a lineCount of 0 the loop never reads, so an empty golden text combined with confirmed
    // = true fails here.
    EXPECT_EQ(sawConfirmation, confirmed);
    return lines;
}

std::vector<std::string> GoldenLines(const std::string& name)
{
    // A file that does not open gives an empty list. Binary mode keeps every byte except the
    // newline that getline removes.
    std::ifstream in(std::string(BRENVO_TEST_DATA) + "/reports/" + name + ".txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ReportsPort, ReportsTravelAsOneLineRecordEachOverLoopback)
{
    TTempFolder folder;
    WriteText(folder.Path() / "registry.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
              "\"Service Port No.\"=dword:00000000\n");
    // Both variables are set before the service object is built; the 1 replaces a value already in
    // the environment.
    setenv("BRENVO_REGISTRY", (folder.Path() / "registry.reg").c_str(), 1);
    setenv("BRENVO_HOME", folder.Path().c_str(), 1);
    common::TMessageLoop loop;
    // Declared before the service object and so destroyed after it, because the handle given to
    // the object refers to this fake.
    std::unique_ptr<TFakeMainThread> fake;
    TMainServiceObject object([&](TSystemStatusEvent onStatus) -> std::unique_ptr<IMainServiceThread> {
        fake = std::make_unique<TFakeMainThread>(std::move(onStatus));
        FillStaticConfiguration(*fake->Details);
        FillCommunities(*fake->Details);
        auto handle = std::make_unique<TFakeThreadHandle>(*fake);
        fake->Begin(handle.get(), true);
        return handle;
    });
    ASSERT_TRUE(object.InitialiseServiceObject());
    // The registry text asks for port 0, so the number to connect to is read back after
    // initialisation.
    const auto port = static_cast<uint16_t>(object.ServicePort().ServerPort());
    object.ServiceRunning = true;
    object.QueueStartEvent(common::Now());
    // Start-up needs this thread to keep pumping the loop; the 60 second limit turns a hang into
    // the failed assertion below.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         object.ServerStatus() != ssRunning && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(10);
    ASSERT_EQ(object.ServerStatus(), ssRunning);

    // Loaded before asking, since the line counts tell the client when each answer is complete.
    const auto agents = GoldenLines("agents");
    const auto communities = GoldenLines("community_details");
    const auto external = GoldenLines("external_sources");
    // The client blocks on its reads, so it gets its own thread while this one pumps the loop.
    // Without launch::async the future could be deferred, never become ready and keep the wait
    // below spinning.
    auto asked = std::async(std::launch::async, [&] {
        TPortClient client(ConnectTo("127.0.0.1", port));
        std::vector<std::vector<std::string>> answers;
        answers.push_back(AskOverThePort(client, 22, 13, agents.size(), false));
        answers.push_back(AskOverThePort(client, 33, 0, communities.size(), true));
        answers.push_back(AskOverThePort(client, 22, 30, external.size(), false));
        return answers;
    });
    while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) loop.ProcessPending(10);
    const auto answers = asked.get();
    EXPECT_EQ(answers[0], agents);
    EXPECT_EQ(answers[1], communities);
    EXPECT_EQ(answers[2], external);

    // The event thread is pumped until it has ended, and only then is the port closed.
    object.QueueStopEvent(1);
    while (object.EventThread().Running()) loop.ProcessPending(10);
    object.ServicePort().Close();
    unsetenv("BRENVO_REGISTRY");
    unsetenv("BRENVO_HOME");
}

}  // namespace
}  // namespace server::testing
