// TUpgradeMgr (coclass UpgradeMgr): the node of a configuration upgrade
// tree. An inner node owns its children in an upgrade managers collection
// and runs them in order; a leaf does one piece of the migration in its
// UpgradeActions. The leaves are numbered 1..N depth first; UpgradeState is
// the number of the last finished leaf (0 pending, -1 none), which the root
// stores as the environment property "WEBCONFIG"/"AUTO_UPGRADE_STATE" after
// every leaf, so that an interrupted upgrade resumes after that leaf.
//
// Subclasses change behaviour by overriding the interface methods
// LoadUpgradeMgrs, LoadUpgradeData, ValidateUpgrade, CheckUpgradeCriteria,
// PreUpgradeActions, PostUpgradeActions and UpgradeActions, calling the
// inherited one first. No threads, no locks: one caller at a time.
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TBaseAutoObject.h"
#include "admin/items/AgentItems.h"

#include <functional>
#include <string>

namespace admin {

inline constexpr com::CLSID CLSID_UpgradeMgr = com::MakeGuid("{B8EA6344-06F0-4D31-8E17-689BE3FD55A6}");
using CoUpgradeMgr = TCoCreator<IUpgradeMgr, CLSID_UpgradeMgr>;

// The setting that gives a root its initial RetryCount.
inline constexpr const char* kUpgradeRetryCountSetting = "CC_WEB_ADM_DEFS_AutoUpgrade Retry Count";

class TUpgradeMgr : public TAutoObjectImpl<TBaseAutoObject, IUpgradeMgr, IUpgradeMgrEvent,
                                           IUpgradeMgrEventProcessor, IUpgMgrsCollEvtProcessor> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TUpgradeMgr"; }
    std::string ToStr() override;
    using TBaseAutoObject::ToStr;

    // IUpgradeMgr
    HRESULT Get_IsRoot(VARIANT_BOOL* Value) override;
    HRESULT Get_IsLeaf(VARIANT_BOOL* Value) override;
    HRESULT Get_UpgradeMgrs(IUpgradeMgrsCollection** Value) override;
    HRESULT Get_CompletionState(int32_t* Value) override;
    HRESULT Get_RetryCount(int32_t* Value) override;
    HRESULT Set_RetryCount(int32_t Value) override;
    HRESULT Get_ResumeSupported(VARIANT_BOOL* Value) override;
    HRESULT Set_ResumeSupported(VARIANT_BOOL Value) override;
    HRESULT LoadUpgradeState(ReturnCodes* RetVal) override;
    HRESULT Get_UpgradeRequired(VARIANT_BOOL* Value) override;
    HRESULT UpgradeCheck(ReturnCodes* RetVal) override;
    HRESULT PreUpgradeActions(ReturnCodes* RetVal) override;
    HRESULT PostUpgradeActions(ReturnCodes* RetVal) override;
    HRESULT StartUpgrade(ReturnCodes* RetVal) override;
    HRESULT Get_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor** Value) override;
    HRESULT Set_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor* Value) override;
    HRESULT SaveUpgradeState(ReturnCodes* RetVal) override;
    HRESULT Set_RequestExecutor(IRequestExecutor* Value) override;
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override;
    HRESULT InitializeUpgradeMgr(ReturnCodes* RetVal) override;
    HRESULT Get_IsPending(VARIANT_BOOL* Value) override;
    HRESULT Get_IsIncomplete(VARIANT_BOOL* Value) override;
    HRESULT SetCompletionStates(int32_t* Counter, ReturnCodes* RetVal) override;
    HRESULT Get_AutoInitializeUpgradeMgr(VARIANT_BOOL* Value) override;
    HRESULT Set_AutoInitializeUpgradeMgr(VARIANT_BOOL Value) override;
    HRESULT SetUpgradeStates(int32_t Value, ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT InitializeOwnedUpgradeMgr(IUpgradeMgr* UpgradeMgr, ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    HRESULT CheckUpgradeCriteria(ReturnCodes* RetVal) override;
    HRESULT Get_FreshUpgradeRequired(VARIANT_BOOL* Value) override;
    HRESULT Get_RetriesByLeaf(VARIANT_BOOL* Value) override;
    HRESULT Set_RetriesByLeaf(VARIANT_BOOL Value) override;
    HRESULT Get_IsCompleted(VARIANT_BOOL* Value) override;
    HRESULT Get_IsLoading(VARIANT_BOOL* Value) override;
    HRESULT Get_UpgradeState(int32_t* Value) override;
    HRESULT Set_UpgradeState(int32_t Value) override;
    HRESULT Get_PersistedState(VARIANT_BOOL* Value) override;
    HRESULT Set_PersistedState(VARIANT_BOOL Value) override;
    HRESULT Get_SkipUpgradeAction(VARIANT_BOOL* Value) override;
    HRESULT Set_SkipUpgradeAction(VARIANT_BOOL Value) override;

    // ISystemEvent / IUpgradeMgrEvent
    HRESULT RaiseSystemEvent(IUnknown* Sender, SystemEventTypes Type, int32_t Code, ReturnCodes* RetVal) override;
    HRESULT RaiseUpgradeMgrEvent(IUnknown* Sender, UpgradeMgrEventCodes Code, ReturnCodes* RetVal) override;
    HRESULT RaiseUpgradeMgrStateEvent(IUnknown* Sender, ReturnCodes* RetVal) override;
    HRESULT RaiseUpgradeMgrCompStateEvent(IUnknown* Sender, ReturnCodes* RetVal) override;
    // ISystemEventProcessor / IUpgradeMgrEventProcessor / IUpgMgrsCollEvtProcessor
    HRESULT ProcessSystemEvent(IUnknown* Sender, SystemEventTypes Type, int32_t Code, ReturnCodes* RetVal) override;
    HRESULT ProcessUpgradeMgrEvent(IUnknown* Sender, UpgradeMgrEventCodes Code, ReturnCodes* RetVal) override;
    HRESULT ProcessUpgradeMgrStateEvt(IUnknown* Sender, ReturnCodes* RetVal) override;
    HRESULT ProcessUpgradeMgrCompStateEvt(IUnknown* Sender, ReturnCodes* RetVal) override;
    HRESULT ProcessUpgMgrsCollEvent(IUnknown* Sender, UpgradeMgrsCollEventCodes Code, ReturnCodes* RetVal) override;
    HRESULT ProcessUpgMgrsCollAddEvt(IUnknown* Sender, ReturnCodes* RetVal) override;

    // Fields, as the interface names them.
    bool IsLoading = true;
    bool AutoInitializeUpgradeMgr = true;
    com::ComPtr<IUpgradeMgrsCollection> UpgradeMgrs;
    int32_t CompletionState = -1;
    int32_t UpgradeState = -1;
    bool PersistedState = true;
    int32_t RetryCount = 3;
    bool RetriesByLeaf = false;
    bool ResumeSupported = true;
    bool SkipUpgradeAction = false;
    bool UpgradeRequired = false;
    bool FreshUpgradeRequired = false;
    com::ComPtr<IUpgradeMgrEventProcessor> UpgradeMgrEventProcessor;
    com::ComPtr<IRequestExecutor> RequestExecutor;

    bool IsRoot() const { return !UpgradeMgrEventProcessor; }
    bool IsLeaf() const;
    bool IsPending() const { return UpgradeState == 0; }
    bool IsIncomplete() const { return UpgradeState > 0 && UpgradeState < CompletionState; }
    bool IsCompleted() const { return UpgradeState > 0 && UpgradeState >= CompletionState; }

protected:
    const char* LogPrefix() const override { return ClassName(); }
    const char* ErrorPrefix() const override { return ClassName(); }

    // Runs `body` as operation `name` of this class: the result it sets,
    // or EXCEPTION_ERROR with the exception logged under `errorNumber`.
    HRESULT Operation(const char* name, int32_t errorNumber, ReturnCodes* RetVal,
                      const std::function<void(ReturnCodes& rc, int32_t& step, const std::string& fn)>& body);
    // "<class>.<operation>"
    std::string Fn(const char* operation) const { return std::string(ClassName()) + "." + operation; }
    // Reports a failed step at CriticalLog, taking over `source`'s errors when
    // it has any; answers the code the report settled on.
    int32_t Fail(IUnknown* source, int32_t result, int32_t step, const std::string& fn, const std::string& text);
    // A step that finds what it needs missing or wrong (`failed`): the
    // result INITIALIZATION_ERROR, reported as Fail does. Answers `failed`.
    bool InitializationFailed(bool failed, ReturnCodes& rc, int32_t step, const std::string& fn,
                              const std::string& text);
    // The same for a node without its collection of owned managers.
    bool UpgradeMgrsMissing(ReturnCodes& rc, int32_t step, const std::string& fn);
    // Calls `call` on each owned manager in turn (`step` is `walkStep` once
    // the walk starts, `childStep` at each manager); the first that fails
    // is reported with `state`, the count and its place, and ends the walk.
    // False then.
    bool ForEachOwnedMgr(ReturnCodes& rc, int32_t& step, int32_t walkStep, int32_t childStep, const std::string& fn,
                         const std::function<void(IUpgradeMgr*, ReturnCodes&)>& call,
                         const std::function<std::string()>& state);
    // The start of a manager that owns one request object: the request
    // made (`Creator`) and owned by this manager, then the base's own
    // initialisation at step 150.
    template <class Creator, class Interface>
    HRESULT InitializeWithRequest(const char* name, int32_t errorNumber, ReturnCodes* RetVal,
                                  com::ComPtr<Interface>& request)
    {
        return Operation(name, errorNumber, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string&) {
            request = Creator::Create().template As<Interface>();
            if (auto* native = dynamic_cast<TBaseObject*>(request.Get())) native->SetOwnerHandle(NativeObject());
            step = 150;
            TUpgradeMgr::InitializeObject(&rc);
        });
    }
    // The ValidateUpgrade of a version class: its parent class's
    // (`inherited`), then the class's own checks (`own`, from step 150),
    // also while the tree loads; under the class's own name.
    HRESULT ValidateVersionClass(ReturnCodes* RetVal, const std::function<void(ReturnCodes&)>& inherited,
                                 const std::function<void(ReturnCodes&, int32_t&, const std::string&)>& own)
    {
        return Operation(Fn("ValidateUpgrade").c_str(), 10400, RetVal,
                         [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                             inherited(rc);
                             if (rc != SUCCESS) return;
                             step = 150;
                             own(rc, step, fn);
                         });
    }
    void ClearErrors();
    std::string Counts() const;
    int32_t ChildCount() const;
    // Executes a request through RequestExecutor: the executor's result,
    // or, when that is SUCCESS, the request's own LastError.
    ReturnCodes ExecuteChecked(IRequest* request);
    // A new configuration fetch request of `type` for at most `maxRecords`
    // rows; its configuration item, for the caller's references.
    static com::ComPtr<IConfiguration> NewConfigurationFetch(ICDConfigurationType type, int32_t maxRecords,
                                                             com::ComPtr<IRequest>& request);
    // Hands each row of the request's response to `visit`, in order, until
    // it answers false; false when `visit` stopped the walk. A request with
    // no response has no rows.
    static bool ForEachResponseRow(IRequest* request, const std::function<bool(IUnknown* row)>& visit);
    // Fetches the environment properties of group `unique` through the
    // executor and picks the one named `name` (not case-sensitive): `found`
    // stays empty when there is none. Answers the executor's result.
    ReturnCodes FetchEnvironmentProperty(const std::string& unique, const std::string& name,
                                         com::ComPtr<IRequest>& request, com::ComPtr<IEnvironmentProperty>& found,
                                         int32_t& count);
    // The text of a boolean in the messages.
    static std::string B(bool v) { return v ? "1" : "0"; }
    // An object reference as the messages give it: its native handle, 0 for none.
    static uint32_t Handle(IUnknown* object);

private:
    // Runs `func` up to RetryCount more times; ALL_RETRIES_FAILED when none succeeds.
    ReturnCodes Retry(IUnknown* errObj, const std::function<ReturnCodes()>& func, int32_t& step,
                      const std::string& fn);
    bool retryCountSet_ = false;
};

// A manager class whose default interface extends IUpgradeMgr: the
// IUpgradeMgr members of that interface reach Base's, or the class's own
// overrides where it has them.
template <class Base, class Itf>
class TUpgradeMgrImpl : public TAutoObjectImpl<Base, Itf> {
public:
    HRESULT Get_IsRoot(VARIANT_BOOL* Value) override { return Base::Get_IsRoot(Value); }
    HRESULT Get_IsLeaf(VARIANT_BOOL* Value) override { return Base::Get_IsLeaf(Value); }
    HRESULT Get_UpgradeMgrs(IUpgradeMgrsCollection** Value) override { return Base::Get_UpgradeMgrs(Value); }
    HRESULT Get_CompletionState(int32_t* Value) override { return Base::Get_CompletionState(Value); }
    HRESULT Get_RetryCount(int32_t* Value) override { return Base::Get_RetryCount(Value); }
    HRESULT Set_RetryCount(int32_t Value) override { return Base::Set_RetryCount(Value); }
    HRESULT Get_ResumeSupported(VARIANT_BOOL* Value) override { return Base::Get_ResumeSupported(Value); }
    HRESULT Set_ResumeSupported(VARIANT_BOOL Value) override { return Base::Set_ResumeSupported(Value); }
    HRESULT LoadUpgradeState(ReturnCodes* RetVal) override { return Base::LoadUpgradeState(RetVal); }
    HRESULT Get_UpgradeRequired(VARIANT_BOOL* Value) override { return Base::Get_UpgradeRequired(Value); }
    HRESULT UpgradeCheck(ReturnCodes* RetVal) override { return Base::UpgradeCheck(RetVal); }
    HRESULT PreUpgradeActions(ReturnCodes* RetVal) override { return Base::PreUpgradeActions(RetVal); }
    HRESULT PostUpgradeActions(ReturnCodes* RetVal) override { return Base::PostUpgradeActions(RetVal); }
    HRESULT StartUpgrade(ReturnCodes* RetVal) override { return Base::StartUpgrade(RetVal); }
    HRESULT Get_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor** Value) override { return Base::Get_UpgradeMgrEventProcessor(Value); }
    HRESULT Set_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor* Value) override { return Base::Set_UpgradeMgrEventProcessor(Value); }
    HRESULT SaveUpgradeState(ReturnCodes* RetVal) override { return Base::SaveUpgradeState(RetVal); }
    HRESULT Set_RequestExecutor(IRequestExecutor* Value) override { return Base::Set_RequestExecutor(Value); }
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override { return Base::LoadUpgradeMgrs(RetVal); }
    HRESULT InitializeUpgradeMgr(ReturnCodes* RetVal) override { return Base::InitializeUpgradeMgr(RetVal); }
    HRESULT Get_IsPending(VARIANT_BOOL* Value) override { return Base::Get_IsPending(Value); }
    HRESULT Get_IsIncomplete(VARIANT_BOOL* Value) override { return Base::Get_IsIncomplete(Value); }
    HRESULT SetCompletionStates(int32_t* Arg, ReturnCodes* RetVal) override { return Base::SetCompletionStates(Arg, RetVal); }
    HRESULT Get_AutoInitializeUpgradeMgr(VARIANT_BOOL* Value) override { return Base::Get_AutoInitializeUpgradeMgr(Value); }
    HRESULT Set_AutoInitializeUpgradeMgr(VARIANT_BOOL Value) override { return Base::Set_AutoInitializeUpgradeMgr(Value); }
    HRESULT SetUpgradeStates(int32_t Arg, ReturnCodes* RetVal) override { return Base::SetUpgradeStates(Arg, RetVal); }
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override { return Base::ValidateUpgrade(RetVal); }
    HRESULT InitializeOwnedUpgradeMgr(IUpgradeMgr* Arg, ReturnCodes* RetVal) override { return Base::InitializeOwnedUpgradeMgr(Arg, RetVal); }
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override { return Base::LoadUpgradeData(RetVal); }
    HRESULT UpgradeActions(ReturnCodes* RetVal) override { return Base::UpgradeActions(RetVal); }
    HRESULT CheckUpgradeCriteria(ReturnCodes* RetVal) override { return Base::CheckUpgradeCriteria(RetVal); }
    HRESULT Get_FreshUpgradeRequired(VARIANT_BOOL* Value) override { return Base::Get_FreshUpgradeRequired(Value); }
    HRESULT Get_RetriesByLeaf(VARIANT_BOOL* Value) override { return Base::Get_RetriesByLeaf(Value); }
    HRESULT Set_RetriesByLeaf(VARIANT_BOOL Value) override { return Base::Set_RetriesByLeaf(Value); }
    HRESULT Get_IsCompleted(VARIANT_BOOL* Value) override { return Base::Get_IsCompleted(Value); }
    HRESULT Get_IsLoading(VARIANT_BOOL* Value) override { return Base::Get_IsLoading(Value); }
    HRESULT Get_UpgradeState(int32_t* Value) override { return Base::Get_UpgradeState(Value); }
    HRESULT Set_UpgradeState(int32_t Value) override { return Base::Set_UpgradeState(Value); }
    HRESULT Get_PersistedState(VARIANT_BOOL* Value) override { return Base::Get_PersistedState(Value); }
    HRESULT Set_PersistedState(VARIANT_BOOL Value) override { return Base::Set_PersistedState(Value); }
    HRESULT Get_SkipUpgradeAction(VARIANT_BOOL* Value) override { return Base::Get_SkipUpgradeAction(Value); }
    HRESULT Set_SkipUpgradeAction(VARIANT_BOOL Value) override { return Base::Set_SkipUpgradeAction(Value); }
};

}  // namespace admin
