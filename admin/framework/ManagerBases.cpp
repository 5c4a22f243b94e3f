/*
 * Bridges the two forms of ExecuteRequest: the interface form, with an HRESULT and an out
 * parameter, and the one-argument form that a derived class supplies. Both bases go through one
 * template, which keeps exceptions from crossing the interface. Interface lookup tries the added
 * interfaces first and leaves the rest to TSimpleObject.
 */
#include "admin/framework/ManagerBases.h"

namespace admin {

namespace {
template <class T>
HRESULT CallExecuteRequest(T* self, IRequest* request, ReturnCodes* RetVal) noexcept
{
    try {
        // One argument selects the pure virtual overload, so this does not call back into the
        // interface form. If it throws, *RetVal is left as the caller had it.
        const ReturnCodes rc = self->ExecuteRequest(request);
        if (RetVal) *RetVal = rc;
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}
}  // namespace

HRESULT TControllerBase::ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal)
{
    return CallExecuteRequest(this, RequestObj, RetVal);
}

void* TControllerBase::GetInterface(const com::IID& iid)
{
    // The pointer travels as void*, so it must be cast to the exact interface first: with several
    // bases, each has its own address within the object.
    if (iid == IRequestExecutor::IID_) return static_cast<IRequestExecutor*>(this);
    return TSimpleObject::GetInterface(iid);
}

HRESULT TAPIMgrBase::ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal)
{
    return CallExecuteRequest(this, RequestObj, RetVal);
}

ReturnCodes TAPIMgrBase::ProcessAsyncRequest() { return NOT_IMPLEMENTED; }

ReturnCodes TAPIMgrBase::ProcessSynchronousRequest(IRequest*) { return NOT_IMPLEMENTED; }

ReturnCodes TAPIMgrBase::PostProcessAsyncRequest(int32_t, const std::string&, bool) { return NOT_IMPLEMENTED; }

ReturnCodes TAPIMgrBase::PostProcessAsyncRequest(bool, bool) { return NOT_IMPLEMENTED; }

ReturnCodes TAPIMgrBase::GetSynchronousRequestHandler(IRequest*, TRequestHandler* handler, int16_t* processOnce)
{
    if (handler) handler->Clear();
    if (processOnce) *processOnce = 0;
    return NOT_IMPLEMENTED;
}

void TAPIMgrBase::Initialize()
{
    try {
        TSimpleObject::Initialize();
        ModuleID = "M";
        ProcessSettingName = "Management Process";
        LevelSettingName = "Management Level";
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TAPIMgrBase.Initialize",
                                 ClassName());
    }
}

void* TAPIMgrBase::GetInterface(const com::IID& iid)
{
    if (iid == IRequestExecutor::IID_) return static_cast<IRequestExecutor*>(this);
    if (iid == IRequestProcessor::IID_) return static_cast<IRequestProcessor*>(this);
    return TSimpleObject::GetInterface(iid);
}

}  // namespace admin
