#include "admin/framework/TCollectionBase.h"

#include "admin/framework/Coclasses.h"

namespace admin {

namespace {
std::string CollectionMessage(const std::string& text, TBaseObject* collection)
{
    try {
        return text + ", Collection: " + (collection ? collection->ToStr() : std::string());
    } catch (...) {
        return text;
    }
}
}  // namespace

ECollectionException::ECollectionException(const std::string& text, TBaseObject* collection)
    : std::runtime_error(CollectionMessage(text, collection))
{
}

EItemCompareException::EItemCompareException(const std::string& text, TBaseObject* collection)
    : ECollectionException(Raw{}, CollectionMessage("Item compare exception. " + text, collection))
{
}

// ---------------------------------------------------------------- lifecycle

void TCollectionBase::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
        OwnedItems = true;
        CurrentIndex = -1;
        CurrentItem.Reset();
        CustomSortProperty.clear();
        CompareCaseSensitive = false;
        ModuleID = "I";
        ProcessSettingName = "Internal Objects Process";
        LevelSettingName = "Internal Objects Level";
    } catch (...) {
        RecordException(kErrInitialize, 101, "TCollectionBase.Initialize");
    }
}

HRESULT TCollectionBase::FinalizeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            ReturnCodes cleared = FAILURE;
            Clear(&cleared);
            step = 110;
            FreeContainer();
            step = 120;
            TBaseAutoObject::FinalizeObject(&rc);
        } catch (...) {
            RecordException(kErrFinalizeObject, step, "TCollectionBase.FinalizeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

int32_t TCollectionBase::CountOf()
{
    int32_t n = 0;
    if (com::Failed(Get_Count(&n))) return 0;
    return n;
}

// ---------------------------------------------------------------- items

// Every operation below records a failure under its own error number and
// answers EXCEPTION_ERROR; `body` sets the result and may move the step.
#define IZ_COLLECTION_OP(errorNumber, routine, body)                \
    return com::SafeCall(ClassName(), [&] {                         \
        ReturnCodes rc = FAILURE;                                   \
        int32_t step = 101;                                         \
        try {                                                       \
            body                                                    \
        } catch (...) {                                             \
            RecordException(errorNumber, step, routine);            \
            rc = EXCEPTION_ERROR;                                   \
        }                                                           \
        (void)step;                                                 \
        if (RetVal) *RetVal = rc;                                   \
    })

HRESULT TCollectionBase::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10200, "TCollectionBase.Add", {
        if (Item) Item->AddRef();  // the collection's own reference, dropped once by Remove
        rc = SUCCESS;
    });
}

HRESULT TCollectionBase::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10210, "TCollectionBase.Remove", {
        if (Item) Item->Release();
        rc = SUCCESS;
    });
}

HRESULT TCollectionBase::AddItem(IUnknown*, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

HRESULT TCollectionBase::GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_COLLECTION_OP(10205, "TCollectionBase.GetItem", {
        com::ComPtr<ICollectionItem> wrapper;
        const HRESULT hr = Get_Items(Index, wrapper.Put());
        if (com::Failed(hr)) throw com::EOleException(hr, "Items failed");
        if (wrapper) {
            step = 110;
            com::ComPtr<IUnknown> wrapped;
            wrapper->Get_Item(wrapped.Put());
            if (Item) *Item = wrapped.Detach();
            rc = SUCCESS;
        }
    });
}

HRESULT TCollectionBase::Clear(ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10220, "TCollectionBase.Clear", {
        for (int32_t i = CountOf() - 1; i >= 0; --i) {
            step = 110;
            com::ComPtr<ICollectionItem> wrapper;
            Get_Items(i, wrapper.Put());
            step = 120;
            Remove(wrapper.Get(), &rc);
        }
        step = 150;
        if (rc == SUCCESS) Reset(&rc);
    });
}

HRESULT TCollectionBase::Get_OwnedItems(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(OwnedItems);
    return com::S_OK;
}

HRESULT TCollectionBase::Set_OwnedItems(VARIANT_BOOL Value)
{
    OwnedItems = Value != 0;
    return com::S_OK;
}

// ---------------------------------------------------------------- cursor

HRESULT TCollectionBase::Get_CurrentIndex(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = CurrentIndex;
    return com::S_OK;
}

HRESULT TCollectionBase::Get_CurrentItem(ICollectionItem** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<ICollectionItem>(CurrentItem).Detach();
    return com::S_OK;
}

HRESULT TCollectionBase::Reset(ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10230, "TCollectionBase.Reset", {
        CurrentIndex = -1;
        CurrentItem.Reset();
        rc = SUCCESS;
    });
}

HRESULT TCollectionBase::Next(ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10240, "TCollectionBase.Next", {
        CurrentIndex = CurrentIndex < CountOf() - 1 ? CurrentIndex + 1 : -1;
        step = 110;
        CurrentItem.Reset();
        if (CurrentIndex != -1) {
            Get_Items(CurrentIndex, CurrentItem.Put());
            rc = SUCCESS;
        }
    });
}

HRESULT TCollectionBase::Previous(ReturnCodes* RetVal)
{
    IZ_COLLECTION_OP(10250, "TCollectionBase.Previous", {
        CurrentIndex = CurrentIndex < 0 ? CountOf() - 1 : CurrentIndex - 1;
        step = 110;
        CurrentItem.Reset();
        if (CurrentIndex != -1) {
            Get_Items(CurrentIndex, CurrentItem.Put());
            rc = SUCCESS;
        }
    });
}

HRESULT TCollectionBase::First(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    HRESULT hr = Reset(&rc);
    if (rc == SUCCESS) hr = Next(&rc);
    if (RetVal) *RetVal = rc;
    return hr;
}

HRESULT TCollectionBase::Last(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    HRESULT hr = Reset(&rc);
    if (rc == SUCCESS) hr = Previous(&rc);
    if (RetVal) *RetVal = rc;
    return hr;
}

// ---------------------------------------------------------------- sorting

HRESULT TCollectionBase::CustomSort(const BSTR& SortProperty, VARIANT_BOOL CaseSensitive, ReturnCodes* RetVal)
{
    return CustomSortRange(0, CountOf() - 1, SortProperty, CaseSensitive, RetVal);
}

HRESULT TCollectionBase::CustomSortRange(int32_t, int32_t, const BSTR&, VARIANT_BOOL, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TCollectionBase::Get_CustomSortProperty(BSTR* Value)
{
    return com::SafeCall(ClassName(), [&] {
        if (Value) *Value = CustomSortProperty;
    });
}

HRESULT TCollectionBase::Set_CustomSortProperty(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { CustomSortProperty = Value; });
}

HRESULT TCollectionBase::Get_CompareCaseSensitive(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(CompareCaseSensitive);
    return com::S_OK;
}

HRESULT TCollectionBase::Set_CompareCaseSensitive(VARIANT_BOOL Value)
{
    CompareCaseSensitive = Value != 0;
    return com::S_OK;
}

HRESULT TCollectionBase::CompareItems(int32_t Index1, int32_t Index2, CompareRelation* Relation, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    int32_t step = 101;
    HRESULT hr = com::S_OK;
    try {
        com::ComPtr<IUnknown> first, second;
        GetItem(Index1, first.Put(), &rc);
        step = 110;
        GetItem(Index2, second.Put(), &rc);
        step = 120;
        com::ComPtr<IPropertyComparer> comparer = first ? first.As<IPropertyComparer>() : nullptr;
        if (!comparer) throw com::EIntfCastError("Interface not supported");
        step = 130;
        comparer->Set_CompareProperty(CustomSortProperty);
        comparer->Set_CompareCaseSensitive(com::ToVariantBool(CompareCaseSensitive));
        step = 140;
        const HRESULT compared = comparer->CompareTo(second.Get(), &relation, &rc);
        if (com::Failed(compared)) throw com::EOleException(compared, "CompareTo failed");
        step = 150;
        if (rc != SUCCESS)
            throw EItemCompareException("CompareItems: Failed. Result: " + std::to_string(rc) +
                                            ", Index1: " + std::to_string(Index1) + ", Index2: " +
                                            std::to_string(Index2) + ", Relation: " +
                                            std::to_string(static_cast<int32_t>(relation)) +
                                            ", CustomSortProperty: " + CustomSortProperty +
                                            ", CompareCaseSensitive: " + (CompareCaseSensitive ? "-1" : "0"),
                                        this);
    } catch (const EItemCompareException&) {
        RecordException(10300, step, "TCollectionBase.CompareItems");
        rc = EXCEPTION_ERROR;
        hr = com::E_FAIL;
    } catch (...) {
        RecordException(10310, step, "TCollectionBase.CompareItems");
        rc = EXCEPTION_ERROR;
        hr = com::E_FAIL;
    }
    if (Relation) *Relation = relation;
    if (RetVal) *RetVal = rc;
    return hr;
}

// ---------------------------------------------------------------- lock interface

com::ComPtr<ILockable> TCollectionBase::ActiveSynchronizer()
{
    if (!Synchronized || !Synchronizer) return {};
    return Synchronizer.As<ILockable>();
}

int32_t TCollectionBase::LockRead(int32_t Retries, uint32_t WaitTime)
{
    auto s = ActiveSynchronizer();
    return s ? s->LockRead(Retries, WaitTime) : SUCCESS;
}

int32_t TCollectionBase::UnlockRead()
{
    auto s = ActiveSynchronizer();
    return s ? s->UnlockRead() : SUCCESS;
}

int32_t TCollectionBase::LockWrite(int32_t Retries, uint32_t WaitTime)
{
    auto s = ActiveSynchronizer();
    return s ? s->LockWrite(Retries, WaitTime) : SUCCESS;
}

int32_t TCollectionBase::UnlockWrite()
{
    auto s = ActiveSynchronizer();
    return s ? s->UnlockWrite() : SUCCESS;
}

int32_t TCollectionBase::LockReadBasic()
{
    auto s = ActiveSynchronizer();
    return s ? s->LockReadBasic() : SUCCESS;
}

int32_t TCollectionBase::UnlockReadBasic()
{
    auto s = ActiveSynchronizer();
    return s ? s->UnlockReadBasic() : SUCCESS;
}

int32_t TCollectionBase::LockWriteBasic()
{
    auto s = ActiveSynchronizer();
    return s ? s->LockWriteBasic() : SUCCESS;
}

int32_t TCollectionBase::UnlockWriteBasic()
{
    auto s = ActiveSynchronizer();
    return s ? s->UnlockWriteBasic() : SUCCESS;
}

int32_t TCollectionBase::IsWriterThread(uint32_t ThreadID)
{
    auto s = ActiveSynchronizer();
    return s ? s->IsWriterThread(ThreadID) : SUCCESS;
}

uint32_t TCollectionBase::Get_WriterThreadID()
{
    auto s = ActiveSynchronizer();
    return s ? s->Get_WriterThreadID() : 0;
}

bool TCollectionBase::Get_AllowRecursiveWrite()
{
    auto s = ActiveSynchronizer();
    return s ? s->Get_AllowRecursiveWrite() : false;
}

void TCollectionBase::Set_AllowRecursiveWrite(bool Value)
{
    if (auto s = ActiveSynchronizer()) s->Set_AllowRecursiveWrite(Value);
}

// ---------------------------------------------------------------- interface queue

namespace {
void RecordQueue(int32_t errorNumber, int32_t step, const char* routine, const TBaseObject& queue)
{
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, queue.ClassName());
}
}  // namespace

HRESULT TInterfaceQueue::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            queue_ = std::make_unique<std::deque<ICollectionItem*>>();
            step = 110;
            TOrderedCollection::InitializeObject(&rc);
        } catch (...) {
            RecordQueue(kErrInitializeObject, step, "TInterfaceQueue.InitializeObject", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TInterfaceQueue::Get_Count(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = queue_ ? static_cast<int32_t>(queue_->size()) : 0;
    return com::S_OK;
}

HRESULT TInterfaceQueue::Get_Items(int32_t, ICollectionItem** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = nullptr;  // no positional access
    return com::S_OK;
}

HRESULT TInterfaceQueue::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (!queue_) throw std::logic_error("No queue");
            queue_->push_back(Item);
            step = 110;
            TOrderedCollection::Add(Item, &rc);
        } catch (...) {
            RecordQueue(10200, step, "TInterfaceQueue.Add", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TInterfaceQueue::AddItem(IUnknown* Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            auto entry = CoInterfaceQueueItem::Create();
            step = 110;
            entry->Set_Item(Item);
            step = 120;
            Add(entry.Get(), &rc);
        } catch (...) {
            RecordQueue(10210, step, "TInterfaceQueue.AddItem", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TInterfaceQueue::Push(IUnknown* Item, ReturnCodes* RetVal) { return AddItem(Item, RetVal); }

HRESULT TInterfaceQueue::Pop(IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (!queue_ || queue_->empty()) throw std::out_of_range("Queue is empty");
            ICollectionItem* entry = queue_->front();
            queue_->pop_front();
            step = 110;
            if (entry) {
                com::ComPtr<IUnknown> carried;
                entry->Get_Item(carried.Put());
                if (Item) *Item = carried.Detach();
            }
            step = 120;
            TOrderedCollection::Remove(entry, &rc);
        } catch (...) {
            RecordQueue(10230, step, "TInterfaceQueue.Pop", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TInterfaceQueue::Peek(IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (!queue_ || queue_->empty()) throw std::out_of_range("Queue is empty");
            ICollectionItem* entry = queue_->front();
            step = 110;
            if (entry) {
                com::ComPtr<IUnknown> carried;
                entry->Get_Item(carried.Put());
                if (Item) *Item = carried.Detach();
            }
            step = 120;
            rc = SUCCESS;
        } catch (...) {
            RecordQueue(10240, step, "TInterfaceQueue.Peek", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// An entry removed from outside leaves the queue before its reference goes,
// so the queue never holds an entry it no longer counts; an entry that is
// not queued is refused and left alone.
HRESULT TInterfaceQueue::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        if (!Item) {
            rc = SUCCESS;
        } else if (queue_) {
            for (auto it = queue_->begin(); it != queue_->end(); ++it) {
                if (*it == Item) {
                    queue_->erase(it);
                    TOrderedCollection::Remove(Item, &rc);
                    break;
                }
            }
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TInterfaceQueue::Clear(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            while (queue_ && !queue_->empty()) {
                com::ComPtr<IUnknown> dropped;
                ReturnCodes popped = FAILURE;
                Pop(dropped.Put(), &popped);
            }
            rc = SUCCESS;
        } catch (...) {
            RecordQueue(10220, 101, "TInterfaceQueue.Clear", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

}  // namespace admin
