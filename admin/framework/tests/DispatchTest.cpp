// Late binding through one interface table: the declaration and the glue
// come from the same table, so a call by name runs the vtable member.
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <set>

namespace admin {

// The rows drive both the declaration and the glue, so one row fixes a member's name, identifier
// and signature together. An RW row gives a Get_ and a Set_ under one identifier, a GET row only
// the Get_. A METHOD row with ReturnCodes gains a trailing out parameter: Split becomes
// Split(const BSTR&, BSTR*, uint32_t*, ReturnCodes*). The METHOD0 row has no result, so Fail takes
// its VARIANT_BOOL alone. Types after a GET's value type are index parameters, as in
// Get_Item(int32_t, int32_t*).
#define IZ_TABLE_IDispatchFixture(X)                                     \
    X(RW, Text, 0xC9, BSTR)                                              \
    X(RW, Number, 0xCA, int32_t)                                         \
    X(GET, Flag, 0xCB, VARIANT_BOOL)                                     \
    X(METHOD, Split, 0xCC, ReturnCodes, const BSTR&, BSTR*, uint32_t*)   \
    X(METHOD0, Fail, 0xCD, void, VARIANT_BOOL)                           \
    X(METHOD, Wrap, 0xCE, ReturnCodes, IBaseAutoObject*, IUnknown**)     \
    X(GET, Item, 0xCF, int32_t, int32_t)                                 \
    X(METHOD, Bump, 0xD0, ReturnCodes, int32_t*)                         \
    X(RW, When, 0xD1, common::TDateTime)
IZ_FORWARD(IDispatchFixture)
IZ_INTERFACE(IDispatchFixture, IDispatch, "{0B6B1C52-5A33-4B43-9E7C-2D1D4C0F9A11}", IZ_TABLE_IDispatchFixture)

}  // namespace admin

// Expanded at global scope, which is why namespace admin is closed before it and reopened after.
// It must be given the same table as the declaration, or names and identifiers would no longer
// match the virtual members.
IZ_DISPATCH_GLUE(IDispatchFixture, IDispatch, IZ_TABLE_IDispatchFixture)

namespace admin::tests {
namespace {

using com::Variant;
// The literal does not fit a signed 32-bit integer, so C++ gives it an unsigned type and the
// conversion is spelled out. Fail throws this code and the last table row expects it back in the
// scode.
constexpr com::HRESULT kAccessDenied = static_cast<com::HRESULT>(0x80070005);

// Implements the table's interface and a second one, so a test can ask the object for an interface
// other than its default. Each member shows one trait of a late-bound call: a stored property, a
// read-only one, out parameters, an in-out parameter, an index, an interface pointer or an
// exception.
class TDispatchFixture : public TAutoObjectImpl<TBaseAutoObject, IDispatchFixture, ISystemInitializerEvents> {
public:
    // The assignment binds tighter than the comma, so the value is stored first and the expression
    // then yields S_OK. The other one-line accessors work the same way.
    HRESULT Get_When(common::TDateTime* v) override { return *v = when, com::S_OK; }
    HRESULT Set_When(common::TDateTime v) override { return when = v, com::S_OK; }
    HRESULT Get_Text(BSTR* v) override { return *v = text, com::S_OK; }
    HRESULT Set_Text(const BSTR& v) override { return text = v, com::S_OK; }
    HRESULT Get_Number(int32_t* v) override { return *v = number, com::S_OK; }
    HRESULT Set_Number(int32_t v) override { return number = v, com::S_OK; }
    // A constant without a setter: the table declares Flag as GET, so a put by name must end in
    // DISP_E_MEMBERNOTFOUND.
    HRESULT Get_Flag(VARIANT_BOOL* v) override { return *v = com::VARIANT_TRUE, com::S_OK; }
    // "hello" gives head "h", length 5 and SUCCESS. Empty input is allowed: substr(0, 1) at the
    // end of an empty string returns an empty string without throwing, so both outputs are still
    // written and only the return code says FAILURE.
    HRESULT Split(const BSTR& in, BSTR* head, uint32_t* length, ReturnCodes* rc) override
    {
        *head = in.substr(0, 1);
        *length = uint32_t(in.size());
        *rc = in.empty() ? FAILURE : SUCCESS;
        // The HRESULT tells whether the call took place, the ReturnCodes what the member made of
        // it. A FAILURE therefore still returns S_OK and reaches a late-bound caller as the result
        // value.
        return com::S_OK;
    }
    HRESULT Fail(VARIANT_BOOL ole) override
    {
        // Both paths of the lambda throw, so SafeCall's handling is the only source of the
        // returned HRESULT. The table below expects an EOleException to keep its own code and
        // text, and a plain std::runtime_error to report E_UNEXPECTED with its what() text.
        return com::SafeCall("TDispatchFixture", [&] {
            if (ole) throw com::EOleException(kAccessDenied, "refused");
            throw std::runtime_error("Access violation in member");
        });
    }
    HRESULT Wrap(IBaseAutoObject* obj, IUnknown** out, ReturnCodes* rc) override
    {
        *out = nullptr;
        // QueryInterface adds a reference that then belongs to the caller through out. With a null
        // obj the call is skipped, out stays null from the line above and the code is
        // OBJECT_NOT_ASSIGNED.
        if (obj) obj->QueryInterface(IUnknown::IID_, reinterpret_cast<void**>(out));
        *rc = obj ? SUCCESS : OBJECT_NOT_ASSIGNED;
        return com::S_OK;
    }
    HRESULT Get_Item(int32_t index, int32_t* v) override { return *v = index * 10, com::S_OK; }
    // The one member that reads its pointer argument before writing it: an incoming 4 must arrive
    // as 4 and go back to the caller's slot as 5.
    HRESULT Bump(int32_t* v, ReturnCodes* rc) override
    {
        *v += 1;
        *rc = SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TDispatchFixture"; }

    // The state is public so that a test can compare it directly after the calls, without going
    // through the getters under test.
    std::string text;
    int32_t number = 0;
    common::TDateTime when;
};

// Does what a late-binding client does: resolve the name, then invoke the identifier. Arguments
// stand in declaration order, and out values come back in the same slots of args, which is why it
// is not const. If the name is not found, Invoke is skipped and result, info and argErr keep the
// caller's values.
com::HRESULT CallByName(IDispatch* obj, const std::string& name, uint16_t flags, std::vector<Variant>& args,
                        Variant& result, com::ExcepInfo& info, uint32_t& argErr)
{
    com::DISPID id = 0;
    const com::HRESULT hr = obj->GetIDsOfNames(name, &id);
    if (com::Failed(hr)) return hr;
    return obj->Invoke(id, flags, args.data(), uint32_t(args.size()), &result, &info, &argErr);
}

TEST(TDispTable, NamesAnyCaseGetAndPutShareOneIdentifier)
{
    auto obj = NewAuto<TDispatchFixture>();
    IDispatch* d = static_cast<IDispatchFixture*>(obj.Get());
    com::DISPID a = 0, b = 0;
    ASSERT_EQ(d->GetIDsOfNames("Text", &a), com::S_OK);
    ASSERT_EQ(d->GetIDsOfNames("tEXT", &b), com::S_OK);
    EXPECT_EQ(a, 0xC9);
    EXPECT_EQ(b, 0xC9);
    com::DISPID unknown = 0;
    EXPECT_EQ(d->GetIDsOfNames("NoSuchMember", &unknown), com::DISP_E_UNKNOWNNAME);
}

// One call per row: member, how it is called, arguments; what comes back.
TEST(TDispTable, LateBoundCallsConvertCheckAndReport)
{
    auto obj = NewAuto<TDispatchFixture>();
    auto other = NewAuto<TAutoProbe>();
    IDispatch* d = static_cast<IDispatchFixture*>(obj.Get());
    constexpr uint16_t M = com::DISPATCH_METHOD, G = com::DISPATCH_PROPERTYGET, P = com::DISPATCH_PROPERTYPUT;
    // Rows state only what matters to them. An argErr is compared just for DISP_E_TYPEMISMATCH,
    // scode and description just for DISP_E_EXCEPTION, so their defaults claim nothing in the
    // other rows.
    struct Case {
        const char* name;
        uint16_t flags;
        std::vector<Variant> args;
        com::HRESULT hr;
        Variant result;                 // empty: not checked
        std::vector<Variant> argsAfter;  // empty: not checked
        uint32_t argErr = 0;
        com::HRESULT scode = com::S_OK;
        std::string description = "";
    };
    // The order of rows matters, because they all run on one object: a get reads what the put
    // before it stored. 0x80000000 must be refused for Number since it exceeds the int32_t
    // maximum, while the unsigned 7 fits and is converted. Empty Variants stand for out
    // parameters, and as Wrap's first argument for a null object.
    std::vector<Case> cases = {
        {"text", P, {Variant("abc")}, com::S_OK, {}, {}},
        {"TEXT", G, {}, com::S_OK, Variant("abc"), {}},
        {"Number", P, {Variant(int32_t(5))}, com::S_OK, {}, {}},
        {"number", G, {}, com::S_OK, Variant(int32_t(5)), {}},
        {"Number", P, {Variant(uint32_t(7))}, com::S_OK, {}, {}},
        {"Number", P, {Variant(uint32_t(0x80000000u))}, com::DISP_E_TYPEMISMATCH, {}, {}, 0},
        {"Number", P, {Variant("x")}, com::DISP_E_TYPEMISMATCH, {}, {}, 0},
        {"Number", P, {}, com::DISP_E_BADPARAMCOUNT, {}, {}},
        {"Flag", G, {}, com::S_OK, Variant::Bool(true), {}},
        {"Flag", P, {Variant::Bool(true)}, com::DISP_E_MEMBERNOTFOUND, {}, {}},
        {"Split", M, {Variant("hello"), Variant(), Variant()}, com::S_OK, Variant(int32_t(SUCCESS)),
         {Variant("hello"), Variant("h"), Variant(uint32_t(5))}},
        {"Split", M, {Variant(""), Variant(), Variant()}, com::S_OK, Variant(int32_t(FAILURE)), {}},
        {"Split", M, {Variant("hello")}, com::DISP_E_BADPARAMCOUNT, {}, {}},
        {"Split", M, {Variant(int32_t(1)), Variant(), Variant()}, com::DISP_E_TYPEMISMATCH, {}, {}, 0},
        {"Item", G, {Variant(int32_t(3))}, com::S_OK, Variant(int32_t(30)), {}},
        {"Bump", M, {Variant(int32_t(4))}, com::S_OK, Variant(int32_t(SUCCESS)), {Variant(int32_t(5))}},
        {"Wrap", M, {Variant(), Variant()}, com::S_OK, Variant(int32_t(OBJECT_NOT_ASSIGNED)), {}},
        {"Wrap", M, {Variant(int32_t(1)), Variant()}, com::DISP_E_TYPEMISMATCH, {}, {}, 0},
        {"When", P, {Variant(common::TDateTime(46000.5))}, com::S_OK, {}, {}},
        {"When", P, {Variant(int32_t(46000))}, com::DISP_E_TYPEMISMATCH, {}, {}, 0},
        {"Fail", M, {Variant::Bool(false)}, com::DISP_E_EXCEPTION, {}, {}, 0, com::E_UNEXPECTED,
         "Access violation in member"},
        {"Fail", M, {Variant::Bool(true)}, com::DISP_E_EXCEPTION, {}, {}, 0, kAccessDenied, "refused"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        Variant result;
        com::ExcepInfo info;
        // Starts at a value no row expects, so a mismatch row that wants 0 passes only if Invoke
        // really wrote the index of the offending argument.
        uint32_t argErr = 99;
        EXPECT_EQ(CallByName(d, c.name, c.flags, c.args, result, info, argErr), c.hr);
        if (!c.result.IsEmpty()) {
            EXPECT_EQ(result.Type(), c.result.Type());
            EXPECT_EQ(result.Bstr(), c.result.Bstr());
            EXPECT_EQ(result.I4(), c.result.I4());
        }
        for (size_t i = 0; i < c.argsAfter.size(); ++i) {
            EXPECT_EQ(c.args[i].Type(), c.argsAfter[i].Type()) << i;
            EXPECT_EQ(c.args[i].Bstr(), c.argsAfter[i].Bstr()) << i;
            EXPECT_EQ(c.args[i].I4(), c.argsAfter[i].I4()) << i;
        }
        if (c.hr == com::DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, c.argErr);
        }
        if (c.hr == com::DISP_E_EXCEPTION) {
            EXPECT_EQ(info.scode, c.scode);
            EXPECT_EQ(info.Description, c.description);
        }
    }
    // An interface passed in and handed back out is the same object, counted.
    std::vector<Variant> args{Variant(static_cast<IBaseAutoObject*>(other.Get())), Variant()};
    Variant result;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    ASSERT_EQ(CallByName(d, "Wrap", M, args, result, info, argErr), com::S_OK);
    // An interface pointer is compared as IUnknown, reached through IBaseAutoObject on both
    // routes, so equal addresses mean the same object.
    EXPECT_EQ(args[1].Unknown(), static_cast<IUnknown*>(static_cast<IBaseAutoObject*>(other.Get())));
    EXPECT_EQ(other->ReferenceCount(), 3);  // ours, the argument's, the result's
    // Destroying the two Variants drops the argument's and the result's references, taking the
    // count from 3 to 1. A higher count here would mean that Invoke or Wrap leaked one.
    args.clear();
    EXPECT_EQ(other->ReferenceCount(), 1);
    EXPECT_EQ(obj->text, "abc");
    // 7 is the last accepted put: the refused 0x80000000, "x" and empty argument list that
    // followed must have left the member alone.
    EXPECT_EQ(obj->number, 7);
    EXPECT_EQ(obj->when, common::TDateTime(46000.5));
    // The class answers its further interface too; late binding stays on the default one.
    void* events = nullptr;
    ASSERT_EQ(obj->QueryInterface(ISystemInitializerEvents::IID_, &events), com::S_OK);
    // The successful QueryInterface handed out a reference of its own, which has to be given back
    // or obj would outlive its smart pointer.
    static_cast<IUnknown*>(events)->Release();
}

// The type library's tables: every interface's identifiers are its own
// (a property's get and put share one), parents' members come first.
TEST(TDispTable, TypeLibraryTablesKeepTheirIdentifiers)
{
// Turns each entry of the interface list into a pair of name and table address. Parent is unused,
// but the list passes two arguments to whatever macro it is given.
#define IZ_TABLE_OF(Name, Parent) {#Name, &com::DispTableOf<Name>::Get()},
    const std::vector<std::pair<std::string, const com::DispTable*>> tables = {IZ_ALL_INTERFACES(IZ_TABLE_OF)};
#undef IZ_TABLE_OF
    ASSERT_EQ(tables.size(), TypeLibInterfaces().size());
    for (const auto& [name, table] : tables) {
        SCOPED_TRACE(name);
        std::set<com::DISPID> ids;
        for (const auto& m : table->Members()) {
            // insert reports false for an identifier already seen, which catches two members of
            // one interface sharing a number. The lookup by name below must then lead back to the
            // same number.
            EXPECT_TRUE(ids.insert(m.DispId).second) << m.Name;
            com::DISPID id = 0;
            EXPECT_TRUE(table->IdOfName(m.Name, id));
            EXPECT_EQ(id, m.DispId);
        }
    }
    // Keeps the order of Members(), so the comparisons below check position as well as
    // identifiers. CompareTo with 0xCA thus comes before CompareCaseSensitive with 0xC9: the
    // tables are not sorted by number.
    auto names = [](const com::DispTable& t) {
        std::vector<std::pair<std::string, com::DISPID>> r;
        for (const auto& m : t.Members()) r.emplace_back(m.Name, m.DispId);
        return r;
    };
    using V = std::vector<std::pair<std::string, com::DISPID>>;
    EXPECT_EQ(names(com::DispTableOf<IPropertyComparer>::Get()),
              (V{{"CompareTo", 0xCA}, {"CompareObjects", 0xCB}, {"CompareCaseSensitive", 0xC9},
                 {"CompareProperty", 0xCC}, {"DefaultCompareProperty", 0x12D}}));
    EXPECT_EQ(names(com::DispTableOf<IResponse>::Get()), (V{{"ResponseType", 1}, {"ResponseSubType", 2}}));
    const auto props = names(com::DispTableOf<IDorvanExtSrcPropsUpgMgr>::Get());
    for (const auto& [n, id] : props) {
        EXPECT_TRUE(id != 0x191 && id != 0x192) << n;
    }
    EXPECT_EQ(props.back(), (std::pair<std::string, com::DISPID>{"PassthroughHostPort", 0x19B}));
    const auto upg = names(com::DispTableOf<IDorvanExtSourceUpgradeMgr>::Get());
    EXPECT_EQ(upg.front().first, "IsRoot");  // IUpgradeMgr's members first
}

// IPropertyComparer carries IObjectComparer's three members in the same
// slots: the one is the other at the same address.
static_assert(std::is_base_of_v<IObjectComparer, IPropertyComparer>);
static_assert(std::is_base_of_v<IUpgradeMgr, IDorvanExtSourceUpgradeMgr>);
// Return codes travel to late-bound callers as plain int32_t values, so their numbers are part of
// the contract and may not shift when the enumeration is edited.
static_assert(FAILURE == -1 && EXCEPTION_ERROR == 10000);
static_assert(int32_t(ICDConfigurationType::DefaultDetailsConfiguration) == 9 &&
              int32_t(DataSourceTypes::UnknownDataSourceType) == 10000);
static_assert(LIBID_Izzarde == com::MakeGuid("{A75EA605-18F4-40B0-8CF2-7EA799DC4E13}"));
// Front-ends ask for interfaces by these identifiers: they are the published
// ones, not made up here.
static_assert(IDataItem::IID_ == com::MakeGuid("{51A76DDD-4E25-4EA6-9380-F57853F60778}"));
static_assert(IResponse::IID_ == com::MakeGuid("{1948BFF4-13DF-42F6-AEB8-744B417444E9}"));
static_assert(IAPIError::IID_ == com::MakeGuid("{80F81501-ADDA-4821-A920-38384F9D7DFC}"));

}  // namespace
}  // namespace admin::tests
