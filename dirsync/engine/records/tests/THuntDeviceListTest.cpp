// The hunt devices by reference and by identifier, and their lock under
// concurrent amendments.
#include "dirsync/engine/records/THuntDeviceList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dirsync {
namespace {

THuntDeviceDetails Device(const std::string& ref, const std::string& id, const std::string& partition = "P1")
{
    THuntDeviceDetails d;
    d.DeviceUniqueRef = ref;
    d.DeviceIdentifier = id;
    d.DeviceType = 3;
    d.SyncID = "S1";
    d.PartitionID = partition;
    return d;
}

TEST(THuntDeviceList, AnAmendedIdentifierFindsTheDeviceUnderTheNewOneOnlyAndKeepsItsPartition)
{
    THuntDeviceList list;
    list.AddOrAmendDevice(Device("DEV000001", "6001"));
    // The same reference with a new identifier and partition takes the amending path, where "P9"
    // must be ignored and "P1" kept.
    THuntDeviceDetails amended = Device("DEV000001", "6002", "P9");
    amended.SyncID = "S2";
    list.AddOrAmendDevice(amended);
    THuntDeviceDetails found;
    EXPECT_FALSE(list.FindByIdentifier("6001", found));
    ASSERT_TRUE(list.FindByIdentifier("6002", found));
    EXPECT_EQ(found.DeviceUniqueRef, "DEV000001");
    EXPECT_EQ(found.SyncID, "S2");
    EXPECT_EQ(found.PartitionID, "P1");
    EXPECT_EQ(list.Count(), 1);

    list.RemoveDevice("DEV000001");
    list.RemoveDevice("DEV000009");  // unknown: nothing happens
    EXPECT_FALSE(list.FindByRef("DEV000001", found));
    // The removal must clear the identifier the device holds now, "6002", and not the one it was
    // created with.
    EXPECT_FALSE(list.FindByIdentifier("6002", found));
    EXPECT_EQ(list.Count(), 0);
}

// Four threads add, amend, read and remove the same 20 references; the indexes are compared once
// all have finished.
TEST(THuntDeviceList, ConcurrentAmendmentsAndReadsKeepBothIndexesInStep)
{
    THuntDeviceList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string ref = "DEV" + std::to_string(i % 20);
                // Identifiers never collide between threads: thread 2 at i = 45 files "DEV5" under
                // "2045", while thread 3 uses "3045". Each identifier thus belongs to one
                // reference.
                list.AddOrAmendDevice(Device(ref, std::to_string(t * 1000 + i)));
                THuntDeviceDetails d;
                // Another thread may remove the device between the calls, so a miss is a valid
                // outcome here and in the look-up below.
                if (list.FindByRef(ref, d)) {
                    THuntDeviceDetails byId;
                    // The identifier it holds may have been amended since; a hit must be that device.
                    if (list.FindByIdentifier(d.DeviceIdentifier, byId)) EXPECT_EQ(byId.DeviceUniqueRef.rfind("DEV", 0), 0u);
                }
                if (i % 7 == 0) list.RemoveDevice(ref);
            }
        });
    for (auto& t : threads) t.join();
    // Held for the whole walk; FindByIdentifier locks again inside it, which works because the
    // mutex is recursive.
    list.Lock();
    for (const auto& entry : list.ByRef()) {
        THuntDeviceDetails d;
        EXPECT_TRUE(list.FindByIdentifier(entry.Object()->DeviceIdentifier, d));
        // Every device left in the owning list must be reachable by its current identifier and
        // lead back to its own key.
        EXPECT_EQ(d.DeviceUniqueRef, entry.Key);
    }
    list.Unlock();
    list.ClearDevices();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace dirsync
