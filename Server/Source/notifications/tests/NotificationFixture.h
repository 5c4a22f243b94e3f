// A main service thread (created suspended) with its realtime state, a
// routing environment without a running routing thread, the logging database
// with its update journal, and the router notifications bound to the
// environment; the client sends are recorded. One ICD queue with its
// configuration and statistics, an agent logged in at device 2001 with its
// membership of the queue, a call's information.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/tests/MainThreadTestSupport.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/CallInformationRecords.h"

namespace server::testing {

// A queue class of the given type for the kinds the engine has no class for.
class TPlainQueue : public TBaseQueue {
public:
    // Passes everything to TBaseQueue, so the queue behaves as the base class does for the given
    // type.
    TPlainQueue(TQueueList* owner, std::string_view reference, TQueueType type) : TBaseQueue(owner, reference, type) {}
    const char* ClassName() const override { return "TPlainQueue"; }
};

// One record the handlers sent.
struct TSentRecord {
    std::string Kind;             // "stream", "info", "tappers", "client", "confirm", "fail", "data", "state", "status"
    TICDClientConn* Client = nullptr;
    // Filled for call information records only. For the others it keeps its default values, so
    // Status means nothing there.
    common::TCallInformationHead Head;  // of a type-17 record
    // For "tappers" records other than type 17 this is the record type, and for "fail" the error
    // code, with the invoke number in Text.
    int32_t Value = 0;                  // invoke, error code, state or status
    std::string Text;
    // The last queue named by the call information a type-17 record carries.
    std::string CallQueue;
    std::string CallQueueName;
    int32_t CallIdentifier = 0;  // of the call information a type-17 record carries
};

// The events are raised on the test's own thread and go through the real handlers; only the last
// step, the send, is replaced by a recorder. The members are destroyed in reverse order, so those
// pointed to by others have to stand above them.
class TNotificationFixture {
public:
    explicit TNotificationFixture(TDbKind kind = TDbKind::SQLite) : Dbf(kind)
    {
        // Done while Dbf still holds the databases. Two lines further on they are moved to the
        // main thread, and from then on they are reached through Db.
        Dbf.StartJournal();
        TICDMainServiceThread& thread = Main.Thread;
        thread.Databases = std::move(Dbf.Db);
        Db = thread.Databases.get();
        Db->StaticDetails = thread.StaticDetails.get();
        // An expectation and not an assertion, as the assertion macros return from the function
        // and cannot be used in a constructor. A failure is reported and the setup goes on.
        EXPECT_EQ(CreateEmptyDatabase(*Db->DynamicConnection.load(), TSchemaDatabase::Logging), 0);
        thread.DatabaseUpdates = true;
        Realtime = thread.RealtimeDetails.get();

        Notifications = std::make_unique<TRouterNotifications>(thread, *Routing.Env, Server);
        // The sends are replaced before Bind, so no event can reach the real ones.
        TRouterNotifications::TSends& s = Notifications->Sends;
        s.AgentCallInfoStream = [this](TICDClientConn* c, std::string& r) { RecordStream("stream", c, r); };
        // The record is built by the server's own code and then decoded again by RecordStream, so
        // the tests check the encoded form and not just the arguments.
        s.AgentCallInfo = [this](TICDClientConn* c, uint16_t code, int32_t category, uint16_t origin,
                                 TICDCallInformation* info, int32_t value, int32_t number, int32_t extra) {
            std::string r;
            Server.BuildAgentCallInfo(r, "", code, category, origin, info, value, number, extra);
            RecordStream("info", c, r);
        };
        // The list of tapping clients is not looked at: one record is kept for each call, with no
        // client, however many are tapping.
        s.Tappers = [this](TGenericPointerList<TICDClientConn>&, const std::string& r) {
            // A call information record (type 17) or an agent state record (type 14).
            const int type = r.size() >= 2 ? static_cast<uint8_t>(r[0]) | static_cast<uint8_t>(r[1]) << 8 : 0;
            // The type is the first two bytes, low byte first, so the bytes 17 and 0 give 17. A
            // text shorter than two bytes counts as type 0 and is kept as it is.
            if (type == 17)
                RecordStream("tappers", nullptr, r);
            else
                Record({"tappers", nullptr, {}, type, r, {}, {}});
        };
        s.ToClient = [this](TICDClientConn* c, const std::string& r) { Record({"client", c, {}, 0, r, {}, {}}); };
        s.Confirm = [this](TICDClientConn* c, int32_t invoke) { Record({"confirm", c, {}, invoke, {}, {}, {}}); };
        s.Fail = [this](TICDClientConn* c, int32_t invoke, uint16_t code) { Record({"fail", c, {}, code, std::to_string(invoke), {}, {}}); };
        // The invoke number is dropped here, so a test can check the text of such an answer but
        // not which request it belongs to.
        s.ConfirmWithData = [this](TICDClientConn* c, int32_t, std::string_view text) {
            Record({"data", c, {}, 0, std::string(text), {}, {}});
        };
        s.AgentState = [this](TICDClientConn* c, uint16_t state, uint16_t) { Record({"state", c, {}, state, {}, {}, {}}); };
        s.ServiceStatus = [this](const std::string& service, int32_t status) {
            Record({"status", nullptr, {}, status, service, {}, {}});
        };
        s.ColleagueAvailable = [this](TICDClientConn* c, bool available) {
            Record({"colleague", c, {}, available ? 1 : 0, {}, {}, {}});
        };
        Notifications->Bind();

        Queue = Routing.Queue("Q1");
        Queue->KindCode = 3;
        Queue->QueueName = "Sales";
        // The queue keeps a pointer to the fixture's member, so a test can change QueueDetails
        // later and the handlers see it at once.
        Queue->Details = &QueueDetails;
        QueueDetails.Queue_Unique_Ref = "Q1";
        QueueDetails.Queue_Name = "Sales";
        // The limits lie in the order GOS1 20, SLA 30, GOS2 40. An answer after 25 seconds
        // therefore misses GOS1, keeps the SLA and is within GOS2.
        QueueDetails.SLA_AGR_ANS_Time = 30;
        QueueDetails.GOS1_AGR_ANS_Time = 20;
        QueueDetails.GOS2_AGR_ANS_Time = 40;
        QueueDetails.GOS1_AGR_Percent_Calls = 100;
        QueueDetails.GOS2_AGR_Percent_Calls = 80;
        // The realtime list owns the item. QueueStats is a plain pointer for reading and setting
        // it, and the same holds for AgentStats below.
        QueueStats = Realtime->DeliveryLists[0]->Add(std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0));
        QueueStats->Queue = Queue;

        Agent.Agent_Unique_Ref = "AGT000001";
        AgentStats = Realtime->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
        Agent.HandlingItem = AgentStats;
        Client = Routing.Client();
        // Client, device and membership point to one another, since the handlers reach the agent
        // from different sides: through the membership, the device or the connection.
        Client->Agent = &Agent;
        Client->LoginState = clfLoggedIn;
        Client->Connected = true;
        Client->Extension = "2001";
        Client->IPAddress = "127.0.0.1";
        Client->SessionID = "2026030200001";
        Client->AgentCategory = "AGT";
        Device = Routing.Device("2001");
        Device->LogonClient = Client;
        Device->DeviceClass = dcAgent;
        Membership.Queue = Queue;
        Membership.Device = Device;
        Membership.Client = Client;
        Membership.WrapUpTime = 15;
        Membership.CompletionTime = 25;
        // These statistics belong to the fixture and are in no realtime list, but they are read
        // under the realtime lock like the others.
        Membership.RealtimeItem = &MembershipStats;

        Info = NewCall(1);
    }

    // Unbinding comes first, while all members still exist. The recorders hold a pointer to this
    // fixture, so no event may reach them once the members are being destroyed.
    ~TNotificationFixture() { Notifications->Unbind(); }

    // The caller owns the result. Both identifiers come from id, so calls with different ids
    // differ in both: 1 gives interface ID 71.
    std::unique_ptr<TICDCallInformation> NewCall(int32_t id)
    {
        auto info = std::make_unique<TICDCallInformation>();
        info->CallIdentifier = id;
        info->CallCLI = "01632960001";
        info->CallDDI = "2000";
        info->CallTrunk = "9000";
        info->CallPort = "2000";
        info->CallType = true;
        info->CallOrigin = false;
        info->InterfaceID = 70 + id;
        return info;
    }

    // The fixture's day: 10:00:00 plus seconds (and milliseconds).
    static common::TDateTime At(int seconds, int ms = 0)
    {
        // Widened before multiplying, so a large number of seconds cannot overflow an int. At(0,
        // 5400) is 10:00:05.400.
        return common::IncMilliSeconds(TRoutingFixture::At(10, 0, 0), static_cast<int64_t>(seconds) * 1000 + ms);
    }

    // A queue of a type the engine has no class for (agent, service ...).
    TBaseQueue* PlainQueue(const std::string& reference, TQueueType type, int32_t linkType)
    {
        // The maker has to be registered before GetQueue, which uses it to create the queue. It
        // stays registered after this function returns, so it captures the type by value.
        Routing.Env->QueueList().SetQueueMaker(type, [type](TQueueList& list, std::string_view ref) {
            return std::make_unique<TPlainQueue>(&list, ref, type);
        });
        std::scoped_lock guard(Routing.Thread().RoutingLock());
        TBaseQueue* queue = Routing.Env->QueueList().GetQueue(reference, type);
        queue->KindCode = linkType;
        return queue;
    }

    // --- the router's events, raised as the engine raises them ---
    void Routed(TBaseQueue* queue, int seconds, int32_t reason = 0, TICDCallInformation* info = nullptr)
    {
        // Without an info argument the event is raised for the fixture's current call. The
        // handlers have run when this returns.
        common::FireEvent(Routing.Env->OnQueueRoutedEvent, Routing.Env.get(), queue, info ? info : Info.get(), reason, At(seconds));
    }
    void DeviceRouted(const std::string& device, int seconds, int32_t reason)
    {
        common::FireEvent(Routing.Env->OnDeviceRoutedEvent, Routing.Env.get(), device, Info.get(), reason, At(seconds));
    }
    void State(int32_t state, int seconds, TICDCallInformation* info = nullptr)
    {
        common::FireEvent(Routing.Env->OnCallStateEvent, Routing.Env.get(), 0, info ? info : Info.get(), state, At(seconds));
    }
    void AgentCall(int32_t ace, int seconds, int32_t kind = 0, TQueueAgentDeviceInstance* membership = nullptr)
    {
        // Without a membership argument the event concerns the fixture's own agent. The call is
        // always Info.
        common::FireEvent(Routing.Env->OnAgentCallStateEvent, Routing.Env.get(), membership ? membership : &Membership, 0,
                          Info.get(), ace, kind, -1, At(seconds));
    }

    // --- the journal, replayed into the logging database ---
    void Replay()
    {
        // The update thread's work is done by calling Pass directly, so the rows are in the
        // database when this returns and the test need not wait.
        TUpdateThread replay(*Db, false, false);
        replay.Pass();
    }
    std::vector<std::string> Rows(const std::string& sql) { return Dbf.Rows(sql); }
    std::vector<std::string> CallEvents()
    {
        return Rows("select Call_Event, Device_Type, Device, Reason_Type, Reason_Unique_Ref from Call_Details_002 order by RecordNo");
    }

    // --- what was sent ---
    std::vector<TSentRecord> Sent()
    {
        // Returns a copy, so a test can loop over it without the lock and is not disturbed by
        // later sends.
        std::scoped_lock guard(sentLock_);
        return sent_;
    }
    // The event codes of the type-17 records of a kind, in order.
    std::vector<int> Codes(const std::string& kind)
    {
        std::vector<int> out;
        for (const TSentRecord& r : Sent())
            if (r.Kind == kind) out.push_back(r.Head.Status);
        return out;
    }
    void ClearSent()
    {
        std::scoped_lock guard(sentLock_);
        sent_.clear();
    }

    // A copy of the statistics, read under the realtime lock as the
    // broadcasts read them.
    template <class F>
    auto Read(F f)
    {
        // The value is copied into v before the lock is released. A function that returned a
        // pointer into the statistics would let the caller read them without the lock.
        Realtime->Lock();
        auto v = f();
        Realtime->Unlock();
        return v;
    }
    TRealtimeDeliveryItem::TCounters QueueCounters() { return Read([&] { return QueueStats->Counters; }); }
    TRealtimeDeliveryItem::TCounters SystemCounters() { return Read([&] { return Realtime->SystemDelivery->Counters; }); }
    TRealtimeHandlingItem::TCounters AgentCounters() { return Read([&] { return AgentStats->Counters; }); }
    TRealtimeQueueAgentHandlingItem::TCounters MembershipCounters() { return Read([&] { return MembershipStats.Counters; }); }
    int CallsInProgress() { return Realtime->CallsInProgress->Count(); }

    TSuspendedThread Main;
    TDatabasesFixture Dbf;
    TICDDatabases* Db = nullptr;
    TICDRealtimeDetails* Realtime = nullptr;
    // Declared before Routing and so destroyed after it. The queue's pointer to these details
    // stays valid as long as the queue exists.
    TICDQueueDetails QueueDetails;
    TICDQueueDetails OtherDetails;  // for a second queue of a test
    TICDAgentDetails Agent;
    TRoutingFixture Routing;
    TICDServer Server;
    // Holds references to the main thread, the routing environment and the server, so it has to
    // stand below all three.
    std::unique_ptr<TRouterNotifications> Notifications;
    TICDQueue* Queue = nullptr;
    TRealtimeDeliveryItem* QueueStats = nullptr;
    TRealtimeHandlingItem* AgentStats = nullptr;
    TICDClientConn* Client = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TQueueAgentDeviceInstance Membership;
    TRealtimeQueueAgentHandlingItem MembershipStats;
    // Assigning a new call destroys the old one, so a test that replaces it should have finished
    // the old call first.
    std::unique_ptr<TICDCallInformation> Info;

private:
    // Decodes the head and then the call image in the body. Text stays empty for these records,
    // and a record that cannot be decoded fails the test but is kept, so the counts still show it.
    void RecordStream(const char* kind, TICDClientConn* c, const std::string& r)
    {
        TSentRecord s{kind, c, {}, 0, {}, {}, {}};
        std::string_view body;
        EXPECT_TRUE(common::DecodeCallInformationRecord(r, s.Head, body)) << kind;
        TICDCallInformation call;
        size_t consumed = 0;
        std::string error;
        // The body is a view into r, so r has to stay unchanged until the image has been read.
        EXPECT_TRUE(call.ReadImage({reinterpret_cast<const uint8_t*>(body.data()), body.size()}, consumed, error))
            << error;
        // Taken from the decoded image and not from the caller's call information, which may name
        // another queue by then.
        s.CallQueue = call.CallDestinationUnique;
        s.CallQueueName = call.CallDestinationData;
        s.CallIdentifier = call.CallIdentifier;
        Record(std::move(s));
    }
    void Record(TSentRecord r)
    {
        std::scoped_lock guard(sentLock_);
        sent_.push_back(std::move(r));
    }

    // Guards sent_ alone and is held only to add, copy or clear, never while a record is being
    // decoded.
    std::mutex sentLock_;
    std::vector<TSentRecord> sent_;
};

}  // namespace server::testing
