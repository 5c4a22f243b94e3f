#include "admin/items/BreakItems.h"
#include "admin/items/tests/ItemListStandIns.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using common::TDataRecord;
using Traits = items::TRecordTraits<TDataRecord>;

// Shares the property name BHUniqueRef with the item table below, where it sits at 0xCA and not
// 0xC9; the two tables can't be swapped.
const std::vector<TPropRow> kBreakRows = {
    {"BHUniqueRef", 0xC9, TPropKind::Text, 9},
    {"QueueUniqueRef", 0xCA, TPropKind::Text, 9},
    {"DayType", 0xCB, TPropKind::Int},
    {"DayDesc", 0xCC, TPropKind::Text, 10},
};

const std::vector<TPropRow> kBreakItemRows = {
    {"BHIUniqueRef", 0xC9, TPropKind::Text, 9},    {"BHUniqueRef", 0xCA, TPropKind::Text, 9},
    {"ReasonUniqueRef", 0xCB, TPropKind::Text, 9}, {"BreakDate", 0xCC, TPropKind::Date},
    {"FromTime", 0xCD, TPropKind::Date},           {"ToTime", 0xCE, TPropKind::Date},
    {"DestinationType", 0xCF, TPropKind::Int},     {"Destination", 0xD0, TPropKind::Text, 40},
};

using TBreakItemList = TStandInList<CoBHBreakItem, DataSourceTypes::BHBreakItemData>;
const TCoclassRows breakItemListRow({StandInRow<TBreakItemList>(
    "BHBreakItemResponse", com::MakeGuid("{7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F}"))});

// Starts from a blank record of the given type and sets only the named fields, finding each
// position by name. The at call throws on a position outside the record, and a field named twice
// keeps its last value. The caller must hold the returned reference while its handle is in use.
TNativeRecord<TDataRecord>::Ref Record(uint16_t type, std::vector<std::pair<const char*, common::TDataValue>> fields)
{
    auto rec = TNativeRecord<TDataRecord>::New(Traits::Blank(type));
    for (auto& [name, value] : fields) rec->Value.Fields.at(Traits::Index(type, name)) = value;
    return rec;
}

class BreakItemsTest : public ::testing::Test {};

TEST_F(BreakItemsTest, PropertiesThroughLateBinding)
{
    {
        SCOPED_TRACE("BHBreak");
        auto item = NewItem<TBHBreak>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IBHBreak>::Get(), kBreakRows);
    }
    {
        SCOPED_TRACE("BHBreakItem");
        auto item = NewItem<TBHBreakItem>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IBHBreakItem>::Get(), kBreakItemRows);
        // A FromTime after the ToTime is kept as given.
        ASSERT_EQ(LatePut(Disp(item), "FromTime", common::TDateTime(45000.9)), com::S_OK);
        // The end is about 0.8 of a day before the start, so any check or swap of the two would
        // show in the values read back.
        ASSERT_EQ(LatePut(Disp(item), "ToTime", common::TDateTime(45000.1)), com::S_OK);
        EXPECT_EQ(LateGet(Disp(item), "FromTime").Date().Value, 45000.9);
        EXPECT_EQ(LateGet(Disp(item), "ToTime").Date().Value, 45000.1);
    }
}

TEST_F(BreakItemsTest, RecordCopyKinds)
{
    {
        SCOPED_TRACE("BHBreak");
        // Each item is offered the other's kind and record type as the foreign one. The names
        // cross over: BHBreakData goes with cdrBusinessHours, and BHBreakItemData with
        // cdrBusinessHoursBreak.
        CheckRecordCopyKinds<TBHBreak>(kBreakRows, DataSourceTypes::BHBreakItemData, common::cdrBusinessHoursBreak);
    }
    {
        SCOPED_TRACE("BHBreakItem");
        CheckRecordCopyKinds<TBHBreakItem>(kBreakItemRows, DataSourceTypes::BHBreakData, common::cdrBusinessHours);
    }
    // Dates are copied bit for bit.
    const double odd = 45123.000011574074;
    auto rec = Record(common::cdrBusinessHoursBreak, {{"Break_Date", odd}, {"To_Time", -2.5}});
    auto item = NewItem<TBHBreakItem>();
    EXPECT_EQ(CopyFrom(item.Get(), rec->Handle(), DataSourceTypes::BHBreakItemData), SUCCESS);
    EXPECT_EQ(LateGet(Disp(item), "BreakDate").Date().Value, odd);
    EXPECT_EQ(LateGet(Disp(item), "ToTime").Date().Value, -2.5);
}

TEST_F(BreakItemsTest, RecordItemsLendTheirRecords)
{
    auto header = NewItem<TBHBreak>();
    auto item = NewItem<TBHBreakItem>();
    // The casts give both list entries one pointer type, which the braced list needs as the two
    // classes differ.
    for (IDataItem* i : {static_cast<IDataItem*>(header.Get()), static_cast<IDataItem*>(item.Get())}) {
        uint32_t api = 0;
        i->Get_APIObject(&api);
        EXPECT_NE(api, 0u);
    }
}

// A breaks configuration item: its header takes break records, its list
// only what its holder passes on; kinds it does not take change nothing.
TEST_F(BreakItemsTest, BreaksConfigurationItems)
{
    auto composite = NewItem<TBHBreaksConfigurationItems>();
    ComPtr<IBHBreak> header;
    ComPtr<IInfoObject> list;
    // In spite of its name this getter gives the break header, an IBHBreak; the items are in the
    // list fetched next.
    composite->Get_BHBreakItem(header.Put());
    composite->Get_BHBreakItemItems(list.Put());
    ASSERT_TRUE(header);
    ASSERT_TRUE(list);
    uint32_t api = 1;
    // The composite has no record of its own to give, unlike the single items above, so the preset
    // 1 must turn to 0.
    composite->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);

    auto breakRec = Record(common::cdrBusinessHours, {{"BH_Unique_Ref", std::string("B1")}, {"Day_Desc", std::string("Monday")}});
    auto itemRec = Record(common::cdrBusinessHoursBreak, {{"BHI_Unique_Ref", std::string("I1")}});
    // The composite refuses an item record and does not pass it to its list, which stays empty.
    EXPECT_EQ(CopyFrom(composite.Get(), itemRec->Handle(), DataSourceTypes::BHBreakItemData), FAILURE);
    EXPECT_EQ(CountOf(list.Get()), 0);
    EXPECT_EQ(CopyFrom(composite.Get(), composite->NativeObject(), DataSourceTypes::NativeDataItem), FAILURE);
    EXPECT_EQ(CopyFrom(composite.Get(), 0, DataSourceTypes::BHBreakData), FAILURE);
    // Read after three refusals, namely a foreign kind, the composite's own handle and a zero
    // handle, so it shows that none of them wrote to the header.
    EXPECT_EQ(LateGet(header.Get(), "DayDesc").Bstr(), "");
    EXPECT_EQ(CopyFrom(composite.Get(), breakRec->Handle(), DataSourceTypes::BHBreakData), SUCCESS);
    EXPECT_EQ(LateGet(header.Get(), "BHUniqueRef").Bstr(), "B1");
    EXPECT_EQ(LateGet(header.Get(), "DayDesc").Bstr(), "Monday");
    ReturnCodes rc = FAILURE;
    // The same record the composite refused is now given straight to the list and accepted, so the
    // earlier refusal was about the route and not the record.
    list->ProcessNewInfo(itemRec->Handle(), DataSourceTypes::BHBreakItemData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(list.Get()), 1);
}

// A break details item: each kind changes only its own part.
TEST_F(BreakItemsTest, BreakDetailsCopiesIntoOnePartOnly)
{
    auto details = NewItem<TBHBreakDetails>();
    ComPtr<IBHBreak> header;
    ComPtr<IBHBreakItem> item;
    details->Get_BHBreakDataItem(header.Put());
    details->Get_BHBreakItemDataItem(item.Put());
    ASSERT_TRUE(header);
    ASSERT_TRUE(item);
    // Both parts are filled first, so that a stray write or reset shows up against the snapshots;
    // blank parts could hide one.
    FillProperties(header.Get(), kBreakRows, 1);
    FillProperties(item.Get(), kBreakItemRows, 1);
    const auto headerBefore = Values(header.Get(), kBreakRows);
    const auto itemBefore = Values(item.Get(), kBreakItemRows);

    auto breakRec = Record(common::cdrBusinessHours, {{"Day_Desc", std::string("Sunday")}, {"Day_Type", int64_t{7}}});
    auto itemRec = Record(common::cdrBusinessHoursBreak, {{"Destination", std::string("2000")}, {"From_Time", 0.25}});

    // Both accepted kinds are tried with a zero handle, then the composite's own handle as a
    // native item. All three must fail and leave both parts as they were.
    EXPECT_EQ(CopyFrom(details.Get(), 0, DataSourceTypes::BHBreakData), FAILURE);
    EXPECT_EQ(CopyFrom(details.Get(), 0, DataSourceTypes::BHBreakItemData), FAILURE);
    EXPECT_EQ(CopyFrom(details.Get(), details->NativeObject(), DataSourceTypes::NativeDataItem), FAILURE);
    EXPECT_EQ(Values(header.Get(), kBreakRows), headerBefore);
    EXPECT_EQ(Values(item.Get(), kBreakItemRows), itemBefore);

    EXPECT_EQ(CopyFrom(details.Get(), breakRec->Handle(), DataSourceTypes::BHBreakData), SUCCESS);
    EXPECT_EQ(LateGet(header.Get(), "DayDesc").Bstr(), "Sunday");
    EXPECT_EQ(LateGet(header.Get(), "DayType").I4(), 7);
    // The header has just changed, so the untouched part is the one compared with its first
    // snapshot.
    EXPECT_EQ(Values(item.Get(), kBreakItemRows), itemBefore);

    // A new snapshot is needed, since the copy above replaced DayDesc and DayType and headerBefore
    // no longer matches.
    const auto headerAfter = Values(header.Get(), kBreakRows);
    EXPECT_EQ(CopyFrom(details.Get(), itemRec->Handle(), DataSourceTypes::BHBreakItemData), SUCCESS);
    EXPECT_EQ(LateGet(item.Get(), "Destination").Bstr(), "2000");
    // A quarter of a day, 06:00, which a double holds exactly.
    EXPECT_EQ(LateGet(item.Get(), "FromTime").Date().Value, 0.25);
    EXPECT_EQ(Values(header.Get(), kBreakRows), headerAfter);
}

}  // namespace
}  // namespace admin::tests
