/*
 * Loads the stored header of an external source, checks it and writes it back with a new type and
 * description or a new active flag. One details request is the shared state: loading fills it with
 * a single item copied from a separate fetch, and both amend methods edit that item in place and
 * execute the same request. Loading therefore has to come before UpdateExtSourceDetails or
 * EnableExtSource, which throw when there is no item. The target type and description come in
 * through setters and must be present by the time of the full validation.
 */
#include "admin/upgrade/ExtSrcHeaderUpgMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SourceItems.h"

#include <stdexcept>

namespace admin {

namespace {

// The request's first item, made current.
com::ComPtr<IExtSourceDetails> FirstItem(IExtSourceDetailsRequest* request)
{
    // The code from First is not passed on. Callers get the item pointer instead, which stays
    // empty unless Get_InfoItem fills it, and they test it or hand it to Field.
    ReturnCodes moved = FAILURE;
    // First has to precede Get_InfoItem, which reads whichever item is current. The raw pointer is
    // wrapped in a ComPtr just to query its other interfaces.
    com::ComPtr<IExtSourceDetailsRequest>(request).As<IEnumerator>()->First(&moved);
    com::ComPtr<IDataItem> item;
    com::ComPtr<IExtSourceDetailsRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceDetails>();
}

// Takes the getter as a member pointer, so one helper reads any text field. A null item yields a
// default BSTR, which lets the log texts be built even when the item is gone after a request.
std::string Field(IExtSourceDetails* item, HRESULT (IExtSourceDetails::*get)(BSTR*))
{
    BSTR value;
    if (item) (item->*get)(&value);
    return value;
}

}  // namespace

void TExtSrcHeaderUpgMgr::Initialize()
{
    // The method returns nothing, so an exception has no code to travel in; it is recorded here
    // and goes no further.
    try {
        TUpgradeMgr::Initialize();
        ExtSourceDetailsRequest.Reset();
        SourceType.clear();
        SourceDescription.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TExtSrcHeaderUpgMgr::InitializeObject(ReturnCodes* RetVal)
{
    // The member itself is handed to the shared helper along with the coclass. ValidateUpgrade
    // later rejects a manager whose request is still unassigned.
    return InitializeWithRequest<CoExtSourceDetailsRequest>(
        "TExtSrcHeaderUpgMgr.InitializeObject", kErrInitializeObject, RetVal, ExtSourceDetailsRequest);
}

HRESULT TExtSrcHeaderUpgMgr::FinalizeObject(ReturnCodes* RetVal)
{
    // Lets go of the request before the base finalises. Loading or amending after this throws
    // until a request is set again.
    ExtSourceDetailsRequest.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

HRESULT TExtSrcHeaderUpgMgr::Get_SourceType(BSTR* Value)
{
    // A null Value is tolerated here: nothing is written and the call still returns S_OK, unlike
    // the request getter below, which answers E_POINTER.
    if (Value) *Value = SourceType;
    return com::S_OK;
}
HRESULT TExtSrcHeaderUpgMgr::Set_SourceType(const BSTR& Value)
{
    SourceType = Value;
    return com::S_OK;
}
HRESULT TExtSrcHeaderUpgMgr::Get_SourceDescription(BSTR* Value)
{
    if (Value) *Value = SourceDescription;
    return com::S_OK;
}
HRESULT TExtSrcHeaderUpgMgr::Set_SourceDescription(const BSTR& Value)
{
    SourceDescription = Value;
    return com::S_OK;
}
HRESULT TExtSrcHeaderUpgMgr::Get_ExtSourceDetailsRequest(IExtSourceDetailsRequest** Value)
{
    // Detaching a temporary copy leaves the member untouched and gives the caller a reference of
    // its own, which the caller must release.
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IExtSourceDetailsRequest>(ExtSourceDetailsRequest).Detach();
    return com::S_OK;
}
HRESULT TExtSrcHeaderUpgMgr::Set_ExtSourceDetailsRequest(IExtSourceDetailsRequest* Value)
{
    // Replaces the request that loading, validation and both amend methods work on, including any
    // header item already loaded into the old one.
    ExtSourceDetailsRequest = com::ComPtr<IExtSourceDetailsRequest>(Value);
    return com::S_OK;
}

HRESULT TExtSrcHeaderUpgMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    // Base loading comes first, then the overridable LoadExtSourceDetails. The step values mark
    // progress, and the current one goes into the failure message to show how far the method got.
    return Operation("TExtSrcHeaderUpgMgr.LoadUpgradeData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         LoadExtSourceDetails(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to load source details.");
                     });
}

HRESULT TExtSrcHeaderUpgMgr::LoadExtSourceDetails(ReturnCodes* RetVal)
{
    // The plain class cannot load a header, so its LoadUpgradeData ends in failure and a derived
    // class has to supply this method. The HRESULT is still S_OK; only RetVal tells.
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TDorvanExtSrcHeaderUpgMgr::LoadExtSourceDetails(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcHeaderUpgMgr.LoadExtSourceDetails", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourceDetailsRequest) throw std::runtime_error("No details request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         ReturnCodes done = FAILURE;
                         // Old items go first because FirstItem looks at the front of the list.
                         // Without this, a second load could leave the earlier header in front and
                         // the amend methods would send that one.
                         ExtSourceDetailsRequest.As<ICollection>()->Clear(&done);
                         step = 150;
                         com::ComPtr<IRequest> request;
                         // The fetch uses a request of its own, so ExtSourceDetailsRequest holds
                         // nothing but the item that will be amended later.
                         NewConfigurationFetch(ICDConfigurationType::ExtSourceDetailsConfiguration, 1, request);
                         step = 250;
                         RequestExecutor->ExecuteRequest(request.Get(), &rc);
                         if (rc != SUCCESS) {
                             Fail(request.Get(), rc, step, fn, "ConfigReq failed. SourceType: " + SourceType);
                             return;
                         }
                         step = 300;
                         com::ComPtr<IResponse> response;
                         request->Get_Response(response.Put());
                         auto items = response.As<IEnumerator>();
                         step = 350;
                         // The count stays 0 when the response offers no enumerator, so that case
                         // ends in the NO_ITEMS branch below with no check of its own.
                         int32_t count = 0;
                         if (items) {
                             items->Reset(&done);
                             items->Get_Count(&count);
                         }
                         // Exactly one header is accepted: 0 rows give NO_ITEMS, 2 rows give
                         // INVALID_COUNT, and both stop before the details request receives an
                         // item.
                         if (count != 1) {
                             rc = count > 0 ? INVALID_COUNT : NO_ITEMS;
                             Fail(nullptr, rc, step, fn,
                                  "Invalid count. SourceType: " + SourceType + ", Count: " + std::to_string(count));
                             return;
                         }
                         step = 400;
                         // The Reset above put the enumerator before the first row, so a single
                         // Next lands on the only one.
                         items->Next(&done);
                         com::ComPtr<ICollectionItem> current;
                         items->Get_CurrentItem(current.Put());
                         com::ComPtr<IUnknown> row;
                         if (current) current->Get_Item(row.Put());
                         auto loaded = row.As<IExtSourceDetails>();
                         if (!loaded) throw std::runtime_error("No source details in the response");
                         const std::string loadedType = Field(loaded.Get(), &IExtSourceDetails::Get_SourceType);
                         // The test is on the type found in the database, not on SourceType, which
                         // is the type to be written. A stored DVN with a target of DVNH therefore
                         // passes, while any other stored type ends in NO_SYNC_SOURCE.
                         if (loadedType != "DVN" && loadedType != "DVNH") {
                             rc = NO_SYNC_SOURCE;
                             Fail(nullptr, rc, step, fn,
                                  "No Dorvan source. SourceType: " + SourceType + ", SourceType(loaded): " + loadedType);
                             return;
                         }
                         step = 450;
                         // The request gets one new item, a copy of the loaded header.
                         ExtSourceDetailsRequest.As<IInfoObject>()->AddInfoItems(1, &rc);
                         // Read before rc is tested, so that one branch covers both a failed
                         // AddInfoItems and a successful one that left no item.
                         auto copy = FirstItem(ExtSourceDetailsRequest.Get());
                         if (rc != SUCCESS || !copy) {
                             // A missing item under a SUCCESS code is turned into FAILURE,
                             // otherwise the caller would carry on without a header.
                             if (rc == SUCCESS) rc = FAILURE;
                             Fail(ExtSourceDetailsRequest.Get(), rc, step, fn,
                                  "ProcessNewInfo failed. SourceType: " + SourceType);
                             return;
                         }
                         // The amend methods overwrite only the type and description, or only the
                         // active flag. Whatever is copied here is what the item still holds in
                         // its remaining fields when it is sent, so a field left out would go back
                         // without its stored value.
                         copy->Set_SourceUniqueRef(Field(loaded.Get(), &IExtSourceDetails::Get_SourceUniqueRef));
                         copy->Set_SourceDescription(Field(loaded.Get(), &IExtSourceDetails::Get_SourceDescription));
                         copy->Set_SourceDataAccess(Field(loaded.Get(), &IExtSourceDetails::Get_SourceDataAccess));
                         copy->Set_SourceActive(Field(loaded.Get(), &IExtSourceDetails::Get_SourceActive));
                         // The item starts with the stored type; UpdateExtSourceDetails is what
                         // replaces it with the target.
                         copy->Set_SourceType(loadedType);
                         Log(LogLevels::NormalLog, step, fn,
                             "Loaded. Result: 0, SourceType: " + SourceType + ", SourceType(loaded): " + loadedType);
                     });
}

HRESULT TExtSrcHeaderUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TExtSrcHeaderUpgMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         if (InitializationFailed(!ExtSourceDetailsRequest, rc, step, fn,
                                                  "ExtSourceDetailsRequest not assigned. ExtSourceDetailsRequest: 0"))
                             return;
                         // While the tree loads, only the request has to exist. Type and
                         // description may still be unset then, and are demanded once IsLoading is
                         // false.
                         if (IsLoading) return;
                         step = 200;
                         if (InitializationFailed(SourceType.empty(), rc, step, fn,
                                                  "Source type not available. SourceType: "))
                             return;
                         step = 250;
                         // As the last check, it needs no early return; the failure reaches the
                         // caller through rc.
                         InitializationFailed(SourceDescription.empty(), rc, step, fn,
                                              "Source description not available. SourceDescription: ");
                     });
}

HRESULT TExtSrcHeaderUpgMgr::UpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TExtSrcHeaderUpgMgr.UpgradeActions", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // A failure in the base skips the update, so the stored header is not
                         // touched.
                         TUpgradeMgr::UpgradeActions(&rc);
                         step = 150;
                         if (rc != SUCCESS) return;
                         step = 200;
                         UpdateExtSourceDetails(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to update ext source type.");
                     });
}

HRESULT TExtSrcHeaderUpgMgr::UpdateExtSourceDetails(ReturnCodes* RetVal)
{
    return Operation("TExtSrcHeaderUpgMgr.UpdateExtSourceDetails", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourceDetailsRequest) throw std::runtime_error("No details request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         step = 150;
                         auto request = ExtSourceDetailsRequest.As<IRequest>();
                         // Both kinds are set on each call because the same request object also
                         // serves EnableExtSource, and the method does not rely on what an earlier
                         // user left there.
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendExtSourceDetailsRequest);
                         step = 200;
                         auto item = FirstItem(ExtSourceDetailsRequest.Get());
                         // No item means that loading did not run or did not finish. Throwing here
                         // keeps an amend without a header from being executed.
                         if (!item) throw std::runtime_error("No header item");
                         item->Set_SourceType(SourceType);
                         item->Set_SourceDescription(SourceDescription);
                         step = 300;
                         rc = ExecuteChecked(request.Get());
                         // The item is fetched again after execution, so the log shows what the
                         // request holds now beside the values that were asked for. It may be null
                         // at this point, which Field copes with.
                         item = FirstItem(ExtSourceDetailsRequest.Get());
                         const std::string texts =
                             "SourceType: " + SourceType + ", SourceDescription: " + SourceDescription +
                             ", RequestItem.SourceType: " + Field(item.Get(), &IExtSourceDetails::Get_SourceType) +
                             ", RequestItem.SourceDescription: " +
                             Field(item.Get(), &IExtSourceDetails::Get_SourceDescription);
                         if (rc != SUCCESS) {
                             Fail(request.Get(), rc, step, fn, "Failed. " + texts);
                             return;
                         }
                         Log(LogLevels::NormalLog, step, fn, "Updated. Result: 0 " + texts);
                     });
}

HRESULT TExtSrcHeaderUpgMgr::EnableExtSource(VARIANT_BOOL SourceActive, ReturnCodes* RetVal)
{
    return Operation("TExtSrcHeaderUpgMgr.EnableExtSource", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourceDetailsRequest) throw std::runtime_error("No details request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         // Comparing with VARIANT_FALSE makes any non-zero value count as true:
                         // both -1 and 1 give Y. A comparison with VARIANT_TRUE would take 1 for
                         // false.
                         const bool active = SourceActive != com::VARIANT_FALSE;
                         step = 150;
                         auto request = ExtSourceDetailsRequest.As<IRequest>();
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendExtSourceDetailsRequest);
                         step = 200;
                         auto item = FirstItem(ExtSourceDetailsRequest.Get());
                         if (!item) throw std::runtime_error("No header item");
                         // Only the flag changes. Type and description go out as the item holds
                         // them: the loaded ones before UpdateExtSourceDetails has run, the new
                         // ones after it.
                         item->Set_SourceActive(active ? "Y" : "N");
                         step = 350;
                         rc = ExecuteChecked(request.Get());
                         item = FirstItem(ExtSourceDetailsRequest.Get());
                         const std::string texts = "SourceActive: " + B(active) + ", RequestItem.SourceActive: " +
                                                   Field(item.Get(), &IExtSourceDetails::Get_SourceActive);
                         if (rc != SUCCESS) {
                             Fail(request.Get(), rc, step, fn, "Failed. " + texts);
                             return;
                         }
                         Log(LogLevels::NormalLog, step, fn, "Updated. Result: 0, " + texts);
                     });
}

namespace {

// Gives each class a creation function of the same signature, so the rows can hold plain function
// pointers. The new object belongs to whoever calls it.
template <class T>
TBaseAutoObject* NewHeaderMgr()
{
    return new T();
}

// One name yields three identifiers: ExtSrcHeaderUpgMgr becomes the text of that name,
// CLSID_ExtSrcHeaderUpgMgr and the class TExtSrcHeaderUpgMgr. All of them must exist, or the row
// does not compile. The interface list is the same for each row.
#define IZ_HEADER_ROW(Name)                                                                                   \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {IExtSrcHeaderUpgMgr::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,             \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewHeaderMgr<T##Name>}

// Built during static initialisation, before main in an ordinary program. A further header class
// needs its own row here.
const TCoclassRows extSrcHeaderUpgMgrRows({IZ_HEADER_ROW(ExtSrcHeaderUpgMgr), IZ_HEADER_ROW(DorvanExtSrcHeaderUpgMgr),
                         IZ_HEADER_ROW(Dorvan4ExtSrcHeaderUpgMgr), IZ_HEADER_ROW(Dorvan5And6ExtSrcHeaderUpgMgr)});

}  // namespace

}  // namespace admin
