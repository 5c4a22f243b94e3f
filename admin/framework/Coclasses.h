// The coclasses of the type library that the library implements: name,
// class identifier, registry description, the interfaces each answers
// (its default interface first) and the function that makes a new object
// for its class factory (none for a class that cannot be created).
//
// The creators Co<Coclass>::Create make the library's own objects the way
// the front end does: through the COM runtime by class identifier, so every
// object passes through its class factory, and then as the coclass's
// default interface. A creator raises what fails (EOleException with the
// runtime's result, EIntfCastError when the object lacks the interface);
// its callers catch, record and answer EXCEPTION_ERROR.
#pragma once

#include "admin/framework/ComServer.h"
#include "admin/framework/TBaseAutoObject.h"

#include <string>
#include <vector>

namespace admin {

struct TCoclassInfo {
    const char* Name = "";
    com::CLSID Clsid;
    const char* HelpString = "";  // the registry description; "" for none
    std::vector<com::IID> Interfaces;
    TBaseAutoObject* (*New)() = nullptr;
};

// Every coclass of the library, in the order they are registered.
const std::vector<TCoclassInfo>& CoclassTable();
const TCoclassInfo* FindCoclass(const com::CLSID& clsid);
const TCoclassInfo* FindCoclass(const std::string& name);

// ---- class identifiers
inline constexpr com::CLSID CLSID_InterfaceQueueItem = com::MakeGuid("{8FA3B0B7-970D-5114-A0C8-C9D442E68F82}");
inline constexpr com::CLSID CLSID_DataItem = com::MakeGuid("{686B026F-7475-599A-A4AF-33C607622EA3}");

template <class DefaultItf, const com::CLSID& Clsid>
struct TCoCreator {
    static com::ComPtr<DefaultItf> Create()
    {
        com::ComPtr<IUnknown> unk;
        const HRESULT hr = CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                            IUnknown::IID_, reinterpret_cast<void**>(unk.Put()));
        if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
        auto itf = unk.template As<DefaultItf>();
        if (!itf) throw com::EIntfCastError("Interface not supported");
        return itf;
    }
};

// ---- creators
using CoInterfaceQueueItem = TCoCreator<ICollectionItem, CLSID_InterfaceQueueItem>;

}  // namespace admin
