/*
 * Keeps collection entries in the order they were added, and builds on that a collection of
 * upgrade managers whose event processor is asked before one is taken in. An object goes through
 * AddItem, which wraps it in an array item, to Add, which stamps the position, appends the entry
 * to entries_ and hands it to the base collection. Removal takes the entry out of entries_ first
 * and passes it to the base second, because the list holds bare pointers that rely on the base's
 * reference. InitializeObject makes the list, so it has to run before anything is added or looked
 * up.
 */
#include "admin/framework/TArrayCollection.h"

#include "admin/framework/Coclasses.h"

#include <algorithm>

namespace admin {

namespace {
std::string OutOfBounds(int32_t index) { return "List index out of bounds (" + std::to_string(index) + ")"; }
}  // namespace

// A failure here is logged and swallowed, so the caller is not told. Index stays -1 until
// TArrayCollection::Add stamps a position.
void TArrayCollectionItem::Initialize()
{
    try {
        TCollectionItemBase::Initialize();
        Index = -1;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TArrayCollectionItem.Initialize", ClassName());
    }
}

// Gives the position stamped at adding. Removing an earlier entry does not restamp the later ones:
// after adding A, B and C and removing A, B sits at position 0 and still answers 1.
HRESULT TArrayCollectionItem::Get_Index(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = Index;
    return com::S_OK;
}

HRESULT TArrayCollectionItem::Set_Index(int32_t Value)
{
    Index = Value;
    return com::S_OK;
}

// ---------------------------------------------------------------- array collection

#define IZ_ARRAY_OP(errorNumber, routine, body)                                                        \
    return com::SafeCall(ClassName(), [&] {                                                            \
        ReturnCodes rc = FAILURE;                                                                      \
        int32_t step = 101;                                                                            \
        try {                                                                                          \
            body                                                                                       \
        } catch (...) {                                                                                \
            GlobalLogObjectException(errorNumber, step, RecordModule(), std::current_exception(), routine, \
                                     ClassName());                                                     \
            rc = EXCEPTION_ERROR;                                                                      \
        }                                                                                              \
        (void)step;                                                                                    \
        if (RetVal) *RetVal = rc;                                                                      \
    })

HRESULT TArrayCollection::InitializeObject(ReturnCodes* RetVal)
{
    // The macro supplies rc and step to its body. A throw in the body is logged with the last step
    // reached and becomes EXCEPTION_ERROR in RetVal, while SafeCall sees a normal return, so
    // callers have to read RetVal.
    IZ_ARRAY_OP(kErrInitializeObject, "TArrayCollection.InitializeObject", {
        entries_ = std::make_unique<std::vector<ICollectionItem*>>();
        step = 110;
        TCollectionBase::InitializeObject(&rc);
    });
}

HRESULT TArrayCollection::Get_Count(int32_t* Value)
{
    return com::SafeCall(ClassName(), [&] {
        if (!entries_) throw std::logic_error("No list");
        if (Value) *Value = static_cast<int32_t>(entries_->size());
    });
}

HRESULT TArrayCollection::Get_Items(int32_t Index, ICollectionItem** Value)
{
    // Cleared before the checks, so that a failed call hands back null and not what the caller's
    // pointer held before.
    if (Value) *Value = nullptr;
    return com::SafeCall(ClassName(), [&] {
        if (!entries_) throw std::logic_error("No list");
        // With three entries, 0 to 2 pass, while -1 and 3 throw.
        if (Index < 0 || Index >= int32_t(entries_->size())) throw std::out_of_range(OutOfBounds(Index));
        // The temporary takes a reference and Detach leaves it with the caller, who has to release
        // it.
        if (Value) *Value = com::ComPtr<ICollectionItem>((*entries_)[Index]).Detach();
    });
}

HRESULT TArrayCollection::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    // Null, or an item without IArrayCollectionItem, is refused before the list is touched. The
    // size is read before the append, so it equals the new position: the third entry gets Index 2.
    IZ_ARRAY_OP(10200, "TArrayCollection.Add", {
        auto arrayItem = Item ? com::ComPtr<ICollectionItem>(Item).As<IArrayCollectionItem>() : nullptr;
        if (!arrayItem) throw com::EIntfCastError("Interface not supported");
        if (!entries_) throw std::logic_error("No list");
        step = 110;
        arrayItem->Set_Index(static_cast<int32_t>(entries_->size()));
        entries_->push_back(Item);
        step = 120;
        TCollectionBase::Add(Item, &rc);
    });
}

HRESULT TArrayCollection::AddItem(IUnknown* Item, ReturnCodes* RetVal)
{
    // The local pointer keeps the new wrapper alive until Add returns, by which time the base has
    // had its chance to take a reference. A throw inside Add is logged there and arrives here as a
    // code in rc.
    IZ_ARRAY_OP(10210, "TArrayCollection.AddItem", {
        auto created = CoArrayCollectionItem::Create();
        step = 110;
        auto entry = created.As<ICollectionItem>();
        if (!entry) throw com::EIntfCastError("Interface not supported");
        step = 120;
        entry->Set_Item(Item);
        step = 130;
        Add(entry.Get(), &rc);
    });
}

HRESULT TArrayCollection::Remove(int32_t Index, ReturnCodes* RetVal)
{
    // The pointer is copied out before the erase, which moves later entries down: removing 1 from
    // A, B, C leaves C at position 1.
    IZ_ARRAY_OP(10220, "TArrayCollection.Remove", {
        if (!entries_) throw std::logic_error("No list");
        if (Index < 0 || Index >= int32_t(entries_->size())) throw std::out_of_range(OutOfBounds(Index));
        ICollectionItem* entry = (*entries_)[Index];
        step = 110;
        entries_->erase(entries_->begin() + Index);
        step = 120;
        TCollectionBase::Remove(entry, &rc);
    });
}

// An entry removed from outside leaves the list before its reference goes;
// an entry that is not in the list is refused and left alone.
HRESULT TArrayCollection::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        // Null counts as already removed, whereas an unknown entry or a missing list leaves
        // FAILURE.
        if (!Item) {
            rc = SUCCESS;
        } else if (entries_) {
            // Matches by address, so the caller has to pass the same ICollectionItem pointer that
            // was added.
            auto it = std::find(entries_->begin(), entries_->end(), Item);
            if (it != entries_->end()) {
                entries_->erase(it);
                TCollectionBase::Remove(Item, &rc);
            }
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TArrayCollection::Clear(ReturnCodes* RetVal)
{
    IZ_ARRAY_OP(10210, "TArrayCollection.Clear", {
        // Released from the last to the first, each taken out of the list first.
        while (entries_ && !entries_->empty()) {
            ICollectionItem* entry = entries_->back();
            entries_->pop_back();
            // Kept apart from rc: a failed removal neither stops the loop nor changes the outcome,
            // and a missing list counts as empty.
            ReturnCodes removed = FAILURE;
            TCollectionBase::Remove(entry, &removed);
        }
        ReturnCodes reset = FAILURE;
        Reset(&reset);
        step = 110;
        rc = SUCCESS;
    });
}

// ---------------------------------------------------------------- upgrade managers collection

void TUpgradeMgrsCollection::Initialize()
{
    TArrayCollection::Initialize();
    // Until a processor is set, RaiseSystemEvent answers OBJECT_NOT_ASSIGNED and AddUpgradeMgr
    // therefore adds nothing.
    processor_.Reset();
}

HRESULT TUpgradeMgrsCollection::FinalizeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (!Finalized) {
                // Marked first: a release that comes back here meanwhile finds it done.
                Finalized = true;
                step = 150;
                // With the processor gone, AddUpgradeMgr is refused while the base tears down the
                // entries.
                processor_.Reset();
                step = 200;
                TArrayCollection::FinalizeObject(&rc);
            }
        } catch (...) {
            GlobalLogObjectException(kErrFinalizeObject, step, ModuleID, std::current_exception(),
                                     "TUpgradeMgrsCollection.FinalizeObject", ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TUpgradeMgrsCollection::AddUpgradeMgr(IUpgradeMgr* UpgradeMgr, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    HRESULT hr = RaiseUpgradeMgrsCollEvt(UpgradeMgr, UpgradeMgrsCollEventCodes::UpgMgrsCollAddEvent, &rc);
    // Both the call and its verdict have to be good. If the processor returns S_OK with FAILURE,
    // nothing is added and the caller gets exactly that pair.
    if (com::Succeeded(hr) && rc == SUCCESS) hr = AddItem(UpgradeMgr, &rc);
    if (RetVal) *RetVal = rc;
    return hr;
}

// Raises no event: the processor is asked about adding, not about removing.
HRESULT TUpgradeMgrsCollection::RemoveUpgradeMgr(int32_t Index, ReturnCodes* RetVal)
{
    return TArrayCollection::Remove(Index, RetVal);
}

HRESULT TUpgradeMgrsCollection::GetUpgradeMgr(int32_t Index, IUpgradeMgr** UpgradeMgr, ReturnCodes* RetVal)
{
    if (UpgradeMgr) *UpgradeMgr = nullptr;
    return com::SafeCall(ClassName(), [&] {
        com::ComPtr<IUnknown> obj;
        ReturnCodes rc = FAILURE;
        GetItem(Index, obj.Put(), &rc);
        if (obj) {
            auto mgr = obj.As<IUpgradeMgr>();
            // AddItem takes any object, so an entry need not hold an upgrade manager. The throw
            // skips the RetVal write below.
            if (!mgr) throw com::EIntfCastError("Interface not supported");
            if (UpgradeMgr) *UpgradeMgr = mgr.Detach();
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TUpgradeMgrsCollection::Get_CurrentUpgradeMgr(IUpgradeMgr** Value)
{
    if (Value) *Value = nullptr;
    return com::SafeCall(ClassName(), [&] {
        // Having no current item is a normal state: the call succeeds and Value stays null.
        if (!CurrentItem) return;
        com::ComPtr<IUnknown> obj;
        CurrentItem->Get_Item(obj.Put());
        if (!obj) return;
        auto mgr = obj.As<IUpgradeMgr>();
        if (!mgr) throw com::EIntfCastError("Interface not supported");
        if (Value) *Value = mgr.Detach();
    });
}

HRESULT TUpgradeMgrsCollection::Get_UpgradeMgrsCollEvtProcessor(IUpgMgrsCollEvtProcessor** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUpgMgrsCollEvtProcessor>(processor_).Detach();
    return com::S_OK;
}

HRESULT TUpgradeMgrsCollection::Set_UpgradeMgrsCollEvtProcessor(IUpgMgrsCollEvtProcessor* Value)
{
    // Null is allowed and switches AddUpgradeMgr off again.
    processor_ = com::ComPtr<IUpgMgrsCollEvtProcessor>(Value);
    return com::S_OK;
}

HRESULT TUpgradeMgrsCollection::RaiseSystemEvent(IUnknown* Sender, SystemEventTypes SystemEventType,
                                                 int32_t SystemEventCode, ReturnCodes* RetVal)
{
    // A missing processor shows in RetVal and not in the HRESULT, so a caller that tests just the
    // HRESULT would take it for approval.
    if (!processor_) {
        if (RetVal) *RetVal = OBJECT_NOT_ASSIGNED;
        return com::S_OK;
    }
    auto processor = processor_;  // kept alive for the call
    return processor->ProcessSystemEvent(Sender, SystemEventType, SystemEventCode, RetVal);
}

HRESULT TUpgradeMgrsCollection::RaiseUpgradeMgrsCollEvt(IUnknown* Sender, UpgradeMgrsCollEventCodes Code,
                                                        ReturnCodes* RetVal)
{
    return RaiseSystemEvent(Sender, SystemEventTypes::UpgradeMgrsCollEvent, static_cast<int32_t>(Code), RetVal);
}

}  // namespace admin
