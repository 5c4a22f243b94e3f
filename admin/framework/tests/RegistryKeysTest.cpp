// The registry key item and the registry key request, made through the
// runtime and used by name.
#include "admin/framework/Coclasses.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/TestProbes.h"
#include "admin/framework/tests/RegistryFixture.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using com::Variant;
using testing::TFrontEnd;

class RegistryKeyItems : public RegisteredOnTempRegistry {
protected:
    // The suite's part has already run in the static SetUpTestSuite, which unsets BRENVO_REGISTRY
    // again after registering, so only the per-test setup is left to call here.
    void SetUp() override
    {
        TempRegistry::SetUp();
    }
};

// The count starts at -1, so a Get_Count that writes nothing cannot pass for an empty list.
int32_t CountOf(ICollection* c)
{
    int32_t n = -1;
    c->Get_Count(&n);
    return n;
}

// GetItem hands out a plain IUnknown, which is then asked for Itf. The return code is not passed
// on: callers test the pointer, which is null when no item was handed out.
template <class Itf>
ComPtr<Itf> At(ICollection* c, int32_t i)
{
    ComPtr<IUnknown> unk;
    ReturnCodes rc = FAILURE;
    c->GetItem(i, unk.Put(), &rc);
    return unk ? unk.As<Itf>() : ComPtr<Itf>();
}

// Goes through the dispatch interface by property name and asks the object in the returned variant
// for its ICollection. A variant without an object gives a null pointer, so a caller that goes on
// to use the list asserts on it first.
ComPtr<ICollection> ValuesOf(IDispatch* key)
{
    auto got = TFrontEnd::Get(key, "Values");
    EXPECT_EQ(got.hr, com::S_OK);
    return got.Value.Unknown() ? ComPtr<IUnknown>(got.Value.Unknown()).As<ICollection>() : ComPtr<ICollection>();
}

ComPtr<ICollection> SubKeysOf(IDispatch* key)
{
    auto got = TFrontEnd::Get(key, "SubKeys");
    EXPECT_EQ(got.hr, com::S_OK);
    return got.Value.Unknown() ? ComPtr<IUnknown>(got.Value.Unknown()).As<ICollection>() : ComPtr<ICollection>();
}

TEST_F(RegistryKeyItems, PropertiesByNameAndTheRootKeyHandles)
{
    auto key = NewAuto<TRegistryKey>();
    ComPtr<IDispatch> d = key.As<IRegistryKey>().As<IDispatch>();
    // A new key: no name, not to be created, no root; its two lists exist and are empty.
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "Name").Value.Bstr(), "");
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "CanCreate").Value.BoolVal(), com::VARIANT_FALSE);
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "RootKey").Value.I4(), 0);
    // Asserted, because CountOf calls through the pointer without testing it.
    ASSERT_TRUE(ValuesOf(d.Get()));
    ASSERT_TRUE(SubKeysOf(d.Get()));
    EXPECT_EQ(CountOf(ValuesOf(d.Get()).Get()), 0);
    EXPECT_EQ(CountOf(SubKeysOf(d.Get()).Get()), 0);
    // Both lists are empty, so only their addresses can show that they are two objects and not one
    // handed out twice.
    EXPECT_NE(ValuesOf(d.Get()).Get(), SubKeysOf(d.Get()).Get());

    EXPECT_EQ(TFrontEnd::Put(d.Get(), "Name", "SOFTWARE\\Quarn Solutions\\Brenvo").hr, com::S_OK);
    // Written as "Name" and read as "name": the lookup of a member ignores case.
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "name").Value.Bstr(), "SOFTWARE\\Quarn Solutions\\Brenvo");
    EXPECT_EQ(TFrontEnd::Put(d.Get(), "CanCreate", Variant::Bool(true)).hr, com::S_OK);
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "CanCreate").Value.BoolVal(), com::VARIANT_TRUE);

    // In the table a number n gives the handle 0x80000000 + (n - 1), so 3 gives 0x80000002.
    // Numbers outside it (9, 0, -1) give handle 0 and read back as 0, not as the number put.
    struct Case {
        int32_t put;
        uint32_t handle;
        int32_t readBack;
    } cases[] = {{1, 0x80000000u, 1}, {3, 0x80000002u, 3}, {7, 0x80000006u, 7},
                 {9, 0, 0},           {0, 0, 0},           {-1, 0, 0}};
    // All cases run on the same key, in order: 9 comes after 7, so its zero handle shows that an
    // unknown number clears the root set before it, although the put itself answers S_OK.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.put);
        EXPECT_EQ(TFrontEnd::Put(d.Get(), "RootKey", Variant(c.put)).hr, com::S_OK);
        EXPECT_EQ(key->Root, c.handle);
        EXPECT_EQ(TFrontEnd::Get(d.Get(), "RootKey").Value.I4(), c.readBack);
    }
    // The class functions both ways, and handles outside the table.
    uint32_t h = 1;
    EXPECT_EQ(TRegistryKey::RootKeyToHKey(RegistryRootKeys::HKEYUsers, h), 0);
    EXPECT_EQ(h, 0x80000003u);
    // h still holds 0x80000003 from the call above, so the zero shows that a failed conversion
    // overwrites its out-value.
    EXPECT_EQ(TRegistryKey::RootKeyToHKey(static_cast<RegistryRootKeys>(8), h), -1);
    EXPECT_EQ(h, 0u);
    RegistryRootKeys r = RegistryRootKeys::HKEYUsers;
    EXPECT_EQ(TRegistryKey::HKeyToRootKey(0x80000005u, r), 0);
    EXPECT_EQ(r, RegistryRootKeys::HKEYCurrentConfig);
    // Zero, the value just below the first handle and the one just past the last. r is set to a
    // real root each time round, so UnknownRootKey can only have come from the failed call.
    for (uint32_t bad : {0u, 0x7FFFFFFFu, 0x80000007u}) {
        r = RegistryRootKeys::HKEYUsers;
        EXPECT_EQ(TRegistryKey::HKeyToRootKey(bad, r), -1);
        EXPECT_EQ(r, RegistryRootKeys::UnknownRootKey);
    }
}

TEST_F(RegistryKeyItems, AddValuesMakesUnnamedPropertiesOfTheTwoRegistryKindsOnly)
{
    // A count of zero or less is a success that makes nothing, while a kind the registry lacks is
    // refused whatever the count.
    struct Case {
        int32_t count;
        DataTypes type;
        int32_t rc;
        int32_t added;
    } cases[] = {
        {3, DataTypes::StringDataType, SUCCESS, 3},
        {2, DataTypes::UnsignedIntDataType, SUCCESS, 2},
        {0, DataTypes::StringDataType, SUCCESS, 0},
        {-2, DataTypes::UnsignedIntDataType, SUCCESS, 0},
        // No registry value of these kinds exists: nothing is made.
        {2, DataTypes::IntegerDataType, INVALID_PARAMS, 0},
        {1, DataTypes::ICDClientTypeDataType, INVALID_PARAMS, 0},
        {1, DataTypes::UnknownDataType, INVALID_PARAMS, 0},
        {1, static_cast<DataTypes>(77), INVALID_PARAMS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " of kind " + std::to_string(static_cast<int32_t>(c.type)));
        // A new key for each case, so that the number of values found is the number this call
        // added.
        auto key = CoRegistryKey::Create();
        ComPtr<IDispatch> d = key.As<IDispatch>();
        // The kind travels as a plain number, which is how 77, no member of the enumeration,
        // reaches the method.
        std::vector<Variant> args{Variant(c.count), Variant(static_cast<int32_t>(c.type))};
        auto called = TFrontEnd::Method(d.Get(), "AddValues", args);
        // There are two results: hr tells whether the call by name went through, and the returned
        // value is the method's own code. A refused kind still has S_OK as its hr.
        ASSERT_EQ(called.hr, com::S_OK);
        EXPECT_EQ(called.Value.I4(), c.rc);
        auto values = ValuesOf(d.Get());
        ASSERT_EQ(CountOf(values.Get()), c.added);
        uint32_t keyHandle = 0;
        key.As<IBaseAutoObject>()->Get_NativeObject(&keyHandle);
        for (int32_t i = 0; i < c.added; ++i) {
            auto prop = At<IProperty>(values.Get(), i);
            ASSERT_TRUE(prop);
            // Starts as "x" so that an empty name must have been written by the getter.
            std::string name = "x";
            prop->Get_PropertyName(&name);
            EXPECT_EQ(name, "");
            DataTypes kind = DataTypes::UnknownDataType;
            prop->Get_PropertyType(&kind);
            EXPECT_EQ(kind, c.type);
            // Each new property is owned by the key that made it, told by the key's native handle.
            EXPECT_EQ(prop.As<IBaseObjectControl>()->Get_Owner(), keyHandle);
        }
    }
}

TEST_F(RegistryKeyItems, AddSubKeysAppendsInitialisedKeysWithListsOfTheirOwn)
{
    auto key = CoRegistryKey::Create();
    ComPtr<IDispatch> d = key.As<IDispatch>();
    std::vector<Variant> none{Variant(0)};
    EXPECT_EQ(TFrontEnd::Method(d.Get(), "AddSubKeys", none).Value.I4(), SUCCESS);
    EXPECT_EQ(CountOf(SubKeysOf(d.Get()).Get()), 0);

    std::vector<Variant> two{Variant(2)};
    EXPECT_EQ(TFrontEnd::Method(d.Get(), "AddSubKeys", two).Value.I4(), SUCCESS);
    auto subs = SubKeysOf(d.Get());
    ASSERT_EQ(CountOf(subs.Get()), 2);
    auto a = At<IRegistryKey>(subs.Get(), 0);
    auto b = At<IRegistryKey>(subs.Get(), 1);
    ASSERT_TRUE(a && b);
    for (auto& sub : {a, b}) {
        VARIANT_BOOL initialized = 0;
        sub.As<IBaseAutoObject>()->Get_Initialized(&initialized);
        // Compared with zero and not with 1, since an Automation true is -1.
        EXPECT_NE(initialized, 0);
        std::string name = "x";
        sub->Get_Name(&name);
        EXPECT_EQ(name, "");
        ComPtr<ICollection> values, subKeys;
        sub->Get_Values(values.Put());
        sub->Get_SubKeys(subKeys.Put());
        ASSERT_TRUE(values && subKeys);
        EXPECT_EQ(CountOf(values.Get()) + CountOf(subKeys.Get()), 0);
    }
    // Two empty lists look alike, so the addresses are compared to show that the sibling keys do
    // not share one.
    ComPtr<ICollection> va, vb;
    a->Get_Values(va.Put());
    b->Get_Values(vb.Put());
    EXPECT_NE(va.Get(), vb.Get());
}

TEST_F(RegistryKeyItems, ARequestHoldsKeyItemsAndTakesNoRecords)
{
    auto request = CoRegistryKeyRequest::Create();
    auto req = request.As<IRequest>();
    auto items = request.As<ICollection>();
    // Both types start as real ones, so the unknown values expected below must come from the
    // request.
    RequestTypes type = RequestTypes::ServerRequest;
    RequestSubTypes subType = RequestSubTypes::LoadRegistryKeysRequest;
    int32_t signal = 0;
    req->Get_RequestType(&type);
    req->Get_RequestSubType(&subType);
    request.As<IAsync>()->Get_SignalEvent(&signal);
    EXPECT_EQ(type, RequestTypes::UnknownRequestType);
    EXPECT_EQ(subType, RequestSubTypes::UnknownRequestSubType);
    EXPECT_EQ(signal, -1000);
    EXPECT_EQ(CountOf(items.Get()), 0);
    // The request item by name through the default interface.
    ComPtr<IDispatch> d = request.As<IDispatch>();
    auto item = TFrontEnd::Get(d.Get(), "RequestItem");
    ASSERT_EQ(item.hr, com::S_OK);
    // With no items there is no current one: the property reads as a null object, and the call
    // still succeeds.
    EXPECT_EQ(item.Value.Unknown(), nullptr);

    ReturnCodes added = FAILURE;
    request.As<IInfoObject>()->AddInfoItems(3, &added);
    EXPECT_EQ(added, SUCCESS);
    ASSERT_EQ(CountOf(items.Get()), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(At<IRegistryKey>(items.Get(), i)) << i;
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "RequestItem").Value.Unknown(), nullptr);  // the cursor stayed
    ReturnCodes rc = FAILURE;
    // The cursor of a new request stands before the first item, so one Next brings it to item 0.
    request.As<IEnumerator>()->Next(&rc);
    ASSERT_EQ(rc, SUCCESS);
    auto current = TFrontEnd::Get(d.Get(), "RequestItem");
    ASSERT_NE(current.Value.Unknown(), nullptr);
    auto first = At<IRegistryKey>(items.Get(), 0);
    // Under COM's identity rule two interface pointers belong to one object when their IUnknown
    // pointers are equal, so both sides are asked for IUnknown before they are compared.
    EXPECT_EQ(ComPtr<IUnknown>(current.Value.Unknown()).As<IUnknown>().Get(), first.As<IUnknown>().Get());

    for (DataSourceTypes kind : {DataSourceTypes::SessionInformationData, DataSourceTypes::NativeDataItem,
                                 DataSourceTypes::AgentDetailsData}) {
        request.As<IInfoObject>()->ProcessNewInfo(0, kind, &rc);
        EXPECT_EQ(rc, FAILURE);
    }
    // The refused records have neither added to the three items nor removed any.
    EXPECT_EQ(CountOf(items.Get()), 3);
}

}  // namespace
}  // namespace admin::tests
