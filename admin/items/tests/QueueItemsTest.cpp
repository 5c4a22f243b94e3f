#include "admin/items/QueueItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using common::TDataRecord;
using com::ComPtr;
using Traits = items::TRecordTraits<TDataRecord>;

// Each row gives a property's name, its dispatch id, its kind and, for text, its width. The ids
// run without a gap from 0xC9 to 0xDF, 23 in all, so a property put in the middle would shift
// those after it. The copy counts widths in bytes: the 30 of QueueName holds ten characters of
// three bytes each.
const std::vector<TPropRow> kQueueDetailsRows = {
    {"QueueUniqueRef", 0xC9, TPropKind::Text, 9},    {"QueueName", 0xCA, TPropKind::Text, 30},
    {"QueueType", 0xCB, TPropKind::Int},             {"QueueLocation", 0xCC, TPropKind::Text, 40},
    {"HoldRecallTimer", 0xCD, TPropKind::Int},       {"TransferRecallTimer", 0xCE, TPropKind::Int},
    {"ParkRecallTimer", 0xCF, TPropKind::Int},       {"DistributionType", 0xD0, TPropKind::Int},
    {"PriorityRouting", 0xD1, TPropKind::Bool},      {"WrapupInd", 0xD2, TPropKind::Bool},
    {"WrapupTime", 0xD3, TPropKind::Int},            {"AutoUnavailableInd", 0xD4, TPropKind::Bool},
    {"CamponRecallTimer", 0xD5, TPropKind::Int},     {"AnswerDelay", 0xD6, TPropKind::Int},
    {"CompletionInd", 0xD7, TPropKind::Bool},        {"CompletionTimeOut", 0xD8, TPropKind::Int},
    {"CompletionLevel", 0xD9, TPropKind::Int},       {"CompletionRequired1", 0xDA, TPropKind::Bool},
    {"CompletionGroup1", 0xDB, TPropKind::Text, 9},  {"CompletionRequired2", 0xDC, TPropKind::Bool},
    {"CompletionGroup2", 0xDD, TPropKind::Text, 9},  {"CompletionRequired3", 0xDE, TPropKind::Bool},
    {"CompletionGroup3", 0xDF, TPropKind::Text, 9},
};

// A queue record with every field the item exposes set, and a threshold
// field the item does not touch.
TNativeRecord<TDataRecord>::Ref FilledQueueRecord()
{
    // Fields are found by name, so the order of the record's fields does not matter here. Those
    // not set below keep their blank values; the copy test relies on this when it expects
    // WrapupInd to read as false.
    auto rec = TNativeRecord<TDataRecord>::New(Traits::Blank(common::cdrQueueDetails));
    TDataRecord& r = rec->Value;
    auto at = [&](const char* f) { return Traits::Index(common::cdrQueueDetails, f); };
    Traits::SetText(r, at("Queue_Unique_Ref"), "Q00000001");
    Traits::SetText(r, at("Queue_Name"), "Reception");
    Traits::SetInt(r, at("Queue_Type"), 6);
    Traits::SetText(r, at("Queue_Location"), "Front desk");
    Traits::SetInt(r, at("Distribution_Type"), 2);
    Traits::SetBool(r, at("Priority_Routing"), true);
    Traits::SetInt(r, at("Wrapup_Time"), 15);
    Traits::SetInt(r, at("Hold_Recall_Timer"), 60);
    Traits::SetInt(r, at("Park_Recall_Timer"), 90);
    Traits::SetBool(r, at("Completion_Required_3"), true);
    Traits::SetText(r, at("Completion_Group_3"), "G3");
    // The 4 differs from the 0 that a blank record holds, so a copy that wrongly carried this
    // field over would show in the target.
    Traits::SetInt(r, at("Free_Agents_Threshold"), 4);
    return rec;
}

// Holds no state: each test builds its own items and records. The composite test further down uses
// the same fixture.
class QueueItemsTest : public ::testing::Test {};

TEST_F(QueueItemsTest, QueueDetailsPropertiesThroughLateBinding)
{
    auto item = NewItem<TQueueDetails>();
    CheckPropertyTable(Disp(item), com::DispTableOf<IQueueDetails>::Get(), kQueueDetailsRows);
}

// The record lives from InitializeObject to FinalizeObject: APIObject names
// it, then nothing; properties fail without a record and change nothing.
TEST_F(QueueItemsTest, QueueDetailsRecordLifetime)
{
    // NewItem returns an item that is already initialised, which is why it has a record to name
    // before this test calls InitializeObject itself.
    auto item = NewItem<TQueueDetails>();
    uint32_t handle = 0;
    item->Get_APIObject(&handle);
    ASSERT_NE(handle, 0u);
    auto lent = TNativeRecord<TDataRecord>::Resolve(handle);
    ASSERT_TRUE(lent);
    // Comparing addresses shows that the handle names the item's own record and not a copy of it.
    EXPECT_EQ(&lent->Value, item->RecordValue());
    // This reference has to go first: while it is held it could keep the old record alive, and the
    // test below expects the old handle to stop resolving.
    lent.Reset();

    // A second initialisation replaces the record: the earlier one is freed.
    ReturnCodes rc = FAILURE;
    item->InitializeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    uint32_t second = 0;
    item->Get_APIObject(&second);
    // The new record must not reuse the old number, or a caller still holding the first handle
    // would reach the second record unawares.
    EXPECT_NE(second, handle);
    EXPECT_FALSE(TNativeRecord<TDataRecord>::Resolve(handle));

    item->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    item->Get_APIObject(&handle);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(TNativeRecord<TDataRecord>::Resolve(second));
    EXPECT_NE(LatePut(Disp(item), "QueueName", "late"), com::S_OK);
    EXPECT_FALSE(testing::TFrontEnd::Get(Disp(item), "QueueName").Ok());
}

TEST_F(QueueItemsTest, QueueDetailsCopyKinds)
{
    auto filled = FilledQueueRecord();
    auto other = NewItem<TQueueDetails>();
    FillProperties(Disp(other), kQueueDetailsRows);
    // This handle names the item itself, not its record. It is valid as a source only with the
    // kind NativeDataItem, and the cases below also try it with the wrong kind.
    uint32_t otherHandle = other->NativeObject();

    auto freed = NewItem<TQueueDetails>();
    // The handle is read while the item still exists; the Reset that follows drops the only
    // reference, which leaves a number that no longer names an item.
    const uint32_t freedHandle = freed->NativeObject();
    freed.Reset();

    // A record of another family in the same value type.
    auto overflow = TNativeRecord<TDataRecord>::New(Traits::Blank(common::cdrQueueOverflow));

    // Want counts only for a copy that succeeds, where it yields the expected values; a successful
    // case without it is checked against the values set in FilledQueueRecord. It is a plain
    // function pointer, so its lambda cannot capture and gets the other item as an argument.
    struct Case {
        const char* What;
        uint32_t Source;
        DataSourceTypes Kind;
        ReturnCodes Expected;
        std::vector<std::string> (*Want)(IDispatch* other);  // null: unchanged
    };
    // Handle and kind are judged together. The handle of the filled record succeeds as
    // QueueDetailsData, yet fails as NativeDataItem and under a kind the item does not take.
    const std::vector<Case> cases = {
        {"record", filled->Handle(), DataSourceTypes::QueueDetailsData, SUCCESS, nullptr},
        {"other item", otherHandle, DataSourceTypes::NativeDataItem, SUCCESS,
         [](IDispatch* o) { return Values(o, kQueueDetailsRows); }},
        {"source 0", 0, DataSourceTypes::QueueDetailsData, FAILURE, nullptr},
        {"native source 0", 0, DataSourceTypes::NativeDataItem, FAILURE, nullptr},
        {"refused kind", filled->Handle(), DataSourceTypes::FilterItemDetailsData, FAILURE, nullptr},
        {"record of another family", overflow->Handle(), DataSourceTypes::QueueDetailsData, FAILURE, nullptr},
        {"record handle as item", filled->Handle(), DataSourceTypes::NativeDataItem, FAILURE, nullptr},
        {"item handle as record", otherHandle, DataSourceTypes::QueueDetailsData, FAILURE, nullptr},
        {"freed item", freedHandle, DataSourceTypes::NativeDataItem, FAILURE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto item = NewItem<TQueueDetails>();
        // A value of its own makes a refused copy visible if it clears or partly overwrites the
        // target before it fails.
        ASSERT_EQ(LatePut(Disp(item), "QueueName", "before"), com::S_OK);
        const auto before = Values(Disp(item), kQueueDetailsRows);
        EXPECT_EQ(CopyFrom(item.Get(), c.Source, c.Kind), c.Expected);
        const auto after = Values(Disp(item), kQueueDetailsRows);
        if (c.Expected != SUCCESS) {
            // A refusal has to leave all the listed properties as they were, not only the name set
            // above.
            EXPECT_EQ(after, before);
        } else if (c.Want) {
            EXPECT_EQ(after, c.Want(Disp(other)));
        } else {
            EXPECT_EQ(LateGet(Disp(item), "QueueUniqueRef").Bstr(), "Q00000001");
            EXPECT_EQ(LateGet(Disp(item), "QueueName").Bstr(), "Reception");
            EXPECT_EQ(LateGet(Disp(item), "QueueType").I4(), 6);
            EXPECT_EQ(LateGet(Disp(item), "DistributionType").I4(), 2);
            // True reads as -1, COM's VARIANT_TRUE, and not as 1.
            EXPECT_EQ(LateGet(Disp(item), "PriorityRouting").BoolVal(), -1);
            EXPECT_EQ(LateGet(Disp(item), "WrapupInd").BoolVal(), 0);
            EXPECT_EQ(LateGet(Disp(item), "HoldRecallTimer").I4(), 60);
            EXPECT_EQ(LateGet(Disp(item), "ParkRecallTimer").I4(), 90);
            EXPECT_EQ(LateGet(Disp(item), "CompletionRequired3").BoolVal(), -1);
            EXPECT_EQ(LateGet(Disp(item), "CompletionGroup3").Bstr(), "G3");
            // The fields no property exposes are neither copied nor changed.
            const int free = Traits::Index(common::cdrQueueDetails, "Free_Agents_Threshold");
            EXPECT_EQ(Traits::GetInt(*item->RecordValue(), free), 0);
        }
    }
}

// A record's texts longer than their fields are cut to the widths by the copy.
TEST_F(QueueItemsTest, QueueDetailsCopyCutsLongRecordTexts)
{
    auto rec = TNativeRecord<TDataRecord>::New(Traits::Blank(common::cdrQueueDetails));
    // The euro sign takes three bytes in UTF-8, so 20 of them make 60 bytes. The field's 30 bytes
    // leave ten whole signs.
    Traits::SetText(rec->Value, Traits::Index(common::cdrQueueDetails, "Queue_Name"), Repeat("\xE2\x82\xAC", 20));
    auto item = NewItem<TQueueDetails>();
    EXPECT_EQ(CopyFrom(item.Get(), rec->Handle(), DataSourceTypes::QueueDetailsData), SUCCESS);
    EXPECT_EQ(LateGet(Disp(item), "QueueName").Bstr(), Repeat("\xE2\x82\xAC", 10));
}

// The members the item leaves to the data-item base.
TEST_F(QueueItemsTest, QueueDetailsBaseMembers)
{
    auto item = NewItem<TQueueDetails>();
    // Both outputs start with values the call must replace, so the checks show that it writes the
    // code and also empties the text.
    BSTR value = "x";
    ReturnCodes rc = SUCCESS;
    // QueueName is a real property of this item, so the answer means that lookup by name is not
    // offered, not that the name is unknown.
    item->GetItemPropStrVal("QueueName", &value, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    EXPECT_EQ(value, "");
    // The two calls refuse with different codes, FAILURE here and NOT_IMPLEMENTED for CompareTo,
    // so a caller cannot test for one code alone.
    item->CopyTo(1, DataSourceTypes::QueueDetailsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    item->CompareTo(1, DataSourceTypes::QueueDetailsData, com::VARIANT_FALSE, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace admin::tests

#include "admin/items/QueueRuleItems.h"
#include "admin/items/tests/ItemListStandIns.h"

namespace admin::tests {
namespace {

using TOverflowList = TStandInList<CoQueueOverflowDetails, DataSourceTypes::QueueOverflowDetailsData>;
// Built at namespace scope, so the row exists before the composite test creates its item. The list
// takes QueueOverflowDetailsData, the kind the test feeds it later.
const TCoclassRows overflowListRow(
    {StandInRow<TOverflowList>("QueueOverflowDetailsResponse",
                              com::MakeGuid("{0B5A3C1E-6A39-4C49-9D57-3E1D3A0C5F10}"))});

TEST_F(QueueItemsTest, QueueConfigurationItemsHoldsItsQueueAndOverflowList)
{
    auto composite = NewItem<TQueueConfigurationItems>();
    // Starts at 1 so that the 0 below proves the getter wrote it: the composite has no record of
    // its own to lend.
    uint32_t api = 1;
    composite->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);

    // These two references are kept for the whole test. They show first that copies reach the
    // objects already handed out, and later that those objects survive the composite.
    ComPtr<IQueueDetails> queue;
    ComPtr<IInfoObject> overflows;
    composite->Get_QueueDetailsItem(queue.Put());
    composite->Get_QueueOverflowDetailsItems(overflows.Put());
    ASSERT_TRUE(queue);
    ASSERT_TRUE(overflows);
    EXPECT_EQ(CountOf(overflows.Get()), 0);
    queue.As<IDataItem>()->Get_APIObject(&api);  // a queue item with a record of its own
    EXPECT_NE(api, 0u);
    // Through late binding too.
    auto viaName = LateGet(Disp(composite), "QueueDetailsItem");
    EXPECT_EQ(viaName.Type(), com::VT_UNKNOWN);

    // Copies: the queue record goes to the queue item; nothing else is taken.
    auto filled = FilledQueueRecord();
    auto overflow = TNativeRecord<TDataRecord>::New(Traits::Blank(common::cdrQueueOverflow));
    EXPECT_EQ(CopyFrom(composite.Get(), 0, DataSourceTypes::QueueDetailsData), FAILURE);
    // The composite refuses a record that its own list accepts: the same handle and kind succeed
    // through ProcessNewInfo below. Overflow rules must therefore be given to the list directly.
    EXPECT_EQ(CopyFrom(composite.Get(), overflow->Handle(), DataSourceTypes::QueueOverflowDetailsData), FAILURE);
    EXPECT_EQ(CountOf(overflows.Get()), 0);
    EXPECT_EQ(LateGet(queue.Get(), "QueueName").Bstr(), "");
    auto twin = NewItem<TQueueConfigurationItems>();
    // Unlike a plain queue item, the composite cannot be copied from another item of its own
    // class.
    EXPECT_EQ(CopyFrom(composite.Get(), twin->NativeObject(), DataSourceTypes::NativeDataItem), FAILURE);
    EXPECT_EQ(CopyFrom(composite.Get(), filled->Handle(), DataSourceTypes::QueueDetailsData), SUCCESS);
    // The reference was taken before the copy, so seeing the new name here means that the copy
    // fills the existing queue item and does not replace it.
    EXPECT_EQ(LateGet(queue.Get(), "QueueName").Bstr(), "Reception");
    EXPECT_EQ(LateGet(queue.Get(), "CompletionGroup3").Bstr(), "G3");

    // The list takes the overflow rules that its holder passes on.
    ReturnCodes rc = FAILURE;
    overflows->ProcessNewInfo(overflow->Handle(), DataSourceTypes::QueueOverflowDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(overflows.Get()), 1);

    // References taken through the getters outlive the composite; once they
    // go too, the queue item and its record are freed.
    uint32_t queueRecord = 0;
    queue.As<IDataItem>()->Get_APIObject(&queueRecord);
    composite.Reset();
    EXPECT_EQ(LateGet(queue.Get(), "QueueName").Bstr(), "Reception");
    EXPECT_EQ(CountOf(overflows.Get()), 1);
    // The variant from the late-bound read holds a reference to the queue item too. It must be
    // cleared along with queue, or the record would still resolve; the overflow list, still held,
    // does not keep it alive.
    viaName = com::Variant();
    queue.Reset();
    EXPECT_FALSE(TNativeRecord<TDataRecord>::Resolve(queueRecord));
}

}  // namespace
}  // namespace admin::tests
