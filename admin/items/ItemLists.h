// The lists that composite items hold: responses of the configuration path
// (a queue's overflow rules, a break's items, a team's groups ...), made
// through the runtime by their coclass name, as the front end would make
// them, so that a composite needs no more than their registration.
#pragma once

#include "admin/framework/Coclasses.h"

namespace admin::items {

// A new, initialised list of the coclass `name`, as IInfoObject. Raises
// EOleException (REGDB_E_CLASSNOTREG while no such class is registered,
// else the runtime's result) or EIntfCastError.
com::ComPtr<IInfoObject> CreateList(const char* name);

// A getter of a composite: a new counted reference to the part (none
// before InitializeObject).
template <class Itf>
HRESULT GivePart(const com::ComPtr<Itf>& part, Itf** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<Itf>(part).Detach();
    return com::S_OK;
}

// A composite's copy into one of its parts: FAILURE for Source 0 (nothing
// logged); otherwise the part's own CopyFrom of Source with `kind`, whose
// result is the answer. Exceptions are recorded for `owner` under
// `routine` (error 10200) and answered EXCEPTION_ERROR.
ReturnCodes CopyIntoPart(const TBaseObject& owner, IUnknown* part, uint32_t Source, DataSourceTypes kind,
                         const char* routine);

// Runs a composite's InitializeObject: `make` creates its parts (moving the
// step on from 101 as it goes), then the data-item base's InitializeObject
// runs at `baseStep`; exceptions are recorded under `routine` (error
// 10060) and answered EXCEPTION_ERROR.
template <class Base, class Make>
ReturnCodes InitializeComposite(Base& self, const char* routine, Make make, int32_t baseStep = 120)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        make(step);
        step = baseStep;
        const HRESULT hr = self.Base::InitializeObject(&rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "InitializeObject failed");
    } catch (...) {
        GlobalLogObjectException(kErrInitializeObject, step, "IZZARDE", std::current_exception(), routine,
                                 self.ClassName());
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

}  // namespace admin::items
