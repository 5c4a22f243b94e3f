/*
 * Holds the marks, name and type common to the typed properties, and makes new property objects
 * handed out as IProperty. Initialize puts the fields at their defaults; InitializeProperty takes
 * the caller's values and then runs InitializeObject. Failures caught here are recorded and, where
 * there is a result code, answered as EXCEPTION_ERROR.
 */
#include "admin/framework/Properties.h"

#include "admin/framework/Coclasses.h"

namespace admin {

void TPropertyBase::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        IsIndex = false;
        PropertyName.clear();
        IsReadOnly = false;
        PropertyType = DataTypes::UnknownDataType;
        AutoInitialize = false;  // InitializeProperty initialises a property
        ModuleID = "D";
        ProcessSettingName = "Data Objects Process";
        LevelSettingName = "Data Objects Level";
    } catch (...) {
        RecordException(kErrInitialize, 101, "TPropertyBase.Initialize");
    }
}

HRESULT TPropertyBase::Get_IsIndex(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(IsIndex);
    return com::S_OK;
}

HRESULT TPropertyBase::Set_IsIndex(VARIANT_BOOL Value)
{
    IsIndex = Value != 0;
    return com::S_OK;
}

HRESULT TPropertyBase::Get_PropertyName(BSTR* Value)
{
    // Copying a string can throw, hence the wrapper. Unlike the flag getters, a null Value is
    // passed over without E_POINTER.
    return com::SafeCall(ClassName(), [&] {
        if (Value) *Value = PropertyName;
    });
}

HRESULT TPropertyBase::Set_PropertyName(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { PropertyName = Value; });
}

HRESULT TPropertyBase::Get_IsReadOnly(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(IsReadOnly);
    return com::S_OK;
}

HRESULT TPropertyBase::Get_PropertyType(DataTypes* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = PropertyType;
    return com::S_OK;
}

HRESULT TPropertyBase::InitializeProperty(VARIANT_BOOL IsIndex_, const BSTR& PropertyName_, VARIANT_BOOL IsReadOnly_,
                                          uint32_t Owner_, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        // FAILURE stands unless InitializeObject writes its own result or an exception replaces
        // it.
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            IsIndex = IsIndex_ != 0;
            PropertyName = PropertyName_;
            SetOwnerHandle(Owner_);
            IsReadOnly = IsReadOnly_ != 0;
            // Tells the record where a failure arose: 101 while the fields are assigned, 110
            // within InitializeObject. Fields already assigned keep their new values.
            step = 110;
            InitializeObject(&rc);
        } catch (...) {
            RecordException(kErrFirstOwn, step, "TPropertyBase.InitializeProperty");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

namespace {
template <class Creator>
ReturnCodes CreateAsBase(IProperty** Property, const char* routine, const char* className)
{
    int32_t step = 101;
    try {
        // Cleared before anything can fail, so an error never leaves the caller a stale pointer.
        if (Property) *Property = nullptr;
        auto created = Creator::Create();
        step = 110;
        auto asBase = created.template As<IProperty>();
        // Lands in the catch below, so a missing interface is logged with step 110.
        if (!asBase) throw com::EIntfCastError("Interface not supported");
        step = 120;
        // The caller now owns this reference and must release it. With a null Property the new
        // object is simply let go and the answer is still SUCCESS.
        if (Property) *Property = asBase.Detach();
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, step, "IZZARDE", std::current_exception(), routine, className);
        return EXCEPTION_ERROR;
    }
}
}  // namespace

ReturnCodes TStringProperty::CreateInstanceAsBase(IProperty** Property)
{
    return CreateAsBase<CoStringProperty>(Property, "TStringProperty.CreateInstanceAsBase", "TStringProperty");
}

ReturnCodes TIntegerProperty::CreateInstanceAsBase(IProperty** Property)
{
    return CreateAsBase<CoIntegerProperty>(Property, "TIntegerProperty.CreateInstanceAsBase", "TIntegerProperty");
}

ReturnCodes TUnsignedIntProperty::CreateInstanceAsBase(IProperty** Property)
{
    return CreateAsBase<CoUnsignedIntProperty>(Property, "TUnsignedIntProperty.CreateInstanceAsBase",
                                               "TUnsignedIntProperty");
}

}  // namespace admin
