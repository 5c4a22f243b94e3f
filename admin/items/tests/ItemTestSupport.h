// What the item tests share: late-bound calls through the front-end
// stand-in, the property-table check that every item class runs over the
// table of its interface, the copy-kind check of every record item, and
// comparisons of two items property by property. The classes are
// registered once for the whole program (ItemTestEnvironment.cpp).
#pragma once

#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/TestProbes.h"
#include "admin/framework/NativeRecords.h"
#include "admin/items/RecordFields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace admin::tests {

using items::TPropKind;

// One row of an interface's property table: name, dispatch identifier,
// kind and width of the text (0 for the other kinds and long texts).
struct TPropRow {
    const char* Name;
    com::DISPID DispId;
    TPropKind Kind;
    int Width = 0;
};

inline com::Variant LateGet(IDispatch* obj, const std::string& name)
{
    auto r = testing::TFrontEnd::Get(obj, name);
    EXPECT_TRUE(r.Ok()) << name << " get: " << std::hex << r.hr;
    return r.Value;
}

inline com::HRESULT LatePut(IDispatch* obj, const std::string& name, com::Variant v)
{
    return testing::TFrontEnd::Put(obj, name, std::move(v)).hr;
}

// A property's value as text, whatever its kind.
inline std::string ValueText(const com::Variant& v)
{
    switch (v.Type()) {
    case com::VT_BSTR: return v.Bstr();
    case com::VT_BOOL: return std::to_string(v.BoolVal());
    case com::VT_I4: return std::to_string(v.I4());
    case com::VT_UI4: return std::to_string(v.UI4());
    case com::VT_DATE: return std::to_string(v.Date().Value);
    default: return "<" + std::to_string(v.Type()) + ">";
    }
}

// `count` copies of `unit`.
inline std::string Repeat(const std::string& unit, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i) s += unit;
    return s;
}

// The interface's late-binding table holds exactly these properties with
// their dispatch identifiers; a new item reads empty, 0 and false; each
// property takes and gives back its values through late binding: texts at,
// above and far above the width (two-byte characters at the cut), long
// texts whole, booleans as -1 for any non-zero value, integers outside
// their enumeration and dates unchanged.
inline void CheckPropertyTable(IDispatch* obj, const com::DispTable& table, const std::vector<TPropRow>& rows)
{
    std::vector<std::string> names;
    for (const auto& m : table.Members()) names.push_back(m.Name);
    ASSERT_EQ(names.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TPropRow& row = rows[i];
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(names[i], row.Name);
        com::DISPID id = 0;
        ASSERT_TRUE(table.IdOfName(row.Name, id));
        EXPECT_EQ(id, row.DispId);

        const com::Variant fresh = LateGet(obj, row.Name);
        switch (row.Kind) {
        case TPropKind::Text:
        case TPropKind::LongText: {
            EXPECT_EQ(fresh.Bstr(), "");
            const size_t n = row.Kind == TPropKind::Text ? static_cast<size_t>(row.Width) : 300;
            const std::string exact = Repeat("x", n);
            ASSERT_EQ(LatePut(obj, row.Name, exact), com::S_OK);
            EXPECT_EQ(LateGet(obj, row.Name).Bstr(), exact);
            if (row.Kind == TPropKind::LongText) break;
            ASSERT_EQ(LatePut(obj, row.Name, exact + "y"), com::S_OK);
            EXPECT_EQ(LateGet(obj, row.Name).Bstr(), exact);
            ASSERT_EQ(LatePut(obj, row.Name, Repeat("z", 300)), com::S_OK);
            EXPECT_EQ(LateGet(obj, row.Name).Bstr(), Repeat("z", n));
            // Two-byte characters: never half of one.
            ASSERT_EQ(LatePut(obj, row.Name, Repeat("\xC3\xA9", n)), com::S_OK);
            EXPECT_EQ(LateGet(obj, row.Name).Bstr(), Repeat("\xC3\xA9", n / 2));
            break;
        }
        case TPropKind::Bool:
            EXPECT_EQ(fresh.BoolVal(), 0);
            for (const auto& [in, out] : std::vector<std::pair<VARIANT_BOOL, VARIANT_BOOL>>{{1, -1}, {0, 0}, {7, -1}}) {
                ASSERT_EQ(LatePut(obj, row.Name, com::Variant::FromVariantBool(in)), com::S_OK);
                EXPECT_EQ(LateGet(obj, row.Name).BoolVal(), out);
            }
            break;
        case TPropKind::Int:
            EXPECT_EQ(fresh.I4(), 0);
            for (int32_t v : {99, -5, 2147483647}) {
                ASSERT_EQ(LatePut(obj, row.Name, v), com::S_OK);
                EXPECT_EQ(LateGet(obj, row.Name).I4(), v);
            }
            break;
        case TPropKind::Date:
            EXPECT_EQ(fresh.Date().Value, 0.0);
            ASSERT_EQ(LatePut(obj, row.Name, common::TDateTime(45000.75)), com::S_OK);
            EXPECT_EQ(LateGet(obj, row.Name).Date().Value, 45000.75);
            break;
        }
    }
}

// Fills every property with a value of its own (texts within their width).
inline void FillProperties(IDispatch* obj, const std::vector<TPropRow>& rows, int seed = 1)
{
    int n = seed;
    for (const TPropRow& row : rows) {
        ++n;
        switch (row.Kind) {
        case TPropKind::Text:
        case TPropKind::LongText: {
            std::string v = std::string(row.Name).substr(0, 4) + std::to_string(n);
            if (row.Width > 0 && v.size() > static_cast<size_t>(row.Width)) v = v.substr(v.size() - row.Width);
            EXPECT_EQ(LatePut(obj, row.Name, v), com::S_OK) << row.Name;
            break;
        }
        case TPropKind::Bool: EXPECT_EQ(LatePut(obj, row.Name, com::Variant::FromVariantBool(n % 2 ? -1 : 0)), com::S_OK); break;
        case TPropKind::Int: EXPECT_EQ(LatePut(obj, row.Name, int32_t{n * 7}), com::S_OK); break;
        case TPropKind::Date: EXPECT_EQ(LatePut(obj, row.Name, common::TDateTime(40000.0 + n)), com::S_OK); break;
        }
    }
}

// Every property's value, as text, in table order.
inline std::vector<std::string> Values(IDispatch* obj, const std::vector<TPropRow>& rows)
{
    std::vector<std::string> r;
    for (const TPropRow& row : rows) r.push_back(ValueText(LateGet(obj, row.Name)));
    return r;
}

// A new item of class T made the way its class factory makes it.
template <class T>
com::ComPtr<T> NewItem()
{
    return NewAuto<T>();
}

template <class T>
IDispatch* Disp(const com::ComPtr<T>& item)
{
    return static_cast<IDispatch*>(static_cast<IDataItem*>(item.Get()));
}

inline ReturnCodes CopyFrom(IDataItem* item, uint32_t source, DataSourceTypes kind)
{
    ReturnCodes rc = SUCCESS;
    EXPECT_EQ(item->CopyFrom(source, kind, &rc), com::S_OK);
    return rc;
}

}  // namespace admin::tests

namespace admin::tests {

// The copy kinds of a record item T: its record kind from a filled record
// and NativeDataItem from a filled item give every property of the source;
// Source 0, `refused`, a record of another family (`otherType`), a record
// handle given as an item, a freed item and an item whose record is gone
// answer FAILURE and change nothing (Source 0 and the item without its
// record answer `missing`, the record copy's answer to no source; Source 0
// as an item answers `missingNative` when the item copy answers otherwise).
template <class T>
void CheckRecordCopyKinds(const std::vector<TPropRow>& rows, DataSourceTypes refused, uint16_t otherType,
                          ReturnCodes missing = FAILURE, std::optional<ReturnCodes> missingNative = {})
{
    using V = std::remove_reference_t<decltype(*std::declval<T>().RecordValue())>;
    auto source = NewItem<T>();
    FillProperties(Disp(source), rows, 3);
    for (const TPropRow& row : rows) {
        if (row.Kind == TPropKind::LongText) {
            ASSERT_EQ(LatePut(Disp(source), row.Name, Repeat("L", 300)), com::S_OK);
        }
    }
    const auto want = Values(Disp(source), rows);
    auto record = TNativeRecord<V>::New(*source->RecordValue());
    auto other = TNativeRecord<V>::New(items::TRecordTraits<V>::Blank(otherType));
    auto freed = NewItem<T>();
    const uint32_t freedHandle = freed->NativeObject();
    freed.Reset();
    auto finalised = NewItem<T>();
    ReturnCodes finalisedRc = FAILURE;
    finalised->FinalizeObject(&finalisedRc);

    struct Case {
        const char* What;
        uint32_t Source;
        DataSourceTypes Kind;
        ReturnCodes Expected;
    };
    const std::vector<Case> cases = {
        {"record", record->Handle(), T::kRecordKind, SUCCESS},
        {"other item", source->NativeObject(), DataSourceTypes::NativeDataItem, SUCCESS},
        {"source 0", 0, T::kRecordKind, missing},
        {"native source 0", 0, DataSourceTypes::NativeDataItem, missingNative.value_or(missing)},
        {"refused kind", record->Handle(), refused, FAILURE},
        {"record of another family", other->Handle(), T::kRecordKind, FAILURE},
        {"record handle as item", record->Handle(), DataSourceTypes::NativeDataItem, FAILURE},
        {"freed item", freedHandle, DataSourceTypes::NativeDataItem, FAILURE},
        // Its record goes to the record copy, which finds no source.
        {"item whose record is gone", finalised->NativeObject(), DataSourceTypes::NativeDataItem, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto item = NewItem<T>();
        FillProperties(Disp(item), rows, 11);
        const auto before = Values(Disp(item), rows);
        EXPECT_EQ(CopyFrom(item.Get(), c.Source, c.Kind), c.Expected);
        EXPECT_EQ(Values(Disp(item), rows), c.Expected == SUCCESS ? want : before);
    }
}

}  // namespace admin::tests
