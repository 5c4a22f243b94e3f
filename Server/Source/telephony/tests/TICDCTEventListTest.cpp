/*
 * Checks the list that keeps request items under their invoke identifier, the fallback for the
 * response timeout, and the quoted text an item builds to describe itself. Items move in and out
 * as unique pointers, so the tests read ownership from the results: null means nothing was handed
 * back.
 */
#include <gtest/gtest.h>

#include "Server/Source/telephony/TICDCTEventList.h"

namespace server {
namespace {

std::unique_ptr<TICDCTEventItem> Item(int32_t invokeId, int32_t tn = 0)
{
    auto item = std::make_unique<TICDCTEventItem>();
    item->InvokeID = invokeId;
    item->TransactionNumber = tn;
    return item;
}

TEST(TICDCTEventList, KeepsRequestsByInvokeIdAndHandsEachOutOnce)
{
    TICDCTEventList list;
    // The identifiers are unsorted and one is negative, so storage may not rely on order or sign.
    for (int32_t id : {40, -3, 7, 1000, 12}) EXPECT_EQ(list.AddRequest(Item(id)), nullptr);
    EXPECT_EQ(list.Count(), 5u);
    auto seven = list.ExtractRequest(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->InvokeID, 7);
    EXPECT_EQ(list.ExtractRequest(7), nullptr);
    EXPECT_EQ(list.ExtractRequest(8), nullptr);
    for (int32_t id : {-3, 12, 40, 1000}) EXPECT_NE(list.TakeRequest(id), nullptr) << id;
    EXPECT_EQ(list.Count(), 0u);
}

TEST(TICDCTEventList, RepeatedInvokeIdHandsBackTheRequestItReplaces)
{
    TICDCTEventList list;
    list.AddRequest(Item(4711, 1));
    auto replaced = list.AddRequest(Item(4711, 2));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->TransactionNumber, 1);
    auto kept = list.ExtractRequest(4711);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->TransactionNumber, 2);
}

TEST(TICDCTEventList, ResponseTimeoutFallsBackOutsideItsRange)
{
    struct Case { int32_t configured, expected; };
    // Both 1 and 60000 are accepted as they are, while zero, a negative value and 70000 give
    // 15000.
    for (auto c : {Case{0, 15000}, Case{-5, 15000}, Case{70000, 15000}, Case{60000, 60000}, Case{1, 1}})
        EXPECT_EQ(CTResponseTimeout(c.configured), c.expected) << c.configured;
}

TEST(TICDCTEventItem, DescriptionHidesCodesAndCutsDestination)
{
    TICDCTEventItem item;
    item.Kind = cteTDialFAC;
    item.CallIdentifier = 33;
    item.DeviceNumber = "2001";
    item.Destination = "12345#";
    item.BuildDescription(true, false);
    // The six characters of 12345# become four asterisks, so not even the length shows.
    EXPECT_EQ(item.Description, "\"ET:cteTDialFAC\",\"C:33\",\"2001\",\"Dest:****\"");

    TICDCTEventItem deflect;
    deflect.Kind = cteTDeflectCall;
    deflect.Destination = std::string(80, '9');
    // The cut happens on assignment, before any description is built: 80 characters become 63.
    EXPECT_EQ(deflect.Destination.size(), 63u);
    deflect.BuildDescription(false, false);
    EXPECT_EQ(deflect.Description, "\"ET:cteTDeflectCall\",\"Dest:" + std::string(63, '9') + "\"");
}

}  // namespace
}  // namespace server
