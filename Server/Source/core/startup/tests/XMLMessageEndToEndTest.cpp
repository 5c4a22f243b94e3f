// A page from a console end to end on the demo system: the operator logged
// on at 2001 sends a page to the XML phone 2002 through the client port
// (request 301, about no call); the router hands it to the simulated paging
// library loaded from the program folder; the library's confirmation (sent
// twice) answers the console once with the page's reference; the phone's
// reply becomes an item in the service queue; a second page is recalled
// (request 304) and a second recall of it refused. Every request is answered
// exactly once and the connection's use count comes back to where it was.
#include <deque>

#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/pagingsim/TPagingSimControl.h"
#include "BrenvoTestPaths.h"

namespace server::firstcall {
namespace {



// Where replies about no call wait.
constexpr const char* kServiceQueue =
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
    "select 'QUE000102', 'Demo Service', 'SRVQ', 1, 'Y', 'L', 'N', 'TEL', 0 "
    "where not exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000102')";

// A page about no call (301): one line to an extension, no priority or
// time-out given.
std::string PageRecord(int32_t invoke, const std::string& line, const std::string& extension)
{
    std::string r;
    common::AppendRecordHeader(r, {301, common::rscRequest, static_cast<uint32_t>(invoke)});
    r.resize(1416, '\0');
    std::copy(line.begin(), line.end(), r.begin() + 32);
    std::copy(extension.begin(), extension.end(), r.begin() + 1056);
    common::PutUInt32(r, 28, 0);
    common::PutUInt32(r, 1152, static_cast<uint32_t>(-1));
    common::PutUInt32(r, 1156, static_cast<uint32_t>(-1));
    return r;
}

std::string RecallRecord(int32_t invoke, const std::string& reference)
{
    std::string r;
    common::AppendRecordHeader(r, {304, common::rscRequest, static_cast<uint32_t>(invoke)});
    r.resize(264, '\0');
    std::copy(reference.begin(), reference.end(), r.begin() + 8);
    return r;
}

// Every answer the console got, in order: "invoke:ok", "invoke:ok:text",
// "invoke:fail:code".
struct TAnswers {
    std::vector<std::string> All;
    void Take(const std::deque<std::string>& messages)
    {
        for (const std::string& m : messages) {
            common::TAnswerRecord a;
            size_t consumed = 0;
            if (!common::DecodeAnswerRecord(m, a, consumed)) continue;
            const std::string invoke = std::to_string(a.Header.InvokeId) + ":";
            if (a.Header.RecordType == 1) All.push_back(invoke + "ok");
            if (a.Header.RecordType == 2) All.push_back(invoke + "fail:" + std::to_string(a.Code));
            if (a.Header.RecordType == 122)
                All.push_back(invoke + (a.Code == 1 ? "ok:" + a.Text : "fail:" + std::to_string(a.ErrorCode)));
        }
    }
    // Reads until an answer to the invoke came (the library confirms later).
    bool Await(TTestClient& client, int32_t invoke)
    {
        const std::string head = std::to_string(invoke) + ":";
        for (int i = 0; i < 50; ++i) {
            for (const std::string& a : All)
                if (a.rfind(head, 0) == 0) return true;
            auto m = client.Drain();
            if (!m) return false;
            Take(*m);
            ::usleep(20000);
        }
        return false;
    }
    std::string Reference(int32_t invoke) const
    {
        const std::string head = std::to_string(invoke) + ":ok:";
        for (const std::string& a : All)
            if (a.rfind(head, 0) == 0) return a.substr(head.size());
        return {};
    }
};

TBaseQueue* ServiceQueue(TICDEnvironment& r)
{
    TBaseQueue* queue = r.QueueList().FirstQueue();
    while (queue && queue->QueueType != qtService) queue = queue->NextQueue();
    return queue;
}

std::string ReplyType(TICDCallItem* call)
{
    const TICDCallDataPacketItem* p = call->InboundInfo->Packets().FindPacket(0, "XML_ReplyType");
    return p ? p->Data : std::string("(none)");
}

TEST(XMLMessageEndToEnd, PageFromAConsoleIsConfirmedOnceRepliedToAndRecalled)
{
    pagingsim::TPagingSimControl paging;  // its socket is named before the library starts
    TDemoSystem s(
        [](TICDDatabases& d, const std::string& folder) {
            common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
            common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
        },
        {kServiceQueue});
    ASSERT_TRUE(s.AllMonitored());
    TICDEnvironment& router = *s.startup->Router();
    // The start found no library in the program folder and stopped the
    // service; with the library there, a new start runs it.
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) { return r.PagingStatus.load() == paging::mssStopped; })) << s.Trace();
    fs::copy_file(XMLMESSAGESERVICE_PATH, s.folder + "libXMLMessageService.so");
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    auto event = router.NewEvent(teMessageRequest);
    event->Value.Set(std::move(start));
    router.PostEvent(std::move(event));
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) { return r.PagingStatus.load() == paging::mssRunning; })) << s.Trace();
    // The demo directory has no entries: the phone is given to the library
    // as the directory's load would, then reported capable and in service.
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        return r.Paging() && r.Paging()->TPGUpdateDeviceConfiguration("2002", "", "", "") == 0;
    }));
    ASSERT_EQ(0, paging.Command({"phone", "number=2002", "capable=1", "service=1"}).Rc);
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2002");
        return d && d->MessageReplyFlags[1];
    })) << s.Trace();

    TTestClient console;
    ASSERT_TRUE(console.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(console.Send(Demo1Logon()));
    auto logon = console.Drain();
    ASSERT_TRUE(logon);
    ASSERT_EQ(Answers(*logon, 1), std::vector<int32_t>{-1}) << s.Trace();
    TICDClientConnList& connections = *s.thread->RealtimeDetails->ClientConnections;
    connections.Lock();
    TICDClientConn* connection = connections.Count() == 1 ? connections.Items(0) : nullptr;
    connections.Unlock();
    ASSERT_NE(connection, nullptr);
    const uint32_t uses = connection->UseCount();

    // The page: confirmed with its reference, at the library with the
    // router's default time-out and the not-urgent word of priority -1.
    TAnswers answers;
    ASSERT_TRUE(console.Send(PageRecord(5, "Call reception", "2002")));
    ASSERT_TRUE(answers.Await(console, 5)) << s.Trace();
    const std::string reference = answers.Reference(5);
    ASSERT_EQ(9u, reference.size()) << ::testing::PrintToString(answers.All);
    const auto sent = paging.StateLines("message");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(reference, sent[0].Text("ref"));
    EXPECT_EQ("2001", sent[0].Text("from"));
    EXPECT_EQ("2002", sent[0].Text("to"));
    EXPECT_EQ("Call reception", sent[0].Text("text"));
    EXPECT_EQ("30", sent[0].Text("timeout"));
    EXPECT_EQ(std::to_string(0x8FFFFF0), sent[0].Text("priority"));
    // A second confirmation answers nothing more.
    ASSERT_EQ(0, paging.Command({"confirm", "ref=" + reference}).Rc);
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment&) {
        return s.Trace().find("XML>Confirmation, Error(Already), TR=" + reference) != std::string::npos;
    }));

    // The phone answers: the reply waits in the service queue.
    ASSERT_EQ(0, paging.Command({"reply", "ref=" + reference, "type=DISMISS", "text=Busy"}).Rc);
    std::string firstReply;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TBaseQueue* service = ServiceQueue(r);
        if (!service || service->Calls.size() != 1 || r.XMLTransactionCount() != 0) return false;
        firstReply = ReplyType(service->Calls[0]) + "/" + service->Calls[0]->InboundInfo->CallCLI;
        return true;
    })) << s.Trace();
    EXPECT_EQ("DISMISS/2002", firstReply);

    // A second page, recalled by its sender; a second recall finds nothing.
    ASSERT_TRUE(console.Send(PageRecord(6, "Ignore that", "2002")));
    ASSERT_TRUE(answers.Await(console, 6)) << s.Trace();
    const std::string second = answers.Reference(6);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(console.Send(RecallRecord(7, second)));
    ASSERT_TRUE(answers.Await(console, 7)) << s.Trace();
    ASSERT_TRUE(console.Send(RecallRecord(8, second)));
    ASSERT_TRUE(answers.Await(console, 8)) << s.Trace();
    auto rest = console.Drain();
    ASSERT_TRUE(rest);
    answers.Take(*rest);
    EXPECT_EQ(answers.All, (std::vector<std::string>{"5:ok:" + reference, "6:ok:" + second, "7:ok", "8:fail:14"}));
    std::string replies;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TBaseQueue* service = ServiceQueue(r);
        if (!service || service->Calls.size() != 2) return false;
        replies = ReplyType(service->Calls[0]) + "," + ReplyType(service->Calls[1]);
        return true;
    })) << s.Trace();
    EXPECT_EQ("DISMISS,RETRACT", replies);
    // Every use the requests took was given back with their answers.
    EXPECT_EQ(uses, connection->UseCount());
}

}  // namespace
}  // namespace server::firstcall
