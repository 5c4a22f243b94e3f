/*
 * Tests how a phone's calls, messages and information reach watching clients, and how clients join
 * and leave the broadcast audiences. In TDeviceStatus a test alters the phone, Run picks the
 * change broadcast or the reset by whether anybody watches, and Streams decodes and empties what
 * the fixture recorded. Joining sends a snapshot, which is separate from the marks the runs keep,
 * so the order of join, run and change decides what a stream contains. The free-standing tests
 * build their own TBroadcastFixture and replace the Sends callbacks to catch confirmations,
 * failures, initial pictures and service status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/QueueRecords.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/model/TICDClientQueueList.h"

namespace server::testing {
namespace {

// The records of one sent stream: "80", "92:<device>:<call>/<state>[c],...<message>[r|(fields)],...",
// "93:<device>", "81".
std::vector<std::string> Parts(const std::string& stream)
{
    // The walk has no table of contents to go by: each record's type gives the step to the next
    // one. Record 92 varies in length and its decoder reports the bytes consumed, 93 takes 188
    // bytes, and any other type counts as an 8-byte marker.
    std::vector<std::string> parts;
    size_t at = 0;
    // A type needs the 8 bytes of the shortest record; a shorter rest at the end is left out of
    // the result.
    while (at + 8 <= stream.size()) {
        const std::string_view rest = std::string_view(stream).substr(at);
        const uint16_t type = common::GetUInt16(rest, 0);
        if (type == 92) {
            common::TDeviceStatusRecord r;
            size_t consumed = 0;
            std::string error;
            // After a failed decode the next record's position is unknown, so the walk ends here.
            // The "bad:" entry makes the caller's comparison fail and shows the decoder's reason.
            if (!common::DecodeDeviceStatusRecord(rest, r, consumed, error)) {
                parts.push_back("bad:" + error);
                return parts;
            }
            std::string text = "92:" + r.Device + ":";
            // A cleared call has no state to show: call 77 cleared gives "77c,", while call 57 in
            // state 3 would give "57/3,".
            for (const auto& c : r.Calls)
                text += std::to_string(c.CallId) + (c.Cleared ? "c" : "/" + std::to_string(c.State)) + ",";
            for (const auto& m : r.Messages) {
                // A removed message shows its reference and "r" alone; one that is present shows
                // its five fields in brackets, so the two can't be confused in an expected text.
                text += m.Id + (m.Removed ? "r" : "");
                if (!m.Removed)
                    text += "(" + std::to_string(m.Number) + "," + std::to_string(m.Value) + "," +
                            std::to_string(m.Kind) + "," + m.Text1 + "," + m.Text2 + ")";
                text += ",";
            }
            parts.push_back(text);
            at += consumed;
        } else if (type == 93) {
            // The device number starts at byte 20 of the record and is read up to its first zero
            // byte.
            parts.push_back("93:" + std::string(rest.data() + 20));
            at += 188;
        } else {
            parts.push_back(std::to_string(type));
            at += 8;
        }
    }
    return parts;
}

// Fixture with one watched phone, 2001, that has one call in state 3. Nobody has joined an
// audience yet, so a test that calls Run before adding a client goes through the reset.
class TDeviceStatus : public ::testing::Test {
protected:
    TDeviceStatus()
    {
        // The hooks are in place by now, because the initialiser of Hooked runs before this body.
        // Watch gives the broadcast item whose pending changes a test can look into.
        Device = f.Routing.Device("2001");
        Item = f.Watch(Device);
        Call = f.Routing.Call(41);
        Connection = f.Routing.Connect(Call, Device, 3);
    }
    // One run as the thread's broadcast event runs it.
    void Run()
    {
        // The realtime lock is held over both the look at the audience and the hook, so the
        // audience can't change between choosing a branch and running it. An empty audience leads
        // to the reset, which drops pending changes instead of sending them.
        TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
        rt.Lock();
        if (rt.OperatorSubscribers.empty()) f.Main.Thread.Hooks.ResetDeviceStatusInformation();
        else f.Main.Thread.Hooks.BroadcastDeviceStatusChanges();
        rt.Unlock();
    }
    std::vector<std::vector<std::string>> Streams()
    {
        // Reading also empties the record of sends, so a second call shows just what was sent
        // since the first. The outer vector has one entry per send, which lets a test tell one
        // stream from two.
        std::vector<std::vector<std::string>> out;
        for (const TSent& s : f.Sent()) out.push_back(Parts(s.Record));
        f.ClearSent();
        return out;
    }
    // Expected texts are built from the call's own index, so they don't depend on how the router
    // numbers its calls.
    std::string Index() { return std::to_string(Call->CallIndex()); }

    TBroadcastFixture f;
    TDeviceQueueItem* Device = nullptr;
    TDeviceBroadcastItem* Item = nullptr;
    TICDCallItem* Call = nullptr;
    TICDConnectionItem* Connection = nullptr;
    // The member exists for its initialiser: the comma expression installs the hooks and yields 0.
    // It must stay below f, since members are initialised in the order of their declaration and
    // this one uses f.
    int Hooked = (f.Broadcasts.InstallHooks(f.Main.Thread.Hooks), 0);
};

TEST_F(TDeviceStatus, AChangeIsSentOnceAndARunWithoutChangesSendsNothing)
{
    TICDClientConn* op = f.Client(ctOperator);
    // Without an operator in the audience, Run would take the reset branch and the changes below
    // would never be sent.
    f.Broadcasts.UpdateRealtimeSubscriptions(op);
    ASSERT_EQ(Streams().size(), 1u);  // the snapshot of the join
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2001:" + Index() + "/3,", "81"}}));
    // With nothing changed there is no stream at all, not even the pair of markers 80 and 81.
    Run();
    EXPECT_TRUE(Streams().empty());

    Connection->State = 14;  // the stream knows it as 2
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2001:" + Index() + "/2,", "81"}}));

    // A cleared call, a removed message and changed device information.
    f.Broadcasts.DeviceCCNE(Device, 77);
    f.Broadcasts.DeviceMCNE(Device, "M9");
    f.Broadcasts.DeviceFeatureNE(Device, common::Now());
    // Drops whatever the three notifications may have sent by themselves, so that the next check
    // sees the run's stream alone.
    f.ClearSent();
    Run();
    // The cleared call and the removed message share the phone's one record 92, and the changed
    // information follows as 93. The open call is missing because its state, 14, was reported by
    // the run before.
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2001:77c,M9r,", "93:2001", "81"}}));
    Run();
    EXPECT_TRUE(Streams().empty());
}

TEST_F(TDeviceStatus, WithoutAnOperatorChangesAreDroppedAndALaterOneGetsTheSnapshot)
{
    // Both changes are made before anybody watches, so the reset has a changed state and a cleared
    // call to deal with.
    Connection->State = 14;
    f.Broadcasts.DeviceCCNE(Device, 77);
    Run();  // nobody watches: reset
    EXPECT_TRUE(Streams().empty());
    // If call 77 stayed in this list, the first operator to join would be told later of a call
    // that ended before it came.
    EXPECT_TRUE(Item->ClearedCalls.empty());

    TICDClientConn* op = f.Client(ctOperator);
    f.Broadcasts.UpdateRealtimeSubscriptions(op);
    // The snapshot keeps state 14 and always carries the device's record 93.
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2001:" + Index() + "/14,", "93:2001", "81"}}));
    // The reset has counted state 14 as reported. That is why this first run after a join is
    // empty, while in the test above, with no reset before the join, the first run repeated the
    // call.
    Run();
    EXPECT_TRUE(Streams().empty());  // only new changes from now on
    Connection->State = 4;
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2001:" + Index() + "/4,", "81"}}));

    // Logged off, it leaves the audience.
    op->LoginState = clfLoggedOut;
    // The same method that lets a client in takes it out again, going by the LoginState it finds,
    // so the state has to be set before the call.
    f.Broadcasts.UpdateRealtimeSubscriptions(op);
    EXPECT_TRUE(f.Main.Thread.RealtimeDetails->OperatorSubscribers.empty());
}

// A phone's message transaction as the paging service leaves it.
std::unique_ptr<TMessageTransaction> Message(TDeviceQueueItem* phone, const std::string& reference, bool confirmed,
                                             uint8_t kind = 0)
{
    // The caller owns the transaction, while the phone's list gets a bare pointer to it. The
    // returned pointer must therefore live as long as the entry stays in the list. CallIndexText
    // and Priority are left unset, and the stream then carries -1 for both.
    auto t = std::make_unique<TMessageTransaction>();
    t->Reference = reference;
    t->Kind = kind;
    t->Confirmed = confirmed;
    t->SenderName = "Ann";
    t->MessageText = "Call " + reference;
    phone->Messages.AddOrReplaceObject(reference, t.get());
    return t;
}

TEST_F(TDeviceStatus, ShownPhoneMessagesAreCarriedOnceAndInEverySnapshot)
{
    // A second phone without calls, so that its record 92 consists of messages alone. It has to be
    // watched like the first to be part of the streams.
    TDeviceQueueItem* phone = f.Routing.Device("2002");
    f.Watch(phone);
    auto note = Message(phone, "TR1", true);
    // These two fields become the first two figures of the sent message: "TR1(57,3,0,Ann,Call
    // TR1)" has the call index 57, the priority 3 and the kind 0.
    note->CallIndexText = "57";
    note->Priority = 3;
    auto pending = Message(phone, "TR2", false);  // not yet shown
    auto offer = Message(phone, "TR3", true, 1);  // a queued-call offer is no message
    TICDClientConn* op = f.Client(ctOperator);
    f.Broadcasts.UpdateRealtimeSubscriptions(op);
    const std::string call = "92:2001:" + Index() + "/3,";
    // Of the three messages in the phone's list just TR1 is carried: TR2 is not confirmed, and TR3
    // is confirmed but has kind 1. The snapshot gives each phone its 92 followed by its 93.
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{
                             {"80", call, "93:2001", "92:2002:TR1(57,3,0,Ann,Call TR1),", "93:2002", "81"}}));
    // The trace's MC:1 agrees with the one message carried, not with the three that the phone
    // holds.
    EXPECT_NE(std::find(f.Traces.begin(), f.Traces.end(),
                        "\"Snapshot.Device\",\"2002\",\"DS:" + std::to_string(phone->AgentICDStatus.load()) +
                            "\",\"CC:0\",\"MC:1\""),
              f.Traces.end());

    // The snapshot marks nothing: the first run carries the call and the note, later runs only what is new.
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", call, "92:2002:TR1(57,3,0,Ann,Call TR1),", "81"}}));
    Run();
    EXPECT_TRUE(Streams().empty());
    // Confirming is enough to make a message due: the next run carries TR2 although nothing else
    // about it changed, and it leaves out TR1, which went with the first run.
    pending->Confirmed = true;
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2002:TR2(-1,-1,0,Ann,Call TR2),", "81"}}));

    // The router takes the note off the phone and tells its removal.
    phone->Messages.DeleteObject("TR1");
    // Taking the message out of the list is not what is reported here; the notification names the
    // reference, and the next run sends it as removed.
    f.Broadcasts.DeviceMCNE(phone, "TR1");
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2002:TR1r,", "81"}}));
    // A new message under a reference the phone showed before is new.
    auto again = Message(phone, "TR2", true);
    // The new transaction has replaced pending in the list under the same key. Its changed text
    // shows that the stream is filled from the new object.
    again->MessageText = "Again";
    Run();
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{{"80", "92:2002:TR2(-1,-1,0,Ann,Again),", "81"}}));
    // The fixture outlives this body, and the list points at transactions the body owns. Emptying
    // the list first keeps it from pointing at freed ones.
    phone->Messages.ClearObjects();
}

TEST_F(TDeviceStatus, WhileNoOperatorWatchesShownMessagesCountAsCarried)
{
    auto note = Message(Device, "TR1", true);
    // The reset counts both the call and the note as carried. The snapshot after the join still
    // shows them, since it tells everything as it stands, but the run after that has nothing left
    // to send.
    Run();  // nobody watches: reset
    TICDClientConn* op = f.Client(ctOperator);
    f.Broadcasts.UpdateRealtimeSubscriptions(op);
    EXPECT_EQ(Streams(), (std::vector<std::vector<std::string>>{
                             {"80", "92:2001:" + Index() + "/3,TR1(-1,-1,0,Ann,Call TR1),", "93:2001", "81"}}));
    Run();
    EXPECT_TRUE(Streams().empty());
    Device->Messages.ClearObjects();
}

TEST_F(TDeviceStatus, BroadcastFlagsJoinAndLeaveByTheirChangedBits)
{
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    TICDClientConn* c = f.Client(ctSupervisor);
    // Audiences are joined by flag whatever the client's type: this supervisor lands among the
    // operator subscribers through 0x04. The three bits add up to 0x124, the value kept below.
    f.Broadcasts.BroadcastDP(c, 0x04 | 0x20 | 0x100);
    EXPECT_EQ(rt.OperatorSubscribers, std::vector<TICDClientConn*>{c});
    EXPECT_EQ(rt.SupervisorStatisticsSubscribers, std::vector<TICDClientConn*>{c});
    EXPECT_EQ(c->BroadcastFlags, 0x124);  // the bit above 0x40 is kept
    EXPECT_EQ(Streams().size(), 1u);      // the device snapshot of joining 0x04, once

    f.Broadcasts.BroadcastDP(c, 0x04 | 0x20 | 0x100);  // nothing changed
    EXPECT_TRUE(Streams().empty());
    // The flags go from 0x124 to 0x06, so the changed bits are 0x122. Bit 0x04 is not among them,
    // and therefore no second device snapshot is sent.
    f.Broadcasts.BroadcastDP(c, 0x04 | 0x02);  // 0x20 leaves, 0x02 joins, 0x04 stays
    EXPECT_TRUE(rt.SupervisorStatisticsSubscribers.empty());
    EXPECT_EQ(rt.SupervisorStatusSubscribers, std::vector<TICDClientConn*>{c});
    EXPECT_TRUE(Streams().empty());

    // The request sets the flags and confirms; 0 leaves every flag audience.
    std::string request(12, '\0');
    // Only the type is written; the other bytes stay zero, so the request asks for flags 0. That
    // changes 0x02 and 0x04, the two bits still set, and both audiences lose the client.
    common::PutUInt16(request, 0, 600);
    int confirmed = 0;
    f.Broadcasts.Sends.Confirm = [&](TICDClientConn*, int32_t invoke) { confirmed = invoke; };
    f.Broadcasts.ICDConsolidatedInformationRequest(c, 9, request);
    EXPECT_EQ(confirmed, 9);
    EXPECT_EQ(c->BroadcastFlags, 0);
    EXPECT_TRUE(rt.OperatorSubscribers.empty());
    EXPECT_TRUE(rt.SupervisorStatusSubscribers.empty());
}

TEST(GeneralInformation, JoiningSendsEveryOtherSessionAndTheSessionsPosts)
{
    TBroadcastFixture f;
    TICDClientConn* joiner = f.Client(ctSupervisor);
    TICDClientConn* op = f.Client(ctOperator);
    // Gives the operator an agent and, below, a monitored queue, so that there is a session with a
    // membership for the joiner to be told of.
    op->Agent = f.Agent("AGT000001", "Ann");
    TICDQueueDetails queue;
    queue.Queue_Unique_Ref = "QUE000001";
    auto entry = std::make_unique<TICDClientQueueItem>(1, op);
    entry->Queue = &queue;
    op->MonitoredQueues.AddOrReplaceObject("QUE000001", std::move(entry));
    int posts = 0;
    // The weights tell the cases apart in one number: a single post for the joiner gives 1, a
    // repeated one gives 2, and a post for another client adds 100.
    f.Broadcasts.PostGeneralInformation = [&](TICDClientConn* c) { posts += c == joiner ? 1 : 100; };
    f.Broadcasts.BroadcastDP(joiner, 0x01);
    EXPECT_EQ(posts, 1);
    std::vector<int> types;
    // Filtered by receiver, so that a record sent to the operator because of the join would not
    // count here.
    for (const TSent& s : f.Sent())
        if (s.Client == joiner) types.push_back(common::GetUInt16(s.Record, 0));
    // The operator's availability record; its logon and session records and
    // its queue membership (TICDServer.SendQueueStatusInfo) go out through
    // the client protocol server's own sends.
    EXPECT_EQ(types, (std::vector<int>{10}));
    EXPECT_EQ(f.Main.Thread.RealtimeDetails->InformationSubscribers, std::vector<TICDClientConn*>{joiner});
}

TEST(DeviceStatusRequest, AnswersByTheDevicesState)
{
    TBroadcastFixture f;
    TICDClientConn* c = f.Client(ctApplication);
    TDeviceQueueItem* d = f.Routing.Device("2001");
    std::string answer;
    f.Broadcasts.Sends.Confirm = [&](TICDClientConn*, int32_t) { answer = "confirm"; };
    f.Broadcasts.Sends.Fail = [&](TICDClientConn*, int32_t, uint16_t code) { answer = std::to_string(code); };
    // Builds a request with type 601 at the start and the device number at byte 8. The old answer
    // is cleared first, so a request that gets no reply returns an empty text and can't pass on
    // the previous one.
    auto ask = [&](const std::string& number) {
        std::string r(52, '\0');
        common::PutUInt16(r, 0, 601);
        r.replace(8, number.size(), number);
        answer.clear();
        f.Broadcasts.ICDDevicestatusRequest(c, 5, r);
        return answer;
    };
    EXPECT_EQ(ask("2999"), "55");
    d->Valid = true;
    d->MonitorInd = true;
    d->ServiceInd = true;
    // Available is worked out from the device's flags, so this call has to follow a change of them
    // before the device can answer as free.
    d->UpdateAvailable();
    EXPECT_EQ(ask("2001"), "confirm");
    d->DND = true;
    d->UpdateAvailable();
    EXPECT_EQ(ask("2001"), "83");
    // DND stays set while the next two flags are taken away, which shows the order of the checks:
    // a missing MonitorInd (81) goes before a missing ServiceInd (82), and that goes before DND
    // (83).
    d->ServiceInd = false;
    EXPECT_EQ(ask("2001"), "82");
    d->MonitorInd = false;
    EXPECT_EQ(ask("2001"), "81");
    d->MonitorInd = d->ServiceInd = true;
    d->DND = false;
    // Set directly, without UpdateAvailable afterwards, because recalculating from the flags,
    // which are all in order again, would make the device free.
    d->Available = false;  // e.g. forwarded: not free, for no other reason
    EXPECT_EQ(ask("2001"), "56");
    // Twelve zero bytes have neither the type 601 nor room for a full request. The answer before
    // was "56", so the "0" must come from this call.
    f.Broadcasts.ICDDevicestatusRequest(c, 5, std::string(12, '\0'));
    EXPECT_EQ(answer, "0");
}

TEST(AgentQueueStatistics, GoToTheirAudienceAndClearTheChangedFlag)
{
    TBroadcastFixture f;
    TICDClientConn* wants = f.Client(ctSupervisor);
    TICDClientConn* gone = f.Client(ctSupervisor, clfLoggedOut);
    f.Broadcasts.Sends.Disposable = nullptr;
    f.Broadcasts.BroadcastDP(gone, 0x40);
    // The prefix marks what came through this callback, so the initial picture can be told from
    // records sent in another way.
    f.Broadcasts.Sends.Disposable = [&](TICDClientConn* c, const std::string& r) {
        f.Broadcasts.Sends.ToClient(c, "initial:" + r);
    };
    // Joining sends the initial picture: the full statistics, then one 605
    // per agent-queue entry, before the end marker.
    f.Main.Thread.RealtimeDetails->QueueAgentActivity->AddQueueAgentHandlingItem("QUE000002", "AGT000002", "1");
    f.Broadcasts.BroadcastDP(wants, 0x40);
    {
        const std::vector<TSent> initial = f.Sent();
        ASSERT_EQ(initial.size(), 1u);
        EXPECT_EQ(initial[0].Client, wants);
        const std::string r = initial[0].Record.substr(8);  // past "initial:"
        EXPECT_EQ(common::GetUInt16(r, 0), 80);
        // Guards the subtractions below: sizes are unsigned, and with fewer than 144 bytes an
        // offset could wrap round to a huge number.
        ASSERT_GE(r.size(), 8u + 128 + 8);
        // The statistics in front vary in length, so the last records are found from the end: the
        // end marker takes 8 bytes and the 605 before it 128.
        EXPECT_EQ(common::GetUInt16(r, r.size() - 8 - 128), 605);
        EXPECT_EQ(common::GetUInt16(r, r.size() - 8), 81);
    }
    f.ClearSent();
    // The item stands alone and is in no list: the method sends the item it is handed and clears
    // the flag on that same object.
    TRealtimeQueueAgentHandlingItem item;
    item.Enabled = true;
    item.Queue_Unique_Ref = "QUE000001";
    item.Agent_Unique_Ref = "AGT000001";
    item.Number = 1;
    item.Counters.Total_In_Answer_Calls = 4;
    item.Counters.Total_Expired_Calls = 2;
    item.Changed = true;
    f.Broadcasts.SendRealtimeAgentQueueStats(&item);
    EXPECT_FALSE(item.Changed);
    const std::vector<TSent> sent = f.Sent();
    ASSERT_EQ(sent.size(), 1u);  // the logged-out member gets nothing
    EXPECT_EQ(sent[0].Client, wants);
    common::TAgentQueueStatsRecord r;
    ASSERT_TRUE(common::DecodeAgentQueueStatsRecord(sent[0].Record, r));
    EXPECT_EQ(r.QueueReference, "QUE000001");
    // Total_In_Answer_Calls travels as counter 1 and Total_Expired_Calls as counter 22. The values
    // 4 and 2 differ, so swapped positions would show.
    EXPECT_EQ(r.Counters[1], 4);
    EXPECT_EQ(r.Counters[22], 2);

    // An amended queue's details go to the general information audience.
    f.ClearSent();
    TICDQueueDetails queue;
    queue.Queue_Unique_Ref = "QUE000001";
    queue.Queue_Name = "Sales";
    queue.QueueTypeCode = 3;
    f.Broadcasts.BroadcastQueueDetails(&queue);
    ASSERT_EQ(f.Sent().size(), 1u);
    EXPECT_EQ(f.Sent()[0].Kind, "general");
    common::TQueueRecord q;
    ASSERT_TRUE(common::DecodeQueueRecord(f.Sent()[0].Record, q));
    EXPECT_EQ(q.QueueName, "Sales");
    EXPECT_EQ(q.QueueType, 3);
}

TEST(SystemStatus, TheLoggingDatabaseFilesDriveIsToldAsLOGDRIVE)
{
    TBroadcastFixture f;
    std::vector<std::string> told;
    int64_t reason = -1;
    // Keeps the reason apart from the text, since the free space differs from machine to machine
    // and can be compared just with the value the broadcaster stored.
    f.Broadcasts.Sends.ServiceStatus = [&](const std::string& service, int32_t status, int64_t r) {
        told.push_back(service + "/" + std::to_string(status));
        reason = r;
    };
    f.Broadcasts.PrepareSystemStatusBroadcast();
    // The test folder's file system has at least a megabyte free.
    EXPECT_EQ(told, std::vector<std::string>{"LOGDRIVE/1"});
    EXPECT_GT(reason, 0);
    EXPECT_EQ(f.Broadcasts.LogDriveFree.load(), reason);
    EXPECT_GT(f.Broadcasts.LoggingDatabaseSize.load(), 0);
    EXPECT_GT(f.Broadcasts.ConfigurationDatabaseSize.load(), 0);

    // In the server the thread's service status broadcast carries it, with
    // the free space as its reason.
    f.Broadcasts.Sends.ServiceStatus = nullptr;
    // With Sends.ServiceStatus empty, the status goes to the thread's hooks. Both hooks are set,
    // and this one marks its text, so a status told without its reason would fail the comparison
    // below.
    f.Main.Thread.Hooks.BroadcastServiceStatus = [&](const std::string& service, int32_t status) {
        told.push_back("without reason " + service + "/" + std::to_string(status));
    };
    f.Main.Thread.Hooks.BroadcastServiceStatusReason = [&](const std::string& service, int32_t status, int64_t r) {
        told.push_back(service + "/" + std::to_string(status));
        reason = r;
    };
    // Both are reset, so the results of the first broadcast can't satisfy the checks on the
    // second.
    told.clear();
    reason = -1;
    f.Broadcasts.PrepareSystemStatusBroadcast();
    EXPECT_EQ(told, std::vector<std::string>{"LOGDRIVE/1"});
    EXPECT_EQ(reason, f.Broadcasts.LogDriveFree.load());
    EXPECT_GT(reason, 0);
}

// What a client's logon is told of the services: the databases as
// connected, the free space as last measured (nothing before the first
// check), the contact database only when it is of the person type.
TEST(SystemStatus, TheLogonsServiceFactsAreTheServicesAsTheyStand)
{
    TBroadcastFixture f;
    TServiceStatusFacts facts = f.Broadcasts.ServiceStatusFacts();
    EXPECT_TRUE(facts.LoggingDatabase);
    EXPECT_TRUE(facts.StaticDatabase);
    EXPECT_FALSE(facts.ContactDatabase);
    EXPECT_FALSE(facts.PersonContactDatabase);
    EXPECT_FALSE(facts.Recording);
    EXPECT_FALSE(facts.Voice);
    EXPECT_EQ(facts.LogDriveFree, 0);
    EXPECT_FALSE(facts.LogDriveAtLeastOneMB);

    // The broadcast is run for its measurement of the free space; the callback has nothing to do.
    f.Broadcasts.Sends.ServiceStatus = [](const std::string&, int32_t, int64_t) {};
    f.Broadcasts.PrepareSystemStatusBroadcast();
    f.Main.Thread.StaticDetails->CfgDetails->ContactDBType = cdbtPerson;
    f.Main.Thread.VoiceState = vcsRunning;
    // The facts are a copy made at the time of the call, so they have to be fetched again after a
    // change to the services.
    facts = f.Broadcasts.ServiceStatusFacts();
    EXPECT_EQ(facts.LogDriveFree, f.Broadcasts.LogDriveFree.load());
    EXPECT_GT(facts.LogDriveFree, 0);
    EXPECT_TRUE(facts.LogDriveAtLeastOneMB);
    EXPECT_TRUE(facts.PersonContactDatabase);
    EXPECT_TRUE(facts.Voice);

    // Below a megabyte the free space is kept in bytes: not enough.
    f.Broadcasts.LogDriveFree = 4096;
    // The unit is held by this flag, not by the number: with false, 4096 means 4 KB and is too
    // little, while the same 4096 counted in megabytes would be enough.
    f.Broadcasts.LogDriveInMegabytes = false;
    facts = f.Broadcasts.ServiceStatusFacts();
    EXPECT_EQ(facts.LogDriveFree, 4096);
    EXPECT_FALSE(facts.LogDriveAtLeastOneMB);

    // A logging connection that is lost is told as down.
    f.Main.Thread.Databases->LogDBConnected = false;
    EXPECT_FALSE(f.Broadcasts.ServiceStatusFacts().LoggingDatabase);
}

}  // namespace
}  // namespace server::testing
