#include "admin/framework/ComServer.h"
#include "admin/framework/ManagerBases.h"
#include "admin/framework/TAsyncClient.h"
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/TestProbes.h"

#include "common/platform/TDateTime.h"
#include "common/platform/TMessageLoop.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;
using common::testsupport::DwordFrame;
using common::testsupport::TLoopbackPeer;
using common::testsupport::WaitUntil;

// Real time plus a jump the test makes: waits of a few milliseconds pass as
// they would, and a test moves past a 30 s limit at once. Sleeps are cut to
// a millisecond so that the worker's cycles and the 100 ms API start do not
// slow the tests.
class TJumpClock : public common::IClock {
public:
    common::TDateTime Now() override
    {
        return common::IncMilliSeconds(common::EncodeDate(2026, 1, 5), static_cast<int64_t>(TickCountMs()));
    }
    uint64_t TickCountMs() override
    {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        return static_cast<uint64_t>(real) + jump_.load();
    }
    void SleepMs(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void Jump(uint64_t ms) { jump_ += ms; }

private:
    std::atomic<uint64_t> jump_{0};
};

class TPlainItem : public TDataItemBase {
public:
    const char* ClassName() const override { return "TPlainItem"; }
};

class TTestRequest : public TRequestBase {
public:
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TPlainItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
};

constexpr auto kSupported = RequestSubTypes::AmendQueueDetailsRequest;
constexpr auto kUnsupported = RequestSubTypes::AmendCallFilterRequest;

ComPtr<TTestRequest> Request(RequestSubTypes subType, int32_t items, int32_t signalEvent = 2)
{
    auto request = NewAuto<TTestRequest>();
    request->RequestType = RequestTypes::DBConfigRequest;
    request->RequestSubType = subType;
    ReturnCodes rc = FAILURE;
    request->Clear(&rc);
    if (items > 0) request->AddInfoItems(items, &rc);
    request->SignalEvent = signalEvent;
    return request;
}

// The asynchronous client of the tests. Its protocol component is a TCP
// connection to the test's peer on loopback, watched on the worker's message
// loop, carrying frames with a 4-byte length:
//   client -> peer: "HELLO" (the start exchange), "S <invoke> <subtype> <item>"
//   peer -> client: "READY", "C <invoke>" (confirmation), "F <invoke> <reason>"
// Without a peer port the API comes up without a connection and sends go
// nowhere (for the tests that drive the client by hand).
class TScriptedClient : public TProbe<TQuarnAsyncClient> {
public:
    static constexpr int32_t kReadyEvent = 1;

    ~TScriptedClient() override { CloseConnection(); }

    ReturnCodes InitializeAPI() override
    {
        ++Initializations;
        ReturnCodes rc = TAsyncClient::InitializeAPI();
        if (rc == SUCCESS && PeerPort != 0) {
            try {
                connection_.Connect(PeerPort);
                watch_ = common::IMessageLoop::Current()->WatchFd(connection_.Fd(), common::ioRead,
                                                                  [this](int, unsigned) { OnReadable(); });
                {
                    TLockGuard lock(*this);
                    UnSignal();
                    SignalEvent = kReadyEvent;
                }
                connection_.SendAll(DwordFrame("HELLO"));
                rc = WaitForAPIEvent(StartTries) == 0 ? SUCCESS : FAILURE;
            } catch (...) {
                rc = FAILURE;
            }
        }
        if (rc == SUCCESS) {
            TLockGuard lock(*this);
            Connected = true;
            APIInitialized = true;
        }
        SignalAPIInitWait();
        return rc;
    }

    ReturnCodes FinalizeAPI() override
    {
        ++Finalizations;
        CloseConnection();
        {
            TLockGuard lock(*this);
            Connected = false;
            APIInitialized = false;
        }
        return TAsyncClient::FinalizeAPI();
    }

    ReturnCodes ProcessAsyncRequest() override
    {
        TAsyncClient::ProcessAsyncRequest();
        TLockGuard lock(*this);
        TRequestBase* r = CurrentRequest();
        if (!r) return PostProcessAsyncRequest(false, false);
        const bool supported = r->RequestSubType == kSupported;
        if (supported && !r->Processed) {
            const int32_t invoke = nextInvoke_++;
            int32_t index = -1;
            r->Get_CurrentIndex(&index);
            std::ostringstream frame;
            frame << "S " << invoke << ' ' << static_cast<int32_t>(r->RequestSubType) << ' ' << index;
            if (connection_.Fd() >= 0) connection_.SendAll(DwordFrame(frame.str()));
            Sent.push_back(invoke);
            r->ResultCode = 0;
            PostProcessAsyncRequest(invoke, "Sent", false);
        }
        return PostProcessAsyncRequest(supported, false);
    }

    enum : int32_t { kConfirmation = 1, kFailure = 2, kReady = 3 };

    HRESULT APIClientEvent(int32_t event) override
    {
        TLockGuard lock(*this);
        if (event == kReady && SignalEvent == kReadyEvent) Signal();
        if (event == kConfirmation) ProcessConfirmationEvent();
        if (event == kFailure) ProcessFailureEvent();
        return com::S_OK;
    }

    int32_t GetReasonCode() override { return Reason; }
    int32_t GetInvokeIdentifier() override { return Invoke; }
    int32_t GetConfirmationSignal() override { return 2; }

    inline static uint16_t PeerPort = 0;
    int32_t StartTries = 3000;
    std::atomic<int> Initializations{0}, Finalizations{0};
    int32_t Reason = -1, Invoke = -1;
    std::vector<int32_t> Sent;  // invoke identifiers, in order (under the lock)

private:
    void OnReadable()
    {
        char buffer[512];
        const ssize_t n = ::recv(connection_.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        input_.append(buffer, static_cast<size_t>(n));
        while (input_.size() >= 4) {
            const uint32_t size = common::testsupport::ReadDword(input_.data());
            if (input_.size() < 4 + size) break;
            std::istringstream frame(input_.substr(4, size));
            input_.erase(0, 4 + size);
            std::string kind;
            frame >> kind;
            if (kind == "READY") {
                APIClientEvent(kReady);
            } else if (kind == "C") {
                frame >> Invoke;
                APIClientEvent(kConfirmation);
            } else if (kind == "F") {
                frame >> Invoke >> Reason;
                APIClientEvent(kFailure);
            }
        }
    }
    void CloseConnection()
    {
        if (watch_ != 0) {
            if (auto* loop = common::IMessageLoop::Current()) loop->UnwatchFd(watch_);
            watch_ = 0;
        }
        connection_.Close();
    }

    TLoopbackPeer connection_;
    common::TWatchId watch_{};
    std::string input_;
    int32_t nextInvoke_ = 100;
};

// The test's end of the connection: a listener on loopback and the one
// connection it accepts.
class TScriptedPeer {
public:
    TScriptedPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(a.sin_port);
    }
    ~TScriptedPeer() { ::close(listener_); }
    uint16_t Port() const { return port_; }

    // Accepts the client and answers its start exchange.
    bool AcceptAndGreet()
    {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) return false;
        conn_.Adopt(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        return Next() == "HELLO" && (Reply("READY"), true);
    }
    // The next frame from the client ("" when none came in time).
    std::string Next(std::chrono::milliseconds deadline = common::testsupport::DefaultWait)
    {
        std::string frame;
        return conn_.RecvDwordFrame(frame, deadline) ? frame : std::string();
    }
    // The invoke identifier of the next send ("S <invoke> ..."), -1 if none.
    int32_t NextSend()
    {
        std::istringstream frame(Next());
        std::string kind;
        int32_t invoke = -1;
        frame >> kind >> invoke;
        return kind == "S" ? invoke : -1;
    }
    bool Quiet() { return Next(std::chrono::milliseconds(50)).empty(); }
    void Reply(const std::string& text) { conn_.SendAll(DwordFrame(text)); }
    void Confirm(int32_t invoke) { Reply("C " + std::to_string(invoke)); }
    void Fail(int32_t invoke, int32_t reason) { Reply("F " + std::to_string(invoke) + " " + std::to_string(reason)); }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    TLoopbackPeer conn_;
};

// A manager of the tests: hands a request to the first of its clients that
// accepts it.
class TTestManager : public TAPIMgrBase {
public:
    using TAPIMgrBase::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        for (TAPIClientBase* client : Clients)
            if (client->AcceptRequest(request) == SUCCESS) return client->ExecuteRequest(request);
        return FAILURE;
    }
    const char* ClassName() const override { return "TTestManager"; }

    std::vector<TAPIClientBase*> Clients;
};

class TAsyncClientTest : public RegisteredClasses {
protected:
    void SetUp() override
    {
        common::SetClock(&clock_);
        TLogRecorder::Instance().Take();
    }
    void TearDown() override
    {
        TScriptedClient::PeerPort = 0;
        common::SetClock(nullptr);
    }

    // A client whose worker runs against the peer, the start exchange done.
    ComPtr<TScriptedClient> StartedClient(TScriptedPeer& peer)
    {
        TScriptedClient::PeerPort = peer.Port();
        auto client = TBaseInterfacedObject::Create<TScriptedClient>();
        client->Resume();
        EXPECT_TRUE(peer.AcceptAndGreet());
        EXPECT_TRUE(WaitUntil([&] { return Ready(*client.Get()); }));
        return client;
    }

    static std::future<ReturnCodes> ExecuteAsync(TScriptedClient* client, TTestRequest* request)
    {
        return std::async(std::launch::async, [client, request] { return client->ExecuteRequest(request); });
    }

    // The client's state as its worker leaves it, read under its lock.
    static bool Ready(TScriptedClient& client)
    {
        client.LockWrite();
        const bool ready = client.CheckAPIInitialized() == SUCCESS;
        client.UnlockWrite();
        return ready;
    }
    static int32_t Queued(TScriptedClient& client)
    {
        client.LockWrite();
        const int32_t count = client.QueuedCount();
        client.UnlockWrite();
        return count;
    }

    static size_t Lines(const std::string& prefix) { return TLogRecorder::Instance().Starting(prefix).size(); }

    TJumpClock clock_;
};

TEST_F(TAsyncClientTest, ServesRequestsOneAtATimeInArrivalOrder)
{
    TScriptedPeer peer;
    auto client = StartedClient(peer);
    auto first = Request(kSupported, 1);
    auto second = Request(kSupported, 1);

    auto firstDone = ExecuteAsync(client.Get(), first.Get());
    const int32_t firstInvoke = peer.NextSend();
    ASSERT_EQ(firstInvoke, 100);
    auto secondDone = ExecuteAsync(client.Get(), second.Get());
    ASSERT_TRUE(WaitUntil([&] { return Queued(*client.Get()) == 2; }));
    // The second waits behind the first, which waits for its reply.
    EXPECT_TRUE(peer.Quiet());

    peer.Confirm(firstInvoke);
    EXPECT_EQ(firstDone.get(), SUCCESS);
    const int32_t secondInvoke = peer.NextSend();
    EXPECT_EQ(secondInvoke, 101);
    peer.Confirm(secondInvoke);
    EXPECT_EQ(secondDone.get(), SUCCESS);

    for (auto* r : {first.Get(), second.Get()}) {
        EXPECT_TRUE(r->Processed);
        EXPECT_EQ(r->Waiting(), 0);
    }
    EXPECT_EQ(first->AsyncID, 100);
    EXPECT_EQ(second->AsyncID, 101);
    EXPECT_EQ(Lines("Request Released: WaitRet: 0"), 2u);
    EXPECT_EQ(Lines("Removing unsignalled request."), 0u);
    EXPECT_EQ(Queued(*client.Get()), 0);
}

// A reply that never comes: after 30 s the caller gets ASYNC_CALL_FAILURE,
// also on the request, and the request leaves the client; the one queued
// behind it (whose own wait ran out too, while it was still queued) fails
// the same way for its caller, and is still sent and released by its own
// reply.
TEST_F(TAsyncClientTest, NoReplyReleasesAfterTheWaitAndTheRequestBehindGoesOn)
{
    TScriptedPeer peer;
    auto client = StartedClient(peer);
    auto lost = Request(kSupported, 1);
    auto behind = Request(kSupported, 1);

    auto lostDone = ExecuteAsync(client.Get(), lost.Get());
    ASSERT_EQ(peer.NextSend(), 100);
    auto behindDone = ExecuteAsync(client.Get(), behind.Get());
    ASSERT_TRUE(WaitUntil([&] { return Queued(*client.Get()) == 2; }));

    // The worker stands still (the cycle in hand ends before Suspend
    // returns), so that nothing becomes current between the two callers'
    // clean-ups; the lost request is still current, so no cycle took the other.
    client->Suspend();
    clock_.Jump(TAsyncClient::kCallerWaitMs);
    EXPECT_EQ(lostDone.get(), ASYNC_CALL_FAILURE);
    EXPECT_EQ(behindDone.get(), ASYNC_CALL_FAILURE);
    EXPECT_EQ(lost->LastError, ASYNC_CALL_FAILURE);
    EXPECT_EQ(behind->LastError, ASYNC_CALL_FAILURE);
    EXPECT_EQ(Queued(*client.Get()), 1);
    client->Resume();
    EXPECT_TRUE(lost->Processed);
    EXPECT_EQ(lost->ResultCode, 0);
    EXPECT_EQ(Lines("Request Released: WaitRet: 258"), 2u);
    EXPECT_EQ(Lines("Removing unsignalled request. m_RequestObj.ToStr: "), 1u);
    EXPECT_GE(Lines("Handled assigned request. m_RequestObj.ToStr: "), 1u);

    const int32_t behindInvoke = peer.NextSend();
    ASSERT_EQ(behindInvoke, 101);
    EXPECT_EQ(behind->Waiting(), 1);
    peer.Confirm(behindInvoke);
    EXPECT_TRUE(WaitUntil([&] { return Queued(*client.Get()) == 0; }));
    EXPECT_EQ(behind->Waiting(), 0);
    EXPECT_TRUE(behind->Processed);
}

// One request at a time through the peer, by how the peer answers.
TEST_F(TAsyncClientTest, OutcomesOfARequestByTheReplies)
{
    struct Case {
        const char* Name;
        RequestSubTypes SubType;
        int32_t SignalEvent;
        int32_t Items;
        bool ProcessNextOnErr;
        std::vector<int32_t> Replies;  // per send: 0 confirm, else a failure's reason
        size_t Sends;
        int32_t LastError, ErrorCode;
        size_t UnsupportedLines;
    };
    const Case cases[] = {
        {"no reply awaited", kSupported, -1000, 1, false, {}, 1, 0, -1, 0},
        {"unsupported sub-type", kUnsupported, 2, 1, false, {}, 0, REQUEST_SUBTYPE_NOT_SUPPORTED, -1, 1},
        {"three items confirmed", kSupported, 2, 3, false, {0, 0, 0}, 3, 0, -1, 0},
        {"failure going on", kSupported, 2, 2, true, {7, 0}, 2, ASYNC_CALL_FAILURE, 7, 0},
        {"failure releasing", kSupported, 2, 2, false, {9}, 1, FAILURE, 9, 0},
    };
    TScriptedPeer peer;
    auto client = StartedClient(peer);
    int32_t expectedInvoke = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogRecorder::Instance().Take();
        auto request = Request(c.SubType, c.Items, c.SignalEvent);
        request->ProcessNextOnErr = c.ProcessNextOnErr;
        request->LastErrorAllowed = FAILURE;
        request->ErrorCodeAllowed = 7;
        auto done = ExecuteAsync(client.Get(), request.Get());
        for (size_t i = 0; i < c.Sends; ++i) {
            const int32_t invoke = peer.NextSend();
            EXPECT_EQ(invoke, expectedInvoke++);
            if (i < c.Replies.size()) {
                if (c.Replies[i] == 0) peer.Confirm(invoke);
                else peer.Fail(invoke, c.Replies[i]);
            }
            // Until the last reply the caller still waits.
            if (i + 1 < c.Sends) EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }
        EXPECT_EQ(done.get(), SUCCESS);
        EXPECT_TRUE(peer.Quiet());
        EXPECT_TRUE(request->Processed);
        EXPECT_EQ(request->LastError, c.LastError);
        EXPECT_EQ(request->ErrorCode, c.ErrorCode);
        EXPECT_EQ(Lines("Request subtype not supported."), c.UnsupportedLines);
        EXPECT_EQ(Lines("Request Released: WaitRet: 0"), 1u);
        EXPECT_EQ(Queued(*client.Get()), 0);
    }
}

// Replies paired by hand with the current request, the worker idle.
TEST_F(TAsyncClientTest, RepliesArePairedByInvokeIdentifier)
{
    auto client = TBaseInterfacedObject::Create<TScriptedClient>();
    auto reply = [&](bool failure, int32_t invoke, int32_t reason) {
        client->Invoke = invoke;
        client->Reason = reason;
        client->LockWrite();
        const ReturnCodes rc = failure ? client->ProcessFailureEvent() : client->ProcessConfirmationEvent();
        client->UnlockWrite();
        return rc;
    };
    // No current request: both answer FAILURE.
    EXPECT_EQ(reply(false, 100, -1), FAILURE);
    EXPECT_EQ(reply(true, 100, 5), FAILURE);

    auto request = Request(kSupported, 1);
    ASSERT_EQ(client->AddNewRequest(request.Get(), true), SUCCESS);
    client->ProcessAsyncRequest();
    ASSERT_EQ(client->CurrentRequest(), request.Get());
    ASSERT_EQ(request->AsyncID, 100);

    // A confirmation of another exchange changes nothing.
    EXPECT_EQ(reply(false, 555, -1), FAILURE);
    EXPECT_EQ(client->CurrentRequest(), request.Get());
    EXPECT_EQ(request->LastError, SUCCESS);
    // A failure of another exchange puts its reason on the request but does
    // not release it.
    EXPECT_EQ(reply(true, 555, 12), FAILURE);
    EXPECT_EQ(client->CurrentRequest(), request.Get());
    EXPECT_EQ(request->LastError, FAILURE);
    EXPECT_EQ(request->ErrorCode, 12);
    EXPECT_EQ(request->Waiting(), 1);
    // Its own confirmation releases it.
    EXPECT_EQ(reply(false, 100, -1), SUCCESS);
    EXPECT_EQ(client->CurrentRequest(), nullptr);
    EXPECT_EQ(request->Waiting(), 0);
    EXPECT_EQ(client->QueuedCount(), 0);
}

TEST_F(TAsyncClientTest, WaitForAPIEventTriesAndCountsItsTimeOuts)
{
    auto client = TBaseInterfacedObject::Create<TScriptedClient>();
    client->UnSignal();
    client->SignalEvent = 4;
    EXPECT_EQ(client->WaitForAPIEvent(10), TWaitEvent::kWaitTimeout);
    const auto lines = TLogRecorder::Instance().Starting("Waiting: WaitRet: 258, SignalEvent: 4, RetriesCounter: ");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.back().Text, "Waiting: WaitRet: 258, SignalEvent: 4, RetriesCounter: 9");
    EXPECT_EQ(client->WaitForAPIEvent(0), uint32_t(-1));
    client->Signal();
    TLogRecorder::Instance().Take();
    EXPECT_EQ(client->WaitForAPIEvent(10), 0u);
    EXPECT_EQ(Lines("Waiting: "), 0u);
}

// The client runs a request of its own by driving the cycle itself, on a
// test clock that each cycle's sleep moves on.
TEST_F(TAsyncClientTest, ProcessInternalRequestTable)
{
    common::TFakeClock fake;
    common::SetClock(&fake);
    {
        auto client = TBaseInterfacedObject::Create<TScriptedClient>();
        EXPECT_EQ(client->ProcessInternalRequest(nullptr), OBJECT_NOT_ASSIGNED);
        EXPECT_EQ(Lines("Object not assigned. Result: 18, Cycles: 0"), 1u);

        // Completed right after its send.
        auto quick = Request(kSupported, 1, -1000);
        EXPECT_EQ(client->ProcessInternalRequest(quick.Get()), SUCCESS);
        EXPECT_EQ(quick->Waiting(), 0);
        EXPECT_TRUE(quick->Processed);
        EXPECT_EQ(client->QueuedCount(), 0);

        EXPECT_EQ(quick->LastError, SUCCESS);

        // Served with an error of its own: the request carries it.
        auto refusedByPeer = Request(kUnsupported, 1);
        EXPECT_EQ(client->ProcessInternalRequest(refusedByPeer.Get()), SUCCESS);
        EXPECT_EQ(refusedByPeer->LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);

        // Never answered: it leaves the client when its 30 s have passed, as
        // a time-out on the call and on the request.
        const uint64_t start = fake.TickCountMs();
        auto unanswered = Request(kSupported, 1);
        EXPECT_EQ(client->ProcessInternalRequest(unanswered.Get()), ASYNC_CALL_FAILURE);
        EXPECT_GE(fake.TickCountMs() - start, TAsyncClient::kInternalRequestWaitMs);
        EXPECT_EQ(unanswered->LastError, ASYNC_CALL_FAILURE);
        EXPECT_EQ(client->CurrentRequest(), nullptr);
        EXPECT_EQ(client->QueuedCount(), 0);
        EXPECT_EQ(unanswered->Waiting(), 0);
        EXPECT_EQ(Lines("Removing unsignalled request."), 1u);

        // A queue that never empties: a time-out after 40 s, nothing queued;
        // what the request held from its last run is no outcome of this one.
        auto blocking = Request(kSupported, 1);
        client->AddNewRequest(blocking.Get(), true);
        auto waiting = Request(kSupported, 1);
        waiting->LastError = ONLINE_LOGIN_SUCCESS;
        const uint64_t before = fake.TickCountMs();
        EXPECT_EQ(client->ProcessInternalRequest(waiting.Get()), ASYNC_CALL_FAILURE);
        EXPECT_GE(fake.TickCountMs() - before, TAsyncClient::kInternalQueueWaitMs);
        EXPECT_EQ(waiting->LastError, ASYNC_CALL_FAILURE);
        EXPECT_EQ(client->QueuedCount(), 1);
        EXPECT_EQ(client->CurrentRequest(), blocking.Get());
        EXPECT_FALSE(waiting->IsAsync);

    }
    common::SetClock(&clock_);
}

TEST_F(TAsyncClientTest, ApiStateChecks)
{
    auto client = TBaseInterfacedObject::Create<TScriptedClient>();
    EXPECT_TRUE(client->Synchronized);
    EXPECT_TRUE(client->IsAsync);
    EXPECT_EQ(client->AsyncID, -1);
    EXPECT_EQ(client->SignalEvent, -1);
    struct Case {
        bool Connected, Initialized;
        ReturnCodes Check, Initialize, Finalize;
    };
    const Case cases[] = {
        {false, false, API_NOT_INITIALIZED, SUCCESS, SUCCESS},
        {true, false, API_NOT_INITIALIZED, SUCCESS, FAILURE},
        {false, true, API_NOT_INITIALIZED, FAILURE, FAILURE},
        {true, true, SUCCESS, FAILURE, FAILURE},
    };
    for (const auto& c : cases) {
        client->Connected = c.Connected;
        client->APIInitialized = c.Initialized;
        TLogRecorder::Instance().Take();
        EXPECT_EQ(client->CheckAPIInitialized(), c.Check);
        EXPECT_EQ(client->TAsyncClient::InitializeAPI(), c.Initialize);
        EXPECT_EQ(client->TAsyncClient::FinalizeAPI(), c.Finalize);
        EXPECT_EQ(Lines("Initialized. Connected: "), c.Initialize == SUCCESS ? 0u : 1u);
        EXPECT_EQ(Lines("Finalized. Connected: "), c.Finalize == SUCCESS ? 0u : 1u);
    }
    client->Connected = client->APIInitialized = false;
    EXPECT_EQ(client->ExecuteRequest(static_cast<IRequest*>(nullptr)), OBJECT_NOT_ASSIGNED);
    ComPtr<IAsyncClient> asyncItf;
    EXPECT_EQ(client->QueryInterface(IAsyncClient::IID_, reinterpret_cast<void**>(asyncItf.Put())), com::S_OK);
    ComPtr<IQuarnAsyncClient> quarnItf;
    EXPECT_EQ(client->QueryInterface(IQuarnAsyncClient::IID_, reinterpret_cast<void**>(quarnItf.Put())), com::S_OK);
    int32_t signal = 0;
    quarnItf->GetConfirmationSignal(&signal);
    EXPECT_EQ(signal, 2);
}

// The road of a request as the front end takes it: created by its
// programmatic identifier, its item found and filled by name (late binding
// reaches the default interface only), typed through IRequest, executed by
// a manager that hands it to the client, answered by the peer, and its
// outcome read back.
TEST_F(TAsyncClientTest, RequestByNameThroughAManagerAndItsClient)
{
    using testing::TFrontEnd;
    TScriptedPeer peer;
    auto client = StartedClient(peer);
    auto manager = TBaseInterfacedObject::Create<TTestManager>();
    manager->Clients.push_back(client.Get());

    com::CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("Izzarde.RegistryKeyRequest", clsid), com::S_OK);
    ComPtr<IDispatch> byName;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::IID_,
                               reinterpret_cast<void**>(byName.Put())),
              com::S_OK);
    // This request class starts without an item: one added and made current.
    ReturnCodes rc = FAILURE;
    byName.As<IInfoObject>()->AddInfoItems(1, &rc);
    ASSERT_EQ(rc, SUCCESS);
    byName.As<IEnumerator>()->Next(&rc);
    ASSERT_EQ(rc, SUCCESS);
    auto item = TFrontEnd::Get(byName.Get(), "RequestItem");
    ASSERT_TRUE(item.Ok());
    auto key = ComPtr<IUnknown>(item.Value.Unknown()).As<IDispatch>();
    ASSERT_TRUE(key);
    ASSERT_TRUE(TFrontEnd::Put(key.Get(), "Name", "Software\\Brenvo").Ok());
    auto request = byName.As<IRequest>();
    ASSERT_TRUE(request);
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(kSupported);
    // The reply that completes it: a confirmation.
    byName.As<IAsync>()->Set_SignalEvent(2);

    auto done = std::async(std::launch::async, [&] {
        ReturnCodes executed = FAILURE;
        manager->ExecuteRequest(request.Get(), &executed);
        return executed;
    });
    const int32_t invoke = peer.NextSend();
    ASSERT_EQ(invoke, 100);
    peer.Confirm(invoke);
    EXPECT_EQ(done.get(), SUCCESS);

    VARIANT_BOOL processed = 0;
    int32_t result = -1;
    ReturnCodes last = FAILURE;
    request->Get_Processed(&processed);
    request->Get_ResultCode(&result);
    byName.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(processed, -1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(last, SUCCESS);
    EXPECT_EQ(TFrontEnd::Get(key.Get(), "Name").Value.Bstr(), "Software\\Brenvo");
    EXPECT_EQ(Lines("Request Released: WaitRet: 0"), 1u);
    EXPECT_EQ(Queued(*client.Get()), 0);
}

// The owner sees the request queue through the collection interfaces and
// the client's own exchange fields through IAsync (worker not started, so
// nothing takes the requests away).
TEST_F(TAsyncClientTest, QueueAndExchangeFieldsThroughTheInterfaces)
{
    auto client = TBaseInterfacedObject::Create<TScriptedClient>();
    auto ordered = client.As<IOrderedCollection>();
    auto collection = client.As<ICollection>();
    auto async = client.As<IAsync>();
    ASSERT_TRUE(ordered && collection && async);

    auto first = Request(kSupported, 1);
    auto second = Request(kSupported, 1);
    ReturnCodes rc = FAILURE;
    ordered->Push(static_cast<IRequest*>(first.Get()), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ordered->Push(static_cast<IRequest*>(second.Get()), &rc);
    int32_t count = -5;
    collection->Get_Count(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(client->QueuedCount(), 2);

    ComPtr<IUnknown> head;
    ordered->Peek(head.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(head.As<IRequest>().Get(), static_cast<IRequest*>(first.Get()));
    // The queue has no positional access, and the client adds none.
    ComPtr<IUnknown> atOne;
    collection->GetItem(1, atOne.Put(), &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_FALSE(atOne);
    ComPtr<IUnknown> popped;
    ordered->Pop(popped.Put(), &rc);
    EXPECT_EQ(popped.As<IRequest>().Get(), static_cast<IRequest*>(first.Get()));
    collection->Get_Count(&count);
    EXPECT_EQ(count, 1);
    collection->Clear(&rc);
    EXPECT_EQ(rc, SUCCESS);
    collection->Get_Count(&count);
    EXPECT_EQ(count, 0);

    VARIANT_BOOL isAsync = 0;
    int32_t asyncId = 0;
    int32_t signal = 0;
    async->Get_IsAsync(&isAsync);
    async->Get_AsyncID(&asyncId);
    EXPECT_EQ(isAsync, -1);
    EXPECT_EQ(asyncId, -1);
    async->Set_SignalEvent(101);
    async->Get_SignalEvent(&signal);
    EXPECT_EQ(signal, 101);
    EXPECT_EQ(client->SignalEvent, 101);
}

// A worker never resumed still brings the API up and down once, when the
// client goes and frees it.
TEST_F(TAsyncClientTest, WorkerNeverStartedRunsStartAndStopAtTheEnd)
{
    auto client = TBaseInterfacedObject::Create<TScriptedClient>();
    TScriptedClient* raw = client.Get();
    EXPECT_EQ(raw->Initializations, 0);
    raw->AddRef();  // kept to read the counts after finalising
    ReturnCodes rc = FAILURE;
    raw->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(raw->Initializations, 1);
    EXPECT_EQ(raw->Finalizations, 1);
    raw->Release();
}

}  // namespace
}  // namespace admin::tests
