// The XML message service against the simulated paging library loaded into
// the test (dlopen), driven from its control socket; the routing passes run
// here, so every library callback is handled on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "tools/pagingsim/TPagingSimControl.h"
#include "BrenvoTestPaths.h"

namespace server {

using namespace paging;
namespace {

using testing::TRoutingFixture;

// Gives a test the routing environment, a "SVC" service queue and a control socket to the paging
// library. Requests enter through Post, which queues an event and runs a pass on the test's
// thread; the library's answers arrive later from its own thread, so tests wait for them with
// Until. Results are then read from both ends: the handlers' answers, the trace and the queues on
// the server side, and the state lines that Control fetches on the library side.
class TXMLFixture {
public:
    // Members are destroyed in reverse order, so declaring Control ahead of F keeps the control
    // connection until the environment is gone. Keep this order when adding members.
    pagingsim::TPagingSimControl Control;  // outlives the environment
    TRoutingFixture F;
    // Set in the constructor from the queue list and not owned here. Replies that belong to no
    // call show up in its Calls.
    TBaseQueue* Service = nullptr;

    TXMLFixture()
    {
        // The path is read when a start request is handled, so a test can still replace it between
        // construction and Start.
        F.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
        // The guard covers the queue set-up and is released when the constructor ends, before a
        // test runs its first pass.
        std::scoped_lock guard(F.Thread().RoutingLock());
        Service = F.Env->QueueList().GetQueue("SVC", qtService);
        Service->QueueName = "Service";
    }

    // Ownership of the request moves into the event and on to the environment, so a caller must
    // copy what it needs beforehand. The single pass handles the request itself, so its direct
    // effects can be checked on return; effects that come back through a library callback need
    // Until.
    void Post(std::unique_ptr<TMessageEventRequest> request)
    {
        auto e = F.Env->NewEvent(teMessageRequest);
        e->Value.Set(std::move(request));
        F.Env->PostEvent(std::move(e));
        F.Pass();
    }
    // Passes until the condition holds (the library answers from its thread).
    bool Until(const std::function<bool()>& condition)
    {
        // This is real time, not the fixture's F.Clock, because the library's thread answers in
        // real time. The minute is just an upper bound; a met condition returns at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // The pass comes before the check so that the condition sees the effects of events
            // that have already arrived.
            F.Pass();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Running out of time is reported by the result alone, so a caller has to assert on it or
        // the test carries on with stale state.
        return false;
    }
    uint8_t Status() const { return F.Env->PagingStatus.load(); }
    // Post handles the start request, and the later status changes come from the library, hence
    // the wait. A start that is refused would use up the full minute here, so a test that expects
    // a refusal posts mrtStartUp itself.
    bool Start()
    {
        auto request = std::make_unique<TMessageEventRequest>();
        request->RequestType = mrtStartUp;
        Post(std::move(request));
        return Until([&] { return Status() == mssRunning; });
    }
    // A fatal assertion leaves just this function, not the calling test: after a failed command
    // the failure is recorded and the test goes on.
    void Command(const std::vector<std::string>& words)
    {
        const auto reply = Control.Command(words);
        ASSERT_EQ(0, reply.Rc) << reply.Error << " " << reply.Line.Text("error");
    }
    // Started, no fault left from an earlier test, and the phone loaded into
    // the library and reported capable and in service.
    TDeviceQueueItem* StartWithPhone(const std::string& number)
    {
        // EXPECT is used because ASSERT needs a function returning void, and this one returns the
        // device.
        EXPECT_TRUE(Start());
        Command({"fault", "kind=none"});
        // Makes the number known to the library as a destination. A page to a number that was not
        // loaded, such as 2999 in the error test, is refused as unknown.
        EXPECT_EQ(0, F.Env->Paging()->TPGUpdateDeviceConfiguration(number, "", "", ""));
        return Phone(number);
    }
    // A phone the library reports capable and in service.
    TDeviceQueueItem* Phone(const std::string& number)
    {
        // The device must exist on the server before the library reports on it; a status for a
        // number without a device is traced as Error(NoDevice) and changes nothing.
        TDeviceQueueItem* device = F.Device(number);
        Command({"phone", "number=" + number, "capable=1", "service=1"});
        // Flag 0 is "capable" and flag 1 is "in service". Flag 1 is set only for a phone that is
        // also capable, so waiting for it covers both.
        EXPECT_TRUE(Until([&] { return device->MessageReplyFlags[1]; }));
        return device;
    }
    // Adds a directory entry that start-up turns into a library phone. Properties 0 and 1 are the
    // two name parts, joined with a space for the display ("Bob" and "Hill" give "Bob Hill"); with
    // both empty the display is the extension.
    void Directory(const std::string& contact, const std::string& extension, const std::string& first,
                   const std::string& last, const std::string& mac)
    {
        auto node = std::make_unique<TExtensionDirectoryNode>(contact);
        node->Extension = extension;
        node->Properties[0] = {"CI1", first};
        node->Properties[1] = {"CI2", last};
        node->MACAddress = mac;
        F.Details.ExtensionDirectory->AddNode(std::move(node), true);
    }
    // Builds a page from Ann at 2001 but does not post it, so a test can still change fields. Call
    // index 0 with no queue stands for a page about no call; a page about a waiting call needs
    // both Queue and CallIndex set.
    std::unique_ptr<TMessageEventRequest> Send(TMessageRequestType type, const std::string& to, TICDClientConn* client,
                                                int32_t tn)
    {
        auto r = std::make_unique<TMessageEventRequest>();
        r->RequestType = type;
        r->Client = client;
        r->TransactionNumber = tn;
        r->CallIndex = 0;
        r->SenderName = "Ann";
        r->SenderExtension = "2001";
        r->SenderDevice = F.Device("2001");
        r->DestinationExtension = to;
        r->Lines = {"Call me", "", "", ""};
        r->Timeout = 30;
        return r;
    }
    // The library's own list of messages. One that has ended is no longer in it, which is why
    // tests can take the entry at index 0 as the page they have just sent.
    std::vector<ctisim::TCtiSimLine> Messages() { return Control.StateLines("message"); }
    // A call connected at the sender's phone 2001 and a page about it to
    // 2002 (invoke tn); the call.
    TICDCallItem* PageAboutACallAtTheSender(int32_t tn)
    {
        TDeviceQueueItem* sender = F.Device("2001");
        TICDCallItem* call = F.NewCall(8, rctUnknownCall, 5, sender);
        F.Connect(call, sender, 5);
        auto about = Send(mrtSend, "2002", F.Client(), tn);
        // The call is named by its index alone. Queue stays unset, in contrast to pages about
        // waiting calls, because this call is at the sender's phone.
        about->CallIndex = call->CallIndex();
        Post(std::move(about));
        return call;
    }
    // Searches the whole trace since the fixture was built for a part of a line. A text stays
    // found once it has been traced, so a wait needs wording that tells its event from earlier
    // ones, such as the message reference.
    bool Traced(const std::string& text) const
    {
        for (const std::string& line : F.Handlers.Trace())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Pairs of transaction number and code in the order they were answered. Comparing the whole
    // vector therefore checks the order, and also that no request was answered twice. Code -1 is
    // success.
    std::vector<std::pair<int32_t, int32_t>> Answers() const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& a : F.Handlers.Answers()) out.emplace_back(a.TransactionNumber, a.Code);
        return out;
    }
    void AddProperty(const std::string& unique, const std::string& name, const std::string& value)
    {
        auto p = std::make_unique<TEnvironmentProperty>();
        p->Property_Unique = unique;
        p->Property_Name = name;
        p->Property_Data = value;
        // The key joins section and name, so the same name in two sections gives two entries,
        // while adding a name again in one section replaces its value.
        const std::string key = EnvironmentPropertyKey(unique, name, "");
        F.Details.EnvironmentPropertyList->AddOrReplaceObject(key, std::move(p));
    }
};

std::string Config(TXMLFixture& x, const std::string& name)
{
    // A name the library does not hold gives "<absent>", which keeps a missing setting apart from
    // one that was sent empty.
    for (const auto& line : x.Control.StateLines("config"))
        if (line.Text("name") == name) return line.Text("value");
    return "<absent>";
}

// ---- start-up, status and the document

TEST(XMLMessageService, StartUpLoadsPhonesRepliesAndTheDocumentThenRuns)
{
    TXMLFixture x;
    // Directory, properties and reply groups go in before Start, because start-up is what reads
    // them and passes them to the library.
    x.Directory("CON1", "2002", "Bob", "Hill", "SEP0002");
    x.Directory("CON2", "2003", "", "", "");  // no MAC, unknown to the driver: sent empty
    x.AddProperty("XMLMSGSRV", "PAGE_TIMEOUT", "45");
    x.AddProperty("XMLMSGSRV", "NOTIFY_MEDIA", "a<b&\"c\".wav");
    x.AddProperty("OTHERSRV", "PAGE_CALL_TIMEOUT", "99");  // another section's: ignored
    for (const char* type : {"INF", "ACK", "ACK"}) {
        auto group = std::make_unique<TMessageGroup>();
        // The count is taken before the group is added, so the three references are MGINF0, MGACK1
        // and MGACK2. The number shows which of the two ACK groups was loaded.
        const std::string ref = std::string("MG") + type + std::to_string(x.F.Details.MessageGroupList->Count());
        group->Message_Group_Unique = ref;
        group->Message_Type = type;
        auto item = std::make_unique<TMessageGroupItem>();
        item->Message_Item_Unique = ref + "I";
        item->Display_Seq = 1;
        item->Display_Name = ref + " reply";
        item->Default_Content = "On my way";
        // The group holds a plain pointer and the item list takes ownership on the next line. The
        // pointer has to be taken first, since item is empty after the move.
        group->Items.AddOrReplaceObject(ref + "I", item.get());
        x.F.Details.MessageGroupItemList->AddOrReplaceObject(ref + "I", std::move(item));
        x.F.Details.MessageGroupList->AddOrReplaceObject(ref, std::move(group));
    }
    ASSERT_TRUE(x.Start());
    EXPECT_EQ(45, x.F.Env->DefaultPageTimeout);
    // Still the default 30: the 99 was stored under OTHERSRV, and only the XMLMSGSRV section
    // counts.
    EXPECT_EQ(30, x.F.Env->DefaultPageCallTimeout);
    EXPECT_EQ("6550", Config(x, "HTTPPort"));
    EXPECT_EQ("45", Config(x, "PageTimeout"));
    EXPECT_EQ("30", Config(x, "PageCallTimeout"));
    // The markup characters come back unchanged, so the value was escaped when the document was
    // written and read back correctly by the library.
    EXPECT_EQ("a<b&\"c\".wav", Config(x, "NotifyMedia"));
    EXPECT_EQ("239.254.1.2", Config(x, "RTPMulticastIP"));
    const auto phones = x.Control.StateLines("phone");
    // Both entries are loaded, with or without a MAC address. The order is by number here, so
    // phones[1] is 2003, the entry with no names.
    ASSERT_EQ(2u, phones.size());
    EXPECT_EQ("2002", phones[0].Text("number"));
    EXPECT_EQ("SEP0002", phones[0].Text("mac"));
    EXPECT_EQ("Bob Hill", phones[0].Text("display"));
    EXPECT_EQ("", phones[1].Text("mac"));
    EXPECT_EQ("2003", phones[1].Text("display"));
    // Only the first group of type ACK.
    const auto replies = x.Control.StateLines("reply");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("MGACK1 reply", replies[0].Text("display"));
    EXPECT_TRUE(x.Traced("XML>LoadReply.TPGAddReplyMessage,\"MGU:MGACK1\",\"MGI:MGACK1I\",\"DisplaySeq:1\","
                         "\"Display:MGACK1 reply\",\"Reply:On my way\",\"Rtc=0, [0x00000000]\""));
    // The trace is the only sign of the steps in between, because Status() has already reached
    // mssRunning when Start returns.
    EXPECT_TRUE(x.Traced("XML>Status, mssInitializingREQ -> mssInitializing"));
    EXPECT_TRUE(x.Traced("XML>Status, mssConfigurationREQ -> mssRunning"));
    // A second start-up while running changes nothing.
    auto again = std::make_unique<TMessageEventRequest>();
    // The repeated request is refused with a trace line, and the status must stay at running
    // rather than drop back to initialising.
    again->RequestType = mrtStartUp;
    x.Post(std::move(again));
    EXPECT_TRUE(x.Traced("XML>StartUP.Error(ICDEC_SERVERACTIVE)"));
    EXPECT_EQ(mssRunning, x.Status());
}

TEST(XMLMessageService, DocumentOfDefaultsIsOneLineWithTheDeclaration)
{
    TXMLFixture x;
    // The document is built from the environment alone; no library has been started at this point.
    const std::string document = x.F.Env->GetConfiguration();
    // A find result of 0 means the document begins with this text, so nothing may come before the
    // XML declaration.
    EXPECT_EQ(0u, document.find("<?xml version=\"1.0\"?><XMLMessageServiceConfiguration><MessageService>"
                                "<HTTPPort>6550</HTTPPort><InbandNotifications><Mode>1</Mode>"));
    EXPECT_NE(std::string::npos, document.find("<Unicast><RTPDestinationPort>6600</RTPDestinationPort></Unicast>"
                                               "</InbandNotifications><MaxDismiss>3</MaxDismiss>"));
    EXPECT_NE(std::string::npos, document.find("<ZELK>0</ZELK><ZelkSchema>zelksoap.xsd</ZelkSchema></MessageService>"
                                               "</XMLMessageServiceConfiguration>"));
    EXPECT_EQ(std::string::npos, document.find('\n'));
    // The search starts at the end of the declaration, which has a space of its own before
    // "version". From there on a single space, even between elements, fails the test.
    EXPECT_EQ(std::string::npos, document.find(' ', document.find("?>")));
    // The property replaces the default 0 seen above. The next call shows it, so the document is
    // built anew each time and not kept.
    x.AddProperty("XMLMSGSRV", "ZELK", "<&>");
    EXPECT_NE(std::string::npos, x.F.Env->GetConfiguration().find("<ZELK>&lt;&amp;&gt;</ZELK>"));
}

TEST(XMLMessageService, StatusEventsMoveTheStatusOnlyWhereTheyApply)
{
    // From is forced, State is what the library sends, To is the status expected afterwards. The
    // same state can act or not depending on From: 4 ends a shutdown that was requested but does
    // nothing while running, and 8 is a fail-over while running but an invalid state while
    // initialising. State 3 is no known state, although 1 and 2 both are.
    struct TCase {
        uint8_t From;
        int State;
        uint8_t To;
        const char* Trace;
    } cases[] = {
        {mssRunning, 1, mssRunning, nullptr},
        {mssRunning, 4, mssRunning, nullptr},
        {mssShutdownREQ, 4, mssShutdown, "XML>Status, mssShutdownREQ -> mssShutdown"},
        {mssRunning, 8, mssRestarting, "XML>Failover"},
        {mssInitializing, 8, mssInitializing, "XML>Reply.Status.Error(InvalidState), Current=mssInitializing, New=mssShutdown"},
        {mssRunning, 16, mssStopped, "XML>FailoverDevices"},
        {mssRestarting, 2, mssRunning, "XML>Status, mssRestarting -> mssRunning"},
        {mssRunning, 3, mssRunning, "XML>Reply.Status.Error(UnknownState), State=3 [0x00000003]"},
    };
    TXMLFixture x;
    ASSERT_TRUE(x.Start());
    for (const TCase& c : cases) {
        // Storing the status directly skips the service's own transitions, so a row does not
        // depend on how the previous one ended.
        x.F.Env->PagingStatus.store(c.From);
        x.Command({"status", "state=" + std::to_string(c.State)});
        // Waiting for the trace shows that the event was handled before the status is compared.
        // Rows without a trace have nothing to wait for and get the one pass below.
        if (c.Trace) EXPECT_TRUE(x.Until([&] { return x.Traced(c.Trace); })) << c.Trace;
        x.F.Pass();
        EXPECT_EQ(c.To, x.Status()) << "state " << c.State << " from " << int(c.From);
    }
}

TEST(XMLMessageService, RefusedOrMissingLibraryLeavesTheServiceStoppedAndAStartMayFollow)
{
    TXMLFixture x;
    x.F.Env->PagingLibrary = XMLMESSAGESERVICE_NOFORWARD_PATH;
    // Posted by hand instead of through Start, which would wait a minute for a running status that
    // does not come.
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    x.Post(std::move(start));
    EXPECT_EQ(mssStopped, x.Status());
    // The refusal is the library's return value, traced as a signed number and as its 32-bit
    // pattern: -1 is 0xFFFFFFFF.
    EXPECT_TRUE(x.Traced("XML>TPGStartUP()=-1 [0xFFFFFFFF]"));
    // The failed start must leave nothing behind that blocks the next one: the new path is picked
    // up and the same environment reaches running.
    x.F.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
    ASSERT_TRUE(x.Start());
}

// ---- sends, confirmations, failures, replies

TEST(XMLMessageService, SendIsConfirmedOnceWithItsReferenceAndTheReplyEndsIt)
{
    TXMLFixture x;
    TDeviceQueueItem* phone = x.StartWithPhone("2002");
    x.Directory("CON1", "2002", "Bob", "Hill", "SEP0002");
    TICDClientConn* client = x.F.Client();
    // The sender's phone is a console device with its user logged on; the
    // page was sent by another user acting there.
    TICDAgentDetails operatorAtPhone;
    operatorAtPhone.Agent_Unique_Ref = "AGT1";
    client->Agent = &operatorAtPhone;
    {
        TDeviceQueueItem* sender = x.F.Device("2001");
        // The device belongs to the routing side, so its class and logon are changed under the
        // routing lock. The block ends the guard before the page is posted.
        std::scoped_lock guard(x.F.Thread().RoutingLock());
        sender->DeviceClass = dcAgent;
        sender->LogonClient = client;
    }
    auto send = x.Send(mrtSendFFT, "2002", client, 7);
    // Differs on purpose from AGT1, the user logged on at the phone, so that the item's user shows
    // which of the two was taken.
    send->SenderUserReference = "USR2";
    x.Post(std::move(send));
    // The transaction exists as soon as the send has been handled, before the confirmation has
    // been waited for.
    ASSERT_EQ(1u, x.F.Env->XMLTransactionCount());
    const auto messages = x.Messages();
    ASSERT_EQ(1u, messages.size());
    const std::string reference = messages[0].Text("ref");
    // Priority -1 without a call: 0xFFFFF x 16 + 0x8000000, not urgent.
    EXPECT_EQ(std::to_string(0x8FFFFF0), messages[0].Text("priority"));
    EXPECT_EQ(-1, x.F.Env->FindXMLTransaction(reference)->Priority);
    EXPECT_EQ(1, phone->Messages.Count());
    // The console gets its answer with the confirmation, not with the send. The page stays open
    // afterwards until a reply ends it.
    ASSERT_TRUE(x.Until([&] { return !x.Answers().empty(); }));
    x.Command({"confirm", "ref=" + reference});  // a second confirmation
    ASSERT_TRUE(x.Until([&] { return x.Traced("XML>Confirmation, Error(Already), TR=" + reference); }));
    // The repeated confirmation left a trace but no second answer, so the list still holds the
    // single pair {7, -1}.
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{7, -1}}));
    // A DISMISS reply about no call: a data item in the service queue whose
    // calling number is the receiver (the reply extension is dropped).
    x.Command({"reply", "ref=" + reference, "type=DISMISS", "text=Busy", "extension=2009"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    EXPECT_EQ(0, phone->Messages.Count());
    ASSERT_EQ(1u, x.Service->Calls.size());
    TICDCallInformation& info = *x.Service->Calls[0]->InboundInfo;
    EXPECT_EQ("2002", info.CallCLI);
    EXPECT_EQ("2001", info.CallDDI);
    EXPECT_EQ("Busy", info.Packets().FindPacket(0, "XML_ReplyText")->Data);
    EXPECT_EQ("2002", info.Packets().FindPacket(0, "XML_ReplyExtn")->Data);
    EXPECT_EQ("DISMISS", info.Packets().FindPacket(0, "XML_ReplyType")->Data);
    // The item is the sending user's (the consoles tell their own items by
    // it), but no agent's: the service queue keeps it for its operators.
    EXPECT_EQ("USR2", info.CallInstigationData);
    EXPECT_EQ("", info.DestinationAgentRef);
    EXPECT_EQ("SVC", info.CallDestinationUnique);
    // The transaction ended with the first reply, so a late one finds nothing and must not add
    // another item to the service queue.
    x.Command({"reply", "ref=" + reference, "type=NOW"});
    EXPECT_TRUE(x.Until([&] { return x.Traced("XML>Reply, Error(NoTransaction), TR=" + reference); }));
    // A page that names no sending user: the item is the user's logged on at
    // the sending phone.
    x.Post(x.Send(mrtSendFFT, "2002", client, 8));
    const std::string second = x.Messages().at(0).Text("ref");
    x.Command({"reply", "ref=" + second, "type=DISMISS"});
    ASSERT_TRUE(x.Until([&] { return x.Service->Calls.size() == 2; }));
    // With no SenderUserReference in the request the user falls back to the agent of the client
    // logged on at the sending phone, here AGT1.
    EXPECT_EQ("AGT1", x.Service->Calls[1]->InboundInfo->CallInstigationData);
}

TEST(XMLMessageService, SendsThatCannotGoAnswerTheMappedErrorAndCreateNothing)
{
    TXMLFixture x;
    // Not running: 47, the library is not called, a FAIL reply entry.
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 1));
    x.StartWithPhone("2002");
    // A library error, mapped.
    x.Command({"fault", "export=SendXMLStandardMessage", "result=-2147483643"});  // 0x80000005
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 2));
    // An unknown destination (0x80000006).
    x.Post(x.Send(mrtSendFFT, "2999", x.F.Client(), 3));
    // A call index that is not in the queue.
    TICDQueue* queue = x.F.Queue("Q1");
    auto inQueue = x.Send(mrtSend, "2002", x.F.Client(), 4);
    inQueue->Queue = queue;
    inQueue->CallIndex = 4242;
    x.Post(std::move(inQueue));
    // One row per cause: 47 not running, 48 for library error 0x80000005, 61 for 0x80000006 and 50
    // for a call that is not found. The answers come in the order of the requests, without waiting
    // for a callback.
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{1, 47}, {2, 48}, {3, 61}, {4, 50}}));
    EXPECT_EQ(0u, x.F.Env->XMLTransactionCount());
    EXPECT_TRUE(x.Messages().empty());
    // FAIL reply entries for the three sends that reached the library or
    // found it down; none for the unknown call.
    EXPECT_EQ(3u, x.Service->Calls.size());
    EXPECT_EQ("FAIL", x.Service->Calls[0]->InboundInfo->Packets().FindPacket(0, "XML_ReplyType")->Data);
}

TEST(XMLMessageService, ConfirmationFiredInsideTheSendFindsItsTransaction)
{
    TXMLFixture x;
    x.StartWithPhone("2002");
    // The library now confirms from within its send call. The transaction must therefore be
    // findable before that call returns, or the confirmation would be dropped and the console left
    // without an answer.
    x.Command({"fault", "kind=sync"});
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 9));
    ASSERT_TRUE(x.Until([&] { return !x.Answers().empty(); }));
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{9, -1}}));
    EXPECT_FALSE(x.Traced("XML>Confirmation, Error(NoTransaction)"));
}

TEST(XMLMessageService, FailureEndsTheMessageOnceAndFailOverAnswersOnlyUnconfirmedOnes)
{
    TXMLFixture x;
    TDeviceQueueItem* phone = x.StartWithPhone("2002");
    // Failed: answered with the mapped code, ended through a FAIL reply.
    x.Command({"fault", "kind=noconfirm"});
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 1));
    const std::string failed = x.Messages().at(0).Text("ref");
    // Signed form of 0x8000000D (-2147483648 + 13), which reaches the console as code 59.
    x.Command({"fail", "ref=" + failed, "code=-2147483635"});  // 0x8000000D
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    // A second failure for the same reference finds no transaction. It is traced, and no further
    // answer is given.
    x.Command({"fail", "ref=" + failed});
    ASSERT_TRUE(x.Until([&] { return x.Traced("XML>Failure, Error(NoTransaction), TR=" + failed); }));
    // One confirmed, one not; the library restarts.
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 2));
    ASSERT_TRUE(x.Until([&] { return x.Answers().size() == 2; }));
    x.Command({"fault", "kind=noconfirm"});
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 3));
    ASSERT_EQ(2u, x.F.Env->XMLTransactionCount());
    // State 8 while running is a fail-over, which ends both open pages, the confirmed one
    // included.
    x.Command({"status", "state=8"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    EXPECT_EQ(mssRestarting, x.Status());
    // Page 2 had its answer when it was confirmed and gets no other; page 3 was still waiting and
    // is answered 47 by the fail-over.
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{1, 59}, {2, -1}, {3, 47}}));
    EXPECT_EQ(0, phone->Messages.Count());
    // A fail-over takes back "in service" but leaves "capable": the phone can still show messages
    // once the library reports it again.
    EXPECT_FALSE(phone->MessageReplyFlags[1]);
    EXPECT_TRUE(phone->MessageReplyFlags[0]);
}

TEST(XMLMessageService, RetractOfAnUnknownOrRefusedMessageAnswersAndKeepsWhatExists)
{
    TXMLFixture x;
    x.StartWithPhone("2002");
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 1));
    ASSERT_TRUE(x.Until([&] { return x.Answers().size() == 1; }));
    const std::string reference = x.Messages().at(0).Text("ref");
    // Posts a retract with its own transaction number, so the answer to the retract can be told
    // from the answer to the page it refers to.
    auto retract = [&](const std::string& ref, int32_t tn) {
        auto r = std::make_unique<TMessageEventRequest>();
        r->RequestType = mrtRetract;
        r->Client = x.F.Client();
        r->TransactionNumber = tn;
        r->TransactionRef = ref;
        r->SenderUserReference = "USR2";
        x.Post(std::move(r));
    };
    // A reference that is not known is answered with 14 and leaves the existing page alone.
    retract("T99999999", 2);
    // 0x80000003 as a signed number, answered as 47. The refused page must stay open, or the same
    // retract could not succeed on the second try below.
    x.Command({"fault", "export=ClearXMLPageMessage", "result=-2147483645"});  // 0x80000003
    retract(reference, 3);
    EXPECT_EQ(1u, x.F.Env->XMLTransactionCount());
    retract(reference, 4);
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {2, 14}, {3, 47}, {4, -1}}));
    EXPECT_EQ(0u, x.F.Env->XMLTransactionCount());
    // The retract's reply goes to the service queue with the retracting user.
    ASSERT_EQ(1u, x.Service->Calls.size());
    EXPECT_EQ("RETRACT", x.Service->Calls[0]->InboundInfo->Packets().FindPacket(0, "XML_ReplyType")->Data);
}

TEST(XMLMessageService, CloseOfAMessageAboutAQueuedCallClearsTheCallsReferenceWithoutPackets)
{
    TXMLFixture x;
    x.StartWithPhone("2002");
    TICDQueue* queue = x.F.Queue("Q1");
    TICDCallItem* call = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
    call->InboundInfo->CallCLI = "01632960001";
    auto send = x.Send(mrtSend, "2002", x.F.Client(), 1);
    send->Queue = queue;
    send->CallIndex = call->CallIndex();
    send->Lines = {"Caller", "waiting", "", ""};
    x.Post(std::move(send));
    const auto messages = x.Messages();
    ASSERT_EQ(1u, messages.size());
    // The summary joins the second message line and the caller's number with " - ".
    EXPECT_EQ("waiting - 01632960001", messages[0].Text("summary"));
    EXPECT_EQ("Q1", messages[0].Text("queue"));
    // The call carries the reference of its open page, and that is how a later reply or the end of
    // the call finds the message.
    EXPECT_EQ(call->TransactionRef, messages[0].Text("ref"));
    x.Command({"reply", "ref=" + call->TransactionRef, "type=CLOSE"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    EXPECT_TRUE(call->TransactionRef.empty());
    // DataPackets may be null when nothing was ever written to the call, and that counts as no
    // packet just as well. CLOSE ends the page without recording a reply on the call.
    EXPECT_EQ(nullptr, call->InboundInfo->DataPackets ? call->InboundInfo->DataPackets->FindPacket(0, "XML_ReplyType")
                                                      : nullptr);
}

TEST(XMLMessageService, PhoneStatusAndMoveChangeOnlyTheirPhones)
{
    TXMLFixture x;
    ASSERT_TRUE(x.Start());
    x.Command({"fault", "kind=none"});
    TDeviceQueueItem* two = x.Phone("2002");
    TDeviceQueueItem* three = x.Phone("2003");
    // The strings are what is sent, the flags what must come of it. In the second row service=1 is
    // sent for a phone that is not capable, and both flags and the trace must say no.
    struct TCase {
        const char* Capable;
        const char* Service;
        bool IsCapable, InService;
    } cases[] = {{"1", "0", true, false}, {"0", "1", false, false}, {"1", "1", true, true}};
    for (const TCase& c : cases) {
        x.Command({"phone", "number=2002", std::string("capable=") + c.Capable, std::string("service=") + c.Service});
        ASSERT_TRUE(x.Until([&] {
            return x.Traced(std::string("XML>DeviceStatus, Received, \"2002\", Capability=") + (c.IsCapable ? "Y" : "N") +
                            ", Service=" + (c.InService ? "Y" : "N"));
        }));
        EXPECT_EQ(c.IsCapable, two->MessageReplyFlags[0]);
        EXPECT_EQ(c.InService, two->MessageReplyFlags[1]);
    }
    x.Command({"phone", "number=2999"});
    EXPECT_TRUE(x.Until([&] { return x.Traced("XML>DeviceStatus, Error(NoDevice), \"2999\""); }));
    // Phone() sends a status only. The two numbers must also be loaded into the library before it
    // can page 2002 and move the message to 2003.
    for (const char* n : {"2002", "2003"})
        ASSERT_EQ(0, x.F.Env->Paging()->TPGUpdateDeviceConfiguration(n, "", "", ""));
    x.Post(x.Send(mrtSendFFT, "2002", x.F.Client(), 1));
    const std::string reference = x.Messages().at(0).Text("ref");
    x.Command({"move", "ref=" + reference, "from=2002", "to=2003"});
    // A move shifts the message between the two devices and in the transaction's Devices, which is
    // keyed by number. If one of them were missed, a later reply would clear the wrong phone.
    ASSERT_TRUE(x.Until([&] { return three->Messages.Count() == 1; }));
    EXPECT_EQ(0, two->Messages.Count());
    const TMessageTransaction* t = x.F.Env->FindXMLTransaction(reference);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1u, t->Devices.size());
    EXPECT_EQ(1u, t->Devices.count("2003"));
    x.Command({"move", "ref=T77777777", "from=2002", "to=2003"});
    EXPECT_TRUE(x.Until([&] { return x.Traced("XML>Move, Error(NoTransaction), TR=T77777777"); }));
}

TEST(XMLMessageService, QueuedCallOfferAssignsTheTriggerOnceAndEndsOnlyOnFail)
{
    TXMLFixture x;
    TDeviceQueueItem* phone = x.StartWithPhone("2002");
    TICDQueue* queue = x.F.Queue("Q1");
    TICDCallItem* call = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
    call->InboundInfo->CallCLI = "01632960001";
    call->InboundInfo->Packets().SetPacket(0, "XML_Urgent", "Y");
    call->InboundInfo->Packets().SetPacket(0, "XML_Priority", "3");
    // Released because call->TriggerEvent holds a plain pointer. The trigger then lives until
    // StopTriggerDP at the end of the test frees it.
    TTimerEventQueueItem* trigger = x.F.Env->NewEvent(teTriggerEvent).release();
    trigger->Call = call;
    trigger->Device = phone;
    trigger->Data.Number = rsePrepare;
    call->TriggerEvent = trigger;
    {
        std::scoped_lock guard(x.F.Thread().RoutingLock());
        x.F.Env->SendXMLQueuedMessage(trigger);
    }
    const auto messages = x.Messages();
    ASSERT_EQ(1u, messages.size());
    const std::string reference = messages[0].Text("ref");
    EXPECT_EQ("URGENT - 01632960001", messages[0].Text("summary"));
    // An urgent message starts from 0x2000000 where the ordinary one above starts from 0x8000000,
    // and the priority counts in steps of 16: 33554432 + 3 x 16 = 33554480.
    EXPECT_EQ(std::to_string(0x2000000 + 3 * 16), messages[0].Text("priority"));
    // The reference is written back into the trigger, which ties the offer to it.
    EXPECT_EQ(reference, trigger->Text);
    x.Command({"reply", "ref=" + reference, "type=QUEUE"});
    ASSERT_TRUE(x.Until([&] { return x.Traced("XML>Reply, mttQueued.Assigned, TR=" + reference); }));
    // The first QUEUE reply assigned the trigger. The second must not assign it again, and neither
    // ends the offer, so the transaction count stays at 1.
    x.Command({"reply", "ref=" + reference, "type=QUEUE"});
    ASSERT_TRUE(x.Until([&] { return x.Traced("XML>Reply, mttQueued.Error(Already), TR=" + reference); }));
    EXPECT_EQ(1u, x.F.Env->XMLTransactionCount());
    // FAIL is what ends the offer: the transaction goes, the phone's message is removed and the
    // phone no longer holds the trigger.
    x.Command({"reply", "ref=" + reference, "type=FAIL"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    EXPECT_TRUE(x.Traced("XML>Reply, mttQueued.Recovery, TR=" + reference));
    EXPECT_EQ(nullptr, phone->TriggerEvent);
    EXPECT_EQ(0, phone->Messages.Count());
    std::scoped_lock guard(x.F.Thread().RoutingLock());
    x.F.Env->Queues().StopTriggerDP(call);  // frees the trigger
}

TEST(XMLMessageService, LineEventsWithinHalfASecondGiveOneRefreshAndADeletedCallClearsItsMessage)
{
    TXMLFixture x;
    TDeviceQueueItem* phone = x.StartWithPhone("2002");
    TICDQueue* queue = x.F.Queue("Q1");
    TICDCallItem* call = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
    auto send = x.Send(mrtSend, "2002", x.F.Client(), 1);
    send->Queue = queue;
    send->CallIndex = call->CallIndex();
    x.Post(std::move(send));
    ASSERT_EQ(1, phone->Messages.Count());
    {
        std::scoped_lock guard(x.F.Thread().RoutingLock());
        x.F.Env->RefreshXMLMessageDP(phone, 2);  // off-hook: ignored
        // Starts the half-second wait. Event 3 below falls inside it and is turned away as
        // InProgress, so the two line events give one refresh.
        x.F.Env->RefreshXMLMessageDP(phone, 8);
        x.F.Env->RefreshXMLMessageDP(phone, 3);
    }
    EXPECT_TRUE(x.Traced("XML>RefreshXMLMessageDP.Error(InProgress),\"2002\",\"MC:1\",\"ET:3\""));
    // The clock has not moved, so a pass alone must not send the refresh.
    x.F.Pass();
    EXPECT_TRUE(x.Control.StateLines("refreshed").empty());
    // Moves the fixture's clock past the half second without any real waiting.
    x.F.Clock.AdvanceMs(600);
    // The timer loop relays the due refresh into the FIFO; the next pass
    // handles it there.
    x.F.Pass();
    EXPECT_TRUE(x.Control.StateLines("refreshed").empty());
    x.F.Pass();
    const auto refreshed = x.Control.StateLines("refreshed");
    ASSERT_EQ(1u, refreshed.size());
    EXPECT_EQ("4", refreshed[0].Text("kind"));
    // With the mark cleared, the next line event can start a new wait; left set, later events
    // would be turned away as InProgress.
    EXPECT_FALSE(phone->MessageRefreshPending);
    // The call goes: its message is cleared at the library and ends.
    const std::string reference = call->TransactionRef;
    {
        std::scoped_lock guard(x.F.Thread().RoutingLock());
        x.F.Env->CancelXMLMessage(call);
    }
    EXPECT_EQ(0u, x.F.Env->XMLTransactionCount());
    EXPECT_EQ(0, phone->Messages.Count());
    EXPECT_TRUE(call->TransactionRef.empty());
    const auto cleared = x.Control.StateLines("cleared");
    ASSERT_EQ(1u, cleared.size());
    EXPECT_EQ(reference, cleared[0].Text("ref"));
}

std::vector<std::string> Labels(TICDCallInformation& info)
{
    std::vector<std::string> labels;
    // Goes by position rather than by label, so the result keeps the stored order, which is what
    // the test compares.
    for (int i = 0; i < info.Packets().Count(); ++i) labels.push_back(info.Packets().Items(i)->Label);
    return labels;
}

TEST(XMLMessageService, ReplyAboutACallWritesThePacketsInTheOrderOfWhereTheCallIs)
{
    const std::vector<std::string> queueOrder{
        "XML_TransactionRef", "XML_OriginalSender", "XML_ReplyType",  "XML_ReplyText",   "XML_ReplyExtn",
        "XML_SenderName",     "XML_SenderExtn",     "XML_ReasonText", "XML_ReceiverExtn", "XML_Urgent",
        "XML_Display",        "XML_ReceiverGroup",  "XML_MsgLine1",   "XML_MsgLine2",     "XML_MsgLine3",
        "XML_MsgLine4",       "XML_ItemUnique",     "XML_Priority",   "XML_Timeout",      "XML_ClientData"};
    std::vector<std::string> phoneOrder = queueOrder;
    // Index 11 is XML_ReceiverGroup. It is taken out and put back at 9, between XML_ReceiverExtn
    // and XML_Urgent; otherwise the two orders are the same.
    phoneOrder.erase(phoneOrder.begin() + 11);
    phoneOrder.insert(phoneOrder.begin() + 9, "XML_ReceiverGroup");
    TXMLFixture x;
    x.StartWithPhone("2002");
    // A call waiting in a queue.
    TICDQueue* queue = x.F.Queue("Q1");
    TICDCallItem* queued = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
    auto send = x.Send(mrtSend, "2002", x.F.Client(), 1);
    send->Queue = queue;
    send->CallIndex = queued->CallIndex();
    send->SenderUserReference = "USR2";
    x.Post(std::move(send));
    // LATER keeps the extension given in the reply, so 2009 is expected in XML_ReplyExtn, while
    // DISMISS below gives the receiver's 2002.
    x.Command({"reply", "ref=" + queued->TransactionRef, "type=LATER", "text=In five", "extension=2009"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    EXPECT_EQ(queueOrder, Labels(*queued->InboundInfo));
    // The sending user acted on the call last.
    EXPECT_EQ("USR2", queued->InboundInfo->CallInstigationData);
    EXPECT_EQ("In five", queued->InboundInfo->Packets().FindPacket(0, "XML_ReplyText")->Data);
    EXPECT_EQ("2009", queued->InboundInfo->Packets().FindPacket(0, "XML_ReplyExtn")->Data);
    // A call at the sender's phone.
    TICDCallItem* held = x.PageAboutACallAtTheSender(2);
    ASSERT_FALSE(held->TransactionRef.empty());
    x.Command({"reply", "ref=" + held->TransactionRef, "type=DISMISS", "extension=2009"});
    ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; }));
    // A call at a phone has its packets written to both the inbound and the outbound information,
    // so both are checked for the same order.
    for (TICDCallInformation* info : {held->InboundInfo.get(), held->OutboundInfo.get()}) {
        EXPECT_EQ(phoneOrder, Labels(*info));
        // DISMISS drops the reply extension: the receiver's is written.
        EXPECT_EQ("2002", info->Packets().FindPacket(0, "XML_ReplyExtn")->Data);
        EXPECT_EQ(27, info->CallInstanceData);
    }
    EXPECT_TRUE(held->TransactionRef.empty());
}

// ---- hand-over of a queued call, requests answered once, shutdown

TEST(XMLMessageService, ReplyAboutAQueuedCallHandsItOverWhereItCanElseParksIt)
{
    // One row per reply type and extension. Parked tells whether the call ends up parked because
    // no hand-over took it: camp-on to 2999 goes through, the same to 2003 is denied and parks the
    // call. Handover is null where no completion is asked for.
    struct TCase {
        const char* Type;
        const char* Extension;  // the replier's: 2003 is a device the call may not reach here
        const char* VMPrefix;   // the call's voice-mail prefix packet, if any
        const char* Handover;   // the completion asked for, if any
        bool Parked;
    } cases[] = {
        {"NOW", "2999", nullptr, "\"ARC\",\"dctParkAuto\"", true},  // the call is at no park device
        {"CAMPON", "2999", nullptr, "\"ARC\",\"dctCampon\"", false},
        {"CAMPON", "2003", nullptr, "\"ARC\",\"dctCampon.AccessDenied\"", true},
        {"VMAIL", "2999", "8", "\"ARC\",\"dctTransfer\"", false},
        {"VMAIL", "2999", nullptr, nullptr, true},  // no prefix: nothing to transfer to
        {"LATER", "2999", nullptr, nullptr, true},
    };
    for (const TCase& c : cases) {
        const std::string label = std::string(c.Type) + " " + c.Extension;
        // A fresh fixture for each row, because the checks search the whole trace and would find
        // lines left by an earlier row.
        TXMLFixture x;
        x.StartWithPhone("2002");
        // Makes 2003 a device known to the server, which is what separates the denied camp-on from
        // the one to 2999.
        x.F.Device("2003");
        TICDQueue* queue = x.F.Queue("Q1");
        // Hand-overs come back to the queue after a while; the call is
        // connected at its gateway.
        queue->Campon_Recall_Timer = 30000;
        queue->Transfer_Recall_Timer = 30000;
        TICDCallItem* call = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
        call->EventType = 5;
        if (c.VMPrefix) call->InboundInfo->Packets().SetPacket(0, "Console_VMPrefix", c.VMPrefix);
        auto send = x.Send(mrtSend, "2002", x.F.Client(), 1);
        send->Queue = queue;
        send->CallIndex = call->CallIndex();
        x.Post(std::move(send));
        x.Command({"reply", "ref=" + call->TransactionRef, std::string("type=") + c.Type,
                   std::string("extension=") + c.Extension});
        ASSERT_TRUE(x.Until([&] { return x.F.Env->XMLTransactionCount() == 0; })) << label;
        if (c.Handover) EXPECT_TRUE(x.Traced(c.Handover)) << label;
        // The closing quote and comma are part of the search text, so "dctParkAuto" in the first
        // row is not taken for a park.
        EXPECT_EQ(c.Parked, x.Traced("\"ARC\",\"dctPark\",")) << label;
        const TICDCallDataPacketItem* reason = call->InboundInfo->Packets().FindPacket(0, "Console_CallReason");
        // The reason packet goes with the reply type, not with the outcome: it is there for both
        // CAMPON rows, the denied one too, and for no other row.
        EXPECT_EQ(std::string(c.Type) == "CAMPON", reason != nullptr && reason->Data == "Campon") << label;
        EXPECT_EQ(c.Type, call->InboundInfo->Packets().FindPacket(0, "XML_ReplyType")->Data);
    }
}

TEST(XMLMessageService, RequestsAreAnsweredOnceWhateverEndsThem)
{
    TXMLFixture x;
    // A free-form page while stopped: 47, and its FAIL reply waits in the
    // service queue even though the console's request named no call (-1).
    auto early = x.Send(mrtSendFFT, "2002", x.F.Client(), 1);
    early->CallIndex = -1;
    x.Post(std::move(early));
    ASSERT_EQ(1u, x.Service->Calls.size());
    TDeviceQueueItem* phone = x.StartWithPhone("2002");
    // The recall of a queued-call offer (a message of no client) is answered.
    TICDQueue* queue = x.F.Queue("Q1");
    TICDCallItem* waiting = x.F.Waiting(queue, 7, TRoutingFixture::At(10, 0));
    phone->TriggerEvent = nullptr;
    // The test keeps ownership this time and passes the plain pointer on, so the trigger has to
    // stay alive until the offer is cancelled at the end.
    auto trigger = x.F.Env->NewEvent(teTriggerEvent);
    trigger->Call = waiting;
    trigger->Device = phone;
    x.F.Env->SendXMLQueuedMessage(trigger.get());
    const std::string offer = trigger->Text;
    ASSERT_FALSE(offer.empty());
    // An offer is sent without a client, so the answer must go to the client of the recall itself:
    // transaction 2, code -1.
    auto recall = std::make_unique<TMessageEventRequest>();
    recall->RequestType = mrtRetract;
    recall->Client = x.F.Client();
    recall->TransactionNumber = 2;
    recall->TransactionRef = offer;
    x.Post(std::move(recall));
    // A page about a call whose call goes before the library confirmed it:
    // its sender is answered (50) once.
    x.Command({"fault", "kind=noconfirm"});
    TICDCallItem* atDesk = x.PageAboutACallAtTheSender(3);
    ASSERT_FALSE(atDesk->TransactionRef.empty());
    // The page was not confirmed yet, so its sender is still waiting. Cancelling has to answer it
    // with 50, as no confirmation can do so any more.
    x.F.Env->CancelXMLMessage(atDesk);
    // A request no routine takes is answered too.
    x.F.Env->XMLMessages.SendXMLMessage = nullptr;
    x.Post(x.Send(mrtSend, "2002", x.F.Client(), 4));
    EXPECT_EQ(x.Answers(), (std::vector<std::pair<int32_t, int32_t>>{{1, 47}, {2, -1}, {3, 50}, {4, 0}}));
    // Ends the offer while its trigger still exists; the trigger is a local and is destroyed
    // before the fixture.
    x.F.Env->CancelXMLObject(offer);  // the offer stays until its trigger goes
}

TEST(XMLMessageService, ShutdownOfTheRoutingThreadHandlesTheLibrarysLastStatus)
{
    TXMLFixture x;
    ASSERT_TRUE(x.Start());
    // No Until follows: Shutdown itself has to see the library's closing status through, and the
    // status must be final when it returns.
    x.F.Thread().Shutdown();
    EXPECT_EQ(mssShutdown, x.Status());
    EXPECT_TRUE(x.Traced("XML>Status, mssRunning -> mssShutdownREQ"));
    EXPECT_TRUE(x.Traced("XML>TPGShutDown=0[0x00000000]"));
    EXPECT_TRUE(x.Traced("XML>Status, mssShutdownREQ -> mssShutdown"));
}

// ---- updates

TEST(XMLMessageService, UpdatesReachTheLibraryOnlyWhileRunning)
{
    TXMLFixture x;
    // The request type has no fields of its own for updates, so others are reused: Urgent means
    // add rather than delete, and the extra text goes into both SenderExtension and
    // DisplaySummary. A member update needs it as the device number, a reply update as the old
    // name.
    auto update = [&](TMessageConfigurationType type, bool add, const std::string& item, const std::string& extra) {
        auto r = std::make_unique<TMessageEventRequest>();
        r->RequestType = mrtConfiguration;
        r->ConfigurationType = type;
        r->Urgent = add;
        r->ItemReference = item;
        r->SenderExtension = extra;
        r->DisplaySummary = extra;
        x.Post(std::move(r));
    };
    // Takes the place of the database lookup. False means there is no such row, which the service
    // traces as NoRecord and then adds nothing.
    x.F.Env->FetchDirectoryGroup = [](const std::string& ref, TICDEnvironment::TPagingGroupRow& row) {
        if (ref != "DG1") return false;
        row = {ref, "Night", "Floor 2"};
        return true;
    };
    update(mctGroup, true, "DG1", "");  // not running: nothing
    EXPECT_TRUE(x.F.Env->PagingGroups.empty());
    ASSERT_TRUE(x.Start());
    update(mctGroup, true, "DG1", "");
    update(mctGroupDevice, true, "DG1", "2002");
    update(mctGroupDevice, true, "DG1", "2077");  // not monitored: kept without a device
    update(mctGroupDevice, false, "DG9", "2002");  // unknown group
    update(mctGroup, true, "DG2", "");             // no such row
    ASSERT_EQ(1u, x.F.Env->PagingGroups.count("DG1"));
    // The sizes are checked before the lookup below, because operator[] would insert a missing
    // entry as null and make an absent 2077 look as if it had been kept.
    EXPECT_EQ(2u, x.F.Env->PagingGroups["DG1"].size());
    EXPECT_EQ(nullptr, x.F.Env->PagingGroups["DG1"]["2077"]);
    const auto groups = x.Control.StateLines("group");
    ASSERT_EQ(1u, groups.size());
    // The library gets both numbers, including 2077, for which the server has no device.
    EXPECT_EQ("2002,2077", groups[0].Text("members"));
    EXPECT_TRUE(x.Traced("XML>UpdateXMLGroupDevice.Add.Error(NoRecord),\"DGU:DG9\",\"2002\""));
    EXPECT_TRUE(x.Traced("XML>UpdateXMLGroup.Add.Error(NoRecord),\"DGU:DG2\""));
    update(mctGroup, true, "DG1", "");  // amended: no members in the server
    EXPECT_TRUE(x.F.Env->PagingGroups["DG1"].empty());
    // Reply messages: a rename removes the old name first.
    auto item = std::make_unique<TMessageGroupItem>();
    item->Message_Group_Unique = "MG1";
    item->Message_Item_Unique = "MGI1";
    item->Display_Seq = 2;
    item->Display_Name = "Later";
    item->Default_Content = "Call you later";
    x.F.Details.MessageGroupItemList->AddOrReplaceObject("MGI1", std::move(item));
    // Puts the old name straight into the library, so that the rename has something to remove.
    ASSERT_EQ(0, x.F.Env->Paging()->TPGAddReplyMessage(1, "Soon", "x"));
    // "Soon" is the old name, while the new one, "Later", comes from the item itself. The old
    // entry is deleted before the new one is added; without that the library would offer both.
    update(mctReply, true, "MGI1", "Soon");
    // Repeating the update with an unchanged name must not leave a second "Later", as the count of
    // one below shows.
    update(mctReply, true, "MGI1", "Later");
    EXPECT_TRUE(x.Traced("XML>UpdateXMLReplyMessage.Add.TPGDeleteReplyMessage,\"MGU:MG1\",\"MGI:MGI1\",\"Display:Soon\","
                         "\"Rtc=0, [0x00000000]\""));
    const auto replies = x.Control.StateLines("reply");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("Later", replies[0].Text("display"));
    update(mctGroup, false, "DG1", "");
    EXPECT_TRUE(x.F.Env->PagingGroups.empty());
}

}  // namespace
}  // namespace server

namespace server {
namespace {

using namespace paging;

// The routing thread runs on its own here: library events arrive on the
// library's thread while the routing thread sends and handles them.
TEST(XMLMessageServiceThreads, BurstOfLibraryEventsWhileTheRoutingThreadSends)
{
    // Declared before the fixture for the same reason as in TXMLFixture: it must still exist while
    // the environment is torn down.
    pagingsim::TPagingSimControl control;
    testing::TRoutingFixture f(true);
    f.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
    TDeviceQueueItem* phone = nullptr;
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->QueueList().GetQueue("SVC", qtService);
        phone = f.Device("2002");
        f.Device("2001");
        // Set last and under the lock, so that the routing thread's first pass already finds the
        // queue and both devices.
        f.Details.ConfigurationLoaded = true;  // the passes begin
    }
    auto node = std::make_unique<TExtensionDirectoryNode>("CON1");
    node->Extension = "2002";
    node->MACAddress = "SEP0002";
    f.Details.ExtensionDirectory->AddNode(std::move(node), true);
    // Polls without running a pass, because the routing thread makes its own. A pass from this
    // thread would bring back the single-threaded case of the tests above.
    auto wait = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    auto post = [&](std::unique_ptr<TMessageEventRequest> request) {
        auto e = f.Env->NewEvent(teMessageRequest);
        e->Value.Set(std::move(request));
        f.Env->PostEvent(std::move(e));
    };
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    post(std::move(start));
    ASSERT_TRUE(wait([&] { return f.Env->PagingStatus.load() == mssRunning; }));
    ASSERT_EQ(0, control.Command({"phone", "number=2002"}).Rc);
    ASSERT_TRUE(wait([&] {
        // The flag is written by the routing thread, so it is read under the lock. The guard lives
        // inside the condition and is free again during the sleep, otherwise the routing thread
        // could not make progress.
        std::scoped_lock guard(f.Thread().RoutingLock());
        return phone->MessageReplyFlags[1];
    }));
    TICDClientConn* client = f.Client();
    constexpr int kSends = 40;
    // One send and two library events per round, without waiting in between, so that callbacks
    // arrive while the routing thread is still sending.
    for (int i = 1; i <= kSends; ++i) {
        auto r = std::make_unique<TMessageEventRequest>();
        r->RequestType = mrtSendFFT;
        r->Client = client;
        r->TransactionNumber = i;
        r->CallIndex = 0;
        r->SenderExtension = "2001";
        r->DestinationExtension = "2002";
        r->Lines = {"burst", "", "", ""};
        post(std::move(r));
        ASSERT_EQ(0, control.Command({"status", "state=3"}).Rc);  // unknown: traced only
        ASSERT_EQ(0, control.Command({"phone", "number=2002", "capable=1", "service=1"}).Rc);
    }
    // One answer per send is awaited, and every code must be -1: a confirmation that was lost
    // keeps the count below 40 and the wait runs out.
    ASSERT_TRUE(wait([&] { return f.Handlers.Answers().size() == kSends; }));
    for (const auto& answer : f.Handlers.Answers()) EXPECT_EQ(-1, answer.Code);
    // Taken for the final counts and declared after f, so it is released before the fixture is
    // destroyed and its thread stopped.
    std::scoped_lock guard(f.Thread().RoutingLock());
    // Confirmed pages stay open until something ends them, so all 40 must still be there, both as
    // transactions and on the phone.
    EXPECT_EQ(static_cast<size_t>(kSends), f.Env->XMLTransactionCount());
    EXPECT_EQ(kSends, phone->Messages.Count());
}

}  // namespace
}  // namespace server
