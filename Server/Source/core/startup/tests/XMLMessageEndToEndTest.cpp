// A page from a console end to end on the demo system: the operator logged
// on at 2001 sends a page to the XML phone 2002 through the client port
// (request 301, about no call); the router hands it to the simulated paging
// library loaded from the program folder; the library's confirmation (sent
// twice) answers the console once with the page's reference; the phone's
// reply becomes an item in the service queue; a second page is recalled
// (request 304) and a second recall of it refused. Every request is answered
// exactly once and the connection's use count comes back to where it was.
// And the phones the library knows follow the extension directory.
#include <deque>

#include "Server/Source/core/startup/tests/XMLMessageScenario.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/XMLMessageRecords.h"
#include "tools/pagingsim/TPagingSimControl.h"

namespace server::firstcall {
namespace {

// A page about no call (301): one line to an extension, no priority or
// time-out given.
std::string PageRecord(int32_t invoke, const std::string& line, const std::string& extension)
{
    common::TXMLMessageRequest page;
    page.InvokeId = invoke;
    page.Lines[0] = line;
    page.DestinationExtension = extension;
    std::string r;
    common::AppendXMLMessageRequest(r, page);
    return r;
}

std::string RecallRecord(int32_t invoke, const std::string& reference)
{
    std::string r;
    common::AppendXMLTransactionRequest(r, common::xrtRecallMessage, invoke, reference);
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
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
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
    TDemoSystem s(FillSQLiteDemo, {kServiceQueue});
    ASSERT_TRUE(PagingWithCapablePhone(s, paging, "2002"));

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

// An agent that logs on at the XML phone 2002, whose message service the
// paging library reports up, is told so in its device record (93): the
// phone is XML capable (bit 4) and its service is up (bit 5), besides
// monitored and in service.
TEST(XMLMessageEndToEnd, AnAgentAtAPhoneWhoseMessageServiceIsUpReadsItInItsDeviceRecord)
{
    pagingsim::TPagingSimControl paging;
    TDemoSystem s(FillSQLiteDemo, {kServiceQueue});
    ASSERT_TRUE(PagingWithCapablePhone(s, paging, "2002"));

    TTestClient agent;
    ASSERT_TRUE(agent.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(agent.Send(DemoLogon("demo2", "2002")));
    const auto logon = agent.Drain();
    ASSERT_TRUE(logon);
    ASSERT_EQ(Answers(*logon, 1), std::vector<int32_t>{-1}) << s.Trace();
    std::vector<uint16_t> statuses;
    for (const std::string& m : *logon)
        if (m.size() >= 188 && common::GetUInt16(m, 0) == 93 && common::GetFixedText(m, 20, 42) == "2002")
            statuses.push_back(common::GetUInt16(m, 62));
    ASSERT_FALSE(statuses.empty()) << s.Trace();
    EXPECT_EQ(statuses.front() & 0x33, 0x33) << statuses.front();
}

// A contact of phone 2002 in the configuration, with a name but no number
// yet: the extension directory starts without an entry at 2002.
constexpr const char* kContactWithoutNumber[] = {
    "insert into Contact_Header select 'CON000902', 'INTNL', '', '', '', '', '' "
    "where not exists (select 1 from Contact_Header where Contact_Unique_Ref = 'CON000902')",
    "insert into Contact_Items select 'CIT000902', 'CON000902', 'CPN000003', 'Agent Two', 1 "
    "where not exists (select 1 from Contact_Items where Contact_Item_Ref = 'CIT000902')",
};

// The contact's number at 2002 entered in the extension directory (as the
// configuration administration does when it stores an internal number)
// registers the phone with the paging library, with the contact's name and
// the MAC the PBX reports; the contact's removal cancels it there.
TEST(XMLMessageEndToEnd, ADirectoryEntryAddedAtAPhoneRegistersItWithTheLibraryAndItsRemovalCancelsIt)
{
    pagingsim::TPagingSimControl paging;
    TDemoSystem s(FillSQLiteDemo,
                  std::vector<std::string>(std::begin(kContactWithoutNumber), std::end(kContactWithoutNumber)));
    ASSERT_TRUE(s.AllMonitored());
    ASSERT_TRUE(StartPagingLibrary(s));
    // "number/display/mac set" of every phone the library holds.
    const auto phones = [&] {
        std::string out;
        for (const ctisim::TCtiSimLine& p : paging.StateLines("phone"))
            out += p.Text("number") + "/" + p.Text("display") + "/" + (p.Text("mac").empty() ? "no mac" : "mac") + ";";
        return out;
    };
    // The main service thread's pass hands directory changes on to the
    // router; this thread plays it while it waits.
    const auto becomes = [&](const std::string& expected) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
            s.hooks.DispatchPresenceEvents();
            if (phones() == expected) return true;
            ::usleep(10000);
        }
        return false;
    };
    ASSERT_EQ("", phones());

    TExtensionDirectory& directory = *s.thread->StaticDetails->ExtensionDirectory;
    directory.SetContactExtension("CON000902", "2002");
    EXPECT_TRUE(becomes("2002/Agent Two/mac;")) << phones() << "\n" << s.Trace();
    EXPECT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2002");
        return d && d->XMLPhone;
    }));

    directory.RemoveContact("CON000902");
    EXPECT_TRUE(becomes("")) << phones() << "\n" << s.Trace();
    EXPECT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2002");
        return d && !d->XMLPhone;
    }));
    EXPECT_NE(s.Trace().find("XML>UpdateXMLDevice.TPGCancelDeviceConfiguration"), std::string::npos) << s.Trace();
}

}  // namespace
}  // namespace server::firstcall
