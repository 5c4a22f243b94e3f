// TEnvAwareObject and TSimpleObject: the interfaced base object made aware
// of the process's services. TEnvAwareObject (the environment-aware base:
// kind 2, not initialised by its constructor) writes the "Global sys Init"
// line and loads its log switches when it uses the process's logger and
// settings; TSimpleObject is the one the library's internal objects derive
// from: it always uses them and is initialised by its constructor.
// Routine names in the log are those of the environment-aware base,
// "TBaseObject.<operation>".
#pragma once

#include "admin/framework/TBaseInterfacedObject.h"

namespace admin {

class TEnvAwareObject : public TBaseInterfacedObject {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TBaseObject"; }

protected:
    TEnvAwareObject() = default;
};

class TSimpleObject : public TEnvAwareObject {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TSimpleObject"; }

    // The requests that the object's asynchronous and synchronous paths work on.
    com::ComPtr<IUnknown> CurrentAsyncRequest;
    com::ComPtr<IUnknown> CurrentSyncRequest;

protected:
    TSimpleObject() = default;
};

// An object's handle as the log lines show it (0 for none).
uint32_t HandleOfObject(IUnknown* itf);

}  // namespace admin
