/*
 * Checks how the array collection and the upgrade manager collection add, find, remove and
 * finalise their entries. Probe objects record whether they were finalised, and a fake processor
 * stands in for the one that approves new managers. Refused calls are checked through the return
 * code and the recent exception records. Those records outlive a call, so they are cleared before
 * each refused call in the table to make the count of one exact.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/TArrayCollection.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;

class ArrayCollections : public RegisteredClasses {
protected:
    void SetUp() override
    {
        ClearExceptionRecords();
    }
};

// Returns the index stored in the entry at a position, which can differ from the position. The -99
// stays when there is no entry, so a missing one cannot pass for a real index.
int32_t IndexAt(ICollection* c, int32_t position)
{
    ComPtr<ICollectionItem> entry;
    EXPECT_EQ(c->Get_Items(position, entry.Put()), com::S_OK);
    int32_t index = -99;
    if (entry) entry.As<IArrayCollectionItem>()->Get_Index(&index);
    return index;
}

int32_t CountOf(ICollection* c)
{
    int32_t n = -1;
    c->Get_Count(&n);
    return n;
}

TEST_F(ArrayCollections, EntriesKeepTheIndexTheyWereAddedAt)
{
    auto c = NewAuto<TArrayCollection>();
    auto a = TAutoProbe::New(), b = TAutoProbe::New(), d = TAutoProbe::New();
    ReturnCodes rc = FAILURE;
    // The return code starts as FAILURE and must be overwritten by the first AddItem.
    for (auto* obj : {a.Get(), b.Get(), d.Get()}) {
        c->AddItem(static_cast<IBaseAutoObject*>(obj), &rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    EXPECT_EQ(IndexAt(c.Get(), 0), 0);
    EXPECT_EQ(IndexAt(c.Get(), 2), 2);
    static_cast<IArrayCollection*>(c.Get())->Remove(0, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(c.Get()), 2);
    // Removal does not renumber: with indexes 0, 1, 2 and the first entry gone, positions 0 and 1
    // hold indexes 1 and 2.
    EXPECT_EQ(IndexAt(c.Get(), 0), 1);
    EXPECT_EQ(IndexAt(c.Get(), 1), 2);
    // The entries own what they wrap: removing one finalises its object.
    EXPECT_TRUE(a->Finalized);
    EXPECT_FALSE(b->Finalized);
    ComPtr<IUnknown> got;
    // GetItem counts by position, so 1 finds the object added at index 2.
    c->GetItem(1, got.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    // An object with several interfaces can have more than one IUnknown address, so both sides are
    // compared as the same interface.
    EXPECT_EQ(got.As<IBaseAutoObject>().Get(), static_cast<IBaseAutoObject*>(d.Get()));

    c->Clear(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(c.Get()), 0);
    // The test still holds references to both objects, so finalising does not wait for the last
    // reference to go.
    EXPECT_TRUE(b->Finalized && d->Finalized);
    c->Clear(&rc);  // empty: still SUCCESS
    EXPECT_EQ(rc, SUCCESS);
}

TEST_F(ArrayCollections, BadPositionsAndItemsAreRefused)
{
    auto c = NewAuto<TArrayCollection>();
    ReturnCodes rc = FAILURE;
    c->AddItem(nullptr, &rc);  // an empty object is an entry too
    EXPECT_EQ(rc, SUCCESS);
    ComPtr<IUnknown> got;
    c->GetItem(0, got.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_FALSE(got);

    ComPtr<ICollectionItem> none;
    // Get_Items reports a bad position through its HRESULT, while the calls in the table below are
    // checked through the return code.
    EXPECT_TRUE(com::Failed(c->Get_Items(3, none.Put())));
    struct Case {
        const char* name;
        std::function<void()> call;
        int32_t errorNumber;
    } cases[] = {
        {"remove outside", [&] { static_cast<IArrayCollection*>(c.Get())->Remove(3, &rc); }, 10220},
        {"get outside", [&] { c->GetItem(-1, got.Put(), &rc); }, 10205},
        {"add a plain item", [&] { c->Add(ComPtr<ICollectionItem>(NewAuto<TCollectionItemBase>().Get()).Get(), &rc); },
         10200},
        {"add nothing", [&] { c->Add(nullptr, &rc); }, 10200},
    };
    // The list holds one entry throughout, so 3 lies past the end and -1 before the start. A
    // refused call must leave that entry in place.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClearExceptionRecords();
        // Preset to SUCCESS so that a call which never writes its return code is noticed.
        rc = SUCCESS;
        k.call();
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        const auto records = RecentExceptionRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, k.errorNumber);
        EXPECT_EQ(CountOf(c.Get()), 1);
    }
    // From outside: the entry leaves the list before its reference goes.
    ComPtr<ICollectionItem> entry;
    c->Get_Items(0, entry.Put());
    // The cast picks the overload that takes an entry; the one on IArrayCollection takes a
    // position.
    static_cast<ICollection*>(c.Get())->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(c.Get()), 0);
    // The local reference keeps the entry alive, so the pointer is still valid here. An entry that
    // is not listed gives FAILURE, not an exception.
    static_cast<ICollection*>(c.Get())->Remove(entry.Get(), &rc);
    EXPECT_EQ(rc, FAILURE);
}

// A processor that answers what the test says and records what it got.
class TFakeProcessor : public TAutoObjectImpl<TBaseAutoObject, IUpgMgrsCollEvtProcessor> {
public:
    HRESULT ProcessSystemEvent(IUnknown* Sender, SystemEventTypes Type, int32_t Code, ReturnCodes* RetVal) override
    {
        sender = Sender;
        type = Type;
        code = Code;
        *RetVal = answer;
        return com::S_OK;
    }
    HRESULT ProcessUpgMgrsCollEvent(IUnknown*, UpgradeMgrsCollEventCodes, ReturnCodes* RetVal) override
    {
        *RetVal = NOT_IMPLEMENTED;
        return com::S_OK;
    }
    HRESULT ProcessUpgMgrsCollAddEvt(IUnknown*, ReturnCodes* RetVal) override
    {
        *RetVal = NOT_IMPLEMENTED;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TFakeProcessor"; }

    ReturnCodes answer = SUCCESS;
    // Starts as a non-null marker that is never dereferenced, so a null sender can be told from no
    // call at all.
    IUnknown* sender = reinterpret_cast<IUnknown*>(0x1);
    SystemEventTypes type = SystemEventTypes::UnknownSystemEvent;
    int32_t code = -1;
};

TEST_F(ArrayCollections, UpgradeManagersNeedTheProcessorsApproval)
{
    auto c = NewAuto<TUpgradeMgrsCollection>();
    ReturnCodes rc = FAILURE;
    // Without a processor nobody can approve the manager, so it is not added.
    c->AddUpgradeMgr(nullptr, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    EXPECT_EQ(CountOf(static_cast<IUpgradeMgrsCollection*>(c.Get())), 0);

    auto processor = NewAuto<TFakeProcessor>();
    c->Set_UpgradeMgrsCollEvtProcessor(processor.Get());
    processor->answer = INVALID_OBJECT_TYPE;  // as for a manager that adds itself
    c->AddUpgradeMgr(nullptr, &rc);
    // The processor's own answer comes back unchanged, and the count stays 0.
    EXPECT_EQ(rc, INVALID_OBJECT_TYPE);
    EXPECT_EQ(CountOf(static_cast<IUpgradeMgrsCollection*>(c.Get())), 0);
    EXPECT_EQ(processor->type, SystemEventTypes::UpgradeMgrsCollEvent);
    EXPECT_EQ(processor->code, 1);
    EXPECT_EQ(processor->sender, nullptr);

    processor->answer = SUCCESS;
    c->AddUpgradeMgr(nullptr, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(static_cast<IUpgradeMgrsCollection*>(c.Get())), 1);
    ComPtr<IUpgradeMgr> mgr;
    c->GetUpgradeMgr(0, mgr.Put(), &rc);
    // SUCCESS with no object: the approved null manager takes up a position like any other.
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_FALSE(mgr);

    // Finalised once: the processor reference goes; a second call answers FAILURE.
    EXPECT_EQ(processor->ReferenceCount(), 2);
    c->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    // The reference left is the test's own.
    EXPECT_EQ(processor->ReferenceCount(), 1);
    c->FinalizeObject(&rc);
    EXPECT_EQ(rc, FAILURE);
}

}  // namespace
}  // namespace admin::tests
