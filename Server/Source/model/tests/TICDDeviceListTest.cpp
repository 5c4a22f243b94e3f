/*
 * Checks that a device list stays sorted by reference through inserts, lookups and deletes, and
 * that a device derives its link identity from its own fields. Add hands ownership to the list but
 * returns a raw pointer, which the tests use to tell equal references apart.
 */
#include "Server/Source/model/TICDDeviceDetails.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace server {
namespace {

TICDDeviceDetails* Add(TICDDeviceList& list, const std::string& ref, const std::string& name = "")
{
    auto d = std::make_unique<TICDDeviceDetails>();
    d->Device_Unique_Ref = ref;
    d->Device_Name = name;
    TICDDeviceDetails* raw = d.get();
    list.AddDevice(std::move(d));
    return raw;
}

std::vector<std::string> Keys(const TICDDeviceList& list)
{
    std::vector<std::string> keys;
    for (int i = 0; i < list.Count(); ++i) keys.push_back(list.Items(i)->Device_Unique_Ref);
    return keys;
}

TEST(TICDDeviceList, KeepsExactByteOrder)
{
    TICDDeviceList list;
    for (const char* ref : {"dev1", "DEV2", "DEV1", "Dev1"}) Add(list, ref);
    // Uppercase bytes sort before lowercase ones, so "DEV2" precedes "Dev1".
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"DEV1", "DEV2", "Dev1", "dev1"}));
    EXPECT_EQ(list.IndexOfDevice("Dev1"), 2);
    EXPECT_EQ(list.IndexOfDevice("DEV3"), -1);
    // DEV3 would go before Dev1, at index 2; -1 means no entry sorts after the key, as with "zzz"
    // or an empty list.
    EXPECT_EQ(list.FindInsertPos("DEV3"), 2);
    EXPECT_EQ(list.FindInsertPos("zzz"), -1);
    EXPECT_EQ(list.IndexOfKey("DEV3", true), 2);
    EXPECT_EQ(list.IndexOfKey("DEV3", false), -1);
    EXPECT_EQ(TICDDeviceList().FindInsertPos("A"), -1);
}

TEST(TICDDeviceList, ADuplicateGoesBeforeAndEachIsDeletedByIdentity)
{
    TICDDeviceList list;
    TICDDeviceDetails* first = Add(list, "DEV000001", "phone-a");
    TICDDeviceDetails* second = Add(list, "DEV000001", "phone-b");
    Add(list, "DEV000002", "phone-b");
    EXPECT_EQ(list.Items(0), second);
    // Either duplicate would satisfy this; only a match is required.
    EXPECT_NE(list.FindDevice("DEV000001"), nullptr);
    // Two devices bear this name, and the one at the lower index is returned.
    EXPECT_EQ(list.FindDeviceByName("phone-b"), second);
    EXPECT_EQ(list.FindDeviceByName("PHONE-B"), nullptr);

    // Ownership returns to the caller, so first stays alive while the repeated delete finds no
    // such entry and yields null.
    std::unique_ptr<TICDDeviceDetails> held = list.DeleteDevice(first);
    EXPECT_EQ(held.get(), first);
    EXPECT_EQ(list.FindDevice("DEV000001"), second);
    EXPECT_EQ(list.DeleteDevice(first), nullptr);
    EXPECT_EQ(list.Count(), 2);
}

TEST(TICDDeviceDetails, DescribesItselfAsAnAccessLink)
{
    TICDDeviceDetails d;
    d.Device_Unique_Ref = "DEV000001";
    d.Device_Type = "USER";
    d.Device_Name = "Reception";
    d.SetAccessLinkIdentity();
    EXPECT_EQ(d.Reference, "DEV000001");
    EXPECT_EQ(d.Description, "USER:Reception");
}

}  // namespace
}  // namespace server
