/*
 * Gives the internal objects' base its answers to late binding, all E_NOTIMPL, and its start-up
 * steps. Initialize resets the fields through TBaseObject, then InitializeObject marks the object
 * ready and logs it; an exception in either is recorded under its own error number.
 */
#include "admin/framework/TBaseInterfacedObject.h"

namespace admin {

HRESULT TBaseInterfacedObject::GetTypeInfoCount(uint32_t*) { return com::E_NOTIMPL; }

HRESULT TBaseInterfacedObject::GetIDsOfNames(const std::string&, com::DISPID*) { return com::E_NOTIMPL; }

HRESULT TBaseInterfacedObject::Invoke(com::DISPID, uint16_t, com::Variant*, uint32_t, com::Variant*,
                                      com::ExcepInfo*, uint32_t*)
{
    return com::E_NOTIMPL;
}

void TBaseInterfacedObject::Initialize()
{
    try {
        TBaseObject::Initialize();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TBaseInterfacedObject.Initialize");
    }
}

HRESULT TBaseInterfacedObject::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            // Set before the log text is built, so an exception there gives the caller
            // EXCEPTION_ERROR while the object still counts as initialized.
            Initialized = true;
            rc = SUCCESS;
            Log(LogLevels::ObjectLifetimeLog, 101, "TBaseObject.InitializeObject", "Initialized. " + ToStr());
        } catch (...) {
            RecordException(kErrInitializeObject, 101, "TBaseInterfacedObject.InitializeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TBaseInterfacedObject::InitializeLogger(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

}  // namespace admin
