// The array collection (coclass ArrayCollection): objects by position in
// the order of adding, each in an array item (coclass ArrayCollectionItem)
// that remembers the position it was added at. The upgrade managers
// collection (coclass UpgradeMgrsCollection) is an array collection of
// upgrade managers whose event processor approves each manager before it
// is added. No locking: an owner that shares one guards it.
#pragma once

#include "admin/framework/TCollectionBase.h"

#include <vector>

namespace admin {

class TArrayCollectionItem : public TAutoObjectImpl<TCollectionItemBase, IArrayCollectionItem> {
public:
    void Initialize() override;
    HRESULT Get_Index(int32_t* Value) override;
    HRESULT Set_Index(int32_t Value) override;
    const char* ClassName() const override { return "TArrayCollectionItem"; }

    int32_t Index = -1;
};

class TArrayCollection : public TAutoObjectImpl<TCollectionBase, IArrayCollection> {
public:
    HRESULT InitializeObject(ReturnCodes* RetVal) override;

    // ICollection
    HRESULT Get_Count(int32_t* Value) override;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Clear(ReturnCodes* RetVal) override;
    // IArrayCollection
    HRESULT Remove(int32_t Index, ReturnCodes* RetVal) override;

    const char* ClassName() const override { return "TArrayCollection"; }

protected:
    void FreeContainer() override { entries_.reset(); }
    // The module tag of the exception records.
    virtual const char* RecordModule() const { return "IZZARDE"; }

private:
    // The entries, position 0 first; each holds the reference the base Add took.
    std::unique_ptr<std::vector<ICollectionItem*>> entries_;
};

class TUpgradeMgrsCollection
    : public TAutoObjectImpl<TArrayCollection, IUpgradeMgrsCollection, IUpgradeMgrsCollectionEvent> {
public:
    void Initialize() override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    // ICollection (again through IUpgradeMgrsCollection)
    HRESULT Get_Count(int32_t* Value) override { return TArrayCollection::Get_Count(Value); }
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override { return TArrayCollection::Get_Items(Index, Value); }
    HRESULT Clear(ReturnCodes* RetVal) override { return TArrayCollection::Clear(RetVal); }
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override { return TArrayCollection::Add(Item, RetVal); }
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override { return TArrayCollection::Remove(Item, RetVal); }
    HRESULT Remove(int32_t Index, ReturnCodes* RetVal) override { return TArrayCollection::Remove(Index, RetVal); }
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override { return TArrayCollection::AddItem(Item, RetVal); }
    HRESULT GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal) override
    {
        return TArrayCollection::GetItem(Index, Item, RetVal);
    }
    HRESULT Get_OwnedItems(VARIANT_BOOL* Value) override { return TArrayCollection::Get_OwnedItems(Value); }
    HRESULT Set_OwnedItems(VARIANT_BOOL Value) override { return TArrayCollection::Set_OwnedItems(Value); }

    // IUpgradeMgrsCollection
    HRESULT AddUpgradeMgr(IUpgradeMgr* UpgradeMgr, ReturnCodes* RetVal) override;
    HRESULT RemoveUpgradeMgr(int32_t Index, ReturnCodes* RetVal) override;
    HRESULT GetUpgradeMgr(int32_t Index, IUpgradeMgr** UpgradeMgr, ReturnCodes* RetVal) override;
    HRESULT Get_CurrentUpgradeMgr(IUpgradeMgr** Value) override;
    HRESULT Get_UpgradeMgrsCollEvtProcessor(IUpgMgrsCollEvtProcessor** Value) override;
    HRESULT Set_UpgradeMgrsCollEvtProcessor(IUpgMgrsCollEvtProcessor* Value) override;
    // IUpgradeMgrsCollectionEvent
    HRESULT RaiseSystemEvent(IUnknown* Sender, SystemEventTypes SystemEventType, int32_t SystemEventCode,
                             ReturnCodes* RetVal) override;
    HRESULT RaiseUpgradeMgrsCollEvt(IUnknown* Sender, UpgradeMgrsCollEventCodes Code, ReturnCodes* RetVal) override;

    const char* ClassName() const override { return "TUpgradeMgrsCollection"; }

protected:
    const char* RecordModule() const override { return ModuleID.c_str(); }

private:
    com::ComPtr<IUpgMgrsCollEvtProcessor> processor_;
};

}  // namespace admin
