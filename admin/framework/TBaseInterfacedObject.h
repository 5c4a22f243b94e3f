// TBaseInterfacedObject: the base of the library's reference-counted
// internal objects that are not classes of the type library (managers,
// clients, synchronizers): it answers IBaseAutoObject, IAPIError and
// IClientEventLogger through their interface tables only (late binding
// answers E_NOTIMPL). Created with Create<T>(), which runs Initialize and
// then InitializeObject when AutoInitialize is set; freed by its last
// Release.
#pragma once

#include "admin/framework/TBaseObject.h"

namespace admin {

class TBaseInterfacedObject : public TBaseObject {
public:
    // A new object of class T with one reference, which the caller owns.
    // A failure of its initialisation is recorded (error 10030) and the
    // object is returned all the same.
    template <class T>
    static com::ComPtr<T> Create()
    {
        T* obj = new T();
        try {
            obj->RunCreate(kErrCreate, "TBaseInterfacedObject.Create", 110, 120);
        } catch (...) {
            delete obj;  // no handle left for it: not yet counted
            throw;
        }
        return com::ComPtr<T>::Attach(obj);
    }

    // IDispatch: not supported at this level.
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override;
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT InitializeLogger(ReturnCodes* RetVal) override;

    const char* ClassName() const override { return "TBaseInterfacedObject"; }

protected:
    TBaseInterfacedObject() = default;
    const char* LogPrefix() const override { return "TBaseObject"; }
    const char* ErrorPrefix() const override { return "TBaseInterfacedObject"; }
    bool AutomationBase() const override { return false; }
};

}  // namespace admin
