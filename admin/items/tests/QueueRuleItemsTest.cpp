/*
 * Tests the filter item and the overflow item, the two rule records that belong to a queue. Both
 * go through the same shared checks, driven by their row tables: properties by name first, then
 * copies from records and items. The last test covers what sets them apart from the queue item,
 * whose record can be reached through APIObject.
 */
#include "admin/items/QueueRuleItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

// ResourceGroupUnique is long text and so has no width, while the Text rows above it are cut to
// theirs.
const std::vector<TPropRow> kFilterItemRows = {
    {"QueueUniqueRef", 0xC9, TPropKind::Text, 9},
    {"FilterUniqueRef", 0xCA, TPropKind::Text, 9},
    {"FilterItemUniqueRef", 0xCB, TPropKind::Text, 9},
    {"FilterType", 0xCC, TPropKind::Int},
    {"FilterDescription", 0xCD, TPropKind::Text, 50},
    {"FilterItemSeq", 0xCE, TPropKind::Int},
    {"FilterItemData", 0xCF, TPropKind::Text, 40},
    {"RouteTag", 0xD0, TPropKind::Text, 30},
    {"FilterPriority", 0xD1, TPropKind::Int},
    {"FilterProcessType", 0xD2, TPropKind::Int},
    {"DataContent", 0xD3, TPropKind::Text, 255},
    {"Salutation", 0xD4, TPropKind::Text, 255},
    {"ResourceGroupUnique", 0xD5, TPropKind::LongText},
};

const std::vector<TPropRow> kOverflowRows = {
    {"QueueUniqueRef", 0xC9, TPropKind::Text, 9},       {"OverflowType", 0xCA, TPropKind::Int},
    {"QueueIndex", 0xCB, TPropKind::Text, 14},          {"OverflowDestinationType", 0xCC, TPropKind::Int},
    {"OverflowDestination", 0xCD, TPropKind::Text, 40}, {"OverflowData", 0xCE, TPropKind::Int},
};

class QueueRuleItemsTest : public ::testing::Test {};

TEST_F(QueueRuleItemsTest, PropertiesThroughLateBinding)
{
    {
        SCOPED_TRACE("FilterItemDetails");
        auto item = NewItem<TFilterItemDetails>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IFilterItemDetails>::Get(), kFilterItemRows);
    }
    {
        SCOPED_TRACE("QueueOverflowDetails");
        auto item = NewItem<TQueueOverflowDetails>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IQueueOverflowDetails>::Get(), kOverflowRows);
    }
}

TEST_F(QueueRuleItemsTest, CopyKinds)
{
    {
        SCOPED_TRACE("FilterItemDetails");
        // The kind to be refused and the foreign record both belong to the overflow item; the
        // second block turns this round and offers the filter item's.
        CheckRecordCopyKinds<TFilterItemDetails>(kFilterItemRows, DataSourceTypes::QueueOverflowDetailsData,
                                                 common::cdrQueueOverflow);
    }
    {
        SCOPED_TRACE("QueueOverflowDetails");
        CheckRecordCopyKinds<TQueueOverflowDetails>(kOverflowRows, DataSourceTypes::FilterItemDetailsData,
                                                    common::cdrQueueFilterItem);
    }
}

// Neither item lends its record; a 300-character data content keeps 255.
TEST_F(QueueRuleItemsTest, RecordNotLentAndLongContentCut)
{
    auto filter = NewItem<TFilterItemDetails>();
    auto overflow = NewItem<TQueueOverflowDetails>();
    // The casts give both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (IDataItem* item : {static_cast<IDataItem*>(filter.Get()), static_cast<IDataItem*>(overflow.Get())}) {
        uint32_t api = 1;
        item->Get_APIObject(&api);
        EXPECT_EQ(api, 0u);
    }
    // The 300 characters take two bytes each. The first cut leaves 255 characters, or 510 bytes;
    // the second leaves 254 bytes, as the 255th would hold half a character.
    ASSERT_EQ(LatePut(Disp(filter), "DataContent", Repeat("\xC3\xA9", 300)), com::S_OK);
    // 255 characters kept by the put, then 255 bytes: 127 whole characters.
    EXPECT_EQ(LateGet(Disp(filter), "DataContent").Bstr(), Repeat("\xC3\xA9", 127));
}

}  // namespace
}  // namespace admin::tests
