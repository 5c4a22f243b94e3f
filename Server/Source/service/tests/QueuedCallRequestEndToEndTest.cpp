// A request that names a queued call acts only on the kind of call it is
// for, against the built server on the demo PBX and rows: an agent asks to
// delete a waiting telephone call as a queued data call (302, by its index)
// and is refused; the call stays queued, is offered when the agent gets
// ready, and its caller's hang-up leaves the server running.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <sstream>

namespace server::testing {
namespace {

using namespace common;

constexpr const char* kQueueCallDevices =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n"
    "device number=2002 kind=phone name=Demo%20agent%20two\n"
    "device number=2003 kind=phone name=Operator\n";

// Call indexes count up from here; the first calls of a fresh server have
// the first few.
constexpr int32_t kFirstQueuedCallIndex = 100000;
constexpr int32_t kQueuedIndexesTried = 8;

std::string QueueTestRecord(uint16_t type, uint32_t invoke, size_t size)
{
    std::string r;
    AppendRecordHeader(r, {type, rscRequest, invoke});
    r.resize(size, '\0');
    return r;
}

// Record 302: the queue reference at 8, the call index at 20.
std::string DeleteQueuedDataCall(uint32_t invoke, const std::string& queue, int32_t callIndex)
{
    std::string r = QueueTestRecord(302, invoke, 132);
    r.replace(8, queue.size(), queue);
    PutUInt32(r, 20, static_cast<uint32_t>(callIndex));
    return r;
}

class QueuedCallRequestEndToEndTest : public TServiceProcessFixture {
protected:
    int32_t CallWith(std::initializer_list<std::string> parties) { return PbxCallWith(control_, parties); }
    // The answer to one request that the router answers.
    int32_t Ask(TTestClient& client, const std::string& request, int32_t invoke)
    {
        if (!client.Send(request)) return -100;
        const std::vector<int32_t> answers = client.AnswerTo(invoke);
        return answers.empty() ? -101 : answers.front();
    }
    ctisim::TCtiSimClient control_;
};

TEST_F(QueuedCallRequestEndToEndTest, ATelephoneCallIsNoQueuedDataCallAndGoesOnAfterTheRequest)
{
    const uint16_t port = PrepareDemo(kQueueCallDevices);
    ASSERT_NE(port, 0);
    std::string error;
    ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());

    // demo1 logs on at 2001 and stays not ready: a caller at the gateway
    // waits in demo1's own queue.
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(port));
    ASSERT_TRUE(agent.Send(LogonMessage("demo1", "2001")));
    ASSERT_EQ(Answers(*agent.Drain(), 1), std::vector<int32_t>{-1});
    int32_t caller = -1;
    ASSERT_EQ(control_.Ring("9000", "2000", "01632960001", &caller), 0);

    // The call's index is found by asking for each of the first indexes
    // until one names a call there (the others: no such call, 50). It is a
    // telephone call: refused as a call in no state for it (11).
    uint32_t invoke = 10;
    int32_t found = -1;
    for (const auto until = Clock::now() + std::chrono::seconds(120); found < 0 && Clock::now() < until;) {
        for (int32_t index = kFirstQueuedCallIndex; index < kFirstQueuedCallIndex + kQueuedIndexesTried && found < 0; ++index) {
            ++invoke;
            const int32_t answer = Ask(agent, DeleteQueuedDataCall(invoke, "QUE000101", index), invoke);
            if (answer == ICDEC_INVALIDCALLID) continue;
            EXPECT_EQ(answer, ICDEC_INVALIDSTATE) << "call index " << index;
            found = index;
        }
        if (found < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(found, 0) << "the queued call was never found";
    // Asked again: still there, still refused.
    ++invoke;
    EXPECT_EQ(Ask(agent, DeleteQueuedDataCall(invoke, "QUE000101", found), invoke), ICDEC_INVALIDSTATE);

    // The call goes on: offered to demo1 once it is ready.
    ++invoke;
    ASSERT_TRUE(agent.Send(QueueTestRecord(12, invoke, 20)));
    ASSERT_EQ(Answers(*agent.Drain(), static_cast<int32_t>(invoke)), std::vector<int32_t>{-1});
    ASSERT_NE(CallWith({"2001:ringingin"}), -1);
    // The caller hangs up; the server stays up, serves the agent and ends
    // cleanly when stopped.
    ASSERT_EQ(control_.CallAction("clear", caller, "9000"), 0);
    for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
        ++invoke;
        if (Ask(agent, DeleteQueuedDataCall(invoke, "QUE000101", found), invoke) == ICDEC_INVALIDCALLID) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ++invoke;
    EXPECT_EQ(Ask(agent, DeleteQueuedDataCall(invoke, "QUE000101", found), invoke), ICDEC_INVALIDCALLID);
    agent.Disconnect();
    TPortClient service(ConnectTo("127.0.0.1", port_));
    ASSERT_TRUE(service.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service.WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace server::testing
