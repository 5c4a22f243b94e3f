/*
 * Tests THuntDeviceDetails mostly as a late-bound caller meets it: properties are put and read by
 * name, and copies are made from numeric handles. Seven properties come from the item's record,
 * while ValidDevice belongs to the item itself, and the property and copy tests keep that split.
 * One table of record properties feeds these checks, so its order decides which position in a
 * value list means which property. Results are often preset to a wrong answer, so that a call
 * which writes nothing is caught.
 */
#include "admin/items/HuntDeviceItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;

// The properties held in the record, in the order of the interface's table, which
// CheckPropertyTable compares position by position. The device-line test relies on it too: index 0
// is the key, 1 the identifier, 5 SyncID and 6 PartitionID. ValidDevice is left out because it is
// not in the record.
const std::vector<TPropRow> kHuntRecordRows = {
    {"DeviceUniqueRef", 0xC9, TPropKind::LongText},     {"DeviceIdentifier", 0xCA, TPropKind::LongText},
    {"DeviceType", 0xCB, TPropKind::Int},               {"ResourceGroupUnique", 0xCC, TPropKind::LongText},
    {"AccessGroupUnique", 0xCD, TPropKind::LongText},   {"SyncID", 0xCE, TPropKind::LongText},
    {"PartitionID", 0xCF, TPropKind::LongText},
};

class HuntDeviceItemsTest : public ::testing::Test {};

TEST_F(HuntDeviceItemsTest, PropertiesThroughLateBinding)
{
    auto item = NewItem<THuntDeviceDetails>();
    EXPECT_EQ(LateGet(Disp(item), "ValidDevice").BoolVal(), -1);
    auto rows = kHuntRecordRows;
    rows.push_back({"ValidDevice", 0xD0, TPropKind::Bool});
    // A new item reads true, but CheckPropertyTable expects a fresh boolean to read 0, so it is
    // set to false first.
    ASSERT_EQ(LatePut(Disp(item), "ValidDevice", com::Variant::FromVariantBool(0)), com::S_OK);
    CheckPropertyTable(Disp(item), com::DispTableOf<IHuntDeviceDetails>::Get(), rows);
    ASSERT_EQ(LatePut(Disp(item), "DeviceIdentifier", Repeat("7", 200)), com::S_OK);
    EXPECT_EQ(LateGet(Disp(item), "DeviceIdentifier").Bstr(), Repeat("7", 200));

    // ValidDevice lives with the item, also without a record.
    ReturnCodes rc = FAILURE;
    item->FinalizeObject(&rc);
    ASSERT_EQ(LatePut(Disp(item), "ValidDevice", com::Variant::FromVariantBool(-1)), com::S_OK);
    EXPECT_EQ(LateGet(Disp(item), "ValidDevice").BoolVal(), -1);
    // Read through TFrontEnd directly, since LateGet would itself record a failure when the call
    // does not succeed.
    EXPECT_FALSE(testing::TFrontEnd::Get(Disp(item), "SyncID").Ok());
}

TEST_F(HuntDeviceItemsTest, RecordCopyKinds)
{
    // The second argument is a kind this item must refuse, the third a record family other than
    // its own. With the optional arguments left out, a missing source must answer FAILURE whether
    // it is given as record or as item.
    CheckRecordCopyKinds<THuntDeviceDetails>(kHuntRecordRows, DataSourceTypes::QueueDetailsData,
                                             common::cfrDirGroup);
}

// ValidDevice: kept by a record copy, taken by an item copy (kinds 3 and 35).
TEST_F(HuntDeviceItemsTest, ValidDeviceTravelsWithItemCopiesOnly)
{
    auto source = NewItem<THuntDeviceDetails>();
    FillProperties(Disp(source), kHuntRecordRows);
    auto record = TNativeRecord<common::TFixedRecord>::New(*source->RecordValue());
    for (DataSourceTypes kind : {DataSourceTypes::NativeDataItem, DataSourceTypes::HuntDeviceDetailsNativeDataItem}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto item = NewItem<THuntDeviceDetails>();
        // Starts opposite to the source, whose flag is still the true of a new item. The record
        // copy must succeed and leave false, then the item copy onto the same target must turn it
        // to true.
        item->ValidDevice = false;
        EXPECT_EQ(CopyFrom(item.Get(), record->Handle(), DataSourceTypes::HuntDeviceDetailsData), SUCCESS);
        EXPECT_FALSE(item->ValidDevice);
        EXPECT_EQ(CopyFrom(item.Get(), source->NativeObject(), kind), SUCCESS);
        EXPECT_TRUE(item->ValidDevice);
        EXPECT_EQ(Values(Disp(item), kHuntRecordRows), Values(Disp(source), kHuntRecordRows));
    }
}

// A stand-in for the device-lines item: a data item lending one device
// line and naming its hunt device's key by name.
class TLinesItem : public TDataItemBase {
public:
    TLinesItem() : line_(TNativeRecord<common::TDeviceLinesProps>::New()) {}
    HRESULT Get_APIObject(uint32_t* Value) override
    {
        *Value = line_->Handle();
        return com::S_OK;
    }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* id) override
    {
        // The name is matched exactly, case included, and its id must be the one Invoke accepts
        // below.
        if (name != "DeviceUniqueRef") return com::DISP_E_UNKNOWNNAME;
        *id = 0xC9;
        return com::S_OK;
    }
    HRESULT Invoke(com::DISPID id, uint16_t, com::Variant*, uint32_t, com::Variant* result, com::ExcepInfo*,
                   uint32_t*) override
    {
        if (id != 0xC9) return com::DISP_E_MEMBERNOTFOUND;
        *result = com::Variant(UniqueRef);
        return com::S_OK;
    }
    const char* ClassName() const override { return "TLinesItem"; }
    common::TDeviceLinesProps& Line() { return line_->Value; }
    std::string UniqueRef;

private:
    TNativeRecord<common::TDeviceLinesProps>::Ref line_;
};

TEST_F(HuntDeviceItemsTest, DeviceLinesAndDeviceRows)
{
    common::TDeviceLinesProps line{"SEP001", "{PKID-1}", "desk", "css", "CSS", "4001", "1", "{PART-1}", "Internal"};
    auto lineRecord = TNativeRecord<common::TDeviceLinesProps>::New(line);
    auto linesItem = NewAuto<TLinesItem>();
    linesItem->Line() = line;
    linesItem->UniqueRef = "HD0000042";

    struct Case {
        const char* What;
        uint32_t Source;
        DataSourceTypes Kind;
        ReturnCodes Expected;
        bool KeyToo;
    };
    // A source is just a number and the kind says how to read it, so handles of the wrong sort are
    // tried in both directions and must be refused. The key comes from the by-name call on the
    // item, which is why the bare line record leaves it unchanged.
    const std::vector<Case> cases = {
        {"device line", lineRecord->Handle(), DataSourceTypes::ZelkDevLinesPropData, SUCCESS, false},
        {"device-lines item", linesItem->NativeObject(), DataSourceTypes::ZelkDevLinesPropNativeDataItem, SUCCESS,
         true},
        {"line 0", 0, DataSourceTypes::ZelkDevLinesPropData, FAILURE, false},
        {"item 0", 0, DataSourceTypes::ZelkDevLinesPropNativeDataItem, FAILURE, false},
        {"line handle as item", lineRecord->Handle(), DataSourceTypes::ZelkDevLinesPropNativeDataItem, FAILURE,
         false},
        {"item handle as line", linesItem->NativeObject(), DataSourceTypes::ZelkDevLinesPropData, FAILURE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto item = NewItem<THuntDeviceDetails>();
        FillProperties(Disp(item), kHuntRecordRows);
        // The expected values start as the filled ones: Devi2, Devi3, 28, Reso5, Acce6, Sync7,
        // Part8. A line copy turns index 1 into 4001, 5 into {PKID-1} and 6 into {PART-1}, leaving
        // 28, Reso5 and Acce6 alone. A refused copy must leave all seven.
        auto want = Values(Disp(item), kHuntRecordRows);
        EXPECT_EQ(CopyFrom(item.Get(), c.Source, c.Kind), c.Expected);
        if (c.Expected == SUCCESS) {
            want[1] = "4001";
            want[5] = "{PKID-1}";
            want[6] = "{PART-1}";
            if (c.KeyToo) want[0] = "HD0000042";
        }
        EXPECT_EQ(Values(Disp(item), kHuntRecordRows), want);
    }

    // Into a device row of the synchronisation.
    auto item = NewItem<THuntDeviceDetails>();
    ASSERT_EQ(CopyFrom(item.Get(), linesItem->NativeObject(), DataSourceTypes::ZelkDevLinesPropNativeDataItem), SUCCESS);
    // Opposite to the true put in the row further down, so the last check proves that the flag was
    // carried over.
    item->ValidDevice = false;
    auto row = TNativeRecord<TDeviceEx>::New();
    ReturnCodes rc = SUCCESS;
    item->CopyTo(0, DataSourceTypes::ZelkDeviceData, &rc);
    EXPECT_EQ(rc, FAILURE);
    // A valid row handle with the record kind must be refused without filling the row.
    item->CopyTo(row->Handle(), DataSourceTypes::HuntDeviceDetailsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(row->Value.DeviceID, "");
    row->Value.ValidDevice = true;
    // Two values change their names on the way: SyncID lands in DeviceID and DeviceIdentifier in
    // DirectoryNumber.
    item->CopyTo(row->Handle(), DataSourceTypes::ZelkDeviceData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(row->Value.DeviceID, "{PKID-1}");
    EXPECT_EQ(row->Value.DirectoryNumber, "4001");
    EXPECT_EQ(row->Value.PartitionID, "{PART-1}");
    EXPECT_EQ(row->Value.DeviceUniqueRef, "HD0000042");
    EXPECT_FALSE(row->Value.ValidDevice);
}

TEST_F(HuntDeviceItemsTest, NamedPropertiesKeysAndDefaultComparison)
{
    auto item = NewItem<THuntDeviceDetails>();
    ASSERT_EQ(LatePut(Disp(item), "DeviceIdentifier", "4001"), com::S_OK);
    ASSERT_EQ(LatePut(Disp(item), "DeviceType", int32_t{-6}), com::S_OK);
    struct Case {
        const char* Name;
        ReturnCodes Rc;
        const char* Value;
    };
    // Names are found in any case. A true ValidDevice reads 1 here, not the -1 of late binding. An
    // empty property is still SUCCESS, so the return code and not the text tells it from an
    // unknown name, which must also clear the stale value.
    for (const Case& c : std::vector<Case>{{"deviceidentifier", SUCCESS, "4001"},
                                           {"DEVICETYPE", SUCCESS, "-6"},
                                           {"ValidDevice", SUCCESS, "1"},
                                           {"SyncID", SUCCESS, ""},
                                           {"Colour", FAILURE, ""}}) {
        SCOPED_TRACE(c.Name);
        BSTR value = "stale";
        ReturnCodes rc = SUCCESS;
        item->GetItemPropStrVal(c.Name, &value, &rc);
        EXPECT_EQ(rc, c.Rc);
        EXPECT_EQ(value, c.Value);
    }
    item->ValidDevice = false;
    BSTR value;
    ReturnCodes rc = FAILURE;
    item->GetItemPropStrVal("validdevice", &value, &rc);
    EXPECT_EQ(value, "0");

    ComPtr<IKeyCollection> keys;
    item->GetAllKeys(keys.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_TRUE(keys);
    std::vector<std::string> names;
    // Key indexes count from 0. If the count call wrote nothing, the loop would not run and the
    // empty list would fail the comparison.
    int32_t count = 0;
    keys.As<ICollection>()->Get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
        BSTR name;
        keys->Get_Keys(i, &name);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DeviceUniqueRef", "DeviceIdentifier", "DeviceType",
                                               "ResourceGroupUnique", "AccessGroupUnique", "SyncID", "PartitionID",
                                               "ValidDevice"}));
    ComPtr<IStringProperty> keyName;
    keys->Get_Key(keyName.Put());
    BSTR collectionName;
    keyName->Get_PropertyValue(&collectionName);
    EXPECT_EQ(collectionName, "AllKeys");
    item->VerifyKeys(keys.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);

    // Without a compare property, DeviceIdentifier is compared.
    auto other = NewItem<THuntDeviceDetails>();
    ASSERT_EQ(LatePut(Disp(other), "DeviceIdentifier", "3999"), com::S_OK);
    // Preset to a relation other than the expected one. The result is seen from the item CompareTo
    // is called on: its 4001 against 3999 is greater.
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    item->CompareTo(static_cast<IUnknown*>(static_cast<IDataItem*>(other.Get())), &relation, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(relation, CompareRelation::GreaterThanRelation);
}

TEST_F(HuntDeviceItemsTest, ClassOperations)
{
    struct TypeCase {
        int32_t Type;
        ReturnCodes Rc;
        const char* Text;
    };
    // The valid types are not one unbroken range: 2 is refused between 1 and 3, as are 0, 7 and 8.
    // A refusal must also empty the text.
    for (const TypeCase& c : std::vector<TypeCase>{{1, SUCCESS, "CT Gateway Device"},
                                                   {2, FAILURE, ""},
                                                   {3, SUCCESS, "Vodevorir Console Device"},
                                                   {4, SUCCESS, "Queue Location"},
                                                   {5, SUCCESS, "Service Device"},
                                                   {6, SUCCESS, "Park Device"},
                                                   {7, FAILURE, ""},
                                                   {8, FAILURE, ""},
                                                   {0, FAILURE, ""}}) {
        std::string text = "stale";
        EXPECT_EQ(THuntDeviceDetails::DeviceTypeToStr(static_cast<ICDDeviceType>(c.Type), text), c.Rc) << c.Type;
        EXPECT_EQ(text, c.Text) << c.Type;
    }
    struct KindCase {
        const char* Kind;
        ReturnCodes Rc;
        int32_t Type;
    };
    // Kinds match whole and with their case, so gw and GWX are refused like the empty kind. A
    // refusal must set the type to 0 rather than keep the value it had before the call.
    for (const KindCase& c : std::vector<KindCase>{{"GW", SUCCESS, 1},
                                                   {"PR", SUCCESS, 4},
                                                   {"SV", SUCCESS, 5},
                                                   {"PK", SUCCESS, 6},
                                                   {"gw", FAILURE, 0},
                                                   {"GWX", FAILURE, 0},
                                                   {"", FAILURE, 0}}) {
        ICDDeviceType type = ICDDeviceType::UserDevice;
        EXPECT_EQ(THuntDeviceDetails::DeviceKindToDeviceType(c.Kind, type), c.Rc) << c.Kind;
        EXPECT_EQ(static_cast<int32_t>(type), c.Type) << c.Kind;
    }
    struct RefCase {
        const char* Ref;
        ReturnCodes Rc;
        const char* Part;
    };
    // The accepted reference is three letters and six digits, and the part is what follows the
    // letters: HDV000042 gives 000042. One digit fewer or more is refused and empties the part.
    for (const RefCase& c : std::vector<RefCase>{
             {"HDV000042", SUCCESS, "000042"}, {"HDV00042", FAILURE, ""}, {"", FAILURE, ""}, {"HDV0000421", FAILURE, ""}}) {
        std::string part = "stale";
        EXPECT_EQ(THuntDeviceDetails::UniqueRefNumPart(c.Ref, part), c.Rc) << c.Ref;
        EXPECT_EQ(part, c.Part) << c.Ref;
    }
}

}  // namespace
}  // namespace admin::tests
