/*
 * Exercises the common collection base through a small vector-backed subclass, and then the
 * interface queue. Objects are placed in wrapper items, and the collection holds a reference to
 * the wrapper, not to the object, so the tests watch the wrapper's reference count and the
 * object's finalised flag separately. Failures are read back from the recent exception records,
 * which are cleared before each failing call that is examined. Output variables often start with
 * values no correct call would leave, so that a call which writes nothing is caught.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/TCollectionBase.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;

// A collection with positional access, to drive the base's cursor, item
// and comparison operations: the entries hold the reference Add took.
class TVectorCollection : public TCollectionBase {
public:
    HRESULT Get_Count(int32_t* Value) override
    {
        *Value = static_cast<int32_t>(entries.size());
        return com::S_OK;
    }
    // The caller receives a reference of its own: the temporary ComPtr takes one and Detach hands
    // it over. A position out of range gives null with S_OK, and the base has to cope with that in
    // GetItem and CompareItems.
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override
    {
        *Value = Index >= 0 && Index < int32_t(entries.size()) ? ComPtr<ICollectionItem>(entries[Index]).Detach()
                                                                : nullptr;
        return com::S_OK;
    }
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override
    {
        // A null item is not stored but still goes to the base, which answers SUCCESS for it. The
        // base takes the reference that the stored raw pointer stands for.
        if (Item) entries.push_back(Item);
        return TCollectionBase::Add(Item, RetVal);
    }
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override
    {
        // The pointer leaves the list before the base drops the reference; the other way round,
        // the list could briefly hold a pointer to a destroyed item.
        std::erase(entries, Item);
        return TCollectionBase::Remove(Item, RetVal);
    }
    const char* ClassName() const override { return "TVectorCollection"; }
    // Raw pointers that release nothing themselves, so changing this list directly would put it
    // out of step with the references the base took.
    std::vector<ICollectionItem*> entries;
};

// An object that compares by answering what the test sets.
class TFakeComparable : public TAutoObjectImpl<TBaseAutoObject, IPropertyComparer> {
public:
    // Ignores the other object and gives the preset relation and answer, so a test decides the
    // outcome of the comparison.
    HRESULT CompareTo(IUnknown*, CompareRelation* Relation, ReturnCodes* RetVal) override
    {
        *Relation = relation;
        *RetVal = answer;
        return com::S_OK;
    }
    HRESULT CompareObjects(IUnknown*, IUnknown*, CompareRelation*, ReturnCodes* RetVal) override
    {
        *RetVal = NOT_IMPLEMENTED;
        return com::S_OK;
    }
    // The comma expression stores the value first and then returns S_OK; the one-line accessors
    // below work the same way.
    HRESULT Get_CompareCaseSensitive(VARIANT_BOOL* Value) override { return *Value = caseSensitive, com::S_OK; }
    HRESULT Set_CompareCaseSensitive(VARIANT_BOOL Value) override { return caseSensitive = Value, com::S_OK; }
    HRESULT Get_CompareProperty(BSTR* Value) override { return *Value = property, com::S_OK; }
    HRESULT Set_CompareProperty(const BSTR& Value) override { return property = Value, com::S_OK; }
    HRESULT Get_DefaultCompareProperty(BSTR* Value) override { return *Value = "Name", com::S_OK; }
    const char* ClassName() const override { return "TFakeComparable"; }

    CompareRelation relation = CompareRelation::LessThanRelation;
    ReturnCodes answer = SUCCESS;
    // The collection writes this and the property name before it compares, and the test reads them
    // back to see that its settings arrived.
    VARIANT_BOOL caseSensitive = com::VARIANT_FALSE;
    std::string property;
};

// Puts an object, or null, into a new wrapper item. The local reference goes on return, so the
// caller holds the only one; the reference counts checked below start from that 1.
ComPtr<ICollectionItem> Wrap(IUnknown* obj, bool owned = false)
{
    auto item = NewAuto<TCollectionItemBase>();
    item->Set_Item(obj);
    item->Set_Owned(com::ToVariantBool(owned));
    return ComPtr<ICollectionItem>(item.Get());
}

class Collections : public RegisteredClasses {
protected:
    void SetUp() override
    {
        ClearExceptionRecords();
    }
    // Runs one cursor operation and returns its code. The preset 12345 matches no code the tests
    // expect, so an operation that leaves it untouched fails the comparison.
    static ReturnCodes Do(HRESULT (IEnumerator::*op)(ReturnCodes*), IEnumerator* e)
    {
        ReturnCodes rc = ReturnCodes(12345);
        (e->*op)(&rc);
        return rc;
    }
};

TEST_F(Collections, CursorWalksForwardBackwardAndWrapsAround)
{
    auto empty = NewAuto<TVectorCollection>();
    auto three = NewAuto<TVectorCollection>();
    // Keeps the wrappers in the order they were added, so the current item can be compared with
    // the one at the expected index.
    std::vector<ComPtr<ICollectionItem>> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(Wrap(nullptr));
        ReturnCodes rc = FAILURE;
        three->Add(items.back().Get(), &rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    using Op = HRESULT (IEnumerator::*)(ReturnCodes*);
    // Each row gives the operation, the code it must return and the cursor index afterwards. The
    // rows for one collection form a single walk, each starting where the one before stopped, so
    // they cannot be reordered.
    struct Step {
        TVectorCollection* c;
        Op op;
        ReturnCodes rc;
        int32_t index;
    } steps[] = {
        {empty.Get(), &IEnumerator::Next, FAILURE, -1},
        {empty.Get(), &IEnumerator::Previous, FAILURE, -1},
        {empty.Get(), &IEnumerator::First, FAILURE, -1},
        {empty.Get(), &IEnumerator::Last, FAILURE, -1},
        {three.Get(), &IEnumerator::Reset, SUCCESS, -1},
        {three.Get(), &IEnumerator::Previous, SUCCESS, 2},
        {three.Get(), &IEnumerator::Reset, SUCCESS, -1},
        {three.Get(), &IEnumerator::Next, SUCCESS, 0},
        {three.Get(), &IEnumerator::Next, SUCCESS, 1},
        {three.Get(), &IEnumerator::Next, SUCCESS, 2},
        {three.Get(), &IEnumerator::Next, FAILURE, -1},  // past the last: once
        {three.Get(), &IEnumerator::Next, SUCCESS, 0},   // and round again
        {three.Get(), &IEnumerator::Last, SUCCESS, 2},
        {three.Get(), &IEnumerator::First, SUCCESS, 0},
        {three.Get(), &IEnumerator::Previous, FAILURE, -1},
    };
    int n = 0;
    // From the reset position -1, Previous wraps to 2, the last of three. After another reset,
    // Next visits 0, 1 and 2, then fails and falls back to -1, and the Next after that starts
    // again at 0. Previous from 0 fails in the same way at the other end.
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(Do(s.op, s.c), s.rc);
        int32_t index = 99;
        s.c->Get_CurrentIndex(&index);
        EXPECT_EQ(index, s.index);
        ComPtr<ICollectionItem> current;
        s.c->Get_CurrentItem(current.Put());
        // Index -1 means the cursor stands on no item, so the current item must be null then.
        EXPECT_EQ(current.Get(), s.index < 0 ? nullptr : items[s.index].Get());
    }
}

TEST_F(Collections, AddTakesOneReferenceAndRemoveDropsIt)
{
    auto c = NewAuto<TVectorCollection>();
    auto obj = TAutoProbe::New();
    auto item = Wrap(static_cast<IBaseAutoObject*>(obj.Get()));
    // The interface pointer does not give the reference count, so the test goes through the class.
    auto* raw = static_cast<TCollectionItemBase*>(item.Get());
    ReturnCodes rc = FAILURE;
    c->Add(nullptr, &rc);  // no item: SUCCESS, nothing changes
    EXPECT_EQ(rc, SUCCESS);
    c->Remove(nullptr, &rc);
    EXPECT_EQ(rc, SUCCESS);
    int32_t count = -1;
    c->Get_Count(&count);
    EXPECT_EQ(count, 0);

    c->Add(item.Get(), &rc);
    // One reference is the test's and one is the collection's.
    EXPECT_EQ(raw->ReferenceCount(), 2);
    ComPtr<IUnknown> got;
    c->GetItem(0, got.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    // GetItem looks through the wrapper and returns the object inside it.
    EXPECT_EQ(got.As<IBaseAutoObject>().Get(), static_cast<IBaseAutoObject*>(obj.Get()));
    c->GetItem(5, got.Put(), &rc);  // no wrapper there
    EXPECT_EQ(rc, FAILURE);
    // The variable held the object from the call before, so this also shows that a failed GetItem
    // leaves no old result behind.
    EXPECT_FALSE(got);
    c->AddItem(static_cast<IBaseAutoObject*>(obj.Get()), &rc);  // not supported by the base
    EXPECT_EQ(rc, FAILURE);
    c->CustomSort("Name", com::VARIANT_FALSE, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);

    c->Clear(&rc);
    EXPECT_EQ(rc, SUCCESS);
    // Clear gave back just the reference that Add took, and the wrapper lives on through the
    // test's own.
    EXPECT_EQ(raw->ReferenceCount(), 1);
    c->Clear(&rc);  // nothing to clear: the base answers FAILURE
    EXPECT_EQ(rc, FAILURE);
    EXPECT_FALSE(obj->Finalized);  // a wrapper that is not owned leaves it alone
}

TEST_F(Collections, CompareItemsAsksTheFirstItemsComparer)
{
    auto c = NewAuto<TVectorCollection>();
    auto a = NewAuto<TFakeComparable>();
    auto b = NewAuto<TFakeComparable>();
    auto plain = TAutoProbe::New();
    // The first two objects offer a comparer and the third does not, which the "no comparer" case
    // below depends on.
    std::vector<ComPtr<ICollectionItem>> items = {Wrap(static_cast<IPropertyComparer*>(a.Get())),
                                                  Wrap(static_cast<IPropertyComparer*>(b.Get())),
                                                  Wrap(static_cast<IBaseAutoObject*>(plain.Get()))};
    ReturnCodes rc = FAILURE;
    for (auto& i : items) c->Add(i.Get(), &rc);
    c->Set_CustomSortProperty("Name");
    c->Set_CompareCaseSensitive(com::VARIANT_TRUE);

    // Starts at a different relation from the one the fake gives, so LessThanRelation can only
    // have come from the comparison.
    CompareRelation relation = CompareRelation::EqualsRelation;
    EXPECT_EQ(c->CompareItems(0, 1, &relation, &rc), com::S_OK);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(relation, CompareRelation::LessThanRelation);
    // The sort property and case setting were set on the collection; finding them on the first
    // object shows they are handed over with the comparison.
    EXPECT_EQ(a->property, "Name");
    EXPECT_EQ(a->caseSensitive, com::VARIANT_TRUE);

    // Only the first index varies. Index 0 finds a comparer that answers FAILURE and gives 10300.
    // Index 2 finds an object without a comparer and index 7 finds no item, and both give 10310.
    struct Case {
        const char* name;
        int32_t first;
        int32_t errorNumber;
    } cases[] = {{"comparer fails", 0, 10300}, {"no comparer", 2, 10310}, {"no item", 7, 10310}};
    a->answer = FAILURE;
    a->relation = CompareRelation::NotEqualsRelation;
    c->Set_CompareCaseSensitive(com::VARIANT_FALSE);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClearExceptionRecords();
        // The failure shows twice: as a failed HRESULT and as EXCEPTION_ERROR in the return code.
        EXPECT_TRUE(com::Failed(c->CompareItems(k.first, 1, &relation, &rc)));
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        const auto records = RecentExceptionRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, k.errorNumber);
        EXPECT_EQ(records[0].Text, "TCollectionBase.CompareItems");
    }
    // Repeats the failing comparison alone, so the first record is the one whose message is
    // checked.
    ClearExceptionRecords();
    c->CompareItems(0, 1, &relation, &rc);
    const std::string message = RecentExceptionRecords().at(0).Message;
    // Finding the text at position 0 means the message begins with it; what follows is left open.
    // The values come from the setup above: the answer FAILURE prints as -1, the relation
    // NotEqualsRelation as 2 and the case setting VARIANT_FALSE as 0.
    EXPECT_EQ(message.rfind("Item compare exception. CompareItems: Failed. Result: -1, Index1: 0, Index2: 1, "
                            "Relation: 2, CustomSortProperty: Name, CompareCaseSensitive: 0, Collection: ClassName: "
                            "TVectorCollection",
                            0),
              0u)
        << message;
    // Gives back the references taken by Add, which the raw pointers in the list do not release.
    c->Clear(&rc);
}

TEST_F(Collections, LockInterfaceForwardsOnlyWhenSynchronized)
{
    auto c = NewAuto<TVectorCollection>();
    // With no lock attached the calls still answer SUCCESS, so callers need not ask first whether
    // the collection is synchronized.
    EXPECT_EQ(c->LockWrite(), SUCCESS);
    EXPECT_EQ(c->Get_WriterThreadID(), 0u);  // nothing was locked
    EXPECT_EQ(c->UnlockWrite(), SUCCESS);
    c->Set_AllowRecursiveWrite(true);
    // The setting had no lock to go to, so it reads back as false.
    EXPECT_FALSE(c->Get_AllowRecursiveWrite());

    auto lock = TBaseInterfacedObject::Create<TReaderWriterLock>();
    c->Synchronizer = ComPtr<IUnknown>(static_cast<ILockable*>(lock.Get()));
    c->Synchronized = true;
    EXPECT_EQ(c->LockWrite(), SUCCESS);
    // The lock itself names this thread as writer, which shows that the collection passed the call
    // on.
    EXPECT_EQ(lock->Get_WriterThreadID(), CurrentThreadId());
    EXPECT_EQ(c->UnlockWrite(), SUCCESS);
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);
}

// ---------------------------------------------------------------- interface queue

ComPtr<TInterfaceQueue> NewQueue() { return NewAuto<TInterfaceQueue>(); }

int32_t CountOf(ICollection* c)
{
    int32_t n = -1;
    c->Get_Count(&n);
    return n;
}

TEST_F(Collections, QueueIsFirstInFirstOut)
{
    auto q = NewQueue();
    auto a = TAutoProbe::New(), b = TAutoProbe::New(), c = TAutoProbe::New();
    ReturnCodes rc = FAILURE;
    for (auto* obj : {a.Get(), b.Get(), c.Get()}) {
        q->Push(static_cast<IBaseAutoObject*>(obj), &rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    EXPECT_EQ(CountOf(q.Get()), 3);
    // Peeking twice must give the same object, because Peek leaves the entry in the queue.
    for (int twice = 0; twice < 2; ++twice) {
        ComPtr<IUnknown> peeked;
        q->Peek(peeked.Put(), &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(peeked.As<IBaseAutoObject>().Get(), static_cast<IBaseAutoObject*>(a.Get()));
    }
    EXPECT_EQ(CountOf(q.Get()), 3);
    ComPtr<IUnknown> none;
    q->GetItem(0, none.Put(), &rc);  // no positional access
    EXPECT_EQ(rc, FAILURE);
    // The count expected after the first Pop. It is compared before it is lowered, so the three
    // rounds expect 2, 1 and 0.
    int expected = 2;
    for (auto* obj : {a.Get(), b.Get(), c.Get()}) {
        ComPtr<IUnknown> popped;
        q->Pop(popped.Put(), &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(popped.As<IBaseAutoObject>().Get(), static_cast<IBaseAutoObject*>(obj));
        EXPECT_EQ(CountOf(q.Get()), expected--);
        EXPECT_FALSE(obj->Finalized);  // the queue never finalises what it carried
    }
    // Only the test's reference is left, although the object was pushed, peeked twice and popped.
    EXPECT_EQ(a->ReferenceCount(), 1);  // the entries are gone with their references
}

TEST_F(Collections, QueueEdgeCases)
{
    auto q = NewQueue();
    ReturnCodes rc = FAILURE;
    // Empty: EXCEPTION_ERROR and no object, one record each, queue still empty.
    struct Case {
        const char* name;
        HRESULT (IOrderedCollection::*op)(IUnknown**, ReturnCodes*);
        int32_t errorNumber;
        const char* routine;
    } cases[] = {{"pop", &IOrderedCollection::Pop, 10230, "TInterfaceQueue.Pop"},
                 {"peek", &IOrderedCollection::Peek, 10240, "TInterfaceQueue.Peek"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearExceptionRecords();
        // A non-null marker that is never dereferenced: the call has to overwrite it with null
        // even though it fails.
        IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
        (static_cast<IOrderedCollection*>(q.Get())->*c.op)(&out, &rc);
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        EXPECT_EQ(out, nullptr);
        const auto records = RecentExceptionRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, c.errorNumber);
        EXPECT_EQ(records[0].Step, 101);
        EXPECT_EQ(records[0].ModuleID, "IZZARDE");
        EXPECT_EQ(records[0].Text, c.routine);
        EXPECT_EQ(CountOf(q.Get()), 0);
    }
    // An empty object and an empty place both queue; Peek and Pop answer
    // SUCCESS with no object, and Pop takes the place out.
    q->Push(nullptr, &rc);
    EXPECT_EQ(rc, SUCCESS);
    q->Add(nullptr, &rc);
    EXPECT_EQ(rc, SUCCESS);
    // Unlike the vector collection above, the queue counts a null item as a place of its own.
    EXPECT_EQ(CountOf(q.Get()), 2);
    // The first round meets the pushed empty object and the second the empty place; from outside
    // they look alike.
    for (int i = 0; i < 2; ++i) {
        ComPtr<IUnknown> out;
        q->Peek(out.Put(), &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_FALSE(out);
        q->Pop(out.Put(), &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_FALSE(out);
    }
    EXPECT_EQ(CountOf(q.Get()), 0);
}

TEST_F(Collections, QueueRemoveFromOutsideTakesTheEntryOutFirst)
{
    auto q = NewQueue();
    // The entry is made by hand because Remove needs the entry itself, while Push takes only the
    // object.
    auto entry = CoInterfaceQueueItem::Create();
    auto obj = TAutoProbe::New();
    entry->Set_Item(static_cast<IBaseAutoObject*>(obj.Get()));
    auto* raw = static_cast<TCollectionItemBase*>(entry.Get());
    ReturnCodes rc = FAILURE;
    q->Add(entry.Get(), &rc);
    EXPECT_EQ(raw->ReferenceCount(), 2);
    q->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(q.Get()), 0);
    EXPECT_EQ(raw->ReferenceCount(), 1);
    // Not queued (any more): refused, its reference left alone.
    q->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, FAILURE);
    // A second release here would have destroyed the entry while the test still points to it.
    EXPECT_EQ(raw->ReferenceCount(), 1);
}

TEST_F(Collections, ClearingOrFinalisingTheQueueLeavesTheObjectsAlone)
{
    auto a = TAutoProbe::New(), b = TAutoProbe::New();
    ReturnCodes rc = FAILURE;
    {
        // The block ends the queue's life, so the checks after it also cover what its destruction
        // does to the objects.
        auto q = NewQueue();
        q->Push(static_cast<IBaseAutoObject*>(a.Get()), &rc);
        q->Clear(&rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(CountOf(q.Get()), 0);
        q->Push(static_cast<IBaseAutoObject*>(b.Get()), &rc);
        // Finalised with an object still queued, which must give up the entry's reference without
        // finalising the object.
        q->FinalizeObject(&rc);
        EXPECT_EQ(rc, SUCCESS);
        // Checked while the queue still exists, so it was finalising that dropped the reference,
        // not destruction.
        EXPECT_EQ(b->ReferenceCount(), 1);
    }
    EXPECT_FALSE(a->Finalized);
    EXPECT_FALSE(b->Finalized);
    EXPECT_EQ(a->ReferenceCount(), 1);
}

}  // namespace
}  // namespace admin::tests
