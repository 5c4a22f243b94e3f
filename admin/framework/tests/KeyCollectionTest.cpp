/*
 * Exercises a string-keyed collection: its sort, duplicate and case flags, ownership of the
 * objects entries carry, removal of an entry from outside, cutting and sorting by a property, and
 * a long random run against a plain list. Tests build a collection with Make, which must set the
 * flags before InitializeObject, fill it through AddKey and read it back through KeysOf and
 * ItemOf. Calls answer twice, with an HRESULT and with a ReturnCodes out value, and the checks
 * mostly look at the second. TValueItem supplies the comparison that the custom sort needs.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/TKeyCollection.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/locale/LocaleCompare.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

#include <random>

namespace admin::tests {
namespace {

using com::ComPtr;

// An object that compares by a number it holds.
class TValueItem : public TAutoObjectImpl<TBaseAutoObject, IPropertyComparer> {
public:
    // Answers for this object relative to the other one: 30 against 40 gives LessThanRelation.
    // With noOrder set it still reports SUCCESS but gives NotEqualsRelation, which has no
    // direction, so a sort cannot place the two objects.
    HRESULT CompareTo(IUnknown* other, CompareRelation* Relation, ReturnCodes* RetVal) override
    {
        auto cmp = ComPtr<IUnknown>(other).As<IPropertyComparer>();
        // The downcast is unchecked, so every object in a custom-sorted test collection has to be
        // a TValueItem. The smart pointer above holds the reference while the number is read.
        const int theirs = static_cast<TValueItem*>(cmp.Get())->value;
        *Relation = noOrder ? CompareRelation::NotEqualsRelation
                            : (value < theirs ? CompareRelation::LessThanRelation
                                              : (value == theirs ? CompareRelation::EqualsRelation
                                                                 : CompareRelation::GreaterThanRelation));
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    // Refuses in RetVal while the HRESULT stays S_OK, and leaves the relation unwritten. The only
    // ordering this type supplies comes from CompareTo.
    HRESULT CompareObjects(IUnknown*, IUnknown*, CompareRelation*, ReturnCodes* RetVal) override
    {
        *RetVal = NOT_IMPLEMENTED;
        return com::S_OK;
    }
    // The comma operator stores the out value first and then yields S_OK as the result; the other
    // one-line getters use the same form.
    HRESULT Get_CompareCaseSensitive(VARIANT_BOOL* Value) override { return *Value = 0, com::S_OK; }
    // The setters accept a value and drop it, so the getters keep giving their fixed answers
    // whatever the collection sets during a sort.
    HRESULT Set_CompareCaseSensitive(VARIANT_BOOL) override { return com::S_OK; }
    HRESULT Get_CompareProperty(BSTR* Value) override { return *Value = "Value", com::S_OK; }
    HRESULT Set_CompareProperty(const BSTR&) override { return com::S_OK; }
    HRESULT Get_DefaultCompareProperty(BSTR* Value) override { return *Value = "Value", com::S_OK; }
    const char* ClassName() const override { return "TValueItem"; }

    int value = 0;
    // Makes CompareTo answer without a direction, to provoke the failure path of the custom sort.
    bool noOrder = false;
};

// Fixture whose static helpers turn the out-parameter calls into plain vectors, pointers and codes
// that the tests can compare directly.
class KeyCollections : public RegisteredClasses {
protected:
    // The expected key orders depend on collation, so the locale is fixed before each test and a
    // failure to set it stops the test. Exception records are cleared because some tests count
    // them.
    void SetUp() override
    {
        ASSERT_TRUE(common::SetCollationLocale("en_US"));
        ClearExceptionRecords();
    }

    // A collection made the way its creator makes it: flags, then InitializeObject.
    static ComPtr<TKeyCollection> Make(bool sorted = true, bool duplicates = false, bool caseSensitive = true)
    {
        auto c = NewAuto<TKeyCollection>();
        // Construction alone must leave the object uninitialised, as the flags are still to be set
        // before InitializeObject runs.
        EXPECT_FALSE(c->Initialized);
        c->Set_Sorted(com::ToVariantBool(sorted));
        c->Set_Duplicates(com::ToVariantBool(duplicates));
        c->Set_CaseSensitive(com::ToVariantBool(caseSensitive));
        // Starts at FAILURE so that a call which never writes the code cannot pass for a success.
        ReturnCodes rc = FAILURE;
        c->InitializeObject(&rc);
        EXPECT_EQ(rc, SUCCESS);
        return c;
    }
    // Hands back only the ReturnCodes value and drops the HRESULT, so a refused key shows up as a
    // code such as EXCEPTION_ERROR.
    static ReturnCodes AddKey(TKeyCollection* c, const std::string& key, IUnknown* obj = nullptr)
    {
        ReturnCodes rc = FAILURE;
        c->AddItem(key, obj, &rc);
        return rc;
    }
    // Reads the count once and then each index from 0 to n - 1, so the result is in the
    // collection's current order.
    static std::vector<std::string> KeysOf(TKeyCollection* c)
    {
        int32_t n = 0;
        c->Get_Count(&n);
        std::vector<std::string> keys;
        for (int32_t i = 0; i < n; ++i) {
            BSTR k;
            EXPECT_EQ(c->Get_Keys(i, &k), com::S_OK);
            keys.push_back(k);
        }
        return keys;
    }
    // Going through IBaseAutoObject settles which base pointer is handed over as IUnknown.
    static IUnknown* Unk(TBaseAutoObject* obj) { return static_cast<IBaseAutoObject*>(obj); }
    // Returns a borrowed pointer: the references taken here are released on return, so the
    // collection or the test must keep the object alive. The result is null when nothing was
    // found, and the code is left in rc for the caller to check.
    static IBaseAutoObject* ItemOf(TKeyCollection* c, const std::string& key, ReturnCodes* rc)
    {
        ComPtr<IUnknown> got;
        c->GetItem(key, got.Put(), rc);
        return got ? got.As<IBaseAutoObject>().Get() : nullptr;
    }
};

TEST_F(KeyCollections, NewCollectionIsSortedStrictAndCaseSensitive)
{
    auto c = Make();
    // Each variable starts at the opposite of the value expected below, so a getter that writes
    // nothing fails the test.
    VARIANT_BOOL sorted = 0, dup = -1, cs = 0;
    c->Get_Sorted(&sorted);
    c->Get_Duplicates(&dup);
    c->Get_CaseSensitive(&cs);
    EXPECT_EQ(sorted, com::VARIANT_TRUE);
    EXPECT_EQ(dup, com::VARIANT_FALSE);
    EXPECT_EQ(cs, com::VARIANT_TRUE);
    // The keys go in out of order, so reading a, b, c back proves that the collection sorted them.
    for (const char* k : {"b", "a", "c"}) EXPECT_EQ(AddKey(c.Get(), k), SUCCESS);
    EXPECT_EQ(KeysOf(c.Get()), (std::vector<std::string>{"a", "b", "c"}));
    // The key property is there, named "Key"; ToStr shows its value.
    ComPtr<IStringProperty> key;
    c->Get_Key(key.Put());
    ASSERT_TRUE(key);
    key->Set_PropertyValue("Keys");
    BSTR text;
    c->ToStr(&text);
    EXPECT_NE(text.find("ClassName: TKeyCollection"), std::string::npos);
    EXPECT_TRUE(text.ends_with(", Key.PropertyValue: Keys")) << text;
    BSTR outside;
    // Three entries occupy indexes 0 to 2, which makes 3 the first index outside.
    EXPECT_TRUE(com::Failed(c->Get_Keys(3, &outside)));
}

TEST_F(KeyCollections, DuplicatesOrderAndCountsFollowTheFlags)
{
    // Both probes are declared outside the blocks so that they outlive the collections; the checks
    // at the end look at x once those collections are gone.
    auto x = TAutoProbe::New(), y = TAutoProbe::New();
    ReturnCodes rc = FAILURE;
    {  // duplicates on: the newer is found first and removed first
        auto c = Make(true, true);
        AddKey(c.Get(), "k", Unk(x.Get()));
        AddKey(c.Get(), "k", Unk(y.Get()));
        EXPECT_EQ(ItemOf(c.Get(), "k", &rc), static_cast<IBaseAutoObject*>(y.Get()));
        int32_t n = 0;
        // VARIANT_TRUE asks for a case-sensitive count; both entries have exactly the key k, so it
        // gives 2.
        c->CountOfItem("k", com::VARIANT_TRUE, &n, &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(n, 2);
        // The explicit std::string picks removal by key, as opposed to the ICollection form that
        // takes an entry.
        c->Remove(std::string("k"), &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(ItemOf(c.Get(), "k", &rc), static_cast<IBaseAutoObject*>(x.Get()));
        // Removing an absent key is an ordinary FAILURE, and the look-up that follows answers the
        // same way.
        c->Remove(std::string("absent"), &rc);
        EXPECT_EQ(rc, FAILURE);
        ComPtr<IUnknown> none;
        c->GetItem("absent", none.Put(), &rc);
        EXPECT_EQ(rc, FAILURE);
    }
    {  // unsorted: order of adding, the oldest is found, no counting
        auto c = Make(false, true);
        AddKey(c.Get(), "k", Unk(x.Get()));
        AddKey(c.Get(), "k", Unk(y.Get()));
        EXPECT_EQ(ItemOf(c.Get(), "k", &rc), static_cast<IBaseAutoObject*>(x.Get()));
        // Starts at 7 so that the zero checked below must have been written by the refused call
        // itself.
        int32_t n = 7;
        c->CountOfItem("k", com::VARIANT_TRUE, &n, &rc);
        EXPECT_EQ(rc, NOT_SORTED);
        EXPECT_EQ(n, 0);
    }
    {  // case blind, no duplicates: Key after KEY is refused, nothing added
        auto c = Make(true, false, false);
        EXPECT_EQ(AddKey(c.Get(), "KEY"), SUCCESS);
        // Drops earlier records so that the single record expected below can only come from the
        // refused add.
        ClearExceptionRecords();
        EXPECT_EQ(AddKey(c.Get(), "Key"), EXCEPTION_ERROR);
        EXPECT_EQ(KeysOf(c.Get()), std::vector<std::string>{"KEY"});
        const auto records = RecentExceptionRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, 10200);
        EXPECT_EQ(records[0].Message, "String list does not allow duplicates");
    }
    {  // case blind with duplicates: a goes in front of A; the count follows the caller's rule
        auto c = Make(true, true, false);
        AddKey(c.Get(), "A");
        AddKey(c.Get(), "a");
        EXPECT_EQ(KeysOf(c.Get()), (std::vector<std::string>{"a", "A"}));
        int32_t n = 0;
        // The collection ignores case, yet this count sees only a and gives 1; the same question
        // with VARIANT_FALSE sees a and A and gives 2.
        c->CountOfItem("a", com::VARIANT_TRUE, &n, &rc);
        EXPECT_EQ(n, 1);
        c->CountOfItem("a", com::VARIANT_FALSE, &n, &rc);
        EXPECT_EQ(n, 2);
        // Switching case on re-sorts: a before A by the case rule.
        c->Set_CaseSensitive(com::VARIANT_TRUE);
        EXPECT_EQ(KeysOf(c.Get()), (std::vector<std::string>{"a", "A"}));
    }
    EXPECT_TRUE(x->Finalized);  // the entries that carried it owned it
    // Only the test's own pointer is left. A higher count would mean that an entry or a look-up
    // had kept its reference.
    EXPECT_EQ(x->ReferenceCount(), 1);
}

TEST_F(KeyCollections, OwnedEntriesFinaliseWhatTheyCarryOthersDoNot)
{
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        auto c = Make();
        c->Set_OwnedItems(com::ToVariantBool(owned));
        // The test keeps its own reference, so the probe can still be inspected after the entry
        // has been removed.
        auto obj = TAutoProbe::New();
        AddKey(c.Get(), "k", Unk(obj.Get()));
        ReturnCodes rc = FAILURE;
        c->Remove(std::string("k"), &rc);
        EXPECT_EQ(rc, SUCCESS);
        // Compared with the loop variable, so one line covers both cases: finalised when owned is
        // true, untouched when it is false.
        EXPECT_EQ(obj->Finalized, owned);
        EXPECT_EQ(obj->ReferenceCount(), 1);  // the entry is gone with its reference
    }
}

TEST_F(KeyCollections, OutsideRemoveTakesTheEntryOutFirst)
{
    auto c = Make();
    AddKey(c.Get(), "a");
    AddKey(c.Get(), "b");
    // This reference keeps the entry alive after its removal, which allows the second Remove below
    // to be given the same entry.
    ComPtr<ICollectionItem> entry;
    ReturnCodes rc = FAILURE;
    c->Get("a", entry.Put(), &rc);
    ASSERT_TRUE(entry);
    // The cast selects the ICollection form of Remove, which takes an entry instead of a key.
    static_cast<ICollection*>(c.Get())->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(KeysOf(c.Get()), std::vector<std::string>{"b"});
    static_cast<ICollection*>(c.Get())->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, FAILURE);  // no longer there: refused, left alone
}

TEST_F(KeyCollections, CustomSortRangeCutsAndSortsByTheProperty)
{
    // Keys rise from a to e while values fall from 50 to 10, so sorting by value gives the reverse
    // of key order and the two cannot be confused. The caller's vector keeps a reference to each
    // object, so Finalized can be read after the collection has let go.
    auto makeFive = [&](std::vector<ComPtr<TValueItem>>& objs) {
        auto c = Make();
        const int values[] = {50, 40, 30, 20, 10};
        const char* keys[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i) {
            objs.push_back(NewAuto<TValueItem>());
            objs.back()->value = values[i];
            AddKey(c.Get(), keys[i], static_cast<IPropertyComparer*>(objs.back().Get()));
        }
        return c;
    };
    ReturnCodes rc = FAILURE;
    {
        std::vector<ComPtr<TValueItem>> objs;
        auto c = makeFive(objs);
        // The last valid index is 4, so 5 is refused, and the collection must keep all five
        // entries.
        c->CustomSortRange(0, 5, "Value", com::VARIANT_FALSE, &rc);
        EXPECT_EQ(rc, INVALID_PARAMS);
        EXPECT_EQ(KeysOf(c.Get()).size(), 5u);
        // Both ends are included: indexes 1 and 2 hold b (40) and c (30), while a, d and e are cut
        // away.
        c->CustomSortRange(1, 2, "Value", com::VARIANT_FALSE, &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(KeysOf(c.Get()), (std::vector<std::string>{"c", "b"}));  // 30 before 40
        EXPECT_TRUE(objs[0]->Finalized && objs[3]->Finalized && objs[4]->Finalized);  // released, owned
        EXPECT_FALSE(objs[1]->Finalized);
        int32_t n = 0;
        // The keys now stand as c, b and no longer in key order, so counting is refused just as it
        // is for an unsorted collection.
        c->CountOfItem("c", com::VARIANT_TRUE, &n, &rc);
        EXPECT_EQ(rc, NOT_SORTED);
        BSTR prop;
        c->Get_CustomSortProperty(&prop);
        EXPECT_EQ(prop, "Value");
    }
    {
        std::vector<ComPtr<TValueItem>> objs;
        auto c = makeFive(objs);
        for (auto& o : objs) o->noOrder = true;
        ClearExceptionRecords();
        c->CustomSort("Value", com::VARIANT_FALSE, &rc);
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        const auto records = RecentExceptionRecords();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().ErrorNumber, 10240);
        // CustomSort was called but the record names CustomSortRange, so the first does its work
        // through the second.
        EXPECT_EQ(records.back().Text, "TKeyCollection.CustomSortRange");
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the message and leaves the rest free.
        EXPECT_EQ(records.back().Message.rfind("Item compare exception. StringListExCompareStrings: Failed. RetCode: 0, "
                                               "DebugCode: 140, ",
                                               0),
                  0u)
            << records.back().Message;
        c->CustomSortRange(2, 2, "Value", com::VARIANT_FALSE, &rc);  // one entry: never compared
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(KeysOf(c.Get()).size(), 1u);
    }
    auto empty = Make();
    // An empty collection has no first or last entry to form a range, so the sort is refused
    // instead of succeeding trivially.
    empty->CustomSort("Value", com::VARIANT_FALSE, &rc);
    EXPECT_EQ(rc, INVALID_PARAMS);
}

// Random adds, removals and look-ups on a sorted, duplicate-accepting,
// case-blind collection against a plain list kept by the same rule: a new
// key goes in front of its equals, look-up and removal take the first.
TEST_F(KeyCollections, RandomOperationsMatchAPlainReference)
{
    auto c = Make(true, true, false);
    // Mirrors one entry of the collection; the object pointer is borrowed from objs.
    struct Ref {
        std::string key;
        IBaseAutoObject* obj;
    };
    std::vector<Ref> ref;
    // Holds every probe until the test ends. The raw pointers in ref therefore stay valid, and a
    // new probe cannot reuse the address of a removed one and match it by accident.
    std::vector<ComPtr<TAutoProbe>> objs;
    // Gives the first position whose key is not less than k, or the list size if there is none.
    // With only beta in the list, Beta gives 0 because the two compare equal, and zulu gives 1.
    auto lowerBound = [&](const std::string& k) {
        size_t i = 0;
        while (i < ref.size() && common::GP_String_AnsiCompareText(ref[i].key, k) < 0) ++i;
        return i;
    };
    // A small pool with keys that differ only in case or by a hyphen, so equal and nearly equal
    // keys meet often within 600 rounds.
    const char* pool[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "\xC3\xA9t\xC3\xA9", "ete", "Zulu", "zulu", "m-n", "mn"};
    // A fixed seed makes each run repeat the same operations, so a failing round can be
    // reproduced.
    std::mt19937 rng(20261214);
    c->Set_OwnedItems(com::VARIANT_FALSE);
    for (int round = 0; round < 600; ++round) {
        const std::string key = pool[rng() % std::size(pool)];
        // Worked out before the operation and shared by all three branches: the place to insert,
        // the entry to remove and the index to expect.
        const size_t at = lowerBound(key);
        // The bounds test has to come first, since at equals the size when every key is smaller.
        const bool present = at < ref.size() && common::GP_String_AnsiCompareText(ref[at].key, key) == 0;
        ReturnCodes rc = FAILURE;
        switch (rng() % 3) {
        case 0: {
            objs.push_back(TAutoProbe::New());
            ASSERT_EQ(AddKey(c.Get(), key, Unk(objs.back().Get())), SUCCESS);
            // Inserting at the lower bound puts the new key in front of its equals, which makes it
            // the first one found next time.
            ref.insert(ref.begin() + at, Ref{key, objs.back().Get()});
            break;
        }
        case 1:
            c->Remove(key, &rc);
            ASSERT_EQ(rc, present ? SUCCESS : FAILURE);
            if (present) ref.erase(ref.begin() + at);
            break;
        default: {
            IBaseAutoObject* got = ItemOf(c.Get(), key, &rc);
            ASSERT_EQ(rc, present ? SUCCESS : FAILURE);
            if (present) {
                ASSERT_EQ(got, ref[at].obj);
            }
            // Starts at -2 so that it differs from -1, the answer for an absent key, and from any
            // real index.
            int32_t index = -2;
            c->IndexOfItem(key, &index, &rc);
            ASSERT_EQ(index, present ? int32_t(at) : -1);
        }
        }
        int32_t n = 0;
        c->Get_Count(&n);
        ASSERT_EQ(n, int32_t(ref.size()));
    }
    // The last round checked that both sizes agree, so each index of ref is also valid in keys.
    const auto keys = KeysOf(c.Get());
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(keys[i], ref[i].key);
        ComPtr<IUnknown> got;
        ReturnCodes rc = FAILURE;
        // The qualified name reaches the base class look-up by position; GetItem on the key
        // collection itself looks up by key.
        c->TCollectionBase::GetItem(int32_t(i), got.Put(), &rc);
        EXPECT_EQ(got.As<IBaseAutoObject>().Get(), ref[i].obj);
    }
}

}  // namespace
}  // namespace admin::tests
