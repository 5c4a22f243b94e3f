// TControllerBase and TAPIMgrBase: the bases of the controller that passes
// a request to the manager of its type, and of those managers, which hand
// it on to one of their clients. Both are simple objects (initialised on
// construction, on the process's logger and settings) that execute
// requests through IRequestExecutor; the manager base also answers the
// request-processing interface with "not implemented" everywhere, so that
// a manager overrides only the processing it does itself.
#pragma once

#include "admin/framework/RequestProcessor.h"
#include "admin/framework/TSimpleObject.h"

namespace admin {

// The IUnknown and IDispatch members once more for a class that adds
// IDispatch-derived interfaces to a simple object.
#define IZ_SIMPLE_OBJECT_IUNKNOWN_AND_IDISPATCH                                                                \
    HRESULT QueryInterface(const com::IID& iid, void** object) override                                      \
    {                                                                                                         \
        return TBaseObject::QueryInterface(iid, object);                                                      \
    }                                                                                                         \
    uint32_t AddRef() override { return TBaseObject::AddRef(); }                                              \
    uint32_t Release() override { return TBaseObject::Release(); }                                            \
    HRESULT GetTypeInfoCount(uint32_t* count) override { return TBaseInterfacedObject::GetTypeInfoCount(count); } \
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override                              \
    {                                                                                                         \
        return TBaseInterfacedObject::GetIDsOfNames(name, dispId);                                            \
    }                                                                                                         \
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount,                 \
                   com::Variant* result, com::ExcepInfo* info, uint32_t* argErr) override                     \
    {                                                                                                         \
        return TBaseInterfacedObject::Invoke(dispId, flags, args, argCount, result, info, argErr);            \
    }

class TControllerBase : public TSimpleObject, public IRequestExecutor {
public:
    IZ_SIMPLE_OBJECT_IUNKNOWN_AND_IDISPATCH

    // IRequestExecutor: the object's own ExecuteRequest; anything raised
    // answers E_UNEXPECTED.
    HRESULT ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal) override;
    virtual ReturnCodes ExecuteRequest(IRequest* request) = 0;

    const char* ClassName() const override { return "TControllerBase"; }

protected:
    TControllerBase() = default;
    void* GetInterface(const com::IID& iid) override;
};

class TAPIMgrBase : public TSimpleObject, public IRequestExecutor, public IRequestProcessor {
public:
    IZ_SIMPLE_OBJECT_IUNKNOWN_AND_IDISPATCH

    HRESULT ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal) override;
    virtual ReturnCodes ExecuteRequest(IRequest* request) = 0;

    // IRequestProcessor: NOT_IMPLEMENTED unless a manager overrides them.
    ReturnCodes ProcessAsyncRequest() override;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;
    ReturnCodes PostProcessAsyncRequest(int32_t invokeId, const std::string& debugString, bool lock) override;
    ReturnCodes PostProcessAsyncRequest(bool requestSupported, bool lock) override;
    // Clears both parts of the handler and ProcessOnce first.
    ReturnCodes GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                             int16_t* processOnce) override;

    // Managers log under the management module and its settings.
    void Initialize() override;
    const char* ClassName() const override { return "TAPIMgrBase"; }

protected:
    TAPIMgrBase() = default;
    void* GetInterface(const com::IID& iid) override;
};

}  // namespace admin
