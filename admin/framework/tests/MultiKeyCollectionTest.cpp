/*
 * Exercises an index built as a tree of key collections, in which each level is keyed by one
 * property of the data items. A key manager supplies the key names and the working collections, so
 * a root needs its keys set before InitializeObject and items added after that. TKeyedItem plays
 * both manager and data item, and Values packs one value per key, in key order, for look-ups and
 * removals. The tests follow items through two levels, check each refusal with its log line, and
 * then cover the variants that take two or three plain texts.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/TMultiKeyCollection.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/locale/LocaleCompare.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>

namespace admin::tests {
namespace {

using com::ComPtr;

// Builds an unsorted collection that accepts duplicates, because position carries the meaning: the
// first value belongs to the first key, and two keys may share a value. The name goes into the Key
// property.
ComPtr<IKeyCollection> WorkingCollection(const std::string& name, const std::vector<std::string>& keys = {})
{
    auto c = NewAuto<TKeyCollection>();
    c->Set_Sorted(com::VARIANT_FALSE);
    c->Set_Duplicates(com::VARIANT_TRUE);
    ReturnCodes rc = FAILURE;
    c->InitializeObject(&rc);
    ComPtr<IStringProperty> key;
    c->Get_Key(key.Put());
    key->Set_PropertyValue(name);
    for (const auto& k : keys) c->AddItem(k, nullptr, &rc);
    return ComPtr<IKeyCollection>(static_cast<IKeyCollection*>(c.Get()));
}

// A data item with the key properties A and B: its values by name, and the
// key manager's work (verifying names, making working collections).
class TKeyedItem : public TAutoObjectImpl<TBaseAutoObject, IKeyManager> {
public:
    // If allKeysAnswer is anything but SUCCESS, that code is reported and Keys is left unwritten.
    // Otherwise Detach passes the reference on to the caller.
    HRESULT GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal) override
    {
        if (allKeysAnswer != SUCCESS) {
            *RetVal = allKeysAnswer;
            return com::S_OK;
        }
        *Keys = WorkingCollection("Keys", {"A", "B"}).Detach();
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT VerifyKey(const BSTR& Name, ReturnCodes* RetVal) override
    {
        *RetVal = Name == "A" || Name == "B" ? SUCCESS : VALIDATION_FAILURE;
        return com::S_OK;
    }
    // Approves any collection without reading it, so the name C in the three-key test is not
    // refused here although VerifyKey knows only A and B.
    HRESULT VerifyKeys(IKeyCollection*, ReturnCodes* RetVal) override
    {
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    // An empty value and an unknown name both give an empty text, and only the code tells them
    // apart: SUCCESS for the first, VALIDATION_FAILURE for the second.
    HRESULT GetKeyValue(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        auto it = values.find(Name);
        *Value = it == values.end() ? "" : it->second;
        *RetVal = it == values.end() ? VALIDATION_FAILURE : SUCCESS;
        return com::S_OK;
    }
    // Drops the code, so through this form an unknown name looks the same as an empty value.
    HRESULT Get_KeyValue(const BSTR& Name, BSTR* Value) override
    {
        ReturnCodes rc;
        return GetKeyValue(Name, Value, &rc);
    }
    HRESULT GetKeysValues(IKeyCollection*, IKeyCollection**, VARIANT_BOOL, ReturnCodes* RetVal) override
    {
        *RetVal = NOT_IMPLEMENTED;
        return com::S_OK;
    }
    // Returns a new, empty collection named after the key, and the caller owns the reference.
    HRESULT GetCollection(const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal) override
    {
        *CollectionObj = WorkingCollection(KeyName).Detach();
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TKeyedItem"; }

    std::map<std::string, std::string> values;
    // Any other code makes GetAllKeys fail, which the tests use to see that SetManagerKeys passes
    // the refusal on.
    ReturnCodes allKeysAnswer = SUCCESS;
};

// Fixture that fixes the collation, clears old exception records and provides short builders for
// items and value lists.
class MultiKeyCollections : public RegisteredClasses {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(common::SetCollationLocale("en_US"));
        ClearExceptionRecords();
    }
    static ComPtr<TKeyedItem> Item(const std::string& a, const std::string& b)
    {
        auto item = NewAuto<TKeyedItem>();
        item->values = {{"A", a}, {"B", b}};
        return item;
    }
    // Packs look-up values in key order: {"1", "y"} means A is 1 and B is y.
    static ComPtr<IKeyCollection> Values(const std::vector<std::string>& v) { return WorkingCollection("KeysValues", v); }
    static IKeyManager* Mgr(TKeyedItem* item) { return static_cast<IKeyManager*>(item); }
};

// Takes IUnknown so that the same helper reads plain working collections and the levels of an
// index.
std::vector<std::string> KeysOf(IUnknown* c)
{
    auto keyed = ComPtr<IUnknown>(c).As<IKeyCollection>();
    int32_t n = 0;
    keyed.As<ICollection>()->Get_Count(&n);
    std::vector<std::string> keys;
    for (int32_t i = 0; i < n; ++i) {
        BSTR k;
        keyed->Get_Keys(i, &k);
        keys.push_back(k);
    }
    return keys;
}

TEST_F(MultiKeyCollections, TwoLevelTreeAddFindRemove)
{
    // Used only as the key manager here, so its own values can stay empty.
    auto manager = Item("", "");
    auto root = NewAuto<TMultiKeyCollection>();
    ReturnCodes rc = FAILURE;
    root->SetManagerKeys(Mgr(manager.Get()), &rc);
    ASSERT_EQ(rc, SUCCESS);
    // Keys can be set only once; the second attempt is refused and the first set stays in force.
    root->SetManagerKeys(Mgr(manager.Get()), &rc);
    EXPECT_EQ(rc, ALREADY_ADDED);
    root->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    int32_t keysCount = 0;
    root->Get_KeysCount(&keysCount);
    EXPECT_EQ(keysCount, 2);

    // i4 repeats the values of i2 and is held back for the duplicate check further down.
    auto i1 = Item("1", "x"), i2 = Item("1", "y"), i3 = Item("2", "x"), i4 = Item("1", "y");
    for (auto* i : {i1.Get(), i2.Get(), i3.Get()}) {
        root->AddItem(Mgr(i), &rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    // The root holds the distinct values of A. Items i1 and i2 share the entry 1, so three items
    // give only two keys.
    EXPECT_EQ(KeysOf(static_cast<IMultiKeyCollection*>(root.Get())), (std::vector<std::string>{"1", "2"}));
    ComPtr<IMultiKeyCollection> level;
    // The level returned is the one where the last given value would be looked up: 1 leads down
    // from the root, and the level below it holds x and y.
    root->GetSubIndex(Values({"1", "y"}).Get(), level.Put(), &rc);
    ASSERT_EQ(rc, SUCCESS);
    EXPECT_EQ(KeysOf(level.Get()), (std::vector<std::string>{"x", "y"}));
    // With a single value there is nothing to descend through, so the root itself comes back.
    root->GetSubIndex(Values({"1"}).Get(), level.Put(), &rc);
    EXPECT_EQ(level.Get(), static_cast<IMultiKeyCollection*>(root.Get()));

    // The code tells where the search ended: 3 is missing at the first level and gives
    // NO_RECORDS_FOUND, while 1 exists but has no z beneath it, which gives FAILURE.
    struct Find {
        std::vector<std::string> values;
        ReturnCodes rc;
        TKeyedItem* item;
    } finds[] = {{{"1", "y"}, SUCCESS, i2.Get()}, {{"3", "x"}, NO_RECORDS_FOUND, nullptr}, {{"1", "z"}, FAILURE, nullptr}};
    for (const Find& f : finds) {
        SCOPED_TRACE(f.values[0] + f.values[1]);
        ComPtr<IUnknown> got;
        root->GetItem(Values(f.values).Get(), got.Put(), &rc);
        EXPECT_EQ(rc, f.rc);
        EXPECT_EQ(got ? got.As<IKeyManager>().Get() : nullptr, f.item ? Mgr(f.item) : nullptr);
    }
    // A second item under (1, y): both kept, the newer found and removed first.
    root->AddItem(Mgr(i4.Get()), &rc);
    ComPtr<IUnknown> got;
    root->GetItem(Values({"1", "y"}).Get(), got.Put(), &rc);
    EXPECT_EQ(got.As<IKeyManager>().Get(), Mgr(i4.Get()));
    // Takes out i4, the newer of the two, so the look-up that follows finds i2 again.
    root->RemoveItem(Values({"1", "y"}).Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    root->GetItem(Values({"1", "y"}).Get(), got.Put(), &rc);
    EXPECT_EQ(got.As<IKeyManager>().Get(), Mgr(i2.Get()));

    // Removing (2, x) empties its branch, which goes too.
    int32_t count = 0;
    // Counts the entries of the first level only, that is the branches 1 and 2, not the data items
    // below them.
    root->TKeyCollection::Get_Count(&count);
    EXPECT_EQ(count, 2);
    root->RemoveItem(Values({"2", "x"}).Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    root->TKeyCollection::Get_Count(&count);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(i3->Finalized);  // data items are not owned by the tree

    // Wrong counts and the rest of the refusals.
    ComPtr<IMultiKeyCollection> none;
    // One value for two keys is too few to reach a leaf. The removal that follows refuses the same
    // input with a different code, so callers cannot treat the two alike.
    root->GetLeafIndex(Values({"1"}).Get(), none.Put(), &rc);
    EXPECT_EQ(rc, INVALID_PARAMS);
    root->RemoveItem(Values({"1"}).Get(), &rc);
    EXPECT_EQ(rc, VALIDATION_FAILURE);
    root->RemoveNextIndex(0, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    // Cleared here so that the empty list checked below speaks only for the GetNextIndex call.
    ClearExceptionRecords();
    root->GetNextIndex(9, none.Put(), &rc);  // outside the level: checked first, no record
    EXPECT_EQ(rc, NO_RECORDS_FOUND);
    EXPECT_TRUE(RecentExceptionRecords().empty());
    root->AddItem(static_cast<IKeyManager*>(nullptr), &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
}

TEST_F(MultiKeyCollections, SetKeysRefusals)
{
    auto manager = Item("", "");
    ReturnCodes rc = FAILURE;
    auto root = NewAuto<TMultiKeyCollection>();
    // A key list without names is refused with NO_ITEMS, which is distinct from a missing list.
    root->SetKeys(WorkingCollection("Keys").Get(), Mgr(manager.Get()), &rc);
    EXPECT_EQ(rc, NO_ITEMS);
    root->SetKeys(nullptr, Mgr(manager.Get()), &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    manager->allKeysAnswer = NOT_IMPLEMENTED;
    root->SetManagerKeys(Mgr(manager.Get()), &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    ComPtr<IKeyCollection> keys;
    // Confirms that none of the three refusals above left a key list behind in the collection.
    root->Get_Keys(keys.Put());
    EXPECT_FALSE(keys);
    root->InitializeObject(&rc);  // no key names yet
    EXPECT_EQ(rc, EXCEPTION_ERROR);
}

// Each refusal of a level is also a line of the level's log.
TEST_F(MultiKeyCollections, RefusalsAreLogged)
{
    using TProbeLevel = TProbe<TMultiKeyCollection>;
    auto manager = Item("", "");
    auto root = NewAuto<TProbeLevel>();
    ReturnCodes rc = FAILURE;
    root->SetManagerKeys(Mgr(manager.Get()), &rc);
    root->InitializeObject(&rc);
    auto i1 = Item("1", "x");
    root->AddItem(Mgr(i1.Get()), &rc);
    ASSERT_EQ(rc, SUCCESS);
    // Each call gives a new level with no keys set, so a case built on it does not depend on the
    // cases before it.
    auto fresh = [] { return NewAuto<TProbeLevel>(); };
    // Has no values at all, so asking it for key A fails and AddItem is refused at the first key.
    auto noValues = NewAuto<TKeyedItem>();
    auto refusing = Item("", "");
    refusing->allKeysAnswer = NOT_IMPLEMENTED;
    // The log line shows the manager as a number that differs from run to run, so the expected
    // text is put together here.
    const std::string managerHandle = std::to_string(HandleOfObject(Mgr(manager.Get())));
    ComPtr<IMultiKeyCollection> level;

    struct Case {
        const char* Function;
        LogLevels Level;
        std::string Text;  // the whole line, or its start when it ends with "..."
        std::function<ReturnCodes()> Call;
        ReturnCodes Result;
    };
    // The cases share root, level and rc by reference and run in the order listed, so a case that
    // changes the tree affects those after it.
    const Case cases[] = {
        {"TMultiKeyCollection.SetKeys", LogLevels::CriticalLog, "Object(s) not assigned. Result: 18, KeysObj: 0, ManagerObj: " + managerHandle,
         [&] { fresh()->SetKeys(nullptr, Mgr(manager.Get()), &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.SetKeys", LogLevels::CriticalLog, "No keys. Result: 41, KeysObj Count: 0",
         [&] { fresh()->SetKeys(WorkingCollection("Keys").Get(), Mgr(manager.Get()), &rc); return rc; }, NO_ITEMS},
        {"TMultiKeyCollection.SetManagerKeys", LogLevels::CriticalLog, "Object not assigned. Result: 18, ManagerObj: 0",
         [&] { fresh()->SetManagerKeys(nullptr, &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.SetManagerKeys", LogLevels::CriticalLog, "GetAllKeys failed. Result: 35, KeysObj: 0, ManagerObj string: ...",
         [&] { fresh()->SetManagerKeys(Mgr(refusing.Get()), &rc); return rc; }, NOT_IMPLEMENTED},
        {"TMultiKeyCollection.GetNextIndex", LogLevels::FailuresLog, "Not found. Result: 19, Index: 9, NextKey: B, IndexItem: 0",
         [&] { root->GetNextIndex(9, level.Put(), &rc); return rc; }, NO_RECORDS_FOUND},
        {"TMultiKeyCollection.GetSubIndex", LogLevels::CriticalLog, "Object not assigned. Result: 18, KeysValues: 0",
         [&] { root->GetSubIndex(nullptr, level.Put(), &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.GetSubIndex", LogLevels::CriticalLog, "Invalid values count. Result: 51, KeysValues Count: 3, KeysCount: 2",
         [&] { root->GetSubIndex(Values({"1", "x", "z"}).Get(), level.Put(), &rc); return rc; }, INVALID_PARAMS},
        {"TMultiKeyCollection.GetSubIndex", LogLevels::CriticalLog, "Key value not found. Result: 19, KeyValue: 3, Key: A",
         [&] { root->GetSubIndex(Values({"3", "x"}).Get(), level.Put(), &rc); return rc; }, NO_RECORDS_FOUND},
        {"TMultiKeyCollection.RemoveItem", LogLevels::CriticalLog, "Key value not found. Result: 19, KeyValue: 3, Key: A",
         [&] { root->RemoveItem(Values({"3", "x"}).Get(), &rc); return rc; }, NO_RECORDS_FOUND},
        {"TMultiKeyCollection.GetLeafIndex", LogLevels::CriticalLog, "Incorrect values count. Result: 51, KeysValues Count: 1, KeysCount: 2",
         [&] { root->GetLeafIndex(Values({"1"}).Get(), level.Put(), &rc); return rc; }, INVALID_PARAMS},
        {"TMultiKeyCollection.RemoveItem", LogLevels::CriticalLog, "Incorrect values count. Result: 28, KeysValues Count: 1, KeysCount: 2",
         [&] { root->RemoveItem(Values({"1"}).Get(), &rc); return rc; }, VALIDATION_FAILURE},
        {"TMultiKeyCollection.GetLeafIndex", LogLevels::CriticalLog, "Object not assigned. Result: 18, KeysValues: 0",
         [&] { root->GetLeafIndex(nullptr, level.Put(), &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.AddItem", LogLevels::CriticalLog, "Failed to get key value. Result: 28, Key: A, Item string: ...",
         [&] { root->AddItem(Mgr(noValues.Get()), &rc); return rc; }, VALIDATION_FAILURE},
        {"TMultiKeyCollection.AddItem", LogLevels::CriticalLog, "Object not assigned. Result: 18, Item: 0",
         [&] { root->AddItem(static_cast<IKeyManager*>(nullptr), &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.GetNext", LogLevels::CriticalLog, "Object not assigned. Result: 18, Current: 0",
         [&] { ComPtr<IKeyCollection> next; fresh()->GetNextKeys(next.Put(), &rc); return rc; }, OBJECT_NOT_ASSIGNED},
        {"TMultiKeyCollection.GetNext", LogLevels::FailuresLog, "No more keys. Result: 41, Current Count: 1",
         [&] {
             auto leaf = fresh();
             // B is the only key, so this level is already the last one and has no next keys to
             // give.
             leaf->SetKeys(WorkingCollection("Keys", {"B"}).Get(), Mgr(manager.Get()), &rc);
             ComPtr<IKeyCollection> next;
             leaf->GetNextKeys(next.Put(), &rc);
             return rc;
         }, NO_ITEMS},
        // Last, as it spoils the tree: the level held under "1" renamed, so
        // it no longer carries the next key name (compared case-blind: "b"
        // would still match).
        {"TMultiKeyCollection.GetNextIndex", LogLevels::FailuresLog, "Keys mis-match. Result: 28, NextKey: B, Index Key: Other",
         [&] {
             ComPtr<IMultiKeyCollection> held;
             // Index 0 is the branch for value 1, and held refers to the level inside the tree
             // itself, so the renaming below changes the tree.
             root->GetNextIndex(0, held.Put(), &rc);
             ComPtr<IStringProperty> key;
             held.As<IKeyCollection>()->Get_Key(key.Put());
             key->Set_PropertyValue("b");
             root->GetNextIndex(0, level.Put(), &rc);
             EXPECT_EQ(rc, SUCCESS);
             key->Set_PropertyValue("Other");
             // The loop expects exactly one line from the level, so whatever the set-up calls
             // above have logged is thrown away before the call that counts.
             TLogRecorder::Instance().Take();
             root->GetNextIndex(0, level.Put(), &rc);
             // The successful call just before had filled level, so an empty pointer shows that
             // the refusal cleared it.
             EXPECT_FALSE(level);
             return rc;
         }, VALIDATION_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Empties the recorder so that lines from the set-up or from the previous case are not
        // counted for this one.
        TLogRecorder::Instance().Take();
        EXPECT_EQ(c.Call(), c.Result);
        // The level's own lines (a new level also logs its creation).
        std::vector<TLogLine> lines;
        for (auto& l : TLogRecorder::Instance().Take())
            if (l.Function.rfind("TMultiKeyCollection.", 0) == 0) lines.push_back(l);
        // Stops the test when the count is wrong, which also protects the uses of lines[0] below.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Function, c.Function);
        EXPECT_EQ(lines[0].Level, c.Level);
        const std::string& want = c.Text;
        // The size test comes first because subtracting 3 from a shorter length would wrap around.
        // For a text ending in the dots, only the part before them is compared, as what follows
        // varies.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
            EXPECT_EQ(lines[0].Text.rfind(want.substr(0, want.size() - 3), 0), 0u) << lines[0].Text;
        else
            EXPECT_EQ(lines[0].Text, want);
    }
}

TEST_F(MultiKeyCollections, TwoAndThreeKeysTakePlainTexts)
{
    auto manager = Item("", "");
    ReturnCodes rc = FAILURE;
    auto two = NewAuto<TTwoKeyCollection>();
    // Takes the key names as plain texts, where the general form wants a ready collection of
    // names.
    two->SetKeys("A", "B", Mgr(manager.Get()), &rc);
    ASSERT_EQ(rc, SUCCESS);
    two->SetKeys("A", "B", Mgr(manager.Get()), &rc);
    EXPECT_EQ(rc, ALREADY_ADDED);
    two->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    auto i1 = Item("1", "x"), i2 = Item("1", "y");
    // The qualified name calls the general AddItem, which reads the values of A and B from the
    // item itself.
    two->TMultiKeyCollection::AddItem(Mgr(i1.Get()), &rc);
    two->TMultiKeyCollection::AddItem(Mgr(i2.Get()), &rc);
    ComPtr<IUnknown> got;
    two->GetItem("1", "y", got.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(got.As<IKeyManager>().Get(), Mgr(i2.Get()));
    // The next level is a two-key collection too, keyed by B.
    ComPtr<IMultiKeyCollection> leaf;
    two->GetLeafIndex("1", "x", leaf.Put(), &rc);
    ASSERT_EQ(rc, SUCCESS);
    EXPECT_TRUE(leaf.As<ITwoKeyCollection>());
    ComPtr<IKeyCollection> named;
    // Packs the two texts, in the order given, into one working collection that carries the name
    // Pair.
    two->GetCollection("p", "q", "Pair", named.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(KeysOf(named.Get()), (std::vector<std::string>{"p", "q"}));
    // Removal by plain texts reaches the item that was added through the general form, so both use
    // the same tree.
    two->RemoveItem("1", "x", &rc);
    EXPECT_EQ(rc, SUCCESS);

    // Three keys: the sub-index stops at the first empty value.
    auto three = NewAuto<TThreeKeyCollection>();
    manager->values = {{"A", ""}, {"B", ""}};
    three->SetKeys("A", "B", "C", Mgr(manager.Get()), &rc);
    ASSERT_EQ(rc, SUCCESS);
    three->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    ComPtr<IMultiKeyCollection> sub;
    // The empty second value ends the list after 1, so z is ignored. This is then a look-up with
    // one value, which gives the root itself, as in the two-level test.
    three->GetSubIndex("1", "", "z", sub.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(sub.Get(), static_cast<IMultiKeyCollection*>(three.Get()));
}

}  // namespace
}  // namespace admin::tests
