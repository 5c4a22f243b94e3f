/*
 * Decides at the top of the tree whether a configuration needs a fresh upgrade, by comparing a
 * target version with the recorded one. LoadUpgradeMgrs creates the external-source child and adds
 * it to the collection, LoadUpgradeData then fetches the recorded version back up through that
 * child, and CheckUpgradeCriteria compares the two. The child must therefore exist before the data
 * is loaded, and the data before the comparison means anything. Most steps run the inherited
 * method first and stop if it fails. The table at the end describes the four root classes for
 * creation by class id.
 */
#include "admin/upgrade/RootUpgradeMgrs.h"

#include "admin/framework/ExceptionLog.h"

#include <stdexcept>

namespace admin {

// Clears the target version too, so a version class has to call this before it sets its own; in
// the opposite order its "4", "5" or "6" would be wiped.
void TDorvanAutoUpgradeMgr::Initialize()
{
    try {
        TUpgradeMgr::Initialize();
        DorvanVersion.clear();
        CurrentDorvanVersion.clear();
        ExtSourceUpgradeMgr.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TDorvanAutoUpgradeMgr::FinalizeObject(ReturnCodes* RetVal)
{
    ExtSourceUpgradeMgr.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

HRESULT TDorvanAutoUpgradeMgr::Get_DorvanVersion(BSTR* Value)
{
    if (Value) *Value = DorvanVersion;
    return com::S_OK;
}
HRESULT TDorvanAutoUpgradeMgr::Get_ExtSourceUpgradeMgr(IUpgradeMgr** Value)
{
    // Unlike the version getters, which ignore a null Value, this one rejects it. A child not yet
    // created is returned as null with S_OK, so callers must test the pointer as well as the
    // result.
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUpgradeMgr>(ExtSourceUpgradeMgr).Detach();
    return com::S_OK;
}
HRESULT TDorvanAutoUpgradeMgr::Get_CurrentDorvanVersion(BSTR* Value)
{
    if (Value) *Value = CurrentDorvanVersion;
    return com::S_OK;
}
HRESULT TDorvanAutoUpgradeMgr::Set_CurrentDorvanVersion(const BSTR& Value)
{
    // LoadUpgradeData overwrites this value when it reaches the environment-property leaf;
    // otherwise the value set here stays.
    CurrentDorvanVersion = Value;
    return com::S_OK;
}

HRESULT TDorvanAutoUpgradeMgr::CreateExtSrcUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal)
{
    // Cleared before anything can fail, so a caller never reads a stale pointer after an error.
    if (Instance) *Instance = nullptr;
    return Operation(Fn("CreateExtSrcUpgMgr").c_str(), 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t&, const std::string&) {
                         com::ComPtr<IUnknown> unk;
                         // The class id comes from a virtual method, which is how one body serves
                         // all roots: the version 5 root gets CLSID_Dorvan5ExtSrcUpgradeMgr here.
                         const HRESULT hr =
                             CoCreateInstance(ExtSourceClass(), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                              IUnknown::IID_, reinterpret_cast<void**>(unk.Put()));
                         // The lambda returns nothing, so failures leave it as exceptions, and
                         // SUCCESS below is reached only with a usable manager.
                         if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
                         auto mgr = unk.As<IUpgradeMgr>();
                         if (!mgr) throw com::EIntfCastError("Interface not supported");
                         // Detach passes the reference to the caller. With a null Instance the new
                         // object is simply released at the end of the scope.
                         if (Instance) *Instance = mgr.Detach();
                         rc = SUCCESS;
                     });
}

HRESULT TDorvanAutoUpgradeMgr::LoadUpgradeMgrs(ReturnCodes* RetVal)
{
    return Operation("TDorvanAutoUpgradeMgr.LoadUpgradeMgrs", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::LoadUpgradeMgrs(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // Drops a child left from an earlier load before Put exposes the pointer
                         // for writing.
                         ExtSourceUpgradeMgr.Reset();
                         CreateExtSrcUpgMgr(ExtSourceUpgradeMgr.Put(), &rc);
                         if (rc == SUCCESS && ExtSourceUpgradeMgr) {
                             step = 200;
                             // The collection makes the child part of the tree; the member is kept
                             // besides, because LoadUpgradeData needs this particular child.
                             UpgradeMgrs->AddUpgradeMgr(ExtSourceUpgradeMgr.Get(), &rc);
                         }
                         // The step tells the two failures apart: 150 for creating the child, 200
                         // for adding it.
                         if (rc != SUCCESS) Fail(ExtSourceUpgradeMgr.Get(), rc, step, fn, "Failed to load.");
                     });
}

HRESULT TDorvanAutoUpgradeMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    return Operation("TDorvanAutoUpgradeMgr.LoadUpgradeData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string&) {
                         // Must come first, since the version read below is what the leaf obtained
                         // during loading.
                         TUpgradeMgr::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // The recorded version, as the environment-property
                         // leaf below the external-source manager loaded it.
                         auto source = ExtSourceUpgradeMgr.As<IDorvanExtSourceUpgradeMgr>();
                         // A child without this interface is no error here: the recorded version
                         // stays as it was, and if that is empty ValidateUpgrade reports it.
                         if (!source) return;
                         com::ComPtr<IUpgradeMgr> env;
                         source->Get_EnvPropsUpgMgr(env.Put());
                         auto version = env.As<IDorvanEnvPropsUpgMgr>();
                         if (!version) return;
                         BSTR text;
                         version->Get_CurrentDorvanVersion(&text);
                         CurrentDorvanVersion = text;
                     });
}

HRESULT TDorvanAutoUpgradeMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvanAutoUpgradeMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         // While the tree loads, the versions and the child may not be filled in
                         // yet, so the checks wait.
                         if (rc != SUCCESS || IsLoading) return;
                         step = 150;
                         // Both versions are needed for a comparison: target "5" with an empty
                         // recorded version stops here at step 150.
                         if (InitializationFailed(CurrentDorvanVersion.empty() || DorvanVersion.empty(), rc, step, fn,
                                                  "UpgradeData not loaded. CurrentDorvanVersion: " + CurrentDorvanVersion + ", DorvanVersion: " + DorvanVersion))
                             return;
                         step = 200;
                         // A leaf is allowed to have no child. The message can spell out 0 for
                         // both the child and IsLeaf because the condition holds only when both
                         // are false.
                         InitializationFailed(!IsLeaf() && !ExtSourceUpgradeMgr, rc, step, fn,
                                              "ExtSourceUpgradeMgr not assigned. ExtSourceUpgradeMgr: 0, IsLeaf: 0, IsRoot: " + B(IsRoot()));
                     });
}

HRESULT TDorvanAutoUpgradeMgr::CheckUpgradeCriteria(ReturnCodes* RetVal)
{
    return Operation("TDorvanAutoUpgradeMgr.CheckUpgradeCriteria", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::CheckUpgradeCriteria(&rc);
                         // A failing inherited check is passed on, not turned
                         // into a success with both flags cleared.
                         if (rc != SUCCESS) return;
                         // The inherited check already asks for the strongest outcome, so the
                         // versions can add nothing.
                         if (FreshUpgradeRequired) return;
                         // Captures by reference and builds the text when called, so the log shows
                         // the flags as just set below, not as they were here.
                         const auto flags = [&] {
                             return "IsPending: " + B(IsPending()) + ", IsIncomplete: " + B(IsIncomplete()) +
                                    ", UpgradeRequired: " + B(UpgradeRequired) + ", FreshUpgradeRequired: " +
                                    B(FreshUpgradeRequired) + ", ResumeSupported: " + B(ResumeSupported) +
                                    ", CurrentDorvanVersion: " + CurrentDorvanVersion + ", DorvanVersion: " +
                                    DorvanVersion + ", Result: 0";
                         };
                         // Versions are compared as texts, exactly: "05" is not "5".
                         const bool changed = CurrentDorvanVersion != DorvanVersion;
                         step = 150;
                         // Tested first because the second branch would match as well; both set
                         // the same flags and differ in log level and message. Recorded "4"
                         // against target "5" asks for a fresh upgrade, even if an earlier one was
                         // left incomplete, whereas "5" against "5" leaves the inherited flags
                         // alone, so an incomplete run keeps whatever the base decided.
                         if (IsIncomplete() && changed) {
                             step = 200;
                             UpgradeRequired = true;
                             FreshUpgradeRequired = true;
                             Log(LogLevels::CriticalLog, step, fn, "Invalid state. Start fresh upgrade. " + flags());
                         } else if (changed) {
                             step = 300;
                             UpgradeRequired = true;
                             FreshUpgradeRequired = true;
                             Log(LogLevels::NormalLog, step, fn, "Upgrade required. " + flags());
                         }
                         rc = SUCCESS;
                     });
}

namespace {

// Gives each class a plain function of the same signature, whose address fits into a table row.
// The caller takes over the new object.
template <class T>
TBaseAutoObject* NewRoot()
{
    return new T();
}

// Builds a row from one name: Dorvan5AutoUpgradeMgr yields its text, CLSID_Dorvan5AutoUpgradeMgr
// and TDorvan5AutoUpgradeMgr, so both identifiers must exist under exactly these prefixes. The
// class may be an alias, as the versioned roots are.
#define IZ_ROOT_ROW(Name)                                                                                     \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {IDorvanAutoUpgradeMgr::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,           \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewRoot<T##Name>}

// No other file can name this object, so its constructor, run during static initialization, is
// what puts the rows to use. A root for a further version needs a row here besides its class id
// and alias.
const TCoclassRows rootUpgradeMgrsRows({IZ_ROOT_ROW(DorvanAutoUpgradeMgr), IZ_ROOT_ROW(Dorvan4AutoUpgradeMgr),
                         IZ_ROOT_ROW(Dorvan5AutoUpgradeMgr), IZ_ROOT_ROW(Dorvan6AutoUpgradeMgr)});

}  // namespace

}  // namespace admin
