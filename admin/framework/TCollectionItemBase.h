// The item wrappers that collections keep for each object: TCollectionItemBase
// (a counted reference to the wrapped object and the Owned flag: finalising
// the wrapper finalises the wrapped object), TOrderedCollectionItem (the
// same, for first-in first-out collections) and TInterfaceQueueItem (coclass
// InterfaceQueueItem: an ordered item that does not own what it carries).
// No lock of their own.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

namespace admin {

class TCollectionItemBase : public TAutoObjectImpl<TBaseAutoObject, ICollectionItem> {
public:
    void Initialize() override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    // ICollectionItem
    HRESULT Get_Item(IUnknown** Value) override;
    HRESULT Set_Item(IUnknown* Value) override;
    HRESULT Get_Owned(VARIANT_BOOL* Value) override;
    HRESULT Set_Owned(VARIANT_BOOL Value) override;

    const char* ClassName() const override { return "TCollectionItemBase"; }

    com::ComPtr<IUnknown> Item;
    bool Owned = true;
};

class TOrderedCollectionItem : public TCollectionItemBase {
public:
    const char* ClassName() const override { return "TOrderedCollectionItem"; }
};

class TInterfaceQueueItem : public TOrderedCollectionItem {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TInterfaceQueueItem"; }
};

}  // namespace admin
