/*
 * Keeps one wrapped object for a collection item and ties its finalising to the wrapper's through
 * the Owned flag. Initialize sets an empty, owning state; Set_Item and Set_Owned then fill it, and
 * FinalizeObject acts on whatever they left.
 */
#include "admin/framework/TCollectionItemBase.h"

namespace admin {

void TCollectionItemBase::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        Item.Reset();
        Owned = true;
        ModuleID = "I";
        ProcessSettingName = "Internal Objects Process";
        LevelSettingName = "Internal Objects Level";
    } catch (...) {
        RecordException(kErrInitialize, 101, "TCollectionItemBase.Initialize");
    }
}

HRESULT TCollectionItemBase::FinalizeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // The wrapped object is finalised before the wrapper. Its result is then overwritten
            // by the base's, so RetVal does not tell how the wrapped object fared unless it threw.
            if (Owned && Item) {
                step = 110;
                auto wrapped = Item.As<IBaseAutoObject>();
                if (!wrapped) throw com::EIntfCastError("Interface not supported");
                step = 120;
                wrapped->FinalizeObject(&rc);
            }
            step = 130;
            TBaseAutoObject::FinalizeObject(&rc);
        } catch (...) {
            RecordException(kErrFinalizeObject, step, "TCollectionItemBase.FinalizeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TCollectionItemBase::Get_Item(IUnknown** Value)
{
    // The copy made for the caller holds its own reference, which the caller must release. An
    // unset Item gives null with S_OK.
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUnknown>(Item).Detach();
    return com::S_OK;
}

HRESULT TCollectionItemBase::Set_Item(IUnknown* Value)
{
    Item = com::ComPtr<IUnknown>(Value);
    return com::S_OK;
}

HRESULT TCollectionItemBase::Get_Owned(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(Owned);
    return com::S_OK;
}

HRESULT TCollectionItemBase::Set_Owned(VARIANT_BOOL Value)
{
    Owned = Value != 0;
    return com::S_OK;
}

void TInterfaceQueueItem::Initialize()
{
    try {
        TOrderedCollectionItem::Initialize();
        // The inherited Initialize sets Owned to true, so this must come after it.
        Owned = false;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TInterfaceQueueItem.Initialize", ClassName());
    }
}

}  // namespace admin
