// Typed properties: one named value of one type with a read-only and an
// index mark. TPropertyBase (IProperty: name, marks, data type, owner, and
// InitializeProperty, which initialises the object) and the four classes of
// the type library's coclasses StringProperty, IntegerProperty,
// ICDClientTypeProperty and UnsignedIntProperty. A property is not
// initialised by its factory: InitializeProperty does that. No locking: a
// property belongs to the thread that holds its owner.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

namespace admin {

class TPropertyBase : public TAutoObjectImpl<TBaseAutoObject, IProperty> {
public:
    void Initialize() override;

    // IProperty
    HRESULT Get_IsIndex(VARIANT_BOOL* Value) override;
    HRESULT Set_IsIndex(VARIANT_BOOL Value) override;
    HRESULT Get_PropertyName(BSTR* Value) override;
    HRESULT Set_PropertyName(const BSTR& Value) override;
    HRESULT Get_IsReadOnly(VARIANT_BOOL* Value) override;
    HRESULT InitializeProperty(VARIANT_BOOL IsIndex_, const BSTR& PropertyName_, VARIANT_BOOL IsReadOnly_,
                               uint32_t Owner_, ReturnCodes* RetVal) override;
    HRESULT Get_PropertyType(DataTypes* Value) override;

    const char* ClassName() const override { return "TPropertyBase"; }

    bool IsIndex = false;
    std::string PropertyName;
    bool IsReadOnly = false;
    DataTypes PropertyType = DataTypes::UnknownDataType;
};

// One class per value type: Itf the value interface, T the value's type.
template <class Itf, class T>
class TTypedProperty : public TAutoObjectImpl<TPropertyBase, Itf> {
public:
    HRESULT Get_PropertyValue(T* Value) override
    {
        if (!Value) return com::E_POINTER;
        *Value = value_;
        return com::S_OK;
    }
    HRESULT Set_PropertyValue(typename com::glue::InParam<T>::type Value) override
    {
        return com::SafeCall(this->ClassName(), [&] {
            if (this->IsReadOnly && RefusesReadOnlyWrite()) return;  // ignored, the call succeeds
            value_ = Value;
        });
    }
    const T& PropertyValue() const { return value_; }

protected:
    // Sets the type and the default value through the class's own write.
    void InitializeTyped(DataTypes type, const T& defaultValue, const char* routine)
    {
        try {
            TPropertyBase::Initialize();
            this->PropertyType = type;
            Set_PropertyValue(defaultValue);
        } catch (...) {
            GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), routine,
                                     this->ClassName());
        }
    }
    virtual bool RefusesReadOnlyWrite() const { return true; }

private:
    T value_{};
};

class TStringProperty : public TTypedProperty<IStringProperty, BSTR> {
public:
    void Initialize() override { InitializeTyped(DataTypes::StringDataType, BSTR(), "TStringProperty.Initialize"); }
    const char* ClassName() const override { return "TStringProperty"; }
    // A new StringProperty made through the runtime, handed out as IProperty.
    static ReturnCodes CreateInstanceAsBase(IProperty** Property);
};

class TIntegerProperty : public TTypedProperty<IIntegerProperty, int32_t> {
public:
    void Initialize() override { InitializeTyped(DataTypes::IntegerDataType, -1, "TIntegerProperty.Initialize"); }
    const char* ClassName() const override { return "TIntegerProperty"; }
    static ReturnCodes CreateInstanceAsBase(IProperty** Property);
};

class TICDClientTypeProperty : public TTypedProperty<IICDClientTypeProperty, ICDClientType> {
public:
    void Initialize() override
    {
        InitializeTyped(DataTypes::ICDClientTypeDataType, ICDClientType::Unknown, "TICDClientTypeProperty.Initialize");
    }
    const char* ClassName() const override { return "TICDClientTypeProperty"; }
};

class TUnsignedIntProperty : public TTypedProperty<IUnsignedIntProperty, uint32_t> {
public:
    void Initialize() override
    {
        InitializeTyped(DataTypes::UnsignedIntDataType, 0u, "TUnsignedIntProperty.Initialize");
    }
    const char* ClassName() const override { return "TUnsignedIntProperty"; }
    static ReturnCodes CreateInstanceAsBase(IProperty** Property);

protected:
    bool RefusesReadOnlyWrite() const override { return false; }  // the value is always taken
};

}  // namespace admin
