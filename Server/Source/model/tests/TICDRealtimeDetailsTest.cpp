/*
 * Tests the containers of the live state and the root object that creates them. Device broadcast
 * entries are shared by reference count, queue-agent records are switched off and later swept out,
 * and monitor records can be taken back from their list. The root test fills several of these
 * containers at once and then destroys the whole, relying on AddressSanitizer to notice a leak or
 * double free.
 */
#include "Server/Source/model/TICDRealtimeDetails.h"

#include "Server/Source/model/DiagnosticStep.h"
#include "common/platform/TMessageLoop.h"

#include <gtest/gtest.h>

#include <memory>

using namespace server;

TEST(TDeviceBroadcastList, CountsReferencesAndFreesTheEntryAtTheLastRelease)
{
    TDeviceBroadcastList list;
    list.Lock();
    TDeviceBroadcastItem* first = list.AddDeviceRef("ext4711");
    TDeviceBroadcastItem* second = list.AddDeviceRef("EXT4711");  // keys compare upper-cased
    ASSERT_EQ(first, second);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(first->RefCount, 2);
    // The entry keeps the spelling of the first add, although a differently cased name finds it.
    EXPECT_EQ(first->DeviceName, "ext4711");

    TDeviceBroadcastItem* deviceField = first;  // stands for the routing device's BroadcastItem
    // The back link holds the address of a pointer that refers to this entry. When the entry is
    // freed it writes null through that address, so the holder is not left with a dangling
    // pointer.
    first->DeviceBackLink = &deviceField;

    // The result tells whether the entry was freed. With a count of 2 the first release returns
    // false and leaves both entry and back link intact, and the second returns true.
    EXPECT_FALSE(list.ReleaseDeviceRef("ext4711"));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(deviceField, first);
    EXPECT_TRUE(list.ReleaseDeviceRef("ext4711"));  // freed: AddressSanitizer checks
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(deviceField, nullptr);

    // Releasing a name that was not added is harmless and returns false, and an empty name creates
    // no entry.
    EXPECT_FALSE(list.ReleaseDeviceRef("unknown"));
    EXPECT_EQ(list.AddDeviceRef(""), nullptr);
    list.Unlock();
}

// A name of 45 characters is cut to 40. The entry b still has an element in ClearedCalls, so
// clearing is also tried on an entry that is not empty.
TEST(TDeviceBroadcastList, CutsLongNamesAndFreesEveryEntryWhenCleared)
{
    TDeviceBroadcastList list;
    const std::string longName(45, 'd');
    TDeviceBroadcastItem* e = list.AddDeviceRef(longName);
    EXPECT_EQ(e->DeviceName, std::string(40, 'd'));
    list.AddDeviceRef("a");
    list.AddDeviceRef("b")->ClearedCalls.push_back(7);
    list.ClearDevices();
    EXPECT_EQ(list.Count(), 0);
}

// Follows a mark-and-sweep cycle: a record is disabled, adding the same three values again returns
// the same object enabled, and the sweep removes what is still disabled. Here a is revived and b
// is not, so a and c remain, in their former order.
TEST(TRealtimeQueueAgentActivityList, AddingAgainReEnablesAndDeleteDisabledRemovesExactlyThose)
{
    TRealtimeQueueAgentActivityList list;
    TRealtimeQueueAgentHandlingItem* a = list.AddQueueAgentHandlingItem("QUE000001", "AGT000001", "3");
    TRealtimeQueueAgentHandlingItem* b = list.AddQueueAgentHandlingItem("QUE000001", "AGT000002", "3");
    TRealtimeQueueAgentHandlingItem* c = list.AddQueueAgentHandlingItem("QUE000002", "AGT000001", "10");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->Enabled);
    EXPECT_EQ(a->Number, 3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FindQueueAgentHandlingItem("QUE000002", "AGT000001", "10"), c);
    // The number belongs to the key as a whole, so 1 does not match the stored 10.
    EXPECT_EQ(list.FindQueueAgentHandlingItem("QUE000002", "AGT000001", "1"), nullptr);

    a->Enabled = false;
    EXPECT_EQ(list.AddQueueAgentHandlingItem("QUE000001", "AGT000001", "3"), a);
    EXPECT_TRUE(a->Enabled);
    EXPECT_EQ(list.Count(), 3);

    b->Enabled = false;
    list.DeleteDisabledRealtimeQueueAgentHandlingItems();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetObjectAt(0), a);
    EXPECT_EQ(list.GetObjectAt(1), c);
}

TEST(TRealtimeQueueAgentActivityList, RefusesANumberTextThatIsNotANumberAndCutsReferences)
{
    TRealtimeQueueAgentActivityList list;
    // The entire text has to be a number in range. 3a fails on its trailing letter, 99999999999 is
    // beyond a 32-bit integer, and a lone sign has no digits. A refused text leaves no record
    // behind.
    for (const char* bad : {"", "x", "3a", "99999999999", "-"}) {
        EXPECT_EQ(list.AddQueueAgentHandlingItem("QUE000001", "AGT000001", bad), nullptr) << bad;
    }
    EXPECT_EQ(list.Count(), 0);
    // Each reference has ten characters and is cut to nine, so QUE0000012 is stored as QUE000001.
    // A negative number is accepted.
    TRealtimeQueueAgentHandlingItem* item = list.AddQueueAgentHandlingItem("QUE0000012", "AGT0000019", "-2");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Queue_Unique_Ref, "QUE000001");
    EXPECT_EQ(item->Agent_Unique_Ref, "AGT000001");
    EXPECT_EQ(item->Number, -2);
}

TEST(TRealtimeMonitorList, RemoveItemHandsTheRecordBackWithoutFreeingIt)
{
    TRealtimeMonitorList list;
    TRealtimeMonitorItem* m = list.Add(std::make_unique<TRealtimeMonitorItem>());
    list.Add(std::make_unique<TRealtimeMonitorItem>());
    // Ownership passes to back, which keeps the record alive, so m may still be used for the
    // second removal. That one returns null because the list no longer holds it.
    std::unique_ptr<TRealtimeMonitorItem> back = list.RemoveItem(m);
    EXPECT_EQ(back.get(), m);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.RemoveItem(m), nullptr);
}

TEST(TICDRealtimeDetails, CreatesEveryMemberAndFreesConnectionsAndCallsWhenDestroyed)
{
    // The loop is declared before the root object so that it outlives it, as the client
    // connections are given its address.
    common::TMessageLoop loop;
    auto rt = std::make_unique<TICDRealtimeDetails>();
    EXPECT_EQ(rt->SystemDelivery->Object_Type, 0);
    EXPECT_EQ(rt->SystemDelivery->Default_Ind, 1);
    for (const auto& list : rt->DeliveryLists) ASSERT_TRUE(list);
    EXPECT_TRUE(rt->QueueAgentActivity->ThreadSafe());

    ASSERT_TRUE(rt->ClientConnections->AllocateHandle(&loop));
    TICDClientConn* live = rt->ClientConnections->Add(std::make_unique<TICDClientConn>(nullptr));
    auto loggedIn = std::make_unique<TICDClientConn>(nullptr);
    loggedIn->LoginState = clfLoggedIn;
    TICDClientConn* pending = rt->ClientConnections->Add(std::move(loggedIn));
    // One connection has been handed to Delete and the other is still live, so the teardown is
    // tried with both.
    rt->ClientConnections->Delete(pending);
    rt->Lock();
    // OperatorSubscribers receives a plain pointer to a connection that ClientConnections owns. It
    // must not be freed through both.
    rt->OperatorSubscribers.push_back(live);
    rt->Lock();  // re-entrant
    rt->Unlock();
    rt->Unlock();
    rt->CallsInProgress->AddLog(std::make_unique<TICDCallHeaderLog>());
    rt->DeliveryLists[1]->Add(std::make_unique<TRealtimeDeliveryItem>(1, 0));
    rt->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
    rt->DeviceBroadcasts->AddDeviceRef("4711");
    rt->QueueAgentActivity->AddQueueAgentHandlingItem("Q", "A", "1");

    rt.reset();  // AddressSanitizer: everything freed, nothing twice
    // Read directly after the destructor, so it shows the step at which the teardown ended.
    EXPECT_EQ(DiagnosticStep(), 1800);
}

// Resetting sets the counters back to zero but keeps the fields that identify the record, such as
// Reference and Service_Ind. A new handling item starts with equal start and session times.
TEST(TRealtimeDeliveryItem, ResetCountersClearsTheCountersOnly)
{
    TRealtimeDeliveryItem d(1, 0);
    d.Reference = "QUE000001";
    d.Counters.Waiting_Calls = 4;
    d.Counters.OutOfServiceRedirects = 2;
    d.ResetCounters();
    EXPECT_EQ(d.Counters.Waiting_Calls, 0);
    EXPECT_EQ(d.Counters.OutOfServiceRedirects, 0);
    EXPECT_EQ(d.Reference, "QUE000001");
    EXPECT_EQ(d.Service_Ind, 1);

    TRealtimeHandlingItem h;
    EXPECT_EQ(h.StartTime, h.SessionStart);
    h.Counters.Work_Ready_Time = 9;
    h.ResetCounters();
    EXPECT_EQ(h.Counters.Work_Ready_Time, 0);
}
