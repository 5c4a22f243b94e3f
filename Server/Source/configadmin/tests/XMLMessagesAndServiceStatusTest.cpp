// The XML page requests (301, 303, 304, 305) handed to a live router whose
// paging routines are recording fakes, and the service status record (323),
// over loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/XMLMessageRecords.h"

namespace server::testing {
namespace {

using namespace server::testsupport;
using V = std::vector<std::string>;

// Hands page requests to a live router whose paging routines write down what they receive, and
// sends service status records to connected clients. SetUp builds one logged-on operator at device
// 2001, a live and a merely configured queue, one waiting call, one call at the operator's desk
// and two predefined messages. Page sends a request and returns both its answer and what the
// paging routines were handed.
class PagesAndStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        R.Initialize();
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = "AGT000001";
        agent->Full_Name = "Ann Operator";
        R.Details.AgentList->AddAgent(std::move(agent));
        // A predefined message of priority 7 in a group whose time-out is 45.
        auto group = std::make_unique<TMessageGroup>();
        group->Message_Group_Unique = "MSG000001";
        group->Message_Timeout = 45;
        TMessageGroup* g = group.get();
        R.Details.MessageGroupList->AddOrReplaceObject("MSG000001", std::move(group));
        auto item = std::make_unique<TMessageGroupItem>();
        item->Message_Item_Unique = "MSI000001";
        item->Message_Priority = 7;
        item->Group = g;
        // The group's list gets the plain pointer before the details list takes ownership of the
        // item.
        g->Items.AddOrReplaceObject("MSI000001", item.get());
        R.Details.MessageGroupItemList->AddOrReplaceObject("MSI000001", std::move(item));
        auto untimed = std::make_unique<TMessageGroup>();
        untimed->Message_Group_Unique = "MSG000002";
        // A time-out of -1 means the group sets none, so the request's own value or the configured
        // default applies.
        untimed->Message_Timeout = -1;
        TMessageGroup* u = untimed.get();
        R.Details.MessageGroupList->AddOrReplaceObject("MSG000002", std::move(untimed));
        auto plain = std::make_unique<TMessageGroupItem>();
        plain->Message_Item_Unique = "MSI000002";
        plain->Message_Priority = 3;
        plain->Group = u;
        u->Items.AddOrReplaceObject("MSI000002", plain.get());
        R.Details.MessageGroupItemList->AddOrReplaceObject("MSI000002", std::move(plain));
        // The two defaults differ so that a test can see which one was used: 20 for a page without
        // a call, 60 for a page about a call.
        for (auto [name, data] : {std::pair{"PAGE_TIMEOUT", "20"}, {"PAGE_CALL_TIMEOUT", "60"}}) {
            auto p = std::make_unique<TEnvironmentProperty>();
            p->Property_Unique = "XMLMSGSRV";
            p->Property_Name = name;
            p->Property_Data = data;
            R.Details.EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey("XMLMSGSRV", name, ""),
                                                                 std::move(p));
        }
        // Queues: QUE000001 live with call 5 waiting, QUE000002 configured only.
        Live = R.Queue("QUE000001");
        // The cast gives the pair the base pointer type, so that nullptr can stand for a queue
        // that is configured but not live. Such a queue is refused with 20, like an unknown one.
        for (auto [ref, routing] : {std::pair{"QUE000001", static_cast<TBaseQueue*>(Live)}, {"QUE000002", nullptr}}) {
            auto q = std::make_unique<TICDQueueDetails>();
            q->Queue_Unique_Ref = ref;
            q->RoutingQueue = routing;
            R.Details.QueueList->AddQueue(std::move(q));
        }
        Sender = R.Device("2001");
        R.Device("2002");
        {
            std::scoped_lock guard(R.Thread().RoutingLock());
            // The two calls are the two valid subjects of a page: this one waits in a queue, the
            // other is connected to the sender's device. Each is also used in the wrong role to
            // provoke error 50.
            Waiting = R.Waiting(Live, 900, TRoutingFixture::At(9, 0));
            AtDesk = R.Call(901);
            R.Connect(AtDesk, Sender, 3);
        }
        // The paging routines record what reaches them and answer by
        // releasing the client's use count, as the routing thread's answer does.
        const auto record = [this](const char* kind) {
            // Writes one request as a line of fields: kind, call, priority, time-out, device,
            // group, queue, sender name, extension, user reference and transaction. A missing
            // device or queue shows as "-", and a missing transaction leaves the line ending in
            // "|".
            return [this, kind](TMessageEventRequest& r) {
                // Runs on the routing thread, while Page reads and clears Posted from the test.
                std::scoped_lock guard(lock_);
                Posted.push_back(std::string(kind) + "|" + std::to_string(r.CallIndex) + "|" +
                                 std::to_string(r.Priority) + "|" + std::to_string(r.Timeout) + "|" +
                                 (r.DestinationDevice ? r.DestinationDevice->Number() : "-") + "|" + r.DestinationGroup +
                                 "|" + (r.Queue ? "Q" : "-") + "|" + r.SenderName + "|" + r.SenderExtension + "|" +
                                 r.SenderUserReference + "|" + r.TransactionRef);
                if (r.Client) r.Client->Release();
            };
        };
        R.Env->XMLMessages.SendXMLMessage = record("send");
        R.Env->XMLMessages.SendXMLMessageFFT = record("fft");
        // These two routines take a further string in front, which the wrappers drop so that the
        // same recorder serves all four.
        R.Env->XMLMessages.RetractXMLTransaction = [record](const std::string&, TMessageEventRequest& r) {
            record("retract")(r);
        };
        R.Env->XMLMessages.CancelXMLTransaction = [record](const std::string&, TMessageEventRequest& r) {
            record("cancel")(r);
        };

        Fixture.Server.Configuration = &R.Details;
        Fixture.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                               TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->Connected = true;
            std::scoped_lock guard(lock_);
            out = Connections.Add(std::move(connection));
            Made.Add(out);
        };
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) { Dispatcher.CRNEvt(request, connection, data, invokeId); };
        Admin.Router = R.Env.get();
        Admin.Install(Dispatcher);
        ASSERT_TRUE(Fixture.Start());
        Operator = Connect(Client, clfLoggedIn);
        ASSERT_NE(Operator, nullptr);
        // The agent supplies the sender's name and reference and the device below the extension,
        // so both must be set before the first page.
        Operator->Agent = R.Details.AgentList->FindAgent("AGT000001");
        Operator->DeviceItem = Sender;
    }

    // Returns null on failure and leaves the check to the caller, since gtest's fatal assertions
    // need a function that returns void.
    TICDClientConn* Connect(TTestClient& client, TICDClientLoginState state)
    {
        TICDClientConn* c = Made.Connect(client, Fixture);
        if (c == nullptr) return nullptr;
        TServerFixture::SetState(c, state);
        return c;
    }

    // The answer to the request ("2:<code>", or nothing), then what reached
    // the paging routines once the routing thread ran.
    std::pair<V, V> Page(const std::string& record)
    {
        V answer;
        if (!Client.Send(record)) return {{"<not sent>"}, {}};
        const auto messages = Client.Drain();
        if (!messages) return {{"<no answer>"}, {}};
        for (const std::string& m : *messages) {
            const uint16_t type = common::GetUInt16(m, 0);
            answer.push_back(type == 2 ? "2:" + std::to_string(common::GetUInt16(m, 8)) : std::to_string(type));
        }
        // Accepting a request merely queues work for the routing thread. This pass runs it, so
        // Posted must not be read any earlier.
        R.Pass();
        std::scoped_lock guard(lock_);
        // Taken and cleared under one lock, so a call reports what its own request caused and
        // nothing from the one before.
        V posted = Posted;
        Posted.clear();
        return {answer, posted};
    }

    // The defaults of -1 for priority and time-out mean "not given", which lets the router's or
    // the group's values show through.
    static std::string SendRecord(uint16_t type, int32_t invoke, const std::string& item, const std::string& queue,
                                  int32_t call, const std::string& line, const std::string& ext,
                                  const std::string& group, int32_t priority = -1, int32_t timeout = -1)
    {
        common::TXMLMessageRequest page;
        page.RecordType = type;
        page.InvokeId = invoke;
        page.ItemReference = item;
        page.QueueReference = queue;
        page.CallIndex = call;
        // Leaving the first two lines empty also shows that text in a later line is enough to pass
        // the check behind the "no line" case.
        page.Lines[2] = line;  // the third line
        page.DestinationExtension = ext;
        page.DestinationGroup = group;
        page.Priority = priority;
        page.Timeout = timeout;
        std::string r;
        common::AppendXMLMessageRequest(r, page);
        return r;
    }
    static std::string TransactionRecord(uint16_t type, int32_t invoke, const std::string& reference)
    {
        std::string r;
        common::AppendXMLTransactionRequest(r, type, invoke, reference);
        return r;
    }

    TRoutingFixture R;
    TICDQueue* Live = nullptr;
    TDeviceQueueItem* Sender = nullptr;
    TICDCallItem* Waiting = nullptr;
    TICDCallItem* AtDesk = nullptr;
    TICDClientConnList Connections;
    // Guards Posted against the routing thread, and the connection lists while the connect event
    // adds to them.
    std::mutex lock_;
    V Posted;
    // Before the server fixture: its connect event adds to it until the
    // fixture has stopped listening.
    TMadeConnections Made;
    TServerFixture Fixture;
    TRequestDispatcher Dispatcher{Fixture.Server};
    // The provider returns null because the requests in these tests are handled without a
    // database.
    TConfigAdministration Admin{Fixture.Server, R.Details, [] { return static_cast<TICDDatabases*>(nullptr); },
                                Connections};
    TTestClient Client;
    TICDClientConn* Operator = nullptr;
};

// Refused requests answer with an error and hand nothing on; accepted ones answer nothing and
// reach exactly one paging routine. Both sides are compared for each case, so a request that is
// refused and still handed on would fail.
TEST_F(PagesAndStatus, PageChecksAndWhatTheRouterIsHanded)
{
    const int32_t waiting = Waiting->CallIndex();
    const int32_t atDesk = AtDesk->CallIndex();
    // The sender part of a recorded line. Its last "|" is followed by the transaction reference,
    // which is empty except for requests 304 and 305.
    const std::string who = "Ann Operator|2001|AGT000001|";
    struct TCase {
        const char* Name;
        std::string Record;
        V Answer;
        V Posted;  // kind|call|priority|time-out|device|group|queue|sender...
    };
    // The time-out column shows where the value came from: 45 from the group of MSI000001, 15 from
    // the request when the group has none, otherwise 60 with a call and 20 without. Request 303
    // ignores the call and queue it is given and passes on -1 and no queue.
    const TCase cases[] = {
        {"unknown message", SendRecord(301, 1, "MSI999999", "", 0, "hi", "2002", ""), {"2:14"}, {}},
        {"queue not configured", SendRecord(301, 2, "", "QUE999999", waiting, "hi", "2002", ""), {"2:20"}, {}},
        {"queue not live", SendRecord(301, 3, "", "QUE000002", waiting, "hi", "2002", ""), {"2:20"}, {}},
        {"call not in the queue", SendRecord(301, 4, "", "QUE000001", atDesk, "hi", "2002", ""), {"2:50"}, {}},
        {"call not at the device", SendRecord(301, 5, "", "", waiting, "hi", "2002", ""), {"2:50"}, {}},
        {"no line", SendRecord(301, 6, "", "", 0, "", "2002", ""), {"2:10"}, {}},
        {"extension not monitored, group given", SendRecord(301, 7, "", "", 0, "hi", "7777", "PG1"), {"2:5"}, {}},
        {"no recipient", SendRecord(301, 8, "", "", 0, "hi", "", ""), {"2:48"}, {}},
        // Call index 0: the queue is not looked at.
        {"no call, queue ignored", SendRecord(301, 9, "", "QUE999999", 0, "hi", "", "PG1"), {},
         {"send|0|-1|20|-|PG1|-|" + who}},
        {"about a waiting call", SendRecord(301, 10, "", "QUE000001", waiting, "hi", "2002", ""), {},
         {"send|" + std::to_string(waiting) + "|-1|60|2002||Q|" + who}},
        {"about the call at the desk", SendRecord(301, 11, "", "", atDesk, "hi", "2002", "", 4), {},
         {"send|" + std::to_string(atDesk) + "|4|60|2002||-|" + who}},
        // A predefined message: its group's time-out; its priority only
        // without a call (301) or always (303).
        {"predefined, no call", SendRecord(301, 12, "MSI000001", "", 0, "hi", "", "PG1"), {},
         {"send|0|7|45|-|PG1|-|" + who}},
        {"predefined, with a call", SendRecord(301, 13, "MSI000001", "", atDesk, "hi", "", "PG1"), {},
         {"send|" + std::to_string(atDesk) + "|-1|45|-|PG1|-|" + who}},
        {"predefined, group without time-out", SendRecord(301, 14, "MSI000002", "", 0, "hi", "", "PG1", -1, 15), {},
         {"send|0|3|15|-|PG1|-|" + who}},
        {"without a call (303)", SendRecord(303, 15, "MSI000001", "QUE000001", atDesk, "hi", "2002", ""), {},
         {"fft|-1|7|45|2002||-|" + who}},
        {"303, untimed group", SendRecord(303, 16, "MSI000002", "", 0, "hi", "", "PG1"), {},
         {"fft|-1|3|20|-|PG1|-|" + who}},
        {"recall", TransactionRecord(304, 17, "TR1"), {}, {"retract|-1|-1|0|-||-|" + who + "TR1"}},
        {"cancel", TransactionRecord(305, 18, "TR2"), {}, {"cancel|-1|-1|0|-||-|" + who + "TR2"}},
        {"recall without reference", TransactionRecord(304, 19, ""), {"2:10"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto [answer, posted] = Page(c.Record);
        EXPECT_EQ(answer, c.Answer);
        EXPECT_EQ(posted, c.Posted);
        // A refusal takes no use count; a handed-on request's was released
        // by the routing thread's answer.
        EXPECT_EQ(Operator->UseCount(), 0u);
    }
    // Without a monitored device: 14 before anything else is looked at.
    Operator->DeviceItem = nullptr;
    // These records are also empty in other fields and would earn 10 or 48 from a sender with a
    // device, so the answer 14 shows that the device is checked first.
    for (uint16_t type : {301, 303}) EXPECT_EQ(Page(SendRecord(type, 20, "", "", 0, "", "", "")).first, V{"2:14"});
    for (uint16_t type : {304, 305}) EXPECT_EQ(Page(TransactionRecord(type, 21, "")).first, V{"2:14"});
    EXPECT_EQ(Operator->UseCount(), 0u);
}

// A record goes to a logged-on client, and a connection that is not logged on passes it to its
// partner instead. The test checks both routes, the exact bytes and the numbering of the records.
TEST_F(PagesAndStatus, ServiceStatusRecordAndItsRecipients)
{
    // A console that is logged on; a ctOther connection, not logged on, linked
    // to it; a client that connected but never logged on.
    TTestClient partner, idle;
    TICDClientConn* linked = Connect(partner, clfLoggedOut);
    ASSERT_NE(linked, nullptr);
    linked->PartnerConnection = Operator;
    ASSERT_NE(Connect(idle, clfLoggedOut), nullptr);

    // Fetching an identifier uses it up, so the broadcast must carry before + 1 and the next
    // record before + 2.
    const int32_t before = Fixture.Server.NextInvokeId();
    Admin.BroadcastServiceStatus(nullptr, "CTI", true, 0, "");
    const auto toOperator = Client.Drain();
    ASSERT_TRUE(toOperator.has_value());
    // Twice to the console: for itself and for the connection linked to it.
    ASSERT_EQ(toOperator->size(), 2u);
    const std::string& record = toOperator->front();
    // Byte for byte the same, so a broadcast takes one invoke identifier and not one for each
    // recipient.
    EXPECT_EQ(toOperator->back(), record);
    ASSERT_EQ(record.size(), 26u);
    // The value 10 at offset 12 is the size of what follows the 16-byte header: a length byte and
    // "CTI" (4), the status (1), the reason (4) and the length of an empty text (1), together 26
    // bytes. The length is passed explicitly because the literal contains zeros, and "\x03" stands
    // apart from "CTI" because the C would otherwise be read as another hex digit.
    std::string golden("\x43\x01\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0A\x00\x00\x00"
                       "\x03" "CTI" "\x01" "\x00\x00\x00\x00" "\x00",
                       26);
    common::PutUInt32(golden, 4, static_cast<uint32_t>(before + 1));
    EXPECT_EQ(record, golden);
    // The linked connection gets nothing itself, since its copy went to the console; the idle
    // client has no partner and gets none.
    EXPECT_TRUE(partner.Drain()->empty());
    EXPECT_TRUE(idle.Drain()->empty());

    // To one client: the next identifier; the reason as given.
    Admin.BroadcastServiceStatus(Operator, "LOGDRIVE", false, 4096, "");
    const auto one = Client.Drain();
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    common::TItemRecord decoded;
    ASSERT_TRUE(common::ReadItemRecord(one->front(), decoded));
    EXPECT_EQ(decoded.Header.InvokeId, static_cast<uint32_t>(before + 2));
    // The status false arrives as 0 and the reason 4096 unchanged, as 64-bit numbers after
    // decoding.
    EXPECT_EQ(decoded.Fields, (common::TSetRow{std::string("LOGDRIVE"), int64_t{0}, int64_t{4096}, std::string()}));
    // Through the link only: the record goes to the logged-on partner.
    Admin.BroadcastServiceStatus(linked, "VOICE", true, 0, "");
    // Once and not twice, because the record was addressed to the linked connection alone and not
    // broadcast.
    EXPECT_EQ(Client.Drain()->size(), 1u);
    EXPECT_TRUE(partner.Drain()->empty());
}

}  // namespace
}  // namespace server::testing
