/*
 * Looks up environment properties and keeps the stored Dorvan version record up to date. During
 * the load phase the version found goes into CurrentDorvanVersion, validation then wants both
 * version texts, and the upgrade action writes DorvanVersion back under the same key. Validating
 * and saving also need EnvironmentPropertyRequest, so InitializeObject has to come before them.
 * Inside each operation a step number marks the progress, so a log entry shows how far the work
 * got. The table at the end registers the classes for creation by class id.
 */
#include "admin/upgrade/EnvPropsUpgMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SettingsItems.h"

#include <stdexcept>

namespace admin {

namespace {

// Loading and saving both use this pair, so a save amends the same record that a load reads. With
// other values, records already stored under this key would no longer be found.
constexpr const char* kVersionUnique = "TAVIK";
constexpr const char* kVersionName = "VERSION";

}  // namespace

// ---- TEnvPropsUpgMgr

void TEnvPropsCore::Initialize()
{
    // An exception is recorded here and not passed on to the caller.
    try {
        TUpgradeMgr::Initialize();
        EnvironmentPropertyRequest.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TEnvPropsCore::InitializeObject(ReturnCodes* RetVal)
{
    // The shared helper gets the request class as its template argument and the field to work on.
    // ValidateUpgrade fails as long as that field is empty.
    return InitializeWithRequest<CoEnvironmentPropertyRequest>(
        "TEnvPropsUpgMgr.InitializeObject", kErrInitializeObject, RetVal, EnvironmentPropertyRequest);
}

HRESULT TEnvPropsCore::FinalizeObject(ReturnCodes* RetVal)
{
    // Released before the base is finalized, so the reference is gone whatever the base call
    // returns.
    EnvironmentPropertyRequest.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

HRESULT TEnvPropsCore::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TEnvPropsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // The base checks come first, and their failure code is returned as it
                         // is.
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // The returned bool is not needed because no check follows; the outcome
                         // travels through rc.
                         InitializationFailed(!EnvironmentPropertyRequest, rc, step, fn,
                                              "EnvironmentPropertyRequest not assigned. EnvironmentPropertyRequest: 0");
                     });
}

HRESULT TEnvPropsCore::DoLoadEnvironmentProperty(const BSTR& unique, const BSTR& name,
                                                 IEnvironmentProperty** property, int32_t* count,
                                                 ReturnCodes* RetVal)
{
    // Both outputs are optional and get their failure values before anything can go wrong. A count
    // of -1 therefore tells the caller that the fetch did not succeed.
    if (property) *property = nullptr;
    if (count) *count = -1;
    return Operation("TEnvPropsUpgMgr.LoadEnvironmentProperty", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         const std::string keys = ", PropertyUnique: " + unique + ", PropertyName: " + name;
                         // Only the executor is required here, not EnvironmentPropertyRequest: the
                         // lookup works with a request that the fetch hands back.
                         if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                                  "RequestExecutor not assigned. RequestExecutor: 0" + keys))
                             return;
                         step = 150;
                         com::ComPtr<IRequest> fetch;
                         com::ComPtr<IEnvironmentProperty> found;
                         int32_t matching = 0;
                         // The request comes back along with the result so that Fail can be given
                         // the object in which the error arose.
                         const ReturnCodes executed = FetchEnvironmentProperty(unique, name, fetch, found, matching);
                         if (executed != SUCCESS) {
                             step = 300;
                             // A fetch that fails passes on its own code, while a fetch that works
                             // but finds no property ends in FAILURE further down.
                             rc = executed;
                             Fail(fetch.Get(), rc, step, fn, "Failed to load config. PropertyUnique: " + unique +
                                                                 ", PropertyName: " + name);
                             return;
                         }
                         step = 350;
                         // Set before the test on found, so a caller who gets FAILURE can tell a
                         // failed fetch (-1) from one that ran but gave no property.
                         if (count) *count = matching;
                         if (!found) {
                             step = 400;
                             rc = FAILURE;
                             Fail(nullptr, rc, step, fn,
                                  "Property not found. PropertyUnique: " + unique + ", PropertyName: " + name +
                                      ", PropertyCount: " + std::to_string(matching));
                             return;
                         }
                         step = 450;
                         // The caller gets a copy of its own.
                         auto copy = CoEnvironmentProperty::Create();
                         step = 500;
                         // One buffer serves all five text fields, so each Get must be followed by
                         // its Set before the next Get overwrites it.
                         BSTR text;
                         found->Get_PropertyName(&text);
                         copy->Set_PropertyName(text);
                         found->Get_PropertyUnique(&text);
                         copy->Set_PropertyUnique(text);
                         found->Get_PropertyData(&text);
                         copy->Set_PropertyData(text);
                         // Kept apart for the log line, because text is about to be reused for the
                         // description.
                         const std::string data = text;
                         found->Get_PropertyDescription(&text);
                         copy->Set_PropertyDescription(text);
                         found->Get_PropertyType(&text);
                         copy->Set_PropertyType(text);
                         int32_t value = 0;
                         found->Get_PropertyValue(&value);
                         copy->Set_PropertyValue(value);
                         rc = SUCCESS;
                         // The version record's text is logged; it is no secret.
                         Log(LogLevels::NormalLog, step, fn,
                             "Loaded. PropertyUnique: " + unique + ", PropertyName: " + name + ", PropertyCount: " +
                                 std::to_string(matching) + ", PropertyData: " + data +
                                 ", PropertyValue: " + std::to_string(value) + ", UpgradeState: " +
                                 std::to_string(UpgradeState) + ", Result: 0");
                         // Handed over as the last step, so the caller gets an object only when
                         // everything before has worked. Detach passes the reference on; without a
                         // property pointer the copy is released on return.
                         if (property) *property = copy.Detach();
                     });
}

// ---- TDorvanEnvPropsUpgMgr

void TDorvanEnvPropsUpgMgr::Initialize()
{
    try {
        TEnvPropsCore::Initialize();
        // The version classes call this method first and set DorvanVersion afterwards, so clearing
        // it here does not undo their value.
        DorvanVersion.clear();
        CurrentDorvanVersion.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion(BSTR* Value)
{
    // A null Value is skipped and still gives S_OK, unlike the request getter in the header, which
    // returns E_POINTER.
    if (Value) *Value = CurrentDorvanVersion;
    return com::S_OK;
}
HRESULT TDorvanEnvPropsUpgMgr::Set_CurrentDorvanVersion(const BSTR& Value)
{
    // Holds only until the next LoadCurrentDorvanVersion, which clears the field before it reads
    // the record.
    CurrentDorvanVersion = Value;
    return com::S_OK;
}
HRESULT TDorvanEnvPropsUpgMgr::Get_DorvanVersion(BSTR* Value)
{
    if (Value) *Value = DorvanVersion;
    return com::S_OK;
}
HRESULT TDorvanEnvPropsUpgMgr::Set_DorvanVersion(const BSTR& Value)
{
    // This is the text that SaveDorvanVersion writes. On a version class any value other than its
    // own makes ValidateUpgrade fail.
    DorvanVersion = Value;
    return com::S_OK;
}

HRESULT TDorvanEnvPropsUpgMgr::LoadCurrentDorvanVersion(ReturnCodes* RetVal)
{
    return Operation("TDorvanEnvPropsUpgMgr.LoadCurrentDorvanVersion", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         step = 110;
                         // Cleared first, so a failed load leaves an empty text and not the
                         // version of an earlier load. ValidateUpgrade reports the empty text once
                         // loading is over.
                         CurrentDorvanVersion.clear();
                         step = 120;
                         com::ComPtr<IEnvironmentProperty> property;
                         int32_t count = -1;
                         // The lookup writes straight into rc, so its code also becomes the result
                         // of this operation.
                         DoLoadEnvironmentProperty(kVersionUnique, kVersionName, property.Put(), &count, &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Load Function failed");
                             return;
                         }
                         step = 130;
                         BSTR data;
                         // The lookup gives SUCCESS only after it has found a property to copy, so
                         // the pointer is not tested again.
                         property->Get_PropertyData(&data);
                         CurrentDorvanVersion = data;
                         Log(LogLevels::NormalLog, step, fn,
                             "Load Function Succeeded. CurrentDorvanVersion: " + CurrentDorvanVersion +
                                 ",PropertyCount: " + std::to_string(count) + ", Result: 0");
                     });
}

HRESULT TDorvanEnvPropsUpgMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    return Operation("TDorvanEnvPropsUpgMgr.LoadUpgradeData", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         step = 110;
                         // The inherited load has to succeed first; otherwise the version is not
                         // read at all.
                         TEnvPropsCore::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 120;
                         // Done in the load phase because ValidateUpgrade asks for this version as
                         // soon as IsLoading is false.
                         LoadCurrentDorvanVersion(&rc);
                         if (rc != SUCCESS)
                             Fail(nullptr, rc, step, fn,
                                  "Failed to load current Dorvan version. CurrentDorvanVersion: " +
                                      CurrentDorvanVersion);
                     });
}

HRESULT TDorvanEnvPropsUpgMgr::SaveDorvanVersion(ReturnCodes* RetVal)
{
    return Operation("TDorvanEnvPropsUpgMgr.SaveDorvanVersion", 10200, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Both objects are preconditions of the save, and a missing one ends it
                         // before the request is changed.
                         if (!EnvironmentPropertyRequest) throw std::runtime_error("No request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         step = 110;
                         // The request object is used through several interfaces: one to run it,
                         // one to clear its items, one to add and fetch an item and one to move to
                         // it.
                         auto request = EnvironmentPropertyRequest.As<IRequest>();
                         auto list = EnvironmentPropertyRequest.As<ICollection>();
                         step = 120;
                         ReturnCodes done = FAILURE;
                         // The same request object serves every save, so old items have to go
                         // first. Then one item is added and made current, and only after that can
                         // it be fetched and filled.
                         list->Clear(&done);
                         step = 130;
                         auto info = EnvironmentPropertyRequest.As<IInfoObject>();
                         info->AddInfoItems(1, &done);
                         EnvironmentPropertyRequest.As<IEnumerator>()->First(&done);
                         step = 140;
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendEnvPropRequest);
                         com::ComPtr<IDataItem> item;
                         info->Get_InfoItem(item.Put());
                         auto property = item.As<IEnvironmentProperty>();
                         // Also stops the save when the item fetched is not an environment
                         // property.
                         if (!property) throw std::runtime_error("No property item");
                         property->Set_PropertyUnique(kVersionUnique);
                         property->Set_PropertyName(kVersionName);
                         // Only the two key fields and the data are set; description, type and
                         // value stay as the new item has them.
                         property->Set_PropertyData(DorvanVersion);
                         step = 150;
                         rc = ExecuteChecked(request.Get());
                         if (rc != SUCCESS) {
                             Fail(request.Get(), rc, step, fn, "Save Function failed");
                             return;
                         }
                         step = 160;
                         Log(LogLevels::NormalLog, step, fn,
                             "Save Function Succeeded. DorvanVersion: " + DorvanVersion + ", Result: 0");
                     });
}

HRESULT TDorvanEnvPropsUpgMgr::UpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TDorvanEnvPropsUpgMgr.UpgradeActions", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TEnvPropsCore::UpgradeActions(&rc);
                         step = 150;
                         SaveDorvanVersion(&rc);
                         if (rc != SUCCESS)
                             Fail(nullptr, rc, step, fn,
                                  "Failed to save Dorvan version. DorvanVersion: " + DorvanVersion);
                     });
}

HRESULT TDorvanEnvPropsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvanEnvPropsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TEnvPropsCore::ValidateUpgrade(&rc);
                         // While the tree is still loading the versions may not have been read
                         // yet, so only the inherited checks apply then.
                         if (rc != SUCCESS || IsLoading) return;
                         step = 150;
                         // On the unversioned class this fails until a caller has set
                         // DorvanVersion, since Initialize leaves it empty.
                         if (InitializationFailed(DorvanVersion.empty(), rc, step, fn,
                                                  "DorvanVersion Not available. DorvanVersion: "))
                             return;
                         step = 200;
                         // Empty when no load has succeeded, or when the stored record has no
                         // text.
                         InitializationFailed(CurrentDorvanVersion.empty(), rc, step, fn,
                                              "CurrentDorvanVersion not available. CurrentDorvanVersion: ");
                     });
}

namespace {

// Gives each table row a plain function that creates its class, which therefore needs a default
// constructor.
template <class T>
TBaseAutoObject* NewMgr()
{
    return new T();
}

// Name is used as text and pasted into two identifiers: DorvanEnvPropsUpgMgr needs
// CLSID_DorvanEnvPropsUpgMgr and TDorvanEnvPropsUpgMgr to exist. The second argument is the one
// interface that differs between rows.
#define IZ_UPGRADE_ROW(Name, Itf)                                                                              \
    {#Name,                                                                                                    \
     CLSID_##Name,                                                                                             \
     "",                                                                                                       \
     {Itf::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_, IUpgradeMgrEventProcessor::IID_, \
      IUpgMgrsCollEvtProcessor::IID_},                                                                         \
     &NewMgr<T##Name>}

// The version classes offer the same interface as the unversioned Dorvan class, so a caller picks
// the version by class id alone.
const TCoclassRows envPropsUpgMgrRows({IZ_UPGRADE_ROW(EnvPropsUpgMgr, IEnvPropsUpgMgr),
                         IZ_UPGRADE_ROW(DorvanEnvPropsUpgMgr, IDorvanEnvPropsUpgMgr),
                         IZ_UPGRADE_ROW(Dorvan4EnvPropsUpgMgr, IDorvanEnvPropsUpgMgr),
                         IZ_UPGRADE_ROW(Dorvan5EnvPropsUpgMgr, IDorvanEnvPropsUpgMgr),
                         IZ_UPGRADE_ROW(Dorvan6EnvPropsUpgMgr, IDorvanEnvPropsUpgMgr)});

}  // namespace

}  // namespace admin
