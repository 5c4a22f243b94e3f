/*
 * Tests the recording link in two parts. The first builds a node on a temporary registry file and
 * checks which settings Configuration takes from it. The second runs a whole TRecordEnvironment
 * against a simulated recorder process, sets a fault in that process, sends requests and checks
 * the events that come back. Those events arrive from another thread, so the tests wait on the
 * recorder's counts before they read answers. The rule behind most of them is that a request gets
 * exactly one answer, whether by reply, expiry, lost link or shutdown.
 */
#include "Server/Source/telephony/recording/TRecordEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Server/Source/telephony/recording/tests/RecordingTestSupport.h"
#include "Server/Source/telephony/recording/TEyretelNode.h"
#include "Server/Source/telephony/recording/TRecordThread.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/ICDErrorCodes.h"
#include "tools/recsim/client/TRecSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server::recording {
namespace {

using namespace server::recording::testing;
using namespace std::chrono_literals;

// Stands for a client connection: the link hands it back, never reads it.
TICDClientConn* Client(int n)
{
    // Distinct static bytes give distinct addresses that stay the same from call to call, so
    // answers can be compared by pointer. The number must be from 0 to 15.
    static char clients[16];
    return reinterpret_cast<TICDClientConn*>(&clients[n]);
}

// --- configuration -----------------------------------------------------------

TEST(TEyretelNode, ConfigurationKeepsFallbacksForMissingValuesAndCreatesTheKey)
{
    TTempRegistry registry;
    registry.WriteEmpty();
    TEyretelNode node(kKey, registry.Path(), false);
    node.Configuration();
    EXPECT_EQ(node.ServerAddress(), "");
    EXPECT_EQ(node.ServerPort(), 6666);
    EXPECT_EQ(node.ConnectionRetryDelay(), 30000u);
    EXPECT_EQ(node.ResponseTimeout(), 5000u);
    // A second registry object on the same path shows that the key reached the file, not just the
    // node's own copy.
    common::TRegistry check(registry.Path());
    EXPECT_TRUE(check.KeyExists(kKey));
}

TEST(TEyretelNode, ConfigurationReadsPresentValuesAndFallsBackOnUnreadableOnes)
{
    TTempRegistry registry;
    registry.Write({"\"Server Address\"=\"rec.example\"", Dword("Server Port No.", 7001),
                    Dword("Connection Retry Delay", 4000), Dword("Response Timeout", 1500)});
    {
        // The inner scope destroys this node before the file is rewritten for the next one.
        TEyretelNode node(kKey, registry.Path(), false);
        node.Configuration();
        EXPECT_EQ(node.ServerAddress(), "rec.example");
        EXPECT_EQ(node.ServerPort(), 7001);
        EXPECT_EQ(node.ConnectionRetryDelay(), 4000u);
        EXPECT_EQ(node.ResponseTimeout(), 1500u);
    }
    // The values are present but of the wrong type: a number for the address, text or binary for
    // the numbers. They must give the same results as missing ones.
    registry.Write({"\"Server Address\"=dword:00000001", "\"Server Port No.\"=\"7001\"",
                    "\"Connection Retry Delay\"=\"fast\"", "\"Response Timeout\"=hex:01"});
    TEyretelNode node(kKey, registry.Path(), false);
    node.Configuration();
    EXPECT_EQ(node.ServerAddress(), "");
    EXPECT_EQ(node.ServerPort(), 6666);
    EXPECT_EQ(node.ConnectionRetryDelay(), 30000u);
    EXPECT_EQ(node.ResponseTimeout(), 5000u);
}

TEST(TEyretelNode, ARetryDelayBelowOneSecondCountsAsOneSecond)
{
    TTempRegistry registry;
    // 0xFFFFFFFF is -1 when taken as a signed 32-bit number, so it too ends at the floor rather
    // than as a delay of about 49 days.
    for (uint32_t delay : {0u, 20u, 999u, 0xFFFFFFFFu}) {
        registry.Write({Dword("Connection Retry Delay", delay)});
        TEyretelNode node(kKey, registry.Path(), false);
        node.Configuration();
        EXPECT_EQ(node.ConnectionRetryDelay(), 1000u) << delay;
    }
}

TEST(TEyretelNode, AnUnreadableRegistryLeavesTheCreationValues)
{
    TTempRegistry registry;
    std::ofstream(registry.Path()) << "not a registry file\n";
    TEyretelNode node(kKey, registry.Path(), false);
    node.Configuration();
    // The port stays 0 instead of 6666: an unreadable file leaves the node as created, while a
    // readable file without the value brings in the fallback.
    EXPECT_EQ(node.ServerPort(), 0);
    EXPECT_EQ(node.ConnectionRetryDelay(), 30000u);
    EXPECT_EQ(node.ResponseTimeout(), 5000u);
}

// --- against recsimd ---------------------------------------------------------

class RecordingLink : public ::testing::Test {
protected:
    // The daemon is started anew for a test, so commands and faults of an earlier test do not
    // carry over.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
    }

    // Writes the settings, builds the environment and returns once it is connected. The registry
    // comes first because it carries the port the daemon was given, and the handlers are set
    // before Connect so that the first event is not missed.
    void StartEnvironment(uint32_t responseTimeout = 400, const std::string& address = "127.0.0.1")
    {
        // A retry delay of 1000 ms is the shortest the node accepts, which keeps the reconnect
        // tests short.
        registry.Write({"\"Server Address\"=\"" + address + "\"", Dword("Server Port No.", daemon.Port()),
                        Dword("Connection Retry Delay", 1000), Dword("Response Timeout", responseTimeout)});
        environment = std::make_unique<TRecordEnvironment>(crstEyretel, kKey, registry.Path());
        environment->SetInterfaceEvent(recorder.Handler());
        environment->SetDebugEvent([this](const std::string& text) {
            std::scoped_lock guard(debugLock);
            debug << text << "\n";
        });
        // The recorder outlives an environment, so a second start in the same test must wait for
        // one success more than it has already counted.
        const size_t before = recorder.ConnectionEvents(IES_SUCCESS);
        environment->Connect();
        ASSERT_TRUE(WaitConnected(before + 1));
    }

    bool WaitConnected(size_t times)
    {
        // The count alone could be met by a connection that has since been lost, so the present
        // state is asked as well.
        return recorder.WaitConnectionEvents(IES_SUCCESS, times) &&
               environment->IsConnected();
    }

    // Queues one request with recognisable values: texts "t1", "t2" and so on, and two numbers
    // offset from the invoke id by 100 and 200.
    void Request(int32_t invokeId, const std::string& device = "2001", int client = 1)
    {
        auto attachment = std::make_unique<TDataAttachment>();
        for (int i = 0; i < kAttachmentTexts; ++i) attachment->Texts[i] = "t" + std::to_string(i + 1);
        environment->StartRecord(invokeId, Client(client), std::move(attachment), 100 + invokeId, 200 + invokeId,
                                 device);
    }

    // Counts record answers over all invoke ids since the test began. A caller therefore passes a
    // running total, not the number it has just sent.
    bool WaitAnswered(size_t count, std::chrono::milliseconds timeout = 120s)
    {
        return recorder.WaitFor(
            [&](const auto& events) {
                size_t n = 0;
                for (const auto& e : events) n += e.Code == IE_CALLRECORD;
                return n >= count;
            },
            timeout);
    }

    std::string Debug()
    {
        std::scoped_lock guard(debugLock);
        return debug.str();
    }

    // Members are destroyed in reverse order, so the environment goes first, while the recorder,
    // the debug text and the daemon its handlers and link use still exist. Keep it last.
    recsim::TRecSimDaemon daemon{RECSIMD_PATH};
    TTempRegistry registry;
    TEventRecorder recorder;
    std::mutex debugLock;
    std::ostringstream debug;
    std::unique_ptr<TRecordEnvironment> environment;
};

// A fault command for the daemon, the status the answer must carry and the client error that
// status must map to.
struct TOutcomeCase {
    std::vector<std::string> Fault;
    int32_t Status;
    int32_t ClientError;
};

TEST_F(RecordingLink, EachOutcomeGivesItsClientAnswerOnce)
{
    StartEnvironment();
    // Two error codes have a status of their own and the others share IES_FAILURE. A reply that
    // cannot be parsed answers nobody, so it ends in the same time-out as silence. Split and
    // joined frames must still succeed, as they change how the bytes arrive and not what they say.
    const TOutcomeCase cases[] = {
        {{"fault", "kind=none"}, IES_SUCCESS, 0},
        {{"fault", "kind=error", "code=EERR_CALL"}, IES_CALLERROR, common::ICDEC_INVALIDCALLID},
        {{"fault", "kind=error", "code=EERR_DEVICE", "device=2001"}, IES_DEVICEERROR, common::ICDEC_INVALIDREFERENCE},
        {{"fault", "kind=error", "code=EERR_UNKNOWN"}, IES_FAILURE, common::ICDEC_RECORDING_FAILURE},
        {{"fault", "kind=error", "code=EERR_MAPPING"}, IES_FAILURE, common::ICDEC_RECORDING_FAILURE},
        {{"fault", "kind=silent"}, IES_TIMEOUT, common::ICDEC_RECORDINTERFACE_FAILURE},
        {{"fault", "kind=invalid", "mode=noclose"}, IES_TIMEOUT, common::ICDEC_RECORDINTERFACE_FAILURE},
        {{"fault", "kind=invalid", "mode=noseq"}, IES_TIMEOUT, common::ICDEC_RECORDINTERFACE_FAILURE},
        {{"fault", "kind=frame", "mode=split"}, IES_SUCCESS, 0},
        {{"fault", "kind=frame", "mode=joined"}, IES_SUCCESS, 0},
    };
    int32_t invokeId = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(daemon.Command(c.Fault), 0) << c.Fault[1];
        Request(++invokeId);
        // Ids run from 1 with one answer apiece, so the id serves as the running total to wait
        // for.
        ASSERT_TRUE(WaitAnswered(invokeId)) << c.Fault[1];
        const auto answers = recorder.Answers()[invokeId];
        ASSERT_EQ(answers.size(), 1u) << c.Fault[1];
        EXPECT_EQ(answers[0].Status, c.Status) << c.Fault[1];
        EXPECT_EQ(ClientErrorOfStatus(answers[0].Status), c.ClientError) << c.Fault[1];
        EXPECT_EQ(answers[0].Connection, Client(1));
        EXPECT_TRUE(answers[0].HadAttachment);
        if (c.Status == IES_SUCCESS) {
            EXPECT_EQ(answers[0].Data.Kind, EDT_TEXT);
            EXPECT_EQ(answers[0].Data.Text, "RECORDING");
        } else {
            // Text data comes with a success only; the reason for a failure is in the status.
            EXPECT_EQ(answers[0].Data.Kind, EDT_NONE);
        }
    }
    // The device filter of an error fault: another device records.
    ASSERT_EQ(daemon.Command({"fault", "kind=error", "code=EERR_DEVICE", "device=2001"}), 0);
    Request(++invokeId, "2002");
    ASSERT_TRUE(WaitAnswered(invokeId));
    EXPECT_EQ(recorder.Answers()[invokeId].at(0).Status, IES_SUCCESS);
    // What the recorder received: the sequence from 1, the device, the texts.
    const auto commands = daemon.Commands();
    // Ten table rows and the extra request make 11: a request that timed out or was refused by the
    // recorder had still been received.
    ASSERT_EQ(commands.size(), static_cast<size_t>(invokeId));
    EXPECT_EQ(commands[0].Text("seq"), "1");
    EXPECT_EQ(commands[0].Text("device"), "2001");
    EXPECT_EQ(commands[0].Text("text4"), "t4");
    EXPECT_EQ(commands.back().Text("device"), "2002");
    EXPECT_NE(Debug().find("\"Eyretel.PER\",\"Invalid Response Format\""), std::string::npos);
}

TEST_F(RecordingLink, ACommandTooLongToFrameFailsWithoutReachingTheRecorder)
{
    StartEnvironment();
    auto attachment = std::make_unique<TDataAttachment>();
    // 10000 characters are more than four digits of length can express, whatever the rest of the
    // command adds.
    attachment->Texts[0] = std::string(10000, 'x');
    environment->StartRecord(1, Client(1), std::move(attachment), 0, 0, "2001");
    Request(2);
    // The total of two includes the refused request, which must be answered too.
    ASSERT_TRUE(WaitAnswered(2));
    EXPECT_EQ(recorder.Answers()[1].at(0).Status, IES_COMMSFAIL);
    EXPECT_EQ(recorder.Answers()[2].at(0).Status, IES_SUCCESS);
    const auto commands = daemon.Commands();
    ASSERT_EQ(commands.size(), 1u);
    // The refused command used up sequence number 1, so the first one the recorder sees carries 2.
    EXPECT_EQ(commands[0].Text("seq"), "2");
}

TEST_F(RecordingLink, AReplyAfterItsExpiryIsDropped)
{
    StartEnvironment(300);
    // 900 ms is three times the time-out, so the expiry comes well before the reply.
    ASSERT_EQ(daemon.Command({"fault", "kind=delay", "ms=900"}), 0);
    Request(1);
    ASSERT_TRUE(WaitAnswered(1));
    EXPECT_EQ(recorder.Answers()[1].at(0).Status, IES_TIMEOUT);
    // The late reply arrives and finds nothing.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         Debug().find("\"ET:1\"") == std::string::npos && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // The wait above can also end at its 60 s limit, so the text is looked for once more.
    ASSERT_NE(Debug().find("\"ET:1\""), std::string::npos);
    ASSERT_EQ(daemon.Command({"fault", "kind=none"}), 0);
    Request(2);
    ASSERT_TRUE(WaitAnswered(2));
    // Still one answer: the late reply must not produce a second one for the same id.
    EXPECT_EQ(recorder.Answers()[1].size(), 1u);
    EXPECT_EQ(recorder.Answers()[2].at(0).Status, IES_SUCCESS);
}

TEST_F(RecordingLink, RefusedConnectionsFailRequestsWithTheLinkFailure)
{
    StartEnvironment();
    ASSERT_EQ(daemon.Command({"fault", "kind=refuse"}), 0);
    // Waiting for the failure event first makes sure that both requests meet a link already known
    // to be down.
    ASSERT_TRUE(recorder.WaitConnectionEvents(IES_FAILURE, 1));
    EXPECT_FALSE(environment->IsConnected());
    Request(1);
    Request(2);
    ASSERT_TRUE(WaitAnswered(2));
    for (int id : {1, 2}) {
        ASSERT_EQ(recorder.Answers()[id].size(), 1u);
        EXPECT_EQ(recorder.Answers()[id][0].Status, IES_COMMSFAIL);
        EXPECT_EQ(ClientErrorOfStatus(IES_COMMSFAIL), common::ICDEC_RECORDINTERFACE_FAILURE);
    }
    // Accepting again: the next interface check connects.
    ASSERT_EQ(daemon.Command({"fault", "kind=none"}), 0);
    // Two, because the connection made in StartEnvironment is the first success counted.
    ASSERT_TRUE(WaitConnected(2));
}

TEST_F(RecordingLink, ThePeerClosingAnswersEveryPendingRequest)
{
    // A response time-out far beyond the wait: the close, not the time-out,
    // answers them (their status says which).
    StartEnvironment(300000);
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}), 0);
    for (int id = 1; id <= 3; ++id) Request(id);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         daemon.Commands().size() < 3 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // The three commands must have reached the recorder before it closes; otherwise the test could
    // pass with requests that were never sent.
    ASSERT_EQ(daemon.Commands().size(), 3u);
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}), 0);
    ASSERT_TRUE(WaitAnswered(3));
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(recorder.Answers()[id].size(), 1u) << id;
        EXPECT_EQ(recorder.Answers()[id][0].Status, IES_COMMSFAIL) << id;
    }
    EXPECT_GE(recorder.ConnectionEvents(IES_FAILURE), 1u);
}

TEST_F(RecordingLink, AReplyWithABadLengthPrefixIsDroppedAndTheRequestExpires)
{
    StartEnvironment();
    ASSERT_EQ(daemon.Command({"fault", "kind=frame", "mode=badlength"}), 0);
    Request(1);
    ASSERT_TRUE(WaitAnswered(1));
    ASSERT_EQ(recorder.Answers()[1].size(), 1u);
    EXPECT_EQ(recorder.Answers()[1][0].Status, IES_TIMEOUT);
    // The status alone could also come from a reply that was parsed and refused; the absent debug
    // line rules that out.
    EXPECT_EQ(Debug().find("\"Eyretel.Recv\",\"Str="), std::string::npos);  // nothing reached the parser
}

TEST_F(RecordingLink, ReconnectsAfterTheRecorderRestarts)
{
    StartEnvironment();
    EXPECT_EQ(daemon.Stop(), 0);
    // The loss must be seen before the restart, so that the later success belongs to a new
    // connection.
    ASSERT_TRUE(recorder.WaitConnectionEvents(IES_FAILURE, 1));
    std::string error;
    // The registry is not rewritten, so the link can find the restarted recorder only at the port
    // stored by the first start.
    ASSERT_TRUE(daemon.Start(error)) << error;
    ASSERT_TRUE(WaitConnected(2));
    Request(1);
    ASSERT_TRUE(WaitAnswered(1));
    EXPECT_EQ(recorder.Answers()[1].at(0).Status, IES_SUCCESS);
}

TEST_F(RecordingLink, ConnectsByNameWhenTheAddressIsNoDottedQuad)
{
    StartEnvironment(400, "localhost");
    EXPECT_NE(Debug().find("Connect(IPCT_NAME,localhost,"), std::string::npos);
    // Assigning a new environment would build it before destroying the old one; the reset keeps
    // the two from overlapping.
    environment.reset();
    // Blanks around the address must be cut off before its form is judged, or it would be taken
    // for a name.
    StartEnvironment(400, " 127.0.0.1 ");
    EXPECT_NE(Debug().find("Connect(IPCT_ADDRESS,127.0.0.1,"), std::string::npos);
}

TEST_F(RecordingLink, ShutdownAnswersRequestsStillQueuedOrPending)
{
    // Five seconds leave room to tear down before the first expiry, so the status shows that
    // shutdown gave the answers.
    StartEnvironment(5000);
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}), 0);
    for (int id = 1; id <= 20; ++id) Request(id);
    environment.reset();
    // There is no wait here: the answers must have been delivered by the time the destructor
    // returns.
    const auto answers = recorder.Answers();
    ASSERT_EQ(answers.size(), 20u);
    for (const auto& [id, list] : answers) {
        ASSERT_EQ(list.size(), 1u) << id;
        EXPECT_EQ(list[0].Status, IES_COMMSFAIL) << id;
    }
}

TEST_F(RecordingLink, RepliesRacingExpiriesAnswerEachRequestOnce)
{
    constexpr int kRequests = 5000;
    StartEnvironment(300);
    // Thousands of requests would otherwise fill the debug text, which this test does not read.
    environment->SetDebugEvent(nullptr);
    // Replies come back around the response time-out: some before, some after.
    ASSERT_EQ(daemon.Command({"fault", "kind=delay", "ms=280"}), 0);
    // Steps by two, so a start at 1 sends the odd ids and a start at 2 the even ones, without
    // overlap. A 5 ms pause about every fifty requests spreads the load and varies the timing.
    const auto send = [&](int first, int client) {
        for (int id = first; id <= kRequests; id += 2) {
            Request(id, client == 1 ? "2001" : "2002", client);
            if (id % 100 < 2) std::this_thread::sleep_for(5ms);
        }
    };
    std::thread second(send, 2, 2);
    send(1, 1);
    second.join();
    ASSERT_TRUE(WaitAnswered(kRequests, 60s));
    // Without this wait a reply that came after its expiry could add a second answer once the
    // check was over.
    std::this_thread::sleep_for(700ms);  // late replies have arrived by now
    const auto answers = recorder.Answers();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kRequests));
    size_t timedOut = 0;
    for (const auto& [id, list] : answers) {
        ASSERT_EQ(list.size(), 1u) << id;
        // Either outcome is right for a single request, as the 280 ms delay lies close to the 300
        // ms time-out.
        EXPECT_TRUE(list[0].Status == IES_SUCCESS || list[0].Status == IES_TIMEOUT) << id;
        timedOut += list[0].Status == IES_TIMEOUT;
        // Odd ids were sent for client 1 and even ids for client 2, so a mix-up between the two
        // senders would show here.
        EXPECT_EQ(list[0].Connection, Client(id % 2 ? 1 : 2));
    }
    // Reported and not checked, because the share of time-outs depends on the machine's timing.
    RecordProperty("timed_out", static_cast<int>(timedOut));
}

}  // namespace
}  // namespace server::recording
