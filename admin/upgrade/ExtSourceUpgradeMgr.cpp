/*
 * Upgrades a Dorvan external source as a node of the upgrade tree, with five child managers below
 * it. LoadUpgradeMgrs creates the children and passes settings found by the earlier ones to the
 * later ones; LoadUpgradeData then reads the state of the LDAP plug-in service and of the source.
 * The pre-actions stop the service and disable the source, and the post-actions restore what was
 * changed. StartLDAPPlugin and ActivateSource carry that knowledge from one to the other. Children
 * decides which classes the child managers are made from, with one set of class ids for each
 * version.
 */
#include "admin/upgrade/ExtSourceUpgradeMgr.h"

#include "admin/execution/ServerRequests.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/upgrade/EnvPropsUpgMgr.h"
#include "admin/upgrade/ExtSrcHeaderUpgMgr.h"
#include "admin/upgrade/ExtSrcMappingUpgMgr.h"
#include "admin/upgrade/ExtSrcPropsUpgMgr.h"
#include "admin/upgrade/ExtSrcRuleItemsUpgMgr.h"

#include <stdexcept>

namespace admin {

namespace {

// The entries are header, rule items, mapping, props and env props, by position. LoadUpgradeMgrs
// creates them in another order, which this list does not affect.
const TExtSourceChildren kBaseChildren{&CLSID_DorvanExtSrcHeaderUpgMgr, &CLSID_DorvanExtSrcRuleItemsUpgMgr,
                                       &CLSID_DorvanExtSrcMappingUpgMgr, &CLSID_DorvanExtSrcPropsUpgMgr,
                                       &CLSID_DorvanEnvPropsUpgMgr};

// The fields are plain bool while the interface speaks VARIANT_BOOL, so the getters convert
// through this.
VARIANT_BOOL VB(bool v) { return v ? com::VARIANT_TRUE : com::VARIANT_FALSE; }

// Copies the smart pointer and detaches the copy: the field keeps its reference and the caller
// gets one of its own to release. A child not yet created gives S_OK with a null pointer, so the
// caller has to test the pointer as well.
HRESULT Out(const com::ComPtr<IUpgradeMgr>& field, IUpgradeMgr** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUpgradeMgr>(field).Detach();
    return com::S_OK;
}

}  // namespace

// The sets hold the addresses of the class ids, not copies.
const TExtSourceChildren kDorvan4Children{&CLSID_Dorvan4ExtSrcHeaderUpgMgr, &CLSID_Dorvan4ExtSrcRuleItemsUpgMgr,
                                          &CLSID_Dorvan4ExtSrcMappingUpgMgr, &CLSID_Dorvan4ExtSrcPropsUpgMgr,
                                          &CLSID_Dorvan4EnvPropsUpgMgr};
// Versions 5 and 6 share four of their children. The env props manager has to differ because it
// holds the version text to be recorded.
const TExtSourceChildren kDorvan5Children{&CLSID_Dorvan5And6ExtSrcHeaderUpgMgr,
                                          &CLSID_Dorvan5And6ExtSrcRuleItemsUpgMgr,
                                          &CLSID_Dorvan5And6ExtSrcMappingUpgMgr, &CLSID_Dorvan5And6ExtSrcPropsUpgMgr,
                                          &CLSID_Dorvan5EnvPropsUpgMgr};
// Differs from the Dorvan 5 set in the last entry only, so a change to one of the shared children
// belongs in both sets.
const TExtSourceChildren kDorvan6Children{&CLSID_Dorvan5And6ExtSrcHeaderUpgMgr,
                                          &CLSID_Dorvan5And6ExtSrcRuleItemsUpgMgr,
                                          &CLSID_Dorvan5And6ExtSrcMappingUpgMgr, &CLSID_Dorvan5And6ExtSrcPropsUpgMgr,
                                          &CLSID_Dorvan6EnvPropsUpgMgr};

// The five Create methods below take their class ids from this result, so it alone decides which
// children the tree gets.
const TExtSourceChildren& TDorvanExtSourceUpgradeMgr::Children() const { return kBaseChildren; }

void TDorvanExtSourceUpgradeMgr::Initialize()
{
    try {
        TUpgradeMgr::Initialize();
        SourceVersion.clear();
        ExtSrcHeaderUpgMgr.Reset();
        ExtSrcRuleItemsUpgMgr.Reset();
        ExtSrcMappingUpgMgr.Reset();
        ExtSrcPropsUpgMgr.Reset();
        EnvPropsUpgMgr.Reset();
        // Lies outside the range 1 to 7 that ValidateUpgrade accepts, so a status that was never
        // loaded is noticed.
        LDAPPluginStatus = 0;
        SourceActive = false;
        // Both flags must start as false, or PostUpgradeActions would enable a source or start a
        // service that the pre-actions had not touched.
        ActivateSource = false;
        StartLDAPPlugin = false;
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TDorvanExtSourceUpgradeMgr::FinalizeObject(ReturnCodes* RetVal)
{
    // This object's references to its children go first, then the base finalizes what it holds
    // itself.
    ExtSrcHeaderUpgMgr.Reset();
    ExtSrcRuleItemsUpgMgr.Reset();
    ExtSrcMappingUpgMgr.Reset();
    ExtSrcPropsUpgMgr.Reset();
    EnvPropsUpgMgr.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

HRESULT TDorvanExtSourceUpgradeMgr::Get_SourceVersion(BSTR* Value)
{
    // The plain value getters skip a null pointer and return S_OK; the child manager getters go
    // through Out and return E_POINTER.
    if (Value) *Value = SourceVersion;
    return com::S_OK;
}
HRESULT TDorvanExtSourceUpgradeMgr::Get_ExtSrcHeaderUpgMgr(IUpgradeMgr** Value) { return Out(ExtSrcHeaderUpgMgr, Value); }
HRESULT TDorvanExtSourceUpgradeMgr::Get_ExtSrcRuleItemsUpgMgr(IUpgradeMgr** Value)
{
    return Out(ExtSrcRuleItemsUpgMgr, Value);
}
HRESULT TDorvanExtSourceUpgradeMgr::Get_ExtSrcPropsUpgMgr(IUpgradeMgr** Value) { return Out(ExtSrcPropsUpgMgr, Value); }
HRESULT TDorvanExtSourceUpgradeMgr::Get_EnvPropsUpgMgr(IUpgradeMgr** Value) { return Out(EnvPropsUpgMgr, Value); }
HRESULT TDorvanExtSourceUpgradeMgr::Get_ExtSrcMappingUpgMgr(IUpgradeMgr** Value) { return Out(ExtSrcMappingUpgMgr, Value); }
HRESULT TDorvanExtSourceUpgradeMgr::Get_LDAPPluginStatus(ServiceStateType* Value)
{
    // The field is a number, as the range check and the log texts use it, so it is turned back
    // into the enumeration here.
    if (Value) *Value = static_cast<ServiceStateType>(LDAPPluginStatus);
    return com::S_OK;
}
HRESULT TDorvanExtSourceUpgradeMgr::Get_SourceActive(VARIANT_BOOL* Value)
{
    if (Value) *Value = VB(SourceActive);
    return com::S_OK;
}
HRESULT TDorvanExtSourceUpgradeMgr::Get_ActivateSource(VARIANT_BOOL* Value)
{
    // True once PreUpgradeActions has disabled an active source that PostUpgradeActions is to
    // enable again.
    if (Value) *Value = VB(ActivateSource);
    return com::S_OK;
}
HRESULT TDorvanExtSourceUpgradeMgr::Get_StartLDAPPlugin(VARIANT_BOOL* Value)
{
    // True once PreUpgradeActions has stopped a running service that is to be started again
    // afterwards.
    if (Value) *Value = VB(StartLDAPPlugin);
    return com::S_OK;
}

HRESULT TDorvanExtSourceUpgradeMgr::Create(const com::CLSID& clsid, const char* operation, IUpgradeMgr** Instance,
                                           ReturnCodes* RetVal)
{
    // Cleared before the attempt, so a failure leaves the caller with null and not with an old
    // pointer.
    if (Instance) *Instance = nullptr;
    return Operation(operation, 10400, RetVal, [&](ReturnCodes& rc, int32_t&, const std::string&) {
        com::ComPtr<IUnknown> unk;
        // Asks for IUnknown first and for IUpgradeMgr afterwards, so a class that cannot be
        // created and one that lacks the interface end in different errors.
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IUnknown::IID_,
                                            reinterpret_cast<void**>(unk.Put()));
        if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
        auto mgr = unk.As<IUpgradeMgr>();
        if (!mgr) throw com::EIntfCastError("Interface not supported");
        // Detach gives the reference to the caller. With a null Instance the new manager is
        // released when this block ends.
        if (Instance) *Instance = mgr.Detach();
        rc = SUCCESS;
    });
}

HRESULT TDorvanExtSourceUpgradeMgr::CreateExtSrcHeaderUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    // The five Create methods differ only in the class id and in the operation name, which goes
    // into Create as borrowed text for the length of the call.
    return Create(*Children().Header, Fn("CreateExtSrcHeaderUpgMgr").c_str(), Instance, RetVal);
}
HRESULT TDorvanExtSourceUpgradeMgr::CreateExtSrcRuleItemsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    return Create(*Children().RuleItems, Fn("CreateExtSrcRuleItemsUpgMgr").c_str(), Instance, RetVal);
}
HRESULT TDorvanExtSourceUpgradeMgr::CreateExtSrcMappingUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    return Create(*Children().Mapping, Fn("CreateExtSrcMappingUpgMgr").c_str(), Instance, RetVal);
}
HRESULT TDorvanExtSourceUpgradeMgr::CreateExtSrcPropsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    return Create(*Children().Props, Fn("CreateExtSrcPropsUpgMgr").c_str(), Instance, RetVal);
}
HRESULT TDorvanExtSourceUpgradeMgr::CreateEnvPropsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    return Create(*Children().EnvProps, Fn("CreateEnvPropsUpgMgr").c_str(), Instance, RetVal);
}

// Goes from the header manager to its details request and takes the first item there. The result
// is empty if the manager, its interface, the request or the item is not there. Callers have to
// deal with that: LoadUpgradeMgrs goes on with an empty key, while LoadUpgradeData ends in
// CONFIGURATION_ERROR.
com::ComPtr<IExtSourceDetails> TDorvanExtSourceUpgradeMgr::HeaderItem()
{
    auto header = ExtSrcHeaderUpgMgr.As<IExtSrcHeaderUpgMgr>();
    if (!header) return {};
    com::ComPtr<IExtSourceDetailsRequest> request;
    header->Get_ExtSourceDetailsRequest(request.Put());
    if (!request) return {};
    ReturnCodes moved = FAILURE;
    // This moves the position in the header manager's own request, so a caller must not count on a
    // position it had there before.
    request.As<IEnumerator>()->First(&moved);
    com::ComPtr<IDataItem> item;
    request.As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceDetails>();
}

HRESULT TDorvanExtSourceUpgradeMgr::LoadUpgradeMgrs(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSourceUpgradeMgr.LoadUpgradeMgrs", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // The inherited step comes first, because the children created below are
                         // added to UpgradeMgrs.
                         TUpgradeMgr::LoadUpgradeMgrs(&rc);
                         if (rc != SUCCESS) return;
                         // Adds a child to the collection and reports a failure under the given
                         // step. It is called only after a successful create, so rc is SUCCESS on
                         // entry and true means that loading can go on.
                         const auto add = [&](com::ComPtr<IUpgradeMgr>& child, int32_t at, const char* text) {
                             step = at;
                             if (child) UpgradeMgrs->AddUpgradeMgr(child.Get(), &rc);
                             if (rc != SUCCESS) Fail(child.Get(), rc, step, fn, text);
                             return rc == SUCCESS;
                         };
                         step = 150;
                         // Comes first but has no ties to the others: it takes no setting from
                         // them and passes none on.
                         CreateEnvPropsUpgMgr(EnvPropsUpgMgr.Put(), &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to load env props mgr.");
                             return;
                         }
                         if (!add(EnvPropsUpgMgr, 200, "Failed to load env props mgr.")) return;
                         step = 250;
                         CreateExtSrcHeaderUpgMgr(ExtSrcHeaderUpgMgr.Put(), &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to load ext src header mgr.");
                             return;
                         }
                         if (!add(ExtSrcHeaderUpgMgr, 300, "Failed to load ext src header mgr.")) return;
                         step = 350;
                         std::string key;
                         // The header manager has to be in place before the three managers below,
                         // because its first item supplies the SourceUniqueRef they are all given.
                         // Without an item the key stays empty and loading continues.
                         if (auto item = HeaderItem()) {
                             BSTR ref;
                             item->Get_SourceUniqueRef(&ref);
                             key = ref;
                         }
                         Log(LogLevels::NormalLog, step, fn,
                             "Obtained SourceUniqueRef from ext source header mgr. SourceUniqueRef: " + key);
                         step = 400;
                         CreateExtSrcPropsUpgMgr(ExtSrcPropsUpgMgr.Put(), &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to load ext src props mgr.");
                             return;
                         }
                         auto props = ExtSrcPropsUpgMgr.As<IDorvanExtSrcPropsUpgMgr>();
                         step = 450;
                         // The key goes in before the manager joins the collection, and the two
                         // properties are read only after it has joined. Keep that order, as the
                         // lookups are meant for this one source.
                         if (props) props->Set_SourceUniqueRef(key);
                         if (!add(ExtSrcPropsUpgMgr, 500, "Failed to load ext src props mgr.")) return;
                         std::string externalLdap, platform;
                         // Kept apart from rc on purpose: a lookup of LDAP_SYS_CONFIG or PLATFORM
                         // that fails is logged but does not stop the loading.
                         ReturnCodes found = FAILURE;
                         if (props) {
                             step = 550;
                             BSTR value;
                             props->GetPropertyData("LDAP_SYS_CONFIG", &value, &found);
                             externalLdap = value;
                             Log(LogLevels::NormalLog, step, fn,
                                 "Obtained ExternalLDAPInt from ext src props mgr. ExternalLDAPInt: " + externalLdap +
                                     ", Result: " + std::to_string(found));
                             step = 600;
                             props->GetPropertyData("PLATFORM", &value, &found);
                             platform = value;
                             Log(LogLevels::NormalLog, step, fn,
                                 "Obtained DirectoryPlatform from ext src props mgr. DirectoryPlatform: " + platform +
                                     ", Result: " + std::to_string(found));
                         }
                         step = 650;
                         CreateExtSrcRuleItemsUpgMgr(ExtSrcRuleItemsUpgMgr.Put(), &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to load ext src rule items mgr.");
                             return;
                         }
                         // The platform is known only now that the props manager has been asked,
                         // which is why the rule items manager is created after it.
                         if (auto rules = ExtSrcRuleItemsUpgMgr.As<IDorvanExtSrcRuleItemsUpgMgr>()) {
                             step = 700;
                             rules->Set_SourceUniqueRef(key);
                             // An empty platform is not passed on, so the manager keeps the
                             // setting it was created with.
                             if (!platform.empty()) rules->Set_DirectoryPlatform(platform);
                         }
                         if (!add(ExtSrcRuleItemsUpgMgr, 750, "Failed to load ext src rule items mgr.")) return;
                         step = 800;
                         CreateExtSrcMappingUpgMgr(ExtSrcMappingUpgMgr.Put(), &rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to load ext src mapping mgr.");
                             return;
                         }
                         // The mapping manager is the one child that takes both settings found
                         // above, while the rule items manager takes only the platform.
                         if (auto mapping = ExtSrcMappingUpgMgr.As<IDorvanExtSrcMappingUpgMgr>()) {
                             step = 850;
                             mapping->Set_SourceUniqueRef(key);
                             if (!externalLdap.empty()) mapping->Set_ExternalLDAPInt(externalLdap);
                             if (!platform.empty()) mapping->Set_DirectoryPlatform(platform);
                         }
                         // Nothing follows the last child, so the returned bool is not needed; rc
                         // already holds the outcome.
                         add(ExtSrcMappingUpgMgr, 900, "Failed to load ext src mapping mgr.");
                     });
}

HRESULT TDorvanExtSourceUpgradeMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSourceUpgradeMgr.LoadUpgradeData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // Replaces the starting value 0 with the state that the service reports.
                         // PreUpgradeActions later decides by it whether there is anything to
                         // stop.
                         LoadLDAPPluginStatus(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn,
                                  "Failed to load LDAP Plug-in status. LDAPPluginStatus" + std::to_string(LDAPPluginStatus));
                             return;
                         }
                         step = 200;
                         std::string active;
                         // Relies on LoadUpgradeMgrs having created the header manager; without
                         // its item the text stays empty and is refused below.
                         if (auto item = HeaderItem()) {
                             BSTR value;
                             item->Get_SourceActive(&value);
                             active = value;
                         }
                         // Only an exact "Y" or "N" counts. A lower-case "y", an empty text or a
                         // missing header item gives CONFIGURATION_ERROR and leaves SourceActive
                         // as it was.
                         if (active == "Y")
                             SourceActive = true;
                         else if (active == "N")
                             SourceActive = false;
                         else {
                             rc = CONFIGURATION_ERROR;
                             Fail(nullptr, rc, step, fn, "Invalid SourceActive value. SourceActive" + active);
                         }
                     });
}

HRESULT TDorvanExtSourceUpgradeMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSourceUpgradeMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // Checked during loading too, since it stands before the IsLoading test.
                         // A leaf has no children, so the rule does not apply to it.
                         if (!IsLeaf() && (!ExtSrcHeaderUpgMgr || !ExtSrcRuleItemsUpgMgr || !ExtSrcMappingUpgMgr ||
                                           !ExtSrcPropsUpgMgr || !EnvPropsUpgMgr)) {
                             rc = INITIALIZATION_ERROR;
                             const auto ref = [](const com::ComPtr<IUpgradeMgr>& mgr) {
                                 return std::to_string(Handle(mgr.Get()));
                             };
                             Fail(nullptr, rc, step, fn,
                                  "One or more member mgrs not assigned. ExtSrcHeaderUpgMgr: " +
                                      ref(ExtSrcHeaderUpgMgr) + ", ExtSrcRuleItemsUpgMgr: " +
                                      ref(ExtSrcRuleItemsUpgMgr) + ", ExtSrcMappingUpgMgr: " +
                                      ref(ExtSrcMappingUpgMgr) + ", ExtSrcPropsUpgMgr: " + ref(ExtSrcPropsUpgMgr) +
                                      ", EnvPropsUpgMgr: " + ref(EnvPropsUpgMgr) +
                                      ", IsLeaf: " + B(IsLeaf()) + ", IsRoot: " + B(IsRoot()));
                             return;
                         }
                         // The checks below need values that are complete only after loading, such
                         // as the service status from LoadUpgradeData.
                         if (IsLoading) return;
                         step = 200;
                         if (InitializationFailed(SourceVersion.empty(), rc, step, fn,
                                                  "SourceVersion not assigned. SourceVersion: "))
                             return;
                         step = 300;
                         // Accepts 1 to 7, so both the starting value 0 and a value of 8 are
                         // refused.
                         InitializationFailed(LDAPPluginStatus < 1 || LDAPPluginStatus > 7, rc, step, fn,
                                              "LDAPPluginStatus not valid. LDAPPluginStatus: " + std::to_string(LDAPPluginStatus));
                     });
}

// The common path for asking the status, stopping and starting; only the action and the log texts
// differ. A successful request refreshes LDAPPluginStatus from the reply, while a failed one
// leaves the old value, which is then the one in the failure message.
HRESULT TDorvanExtSourceUpgradeMgr::ControlService(ServerControlActionType action, const char* operation,
                                                   const std::string& failure, const std::string& success,
                                                   ReturnCodes* RetVal)
{
    return Operation(operation, 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        if (!RequestExecutor) throw std::runtime_error("No request executor");
        step = 110;
        auto control = CoServerControlRequest::Create();
        auto request = control.As<IRequest>();
        request->Set_RequestSubType(RequestSubTypes::ControlServerRequest);
        // The request is reached through several interfaces of one object, so what is set here is
        // part of the request that is run below.
        control.As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnUlmetra);
        com::ComPtr<IServerControlData> item;
        control->Get_RequestItem(item.Put());
        // Without an item there is nowhere to put the action, so the request must not be sent.
        if (!item) throw std::runtime_error("No server control item");
        item->Set_ServerControlAction(action);
        step = 120;
        RequestExecutor->ExecuteRequest(request.Get(), &rc);
        if (rc != SUCCESS) {
            Fail(request.Get(), rc, step, fn, failure + std::to_string(LDAPPluginStatus));
            return;
        }
        step = 140;
        ReturnCodes moved = FAILURE;
        control.As<IEnumerator>()->First(&moved);
        // The item that carried the action is dropped and the current one fetched after the move
        // to the first, so the status is read from what the request now holds.
        item.Reset();
        control->Get_RequestItem(item.Put());
        step = 150;
        // If no item comes back, the status becomes UnknownServiceState and does not stay at the
        // last known one.
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        if (item) item->Get_ServiceStatus(&state);
        LDAPPluginStatus = static_cast<int32_t>(state);
        // Logged for information only; a last error on a request that succeeded does not change
        // rc.
        ReturnCodes last = SUCCESS;
        request.As<IBaseAutoObject>()->Get_LastError(&last);
        // The success texts end in "Result: ", and the "0" completes them, since a failed request
        // has already returned.
        Log(LogLevels::NormalLog, step, fn,
            success + "0, LastError: " + std::to_string(last) + ", LDAPPluginStatus: " + std::to_string(LDAPPluginStatus));
    });
}

HRESULT TDorvanExtSourceUpgradeMgr::LoadLDAPPluginStatus(ReturnCodes* RetVal)
{
    // Sends the status action, so in this object only LDAPPluginStatus changes.
    return ControlService(ServerControlActionType::ServiceStatusAction, "TDorvanExtSourceUpgradeMgr.LoadLDAPPluginStatus",
                          "Load LDAP Plugin Status request failed. LDAPPluginStatus: ",
                          "Load LDAP Plugin Status request Succeeded. Result: ", RetVal);
}

HRESULT TDorvanExtSourceUpgradeMgr::StopLDAPPluginService(ReturnCodes* RetVal)
{
    // SUCCESS means that the request was carried out. Whether the service has really stopped is
    // for the caller to see from LDAPPluginStatus, as PreUpgradeActions does.
    return ControlService(ServerControlActionType::StopServiceAction, "TDorvanExtSourceUpgradeMgr.StopLDAPPluginService",
                          "Stop LDAP Plugin Service request failed. LDAPPluginStatus: ",
                          "Stop LDAP Plugin Service request Succeeded. Result: ", RetVal);
}

HRESULT TDorvanExtSourceUpgradeMgr::StartLDAPPluginService(ReturnCodes* RetVal)
{
    // PostUpgradeActions calls this with a return code of its own, which keeps a failed start out
    // of the upgrade's result.
    return ControlService(ServerControlActionType::StartServiceAction,
                          "TDorvanExtSourceUpgradeMgr.StartLDAPPluginService",
                          "Start LDAP Plugin Service request failed. LDAPPluginStatus: ",
                          "Start LDAP Plugin Service request Succeeded. Result: ", RetVal);
}

HRESULT TDorvanExtSourceUpgradeMgr::PreUpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSourceUpgradeMgr.PreUpgradeActions", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Builds the text anew at each call, so a message written after the stop
                         // request shows the refreshed status.
                         const auto flags = [&] {
                             return "LDAPPluginStatus: " + std::to_string(LDAPPluginStatus) +
                                    ", StartLDAPPlugin: " + B(StartLDAPPlugin);
                         };
                         // A service that is already stopped is neither stopped nor started here.
                         if (LDAPPluginStatus != static_cast<int32_t>(ServiceStateType::ServiceStopped)) {
                             step = 150;
                             StopLDAPPluginService(&rc);
                             if (rc != SUCCESS) {
                                 Fail(nullptr, rc, step, fn, "Failed to stop LDAP Plug-in. " + flags());
                                 // Set only after Fail has been given the original code, so that
                                 // code is reported first and the caller then gets
                                 // SERVICE_STOP_FAILED.
                                 LastError = SERVICE_STOP_FAILED;
                                 rc = SERVICE_STOP_FAILED;
                                 return;
                             }
                             step = 200;
                             // A successful request is not enough: the status it brought back must
                             // also be stopped, or the upgrade must not go on.
                             if (LDAPPluginStatus != static_cast<int32_t>(ServiceStateType::ServiceStopped)) {
                                 rc = SERVICE_STOP_FAILED;
                                 Fail(nullptr, rc, step, fn, "Failed to stop LDAP Plug-in. " + flags());
                                 return;
                             }
                             step = 250;
                             // Set only when the stop is confirmed, since this flag alone makes
                             // PostUpgradeActions start the service.
                             StartLDAPPlugin = true;
                             Log(LogLevels::NormalLog, step, fn, "LDAP Plug-in stopped. " + flags() + ", Result: 0");
                         }
                         // When the service was already stopped, nothing in this block has set rc
                         // before this point.
                         rc = SUCCESS;
                         // An inactive source needs no disabling. ActivateSource stays false then,
                         // so the post-actions leave the source inactive as well.
                         if (!SourceActive) return;
                         step = 300;
                         auto header = ExtSrcHeaderUpgMgr.As<IExtSrcHeaderUpgMgr>();
                         if (!header) throw std::runtime_error("No header manager");
                         header->EnableExtSource(com::VARIANT_FALSE, &rc);
                         if (rc != SUCCESS) {
                             Fail(header.Get(), rc, step, fn,
                                  "Failed to disable Dorvan source. SourceActive: " + B(SourceActive) +
                                      ", ActivateSource: " + B(ActivateSource));
                             // As with the service, the specific code replaces the header
                             // manager's own one after that has been reported.
                             LastError = DISABLE_SOURCE_FAILED;
                             rc = DISABLE_SOURCE_FAILED;
                             return;
                         }
                         step = 350;
                         // Changed only after the disabling has worked. An active source goes from
                         // SourceActive 1 and ActivateSource 0 to 0 and 1 here, and a successful
                         // PostUpgradeActions sets SourceActive back to 1.
                         SourceActive = false;
                         ActivateSource = true;
                         Log(LogLevels::NormalLog, step, fn,
                             "Dorvan source disabled. SourceActive: 0, ActivateSource: 1, Result: 0");
                     });
}

HRESULT TDorvanExtSourceUpgradeMgr::PostUpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSourceUpgradeMgr.PostUpgradeActions", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Only what the pre-action changed is restored; a failure
                         // here is logged and does not change the upgrade's result.
                         if (ActivateSource) {
                             // The undoing runs in reverse: the pre-actions stop the service and
                             // then disable the source, so the source is enabled first here and
                             // the service started after it.
                             step = 150;
                             // Starts as FAILURE, so a missing header manager counts as a failed
                             // attempt and SourceActive stays false.
                             ReturnCodes enabled = FAILURE;
                             if (auto header = ExtSrcHeaderUpgMgr.As<IExtSrcHeaderUpgMgr>())
                                 header->EnableExtSource(com::VARIANT_TRUE, &enabled);
                             step = 200;
                             if (enabled == SUCCESS) SourceActive = true;
                             Log(LogLevels::NormalLog, step, fn,
                                 "Dorvan source enable attempt. SourceActive: " + B(SourceActive) +
                                     ", ActivateSource: " + B(ActivateSource) + ", Result: " + std::to_string(enabled));
                             // Clears what the attempt may have left, so LastError agrees with the
                             // SUCCESS returned at the end.
                             LastError = 0;
                         }
                         if (StartLDAPPlugin) {
                             step = 250;
                             ReturnCodes started = FAILURE;
                             // The call also refreshes LDAPPluginStatus when its request succeeds,
                             // so the log line below shows the state after the start.
                             StartLDAPPluginService(&started);
                             step = 300;
                             Log(LogLevels::NormalLog, step, fn,
                                 "LDAP Plug-in start attempt. LDAPPluginStatus: " + std::to_string(LDAPPluginStatus) +
                                     ", StartLDAPPlugin: " + B(StartLDAPPlugin) + ", Result: " + std::to_string(started));
                             LastError = 0;
                         }
                         // Reached whether or not the two attempts worked; their own codes appear
                         // only in the log.
                         rc = SUCCESS;
                     });
}

namespace {

// The address of each instance is the create function in a table row, so T needs a default
// constructor and TBaseAutoObject as a base.
template <class T>
TBaseAutoObject* NewExtSourceMgr()
{
    return new T();
}

// Name serves as the registered text and as part of two identifiers, so Dorvan4ExtSrcUpgradeMgr
// needs both CLSID_Dorvan4ExtSrcUpgradeMgr and TDorvan4ExtSrcUpgradeMgr. The interface list is the
// same for each row.
#define IZ_EXT_SOURCE_ROW(Name)                                                                               \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {IDorvanExtSourceUpgradeMgr::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,       \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewExtSourceMgr<T##Name>}

// The unversioned class is spelled ExtSource and the version classes ExtSrc. The macro pastes the
// names together, so the spelling has to match the declarations exactly.
const TCoclassRows extSourceUpgradeMgrRows({IZ_EXT_SOURCE_ROW(DorvanExtSourceUpgradeMgr), IZ_EXT_SOURCE_ROW(Dorvan4ExtSrcUpgradeMgr),
                         IZ_EXT_SOURCE_ROW(Dorvan5ExtSrcUpgradeMgr), IZ_EXT_SOURCE_ROW(Dorvan6ExtSrcUpgradeMgr)});

}  // namespace

}  // namespace admin
