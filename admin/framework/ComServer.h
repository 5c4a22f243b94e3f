// The library's side of the COM runtime: registration of its classes under
// HKEY_CLASSES_ROOT of the registry file (class identifier, programmatic
// identifier "Izzarde." + coclass, in-process server path, threading model
// "Both", the type library and its interfaces), the class factories, and
// creation by class identifier or programmatic identifier.
//
// Which classes are registered is read from the registry once and then
// held in memory; registering and unregistering refresh it. A class that is
// not registered cannot be created (REGDB_E_CLASSNOTREG), also from inside
// the library. Thread-safe.
#pragma once

#include "admin/framework/com/ComTypes.h"

#include <string>

namespace admin {

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;

// The key path of the library's registrations: below HKEY_CLASSES_ROOT of
// the registry file that BRENVO_REGISTRY names.
constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT";

com::HRESULT RegisterServer();
com::HRESULT UnregisterServer();
com::HRESULT GetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object);
com::HRESULT CanUnloadNow();

com::HRESULT CoCreateInstance(const com::CLSID& clsid, com::IUnknown* outer, uint32_t context, const com::IID& iid,
                              void** object);
com::HRESULT CLSIDFromProgID(const std::string& progId, com::CLSID& clsid);
// Reads the registrations afresh (the two registration calls do it too).
void RefreshClassRegistrations();

// The file of the library (or program) that holds this code.
std::string ModulePath();
// A short text for a result code ("Class not registered", ...).
std::string ComErrorText(com::HRESULT hr);

}  // namespace admin
