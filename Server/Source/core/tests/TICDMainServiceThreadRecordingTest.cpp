/*
 * Tests how the service thread turns recorder events into client answers, service status
 * broadcasts and trace lines, and which recording types get a recording thread. The early tests
 * call the event handler directly and can check the result straight away. The last one talks to a
 * simulated recorder in a daemon, where the results arrive from other threads and have to be
 * waited for. TClientAnswers supplies the hooks and collects under one lock what they are given.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MainThreadTestSupport.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/telephony/recording/TBaseRecordNode.h"
#include "Server/Source/telephony/recording/TDataAttachment.h"
#include "common/protocol/ICDErrorCodes.h"
#include "tools/recsim/client/TRecSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;
namespace rec = server::recording;

// Hands out one of four connections, so n must be 0 to 3. They are real objects, because a pending
// request counts its use on them, and they are shared by all tests here, so a test has to leave
// the use count at zero.
TICDClientConn* Client(int n)
{
    static std::array<TICDClientConn, 4> clients{TICDClientConn(nullptr), TICDClientConn(nullptr),
                                                 TICDClientConn(nullptr), TICDClientConn(nullptr)};
    return &clients[static_cast<size_t>(n)];
}

// The client protocol server's answers and the service status broadcasts,
// as the recording thread hands them over.
struct TClientAnswers {
    struct TAnswer {
        TICDClientConn* Connection;
        int32_t InvokeId;
        int32_t Error;  // 0: confirmation
    };

    // The hooks capture this, so the TClientAnswers object must be declared before the thread and
    // outlive it.
    TMainServiceHooks Hooks()
    {
        TMainServiceHooks h;
        // Client 3 plays the one that has logged off. A null pointer would pass as logged on here,
        // so the missing answer to an event without a client has to come from the thread itself.
        h.ClientLoggedOn = [](TICDClientConn* c) { return c != Client(3); };
        h.ConfirmRequest = [this](TICDClientConn* c, int32_t id) { Add({c, id, 0}); };
        h.FailRequest = [this](TICDClientConn* c, int32_t id, int32_t error) { Add({c, id, error}); };
        h.BroadcastServiceStatus = [this](const std::string& service, int32_t status) {
            std::scoped_lock guard(lock);
            Statuses.emplace_back(service, status);
            changed.notify_all();
        };
        return h;
    }
    void Add(TAnswer a)
    {
        std::scoped_lock guard(lock);
        Answers.push_back(a);
        changed.notify_all();
    }
    // Waits until done() holds and returns its last result, so false means the time ran out. The
    // condition is evaluated with the lock held: it may read both lists but must not lock again.
    // The long limit matters only when a test fails.
    template <class P>
    bool WaitFor(P done, std::chrono::milliseconds timeout = 120s)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, done);
    }

    // Guards both lists, which the recording side may fill while a test is waiting.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TAnswer> Answers;
    std::vector<std::pair<std::string, int32_t>> Statuses;
};

// Several recorder results share one client error: a lost connection and a timeout both become
// ICDEC_RECORDINTERFACE_FAILURE. The status 9 has no name in the table and must be treated like a
// general failure.
TEST(TICDMainServiceThreadRecording, AnswersEachStatusWithItsClientRecord)
{
    TClientAnswers answers;
    TSuspendedThread t(answers.Hooks());
    const rec::TEventData none;
    rec::TDataAttachment attachment;
    const std::pair<int32_t, int32_t> cases[] = {
        {rec::IES_SUCCESS, 0},
        {rec::IES_COMMSFAIL, common::ICDEC_RECORDINTERFACE_FAILURE},
        {rec::IES_TIMEOUT, common::ICDEC_RECORDINTERFACE_FAILURE},
        {rec::IES_CALLERROR, common::ICDEC_INVALIDCALLID},
        {rec::IES_DEVICEERROR, common::ICDEC_INVALIDREFERENCE},
        {rec::IES_FAILURE, common::ICDEC_RECORDING_FAILURE},
        {9, common::ICDEC_RECORDING_FAILURE},
    };
    // Raised before each call, so case i is sent with id i + 1, which the checks below rely on.
    int32_t id = 0;
    for (const auto& [status, error] : cases)
        t.Thread.RecordInterfaceEvent(Client(1), rec::IE_CALLRECORD, &attachment, none, ++id, status);
    // Has to hold before the answers are indexed.
    ASSERT_EQ(answers.Answers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(answers.Answers[i].InvokeId, static_cast<int32_t>(i + 1));
        EXPECT_EQ(answers.Answers[i].Error, cases[i].second) << cases[i].first;
    }
    // No answer to a client gone or logged off, nor without a client.
    t.Thread.RecordInterfaceEvent(Client(3), rec::IE_CALLRECORD, &attachment, none, 50, rec::IES_SUCCESS);
    t.Thread.RecordInterfaceEvent(nullptr, rec::IE_CALLRECORD, &attachment, none, 51, rec::IES_SUCCESS);
    EXPECT_EQ(answers.Answers.size(), std::size(cases));
    // The connection's state is the "RECORD" service.
    t.Thread.RecordInterfaceEvent(nullptr, rec::IE_CONNECTION, nullptr, none, 0, rec::IES_SUCCESS);
    // Success is broadcast as status 1 and a failure as 0, even though neither event names a
    // client.
    t.Thread.RecordInterfaceEvent(nullptr, rec::IE_CONNECTION, nullptr, none, 0, rec::IES_FAILURE);
    EXPECT_EQ(answers.Statuses,
              (std::vector<std::pair<std::string, int32_t>>{{"RECORD", 1}, {"RECORD", 0}}));
}

// Text from outside must stay within its own trace line. The sample holds a line break followed by
// what looks like the start of another entry; the break has to appear as \x0D\x0A.
TEST(TICDMainServiceThreadRecording, TracesTheEventWithControlCharactersEscaped)
{
    TSuspendedThread t;
    rec::TEventData data;
    data.Kind = rec::EDT_TEXT;
    data.Text = "OK\r\n|M|forged";
    rec::TDataAttachment attachment;
    attachment.Texts[0] = "a\nb";
    t.Thread.RecordInterfaceEvent(Client(1), rec::IE_CALLRECORD, &attachment, data, 7, rec::IES_SUCCESS);
    EXPECT_TRUE(t.Traced("\"RIE\",\"ET:IE_CALLRECORD\",\"ES:IES_SUCCESS\",\"EI:7\",\"EDT:1\","
                         "\"ED:OK\\x0D\\x0A|M|forged\",\"DA:[Ptr]\""));
    // The attachment's texts are joined with colons: the first one is followed by six empty ones,
    // hence six colons.
    EXPECT_TRUE(t.Traced("\"RIE\",\"Data\",\"a\\x0Ab::::::\""));
    for (const auto& line : t.TraceLines()) EXPECT_EQ(line.find("|M|forged\n"), std::string::npos);
}

// None of these types may create a recording thread, and connecting or recording must then be
// harmless: StartRecord returns false. Type 2 is traced under its own name, the other two as
// crstNone with their number.
TEST(TICDMainServiceThreadRecording, OnlyTheDrivenSystemGetsAnEnvironment)
{
    for (uint8_t type : {0, 2, 7}) {
        TSuspendedThread t;
        t.Cfg().RecordingType = type;
        t.Thread.InitialiseRecordingInterface();
        t.Thread.ConnectRecordingInterface();
        // The cast makes a failure message print a number; a uint8_t would be printed as a
        // character.
        EXPECT_EQ(t.Thread.RecordingThread(), nullptr) << int(type);
        EXPECT_FALSE(t.Thread.RecordingConnected());
        EXPECT_EQ(t.Thread.RecordingServerStatusLine(), "  Call Recording Server: Inactive");
        EXPECT_FALSE(t.Thread.StartRecord(1, Client(1), nullptr, 0, 0, "2001"));
        EXPECT_TRUE(t.Traced(type == 2 ? "\"InitialiseRecordingInterface\",\"crstDataVoice\""
                                       : "\"InitialiseRecordingInterface\",\"crstNone\",\"CRST:" +
                                             std::to_string(type) + "\""));
        EXPECT_FALSE(t.Traced("Call Record Interface"));
    }
}

TEST(TICDMainServiceThreadRecording, DrivesTheRecorderFromStartUpToShutdown)
{
    // Declared before the thread, so the recorder is still there when the thread is destroyed.
    recsim::TRecSimDaemon daemon(RECSIMD_PATH);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    TClientAnswers answers;
    TSuspendedThread t(answers.Hooks());
    char port[16];
    // A registry dword is written as eight hexadecimal digits, so port 8080 would become 00001f90.
    // The retry delay below, 000003e8, is 1000.
    std::snprintf(port, sizeof port, "%08x", daemon.Port());
    t.Home.WriteRegistry("[$ROOT\\Server\\Call Recording]\n\"Recording Type\"=\"Eyretel\"\n"
                         "\"Server Address\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:" +
                         std::string(port) + "\n\"Connection Retry Delay\"=dword:000003e8\n");
    t.Cfg().RecordingType = 1;
    t.Cfg().RecordingProcess = true;
    t.Thread.InitialiseRecordingInterface();
    // Must be checked before connecting, since the steps below need the recording thread.
    ASSERT_NE(t.Thread.RecordingThread(), nullptr);
    t.Thread.ApplyLogSwitches();
    t.Thread.ConnectRecordingInterface();
    // The connection is made in the background, so the test waits for the first status before it
    // asks whether the recorder is connected.
    ASSERT_TRUE(answers.WaitFor([&] { return !answers.Statuses.empty(); }));
    EXPECT_EQ(answers.Statuses.back(), (std::pair<std::string, int32_t>{"RECORD", 1}));
    EXPECT_TRUE(t.Thread.RecordingConnected());
    EXPECT_EQ(t.Thread.RecordingServerStatusLine(), "  Call Recording Server: Active");

    auto attachment = std::make_unique<rec::TDataAttachment>();
    // The line break is there for the last check, where it must appear escaped; index 3 explains
    // the three colons on either side of the text.
    attachment->Texts[3] = "Agent\nName";
    ASSERT_TRUE(t.Thread.StartRecord(11, Client(1), std::move(attachment), 5, 6, "2001"));
    ASSERT_TRUE(answers.WaitFor([&] { return !answers.Answers.empty(); }));
    EXPECT_EQ(answers.Answers[0].InvokeId, 11);
    EXPECT_EQ(answers.Answers[0].Error, 0);
    // The request held a use of its client until its answer was handled.
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         Client(1)->UseCount() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Client(1)->UseCount(), 0u);

    // A client that leaves before the recorder answers: the request keeps
    // it in use (so it is not freed) until the answer comes, which it no
    // longer gets.
    ASSERT_EQ(daemon.Command({"fault", "kind=delay", "ms=300"}), 0);
    ASSERT_TRUE(t.Thread.StartRecord(12, Client(3), std::make_unique<rec::TDataAttachment>(), 5, 7, "2001"));
    EXPECT_EQ(Client(3)->UseCount(), 1u);
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         Client(3)->UseCount() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Client(3)->UseCount(), 0u);
    // Still the answer to request 11 alone: client 3 counts as logged off, so its answer is
    // dropped although its use is released.
    EXPECT_EQ(answers.Answers.size(), 1u);

    // Makes the recorder drop the connection, which must reach the clients as a second status
    // without any request being open.
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}), 0);
    ASSERT_TRUE(answers.WaitFor([&] { return answers.Statuses.size() >= 2; }));
    EXPECT_EQ(answers.Statuses.back(), (std::pair<std::string, int32_t>{"RECORD", 0}));
    EXPECT_FALSE(t.Thread.RecordingConnected());

    t.Thread.ShutdownRecordingInterface();
    EXPECT_EQ(t.Thread.RecordingThread(), nullptr);
    EXPECT_TRUE(t.Traced("\"InitialiseRecordingInterface\",\"crstEyretel\""));
    EXPECT_TRUE(t.Traced("\"InitializeICDSystem\",\"Initialise\",\"Call Record Interface\",\"Connect\""));
    EXPECT_TRUE(t.Traced("\"RecordInterface\",\"Shutdown\",\"Success\""));
    // The client's text reaches the log with its line break escaped.
    EXPECT_TRUE(t.Traced("|T|\"Eyretel.StartRecording\","
                         "\"SendMessage(2 ExecRecord,1,2001,:::Agent\\x0AName:::,\",37)\""));
}

}  // namespace
}  // namespace server::testing
