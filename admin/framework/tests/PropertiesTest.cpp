/*
 * Drives four property classes through one table of accessors that carry values as text, so a
 * single loop can check defaults, type codes, writes and the index mark whatever the value's own
 * type. The second half creates three of the classes through their static CreateInstanceAsBase
 * functions, first with the server unregistered and then registered. The order matters there: the
 * exception records checked are those left by the unregistered pass, and the registration is taken
 * back at the end.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/Properties.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

#include <functional>

namespace admin::tests {
namespace {

using com::ComPtr;

// One row per class: how to make one, read and write its value as text.
struct PropertyKind {
    const char* name;
    std::function<ComPtr<TPropertyBase>()> make;
    std::function<std::string(TPropertyBase*)> read;
    std::function<void(TPropertyBase*, const std::string&)> write;
    DataTypes type;
    std::string defaultValue;
    // True where a write after a read-only initialisation answers S_OK but keeps the old value;
    // false for the unsigned property, which takes it.
    bool readOnlyRefusesWrites;
};

// T is the property class and V its value type. The casts down to T are unchecked, so a row's read
// and write may only get an object that the same row's make returned. Callers spell out both
// types, since V cannot be deduced from a lambda.
template <class T, class V>
PropertyKind Kind(const char* name, DataTypes type, std::string def, bool refuses, std::function<V(const std::string&)> parse,
                  std::function<std::string(const V&)> show)
{
    return {name,
            [] { return ComPtr<TPropertyBase>(NewAuto<T>().Get()); },
            [show](TPropertyBase* p) {
                V v{};
                static_cast<T*>(p)->Get_PropertyValue(&v);
                return show(v);
            },
            [parse](TPropertyBase* p, const std::string& text) {
                // The result is checked inside the accessor, so an ignored write to a read-only
                // property must answer S_OK too.
                EXPECT_EQ(static_cast<T*>(p)->Set_PropertyValue(parse(text)), com::S_OK);
            },
            type, std::move(def), refuses};
}

std::vector<PropertyKind> Kinds()
{
    auto toI = [](const std::string& s) { return int32_t(std::stol(s)); };
    auto showI = [](const int32_t& v) { return std::to_string(v); };
    return {
        Kind<TStringProperty, BSTR>("string", DataTypes::StringDataType, "", true, [](const std::string& s) { return s; },
                                    [](const BSTR& v) { return v; }),
        Kind<TIntegerProperty, int32_t>("integer", DataTypes::IntegerDataType, "-1", true, toI, showI),
        Kind<TICDClientTypeProperty, ICDClientType>(
            "client type", DataTypes::ICDClientTypeDataType, "10", true,
            [](const std::string& s) { return ICDClientType(std::stol(s)); },
            [](const ICDClientType& v) { return std::to_string(int32_t(v)); }),
        Kind<TUnsignedIntProperty, uint32_t>("unsigned", DataTypes::UnsignedIntDataType, "0", false,
                                             [](const std::string& s) { return uint32_t(std::stoul(s)); },
                                             [](const uint32_t& v) { return std::to_string(v); }),
    };
}

TEST(Properties, DefaultsTypesWritesAndTheReadOnlyRule)
{
    for (const PropertyKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        auto p = k.make();
        // New: the default value and the type; not initialised, not an index, writable.
        EXPECT_EQ(k.read(p.Get()), k.defaultValue);
        DataTypes type = DataTypes::UnknownDataType;
        p->Get_PropertyType(&type);
        EXPECT_EQ(type, k.type);
        EXPECT_FALSE(p->Initialized);
        EXPECT_EQ(p->ModuleID, "D");

        // Written before InitializeProperty: taken (99 is no client type: stored as it is).
        k.write(p.Get(), "99");
        EXPECT_EQ(k.read(p.Get()), "99");

        // Set to FAILURE first, so that SUCCESS below can only have come from the call.
        ReturnCodes rc = FAILURE;
        ASSERT_EQ(p->InitializeProperty(com::VARIANT_TRUE, "CC_Name", com::VARIANT_TRUE, 4711, &rc), com::S_OK);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_TRUE(p->Initialized);
        EXPECT_EQ(p->Get_Owner(), 4711u);
        BSTR name;
        p->Get_PropertyName(&name);
        EXPECT_EQ(name, "CC_Name");
        VARIANT_BOOL b = com::VARIANT_FALSE;
        p->Get_IsReadOnly(&b);
        EXPECT_EQ(b, com::VARIANT_TRUE);

        // Read-only: a write succeeds but is ignored, except for the unsigned property.
        k.write(p.Get(), "7");
        // The earlier 99 tells an ignored write from a taken one: string, integer and client type
        // still read 99, unsigned now reads 7.
        EXPECT_EQ(k.read(p.Get()), k.readOnlyRefusesWrites ? "99" : "7");

        // The index mark takes any nonzero value and answers -1.
        p->Set_IsIndex(5);
        p->Get_IsIndex(&b);
        EXPECT_EQ(b, -1);
        p->Set_IsIndex(0);
        p->Get_IsIndex(&b);
        EXPECT_EQ(b, 0);
    }
}

class PropertiesRegistered : public TempRegistry {};

TEST_F(PropertiesRegistered, CreateInstanceAsBaseGoesThroughTheRuntime)
{
    ClearExceptionRecords();
    struct Case {
        const char* name;
        ReturnCodes (*create)(IProperty**);
        DataTypes type;
    } cases[] = {{"string", &TStringProperty::CreateInstanceAsBase, DataTypes::StringDataType},
                 {"integer", &TIntegerProperty::CreateInstanceAsBase, DataTypes::IntegerDataType},
                 {"unsigned", &TUnsignedIntProperty::CreateInstanceAsBase, DataTypes::UnsignedIntDataType}};
    // Not registered: EXCEPTION_ERROR, nothing handed out, one record.
    ASSERT_EQ(UnregisterServer(), com::S_OK);
    // Cleared again after unregistering, so that the count below covers the three failed creations
    // and nothing else.
    ClearExceptionRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value shows that the failing call itself writes null. It has to be a
        // raw pointer, as a ComPtr would try to release the address 1.
        IProperty* out = reinterpret_cast<IProperty*>(0x1);
        EXPECT_EQ(c.create(&out), EXCEPTION_ERROR);
        EXPECT_EQ(out, nullptr);
    }
    const auto records = RecentExceptionRecords();
    // One record for each failed creation, in the order of the table, so records[0] belongs to the
    // string property.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].ErrorNumber, 10050);
    EXPECT_EQ(records[0].Step, 101);
    EXPECT_EQ(records[0].ModuleID, "IZZARDE");
    EXPECT_EQ(records[0].Text, "TStringProperty.CreateInstanceAsBase");
    EXPECT_EQ(records[0].Sender, "TStringProperty");

    ASSERT_EQ(RegisterServer(), com::S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each instance is released before the server is unregistered
        // below.
        ComPtr<IProperty> out;
        EXPECT_EQ(c.create(out.Put()), SUCCESS);
        ASSERT_TRUE(out);
        DataTypes type = DataTypes::UnknownDataType;
        out->Get_PropertyType(&type);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(UnregisterServer(), com::S_OK);
}

}  // namespace
}  // namespace admin::tests
