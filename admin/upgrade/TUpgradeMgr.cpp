/*
 * Runs an upgrade as a tree of managers in which the leaves do the work and the inner nodes walk
 * their children in order. The root numbers the leaves 1, 2, 3 and so on as completion states, and
 * hands its stored upgrade state down to the tree. A leaf that finishes raises an event that
 * climbs from parent to parent, and the root saves that leaf's number so a later run can resume
 * behind it. InitializeObject has to come before StartUpgrade, because it creates the child
 * collection, loads the stored state and, at a root with automatic initialization on, numbers the
 * tree. Methods report their outcome through RetVal, and most run inside Operation, which turns
 * exceptions into a result code.
 */
#include "admin/upgrade/TUpgradeMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SettingsItems.h"

#include <strings.h>

#include <climits>
#include <stdexcept>

namespace admin {

namespace {

// LoadUpgradeState and SaveUpgradeState both address the stored property by this pair. Changing
// either value in one place alone would make a saved state impossible to find, and the next run
// would start from -1.
constexpr const char* kStateUnique = "WEBCONFIG";
constexpr const char* kStateName = "AUTO_UPGRADE_STATE";

// COM's true is -1, not 1, so a C++ bool has to be mapped rather than converted.
VARIANT_BOOL VB(bool v) { return v ? com::VARIANT_TRUE : com::VARIANT_FALSE; }

// A property read: the value, where the caller gave room for it.
template <typename T, typename V>
HRESULT ReadProperty(T* Value, const V& value)
{
    // A null pointer is accepted and still gives S_OK, unlike the getters for interface pointers
    // below, which answer E_POINTER.
    if (Value) *Value = value;
    return com::S_OK;
}

// A flag property written.
HRESULT WriteFlag(bool& flag, VARIANT_BOOL Value)
{
    // Any value other than VARIANT_FALSE counts as true, so a caller that passes 1 instead of -1
    // still sets the flag.
    flag = Value != com::VARIANT_FALSE;
    return com::S_OK;
}

// Gives the object's own description for log texts. A null object, or one without IBaseAutoObject,
// gives an empty string, so callers can build a message without checking first.
std::string TextOf(IUnknown* object)
{
    if (!object) return "";
    auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>();
    if (!base) return "";
    BSTR text;
    base->ToStr(&text);
    return text;
}

// Zero stands for both a null object and one that lacks IBaseAutoObject.
uint32_t HandleOf(IUnknown* object)
{
    if (!object) return 0;
    auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>();
    uint32_t handle = 0;
    if (base) base->Get_NativeObject(&handle);
    return handle;
}

// An object that does not offer IBaseAutoObject is taken to have no error, so SUCCESS here does
// not prove that the object keeps an error at all.
ReturnCodes LastErrorOf(IUnknown* object)
{
    ReturnCodes last = SUCCESS;
    if (auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>()) base->Get_LastError(&last);
    return last;
}

}  // namespace

// Sets the defaults that hold before InitializeObject runs. An exception is recorded on the object
// instead of leaving this method.
void TUpgradeMgr::Initialize()
{
    try {
        // The base goes first so that the values set below, such as ModuleID and the setting
        // names, stand over anything it assigns.
        TBaseAutoObject::Initialize();
        // Stays true until InitializeObject has finished its steps. Meanwhile ValidateUpgrade
        // leaves out the checks on the state numbers, which do not exist yet.
        IsLoading = true;
        AutoInitializeUpgradeMgr = true;
        UpgradeMgrs.Reset();
        // In both states -1 means that no number has been given. Valid completion numbers start at
        // 1, and an upgrade state of 0 marks a fresh upgrade.
        CompletionState = -1;
        UpgradeState = -1;
        PersistedState = true;
        RetryCount = 3;
        RetriesByLeaf = false;
        ResumeSupported = true;
        SkipUpgradeAction = false;
        UpgradeRequired = false;
        FreshUpgradeRequired = false;
        UpgradeMgrEventProcessor.Reset();
        RequestExecutor.Reset();
        // Tells a RetryCount given from outside apart from this default of 3, so that
        // InitializeObject knows whether it may replace it with the environment setting.
        retryCountSet_ = false;
        AutoInitialize = false;
        ModuleID = "C";
        ProcessSettingName = "Clients Process";
        LevelSettingName = "Clients Level";
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

std::string TUpgradeMgr::ToStr()
{
    return std::string(ClassName()) + ": NativeObject: " + std::to_string(NativeObject()) +
           ", CompletionState: " + std::to_string(CompletionState) + ", UpgradeState: " +
           std::to_string(UpgradeState) + ", IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf());
}

// Decided anew from the current child count, so a manager without a collection is a leaf and
// becomes an inner node once the collection counts a child. A root with no children is root and
// leaf at once.
bool TUpgradeMgr::IsLeaf() const { return ChildCount() < 1; }

uint32_t TUpgradeMgr::Handle(IUnknown* object) { return HandleOf(object); }

int32_t TUpgradeMgr::ChildCount() const
{
    int32_t count = 0;
    if (UpgradeMgrs) UpgradeMgrs->Get_Count(&count);
    return count;
}

std::string TUpgradeMgr::Counts() const
{
    return "UpgradeMgrs Count: " + std::to_string(ChildCount()) + ", IsLoading: " + B(IsLoading) +
           ", IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf());
}

void TUpgradeMgr::ClearErrors()
{
    LastError = 0;
    ErrorCode = -1;
    ErrorString.clear();
}

// Returns the condition it was given, so callers can write it as a guard around a return. rc is
// touched only when the condition is true; otherwise the caller's value stands. The text is built
// by the caller even when the check passes.
bool TUpgradeMgr::InitializationFailed(bool failed, ReturnCodes& rc, int32_t step, const std::string& fn,
                                       const std::string& text)
{
    if (!failed) return false;
    rc = INITIALIZATION_ERROR;
    Fail(nullptr, rc, step, fn, text);
    return true;
}

bool TUpgradeMgr::UpgradeMgrsMissing(ReturnCodes& rc, int32_t step, const std::string& fn)
{
    return InitializationFailed(!UpgradeMgrs, rc, step, fn,
                                "UpgradeMgrs not assigned. UpgradeMgrs: 0, CompletionState: " +
                                    std::to_string(CompletionState) + ", UpgradeState: " + std::to_string(UpgradeState));
}

// Calls the given function on the children in collection order and stops at the first one that
// sets rc to something other than SUCCESS. UpgradeMgrs must exist, so callers check
// UpgradeMgrsMissing first. With no children rc keeps the value it came with, so the caller has to
// set SUCCESS itself after a true result.
bool TUpgradeMgr::ForEachOwnedMgr(ReturnCodes& rc, int32_t& step, int32_t walkStep, int32_t childStep,
                                  const std::string& fn, const std::function<void(IUpgradeMgr*, ReturnCodes&)>& call,
                                  const std::function<std::string()>& state)
{
    // The enumerator is another interface of the collection itself, and the child is then read as
    // the collection's current item. The position is therefore shared, and the called function
    // must not walk or reset this same collection.
    auto walk = UpgradeMgrs.As<IEnumerator>();
    ReturnCodes moved = FAILURE;
    walk->Reset(&moved);
    step = walkStep;
    for (walk->Next(&moved); moved == SUCCESS; walk->Next(&moved)) {
        step = childStep;
        com::ComPtr<IUpgradeMgr> child;
        UpgradeMgrs->Get_CurrentUpgradeMgr(child.Put());
        // An empty slot is passed over and does not count as a failure.
        if (!child) continue;
        call(child.Get(), rc);
        if (rc != SUCCESS) {
            int32_t index = -1;
            walk->Get_CurrentIndex(&index);
            // The state text comes from a function so that it shows the values at the moment of
            // failure, which the children may have changed during the walk.
            Fail(child.Get(), rc, step, fn,
                 "Failed. " + state() + ", UpgradeMgrs Count: " + std::to_string(ChildCount()) +
                     ", CurrentIndex: " + std::to_string(index));
            return false;
        }
    }
    return true;
}

// A null source means that the error is this object's own and was not taken over from another one.
// The logging call's code is handed back, for callers that return it directly.
int32_t TUpgradeMgr::Fail(IUnknown* source, int32_t result, int32_t step, const std::string& fn,
                          const std::string& text)
{
    com::ComPtr<IBaseAutoObject> s;
    if (source) s = com::ComPtr<IUnknown>(source).As<IBaseAutoObject>();
    return AssignAndLogErrors(s.Get(), result, LogLevels::CriticalLog, step, fn, text);
}

// Common frame for the methods that report through RetVal. The body starts with rc at FAILURE, so
// any path that returns without setting it reports a failure. The body's result travels in RetVal
// and not in the HRESULT, so callers have to read RetVal.
HRESULT TUpgradeMgr::Operation(const char* name, int32_t errorNumber, ReturnCodes* RetVal,
                               const std::function<void(ReturnCodes&, int32_t&, const std::string&)>& body)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        const std::string fn = name;
        // This inner catch sits where step is still in scope, so the log shows the last step
        // reached. That is why bodies raise step before the work it stands for.
        try {
            body(rc, step, fn);
        } catch (...) {
            GlobalLogObjectException(errorNumber, step, ModuleID, std::current_exception(), fn, ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// ---- life

HRESULT TUpgradeMgr::InitializeObject(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.InitializeObject", kErrInitializeObject, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                          const std::string& fn) {
        step = 101;
        // The collection has to exist before LoadUpgradeMgrs, which fails with
        // INITIALIZATION_ERROR without it.
        UpgradeMgrs = CoUpgradeMgrsCollection::Create();
        if (UpgradeMgrs) {
            step = 150;
            // The owner handle can be set only on the library's own C++ objects, hence the cast.
            // Another implementation of the interface would simply go without it.
            if (auto* coll = dynamic_cast<TBaseObject*>(UpgradeMgrs.Get())) coll->SetOwnerHandle(NativeObject());
            step = 200;
            // Registered before the load, so that add events raised while children are loaded
            // reach ProcessUpgMgrsCollAddEvt, which prepares the new child.
            UpgradeMgrs->Set_UpgradeMgrsCollEvtProcessor(static_cast<IUpgMgrsCollEvtProcessor*>(this));
        }
        step = 250;
        TBaseAutoObject::InitializeObject(&rc);
        if (rc != SUCCESS) return;
        // A root takes its retries from the library's setting, unless its
        // creator put a count of its own.
        if (IsRoot() && !retryCountSet_) {
            uint32_t retries = 3;
            ReturnCodes got = FAILURE;
            GetUnsignedIntEnvSetting(kUpgradeRetryCountSetting, &retries, &got);
            // If the setting cannot be read, RetryCount keeps the value it already has, which is 3
            // by default. The local default is not used in that case.
            if (got == SUCCESS) RetryCount = static_cast<int32_t>(retries);
        }
        step = 300;
        // Children have to be in place before the state is loaded and the tree numbered, because
        // the numbering counts the leaves that exist at that moment.
        LoadUpgradeMgrs(&rc);
        if (rc != SUCCESS) {
            rc = static_cast<ReturnCodes>(Fail(nullptr, rc, step, fn, "UpgradeMgrs load failed. " + Counts()));
            return;
        }
        step = 350;
        // Runs with IsLoading still true, so it checks Initialized and RequestExecutor but not the
        // state numbers. CompletionState is still -1 here and would otherwise be refused.
        ValidateUpgrade(&rc);
        if (rc != SUCCESS) {
            Fail(nullptr, rc, step, fn, "Validation failed. " + Counts());
            return;
        }
        step = 400;
        LoadUpgradeData(&rc);
        if (rc != SUCCESS) {
            Fail(nullptr, rc, step, fn, "Upgrade data load failed. " + Counts());
            return;
        }
        step = 450;
        // Children get this flag switched off by InitializeOwnedUpgradeMgr, so the numbering is
        // left to the root, which does it for the whole tree in one pass.
        if (AutoInitializeUpgradeMgr) InitializeUpgradeMgr(&rc);
        // Loading ends here even when InitializeUpgradeMgr failed, while rc still carries that
        // failure to the caller. The earlier error returns leave IsLoading true.
        IsLoading = false;
        Log(LogLevels::ObjectLifetimeLog, step, fn,
            "UpgradeMgr Initialized. UpgradeMgrs Count: " + std::to_string(ChildCount()) +
                ", CompletionState: " + std::to_string(CompletionState) + ", UpgradeState: " +
                std::to_string(UpgradeState) + ", IsLoading: " + B(IsLoading) + ", IsRoot: " + B(IsRoot()) +
                ", IsLeaf: " + B(IsLeaf()) + ", Result: " + std::to_string(rc));
    });
}

HRESULT TUpgradeMgr::FinalizeObject(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.FinalizeObject", kErrFinalizeObject, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                      const std::string&) {
        if (Finalized) return;  // FAILURE: done before
        // Set before anything is released, so that a call coming back in from the collection's own
        // finalizing returns at the check above.
        Finalized = true;
        step = 150;
        if (UpgradeMgrs) {
            ReturnCodes ignored = FAILURE;
            // The member is emptied first and the local pointer keeps the collection alive until
            // it is finalized. Code that runs meanwhile sees a manager without children and not
            // one half taken down.
            auto coll = UpgradeMgrs;
            UpgradeMgrs.Reset();
            if (auto base = coll.As<IBaseAutoObject>()) base->FinalizeObject(&ignored);
        }
        step = 200;
        // A child refers to its parent through this pointer, while the parent reaches the child
        // through UpgradeMgrs. Both links have to be dropped before the objects can let go of one
        // another.
        UpgradeMgrEventProcessor.Reset();
        RequestExecutor.Reset();
        step = 250;
        Finalized = false;  // the base marks it again
        TBaseAutoObject::FinalizeObject(&rc);
    });
}

// ---- properties

HRESULT TUpgradeMgr::Get_IsRoot(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsRoot())); }
HRESULT TUpgradeMgr::Get_IsLeaf(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsLeaf())); }
// Copying the pointer and detaching the copy gives the caller a reference of its own to release,
// while the member keeps its reference. The result is null, still with S_OK, before the collection
// is created.
HRESULT TUpgradeMgr::Get_UpgradeMgrs(IUpgradeMgrsCollection** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUpgradeMgrsCollection>(UpgradeMgrs).Detach();
    return com::S_OK;
}
HRESULT TUpgradeMgr::Get_CompletionState(int32_t* Value) { return ReadProperty(Value, CompletionState); }
HRESULT TUpgradeMgr::Get_RetryCount(int32_t* Value) { return ReadProperty(Value, RetryCount); }
// Also marks the count as chosen by the caller, so a root will not overwrite it from the
// environment setting in InitializeObject. It therefore has to be called before InitializeObject.
HRESULT TUpgradeMgr::Set_RetryCount(int32_t Value)
{
    RetryCount = Value;
    retryCountSet_ = true;
    return com::S_OK;
}
HRESULT TUpgradeMgr::Get_ResumeSupported(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(ResumeSupported)); }
HRESULT TUpgradeMgr::Set_ResumeSupported(VARIANT_BOOL Value) { return WriteFlag(ResumeSupported, Value); }
HRESULT TUpgradeMgr::Get_UpgradeRequired(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(UpgradeRequired)); }
// Hands out a separate reference in the same way as Get_UpgradeMgrs. A manager without a parent
// gives null.
HRESULT TUpgradeMgr::Get_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IUpgradeMgrEventProcessor>(UpgradeMgrEventProcessor).Detach();
    return com::S_OK;
}
HRESULT TUpgradeMgr::Set_UpgradeMgrEventProcessor(IUpgradeMgrEventProcessor* Value)
{
    UpgradeMgrEventProcessor = com::ComPtr<IUpgradeMgrEventProcessor>(Value);
    return com::S_OK;
}
HRESULT TUpgradeMgr::Set_RequestExecutor(IRequestExecutor* Value)
{
    RequestExecutor = com::ComPtr<IRequestExecutor>(Value);
    return com::S_OK;
}
HRESULT TUpgradeMgr::Get_IsPending(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsPending())); }
HRESULT TUpgradeMgr::Get_IsIncomplete(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsIncomplete())); }
HRESULT TUpgradeMgr::Get_AutoInitializeUpgradeMgr(VARIANT_BOOL* Value)
{
    return ReadProperty(Value, VB(AutoInitializeUpgradeMgr));
}
HRESULT TUpgradeMgr::Set_AutoInitializeUpgradeMgr(VARIANT_BOOL Value)
{
    return WriteFlag(AutoInitializeUpgradeMgr, Value);
}
HRESULT TUpgradeMgr::Get_FreshUpgradeRequired(VARIANT_BOOL* Value)
{
    return ReadProperty(Value, VB(FreshUpgradeRequired));
}
HRESULT TUpgradeMgr::Get_RetriesByLeaf(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(RetriesByLeaf)); }
HRESULT TUpgradeMgr::Set_RetriesByLeaf(VARIANT_BOOL Value) { return WriteFlag(RetriesByLeaf, Value); }
HRESULT TUpgradeMgr::Get_IsCompleted(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsCompleted())); }
HRESULT TUpgradeMgr::Get_IsLoading(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(IsLoading)); }
HRESULT TUpgradeMgr::Get_UpgradeState(int32_t* Value) { return ReadProperty(Value, UpgradeState); }
HRESULT TUpgradeMgr::Set_UpgradeState(int32_t Value)
{
    UpgradeState = Value;
    return com::S_OK;
}
HRESULT TUpgradeMgr::Get_PersistedState(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(PersistedState)); }
HRESULT TUpgradeMgr::Set_PersistedState(VARIANT_BOOL Value) { return WriteFlag(PersistedState, Value); }
HRESULT TUpgradeMgr::Get_SkipUpgradeAction(VARIANT_BOOL* Value) { return ReadProperty(Value, VB(SkipUpgradeAction)); }
HRESULT TUpgradeMgr::Set_SkipUpgradeAction(VARIANT_BOOL Value) { return WriteFlag(SkipUpgradeAction, Value); }

// ---- building the tree

HRESULT TUpgradeMgr::ProcessUpgMgrsCollAddEvt(IUnknown* Sender, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.ProcessUpgMgrsCollAddEvt", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                   const std::string& fn) {
        if (!Sender) {
            rc = OBJECT_NOT_ASSIGNED;
            return;
        }
        // A manager inside its own collection would make the tree walks call themselves without
        // end. Handles are compared because one object may be reached through different interface
        // pointers.
        if (HandleOf(Sender) == NativeObject()) {
            rc = INVALID_OBJECT_TYPE;
            Fail(nullptr, rc, step, fn,
                 "Cannot add self. IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()) + ", UpgradeState: " +
                     std::to_string(UpgradeState) + ", CompletionState: " + std::to_string(CompletionState) +
                     ", Own string: " + ToStr() + ", Sender string: " + TextOf(Sender));
            return;
        }
        auto child = com::ComPtr<IUnknown>(Sender).As<IUpgradeMgr>();
        if (!child) {
            rc = INVALID_OBJECT_TYPE;
            return;
        }
        InitializeOwnedUpgradeMgr(child.Get(), &rc);
    });
}

// Hooks a child under this manager and initializes it. The settings are copied before the child's
// InitializeObject, which needs the executor to pass validation and hands the same settings on to
// children of its own. Later changes to the parent's settings do not reach a child already added.
HRESULT TUpgradeMgr::InitializeOwnedUpgradeMgr(IUpgradeMgr* UpgradeMgr, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.InitializeOwnedUpgradeMgr", 10500, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                    const std::string& fn) {
        if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                 "RequestExecutor not assigned. RequestExecutor: 0"))
            return;
        if (!UpgradeMgr) return;  // FAILURE, nothing logged
        step = 150;
        com::ComPtr<IUpgradeMgr> child(UpgradeMgr);
        if (auto* native = dynamic_cast<TBaseObject*>(UpgradeMgr)) native->SetOwnerHandle(NativeObject());
        // Makes this manager the receiver of the child's events, which is the path that completion
        // numbers and finished work take towards the root.
        child->Set_UpgradeMgrEventProcessor(static_cast<IUpgradeMgrEventProcessor*>(this));
        child->Set_AutoInitializeUpgradeMgr(com::VARIANT_FALSE);
        step = 200;
        // Goes through the setter, so the child's count is marked as given and the tree works with
        // one retry count.
        child->Set_RetryCount(RetryCount);
        child->Set_RetriesByLeaf(VB(RetriesByLeaf));
        child->Set_ResumeSupported(VB(ResumeSupported));
        child->Set_RequestExecutor(RequestExecutor.Get());
        step = 250;
        child.As<IBaseAutoObject>()->InitializeObject(&rc);
        int32_t childCount = 0, childCompletion = 0, childState = 0;
        com::ComPtr<IUpgradeMgrsCollection> grand;
        // The child's numbers are read before its result is checked, because both the failure
        // message and the success message use them.
        child->Get_UpgradeMgrs(grand.Put());
        if (grand) grand->Get_Count(&childCount);
        child->Get_CompletionState(&childCompletion);
        child->Get_UpgradeState(&childState);
        const std::string states = "UpgradeMgrs Count: " + std::to_string(childCount) + ", CompletionState: " +
                                   std::to_string(childCompletion) + ", UpgradeState: " + std::to_string(childState);
        if (rc != SUCCESS) {
            Fail(child.Get(), rc, step, fn, "OwnedMgr not initialized. " + states);
            return;
        }
        Log(LogLevels::NormalLog, step, fn, "Owned UpgradeMgr Initialized. " + states + ", Result: 0");
    });
}

HRESULT TUpgradeMgr::LoadUpgradeMgrs(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.LoadUpgradeMgrs", 10600, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        step = 150;
        if (UpgradeMgrsMissing(rc, step, fn)) return;
        // Clearing gives a repeated load an empty start. The outcome of this method is whatever
        // Clear reports.
        UpgradeMgrs->Clear(&rc);
    });
}

HRESULT TUpgradeMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.LoadUpgradeData", 10400, RetVal, [&](ReturnCodes& rc, int32_t&, const std::string&) {
        rc = SUCCESS;
        // The stored state is a single number for the whole tree, so children report success
        // without a request and get their value later from SetUpgradeStates.
        if (IsRoot()) LoadUpgradeState(&rc);
    });
}

// Numbers the leaves and then spreads the root's UpgradeState over the tree. Called again for a
// fresh upgrade, it repeats the numbering from 1 and spreads the new state. On any other node it
// succeeds without doing anything.
HRESULT TUpgradeMgr::InitializeUpgradeMgr(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.InitializeUpgradeMgr", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                               const std::string& fn) {
        if (!IsRoot()) {
            rc = SUCCESS;
            Log(LogLevels::DebugLog, step, fn,
                "Not root. Skipping. UpgradeMgrs Count: " + std::to_string(ChildCount()) + ", Result: 0");
            return;
        }
        step = 150;
        // The root passes its own CompletionState as the counter, so after the walk it holds the
        // number of the last leaf, which is also the number of leaves.
        SetCompletionStates(&CompletionState, &rc);
        if (rc != SUCCESS) return;
        step = 200;
        SetUpgradeStates(UpgradeState, &rc);
        Log(LogLevels::ObjectLifetimeLog, step, fn,
            "UpgradeMgr Initialized. UpgradeMgrs Count: " + std::to_string(ChildCount()) + ", CompletionState: " +
                std::to_string(CompletionState) + ", UpgradeState: " + std::to_string(UpgradeState) +
                ", Result: " + std::to_string(rc));
    });
}

// Gives the leaves consecutive numbers in walk order, with one counter shared by the whole
// recursion. Take a root with branch A of two leaves and branch B of one: the leaves get 1, 2 and
// 3, A ends at 2, and B and the root end at 3. The inner nodes get theirs from the events the
// leaves raise.
HRESULT TUpgradeMgr::SetCompletionStates(int32_t* Counter, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.SetCompletionStates", 10600, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                              const std::string& fn) {
        if (UpgradeMgrsMissing(rc, step, fn)) return;
        // Thrown inside the body, so the caller sees EXCEPTION_ERROR and not an exception.
        if (!Counter) throw std::invalid_argument("No counter");
        step = 150;
        // Starting from 0 at the root makes the numbering repeatable, since a second pass gives
        // the same leaves the same numbers as long as the tree has not changed.
        if (IsRoot()) {
            step = 200;
            *Counter = 0;
            Log(LogLevels::NormalLog, step, fn, "IsRoot. Set pending CompletionState: " + std::to_string(*Counter));
        }
        const auto statesSet = [&] {
            Log(LogLevels::NormalLog, step, fn,
                "States set. CompletionState: " + std::to_string(CompletionState) + ", IsLeaf: " + B(IsLeaf()) +
                    ", IsRoot: " + B(IsRoot()) + ", Result: 0");
        };
        // Not an alternative to the root case above: a root without children passes through both
        // and gets completion state 1.
        if (IsLeaf()) {
            step = 250;
            *Counter += 1;
            CompletionState = *Counter;
            step = 300;
            // Carries the new number to each manager on the way up, so an ancestor holds the
            // highest number given below it so far.
            RaiseUpgradeMgrCompStateEvent(static_cast<IUpgradeMgr*>(this), &rc);
            if (rc != SUCCESS) {
                Fail(nullptr, rc, step, fn, "Failed. CompletionState: " + std::to_string(CompletionState));
                return;
            }
            statesSet();
            return;
        }
        step = 350;
        const bool walked = ForEachOwnedMgr(
            rc, step, 400, 450, fn,
            [&](IUpgradeMgr* child, ReturnCodes& result) { child->SetCompletionStates(Counter, &result); },
            [&] { return "CompletionState: " + std::to_string(CompletionState); });
        if (!walked) return;
        // Needed for a collection whose slots are all empty, where no child has replaced the
        // starting FAILURE.
        rc = SUCCESS;
        statesSet();
    });
}

// Writes one value into this node and the nodes below it, so that a node can compare the shared
// progress with its own completion number. If a child fails, the nodes visited before it keep the
// new value.
HRESULT TUpgradeMgr::SetUpgradeStates(int32_t Value, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.SetUpgradeStates", 10600, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        if (UpgradeMgrsMissing(rc, step, fn)) return;
        step = 150;
        // -1 is let through because it is the regular value for no stored state.
        if (Value < -1) {
            rc = INVALID_PARAMS;
            Fail(nullptr, rc, step, fn, "Invalid value. UpgradeState: " + std::to_string(Value));
            return;
        }
        step = 200;
        UpgradeState = Value;
        if (!IsLeaf()) {
            step = 250;
            const bool walked = ForEachOwnedMgr(
                rc, step, 250, 300, fn,
                [&](IUpgradeMgr* child, ReturnCodes& result) { child->SetUpgradeStates(Value, &result); },
                [&] { return "UpgradeState: " + std::to_string(UpgradeState); });
            if (!walked) return;
        }
        rc = SUCCESS;
        Log(LogLevels::NormalLog, step, fn,
            "States set. UpgradeState: " + std::to_string(UpgradeState) + ", IsLeaf: " + B(IsLeaf()) +
                ", IsRoot: " + B(IsRoot()) + ", Result: 0");
    });
}

// ---- stored state

HRESULT TUpgradeMgr::LoadUpgradeState(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.LoadUpgradeState", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        UpgradeState = -1;
        if (!PersistedState) {
            rc = SUCCESS;
            return;
        }
        if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                 "RequestExecutor not assigned. RequestExecutor: 0"))
            return;
        step = 150;
        com::ComPtr<IRequest> fetch;
        com::ComPtr<IEnvironmentProperty> property;
        int32_t count = 0;
        // Success here means that the request ran, not that a property came back. The two are told
        // apart by whether property is set.
        const ReturnCodes executed = FetchEnvironmentProperty(kStateUnique, kStateName, fetch, property, count);
        if (executed != SUCCESS) {
            step = 300;
            rc = executed;
            Fail(fetch.Get(), rc, step, fn, "Failed to load config.");
            return;
        }
        const bool found = static_cast<bool>(property);
        std::string data;
        if (found) {
            BSTR text;
            property->Get_PropertyData(&text);
            data = text;
        }
        step = 400;
        rc = SUCCESS;
        if (!found) {
            // A first run has nothing stored yet, so this is logged but not treated as a failure.
            // LastError is set back afterwards because Fail has just recorded an error for a case
            // that counts as success.
            Fail(nullptr, NO_RECORDS_FOUND, step, fn,
                 "State property not found. StatePropCount: " + std::to_string(count) +
                     ", UpgradeState: " + std::to_string(UpgradeState) + ", StateData: ");
            LastError = 0;
            return;
        }
        step = 450;
        try {
            size_t used = 0;
            const long value = std::stol(data, &used, 10);
            // The whole text has to be a number within 32 bits. With "12x" the conversion stops
            // after 2 of 3 characters and is refused, while "12" gives 12. Empty text makes stol
            // itself throw.
            if (used != data.size() || value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument(data);
            UpgradeState = static_cast<int32_t>(value);
            Log(LogLevels::NormalLog, step, fn,
                std::string("Loaded. PropertyName: ") + kStateName + ", StatePropCount: " + std::to_string(count) +
                    ", UpgradeState: " + std::to_string(UpgradeState) + ", Result: 0");
        } catch (...) {
            // The exception ends here and rc stays SUCCESS, so an unreadable value does not stop
            // the manager from initializing.
            GlobalLogObjectException(10400, step, ModuleID, std::current_exception(), fn, ClassName());
            Log(LogLevels::CriticalLog, step, fn, "Exception. Setting default.");
            UpgradeState = -1;
        }
        step = 500;
        // A text such as "-3" converts without trouble and is caught only here, where it becomes
        // -1.
        if (UpgradeState < -1) {
            step = 550;
            Log(LogLevels::CriticalLog, step, fn,
                "Invalid value. Setting default. UpgradeState: " + std::to_string(UpgradeState));
            UpgradeState = -1;
        }
    });
}

// A request can run and still carry an error of its own, so both are looked at. The executor's
// code wins, and the request's LastError counts only when the execution succeeded.
ReturnCodes TUpgradeMgr::ExecuteChecked(IRequest* request)
{
    ReturnCodes executed = FAILURE;
    RequestExecutor->ExecuteRequest(request, &executed);
    const ReturnCodes last = LastErrorOf(request);
    return executed != SUCCESS ? executed : last;
}

// Builds a fetch request and returns its configuration item for the caller to narrow down, while
// the request itself comes back through the reference. The caller fills in the item and then
// executes the request, in that order. A request without an item throws, which Operation turns
// into EXCEPTION_ERROR.
com::ComPtr<IConfiguration> TUpgradeMgr::NewConfigurationFetch(ICDConfigurationType type, int32_t maxRecords,
                                                               com::ComPtr<IRequest>& request)
{
    auto fetch = CoConfigurationRequest::Create();
    request = fetch.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    com::ComPtr<IConfiguration> cfg;
    fetch->Get_RequestItem(cfg.Put());
    if (!cfg) throw std::runtime_error("No configuration item");
    cfg->Set_CfgType(type);
    cfg->Set_MaxRecords(maxRecords);
    return cfg;
}

// Returns false only when visit asked to stop. A response that cannot be enumerated counts as
// having no rows and gives true. The row passed to visit may be null, so visit has to cope with
// that.
bool TUpgradeMgr::ForEachResponseRow(IRequest* request, const std::function<bool(IUnknown* row)>& visit)
{
    com::ComPtr<IResponse> response;
    request->Get_Response(response.Put());
    auto items = response.As<IEnumerator>();
    if (!items) return true;
    ReturnCodes moved = FAILURE;
    items->Reset(&moved);
    for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
        com::ComPtr<ICollectionItem> current;
        items->Get_CurrentItem(current.Put());
        com::ComPtr<IUnknown> row;
        if (current) current->Get_Item(row.Put());
        if (!visit(row.Get())) return false;
    }
    return true;
}

ReturnCodes TUpgradeMgr::FetchEnvironmentProperty(const std::string& unique, const std::string& name,
                                                  com::ComPtr<IRequest>& request,
                                                  com::ComPtr<IEnvironmentProperty>& found, int32_t& count)
{
    // Cleared first, so that an early return cannot leave a property from an earlier call in the
    // caller's hands.
    found.Reset();
    count = 0;
    auto cfg = NewConfigurationFetch(ICDConfigurationType::EnvironmentPropConfiguration, 1, request);
    cfg->Set_CfgPReference(unique);
    cfg->Set_CfgSReference(name);
    ReturnCodes executed = FAILURE;
    // Executed directly and not through ExecuteChecked, which would report a fetch without rows as
    // a failure.
    RequestExecutor->ExecuteRequest(request.Get(), &executed);
    if (executed != SUCCESS) return executed;
    // A fetch that found no rows comes back with the request's own error
    // set; that is a missing property, which the caller handles.
    ForEachResponseRow(request.Get(), [&](IUnknown* row) {
        auto property = com::ComPtr<IUnknown>(row).As<IEnvironmentProperty>();
        if (!property) return true;
        BSTR propertyName;
        property->Get_PropertyName(&propertyName);
        // Names are compared without regard to case. Rows with other names, and rows that are not
        // environment properties, are passed over.
        if (strcasecmp(propertyName.c_str(), name.c_str()) != 0) return true;
        ++count;
        // The first match is kept, while count goes on to cover the later ones for the log.
        if (!found) found = property;
        return true;
    });
    return SUCCESS;
}

// Stores UpgradeState as decimal text, the form that LoadUpgradeState parses. With PersistedState
// off it succeeds without sending anything. The value -1 may be saved too and loads back as no
// state.
HRESULT TUpgradeMgr::SaveUpgradeState(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.SaveUpgradeState", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        if (!PersistedState) {
            rc = SUCCESS;
            return;
        }
        if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                 "RequestExecutor not assigned. RequestExecutor: 0"))
            return;
        step = 150;
        if (UpgradeState < -1) {
            rc = INVALID_PARAMS;
            Fail(nullptr, rc, step, fn, "Invalid value. UpgradeState: " + std::to_string(UpgradeState));
            return;
        }
        step = 200;
        auto request = CoEnvironmentPropertyRequest::Create();
        step = 250;
        auto base = request.As<IRequest>();
        base->Set_RequestType(RequestTypes::DBConfigRequest);
        base->Set_RequestSubType(RequestSubTypes::AmendEnvPropRequest);
        com::ComPtr<IDataItem> item;
        request.As<IInfoObject>()->Get_InfoItem(item.Put());
        auto property = item.As<IEnvironmentProperty>();
        if (!property) throw std::runtime_error("No property item");
        property->Set_PropertyName(kStateName);
        property->Set_PropertyUnique(kStateUnique);
        property->Set_PropertyData(std::to_string(UpgradeState));
        step = 300;
        // Unlike the fetch, an error set on the request itself counts as a failure here, since it
        // means the state may not have been stored.
        rc = ExecuteChecked(base.Get());
        if (rc != SUCCESS) {
            Fail(base.Get(), rc, step, fn, "Failed to save state.");
            return;
        }
        Log(LogLevels::NormalLog, step, fn, "Saved. UpgradeState: " + std::to_string(UpgradeState) + ", Result: 0");
    });
}

// ---- checks

HRESULT TUpgradeMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.ValidateUpgrade", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        const std::string basics =
            "Initialized: " + B(Initialized) + ", UpgradeMgrs: " + std::to_string(HandleOf(UpgradeMgrs.Get()));
        if (InitializationFailed(!Initialized, rc, step, fn, "Not initialized. " + basics)) return;
        step = 150;
        if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                 "RequestExecutor not assigned. RequestExecutor: 0"))
            return;
        step = 200;
        rc = SUCCESS;
        if (IsLoading) return;
        step = 250;
        if (InitializationFailed(CompletionState <= 0, rc, step, fn,
                                 "Invalid completion state. " + basics + ", CompletionState: " + std::to_string(CompletionState)))
            return;
        step = 300;
        // The return value is not needed in this last check, because rc is already SUCCESS and
        // changes only if the check fails.
        InitializationFailed(IsRoot() && UpgradeState > CompletionState, rc, step, fn,
                             "Invalid upgrade state. " + basics + ", UpgradeState: " + std::to_string(UpgradeState) + ", CompletionState: " + std::to_string(CompletionState) + ", IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()));
    });
}

// Works out the two flags that UpgradeCheck acts on. Both are cleared first, so a failed
// validation or a finished upgrade leaves them false.
HRESULT TUpgradeMgr::CheckUpgradeCriteria(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.CheckUpgradeCriteria", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                               const std::string& fn) {
        UpgradeRequired = false;
        FreshUpgradeRequired = false;
        ValidateUpgrade(&rc);
        if (rc != SUCCESS) return;
        const auto flags = [&] {
            return "IsPending: " + B(IsPending()) + ", IsInComplete: " + B(IsIncomplete()) + ", UpgradeRequired: " +
                   B(UpgradeRequired) + ", FreshUpgradeRequired: " + B(FreshUpgradeRequired) +
                   ", ResumeSupported: " + B(ResumeSupported) + ", Result: 0";
        };
        step = 150;
        // Has to be tested before the case below, which also accepts an incomplete upgrade.
        // Without support for resuming, a half-done upgrade cannot be picked up and has to start
        // over.
        if (IsIncomplete() && !ResumeSupported) {
            step = 200;
            UpgradeRequired = true;
            FreshUpgradeRequired = true;
            Log(LogLevels::CriticalLog, step, fn, "Invalid state. Start fresh upgrade. " + flags());
        } else if (IsPending() || IsIncomplete()) {
            step = 250;
            UpgradeRequired = true;
            Log(LogLevels::NormalLog, step, fn, "Upgrade pending or incomplete. Resume. " + flags());
        }
    });
}

// Decides at the root whether an upgrade is due and stores the starting state. Other nodes get
// INVALID_OBJECT_TYPE, which StartUpgrade expects and accepts.
HRESULT TUpgradeMgr::UpgradeCheck(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.UpgradeCheck", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        ValidateUpgrade(&rc);
        if (rc != SUCCESS) return;
        step = 150;
        if (!IsRoot()) {
            rc = INVALID_OBJECT_TYPE;
            Log(LogLevels::FailuresLog, step, fn, "Not root. IsRoot: 0, Result: " + std::to_string(rc));
            return;
        }
        step = 200;
        CheckUpgradeCriteria(&rc);
        if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed while checking upgrade criteria.");
        step = 300;
        if (UpgradeRequired) {
            if (FreshUpgradeRequired) {
                // Setting 0 before InitializeUpgradeMgr makes it spread 0 over the tree, so
                // progress left from the interrupted run no longer marks any leaf as done.
                UpgradeState = 0;
                InitializeUpgradeMgr(&rc);
            }
            // The save has its own result, so a failure to store the starting state is logged by
            // SaveUpgradeState but does not change the outcome of the check.
            ReturnCodes saved = FAILURE;
            SaveUpgradeState(&saved);
        }
        Log(LogLevels::NormalLog, step, fn,
            "UpgradeCheck complete. IsPending: " + B(IsPending()) + ", IsIncomplete: " + B(IsIncomplete()) +
                ", UpgradeRequired: " + B(UpgradeRequired) + ", FreshUpgradeRequired: " + B(FreshUpgradeRequired) +
                ", ResumeSupported: " + B(ResumeSupported) + ", Result: " + std::to_string(rc));
    });
}

// ---- the walk

HRESULT TUpgradeMgr::PreUpgradeActions(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

HRESULT TUpgradeMgr::PostUpgradeActions(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

// The work step of a leaf, which here clears the errors and succeeds. Clearing at the start
// matters because Retry calls it repeatedly, and an error from an earlier attempt should not
// outlive a later success.
HRESULT TUpgradeMgr::UpgradeActions(ReturnCodes* RetVal)
{
    ClearErrors();
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

// Runs func again after a first failure, up to RetryCount times, and stops at the first success. A
// count of 3 gives at most 4 attempts with the one already made; a count of 0 or less gives none
// and goes straight to the failure. The step is the caller's own, so its later messages show where
// the retry ended.
ReturnCodes TUpgradeMgr::Retry(IUnknown* errObj, const std::function<ReturnCodes()>& func, int32_t& step,
                               const std::string& fn)
{
    step = 101;
    int32_t retries = RetryCount;
    ReturnCodes result = FAILURE;
    const auto pieces = [&](int32_t shownRetries, ReturnCodes shownResult) {
        return "IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()) + ", ErrObj string: " + TextOf(errObj) +
               ", RetryCount: " + std::to_string(RetryCount) + ", Retries: " + std::to_string(shownRetries) +
               ", RetriesByLeaf: " + B(RetriesByLeaf) + ", Result: " + std::to_string(shownResult);
    };
    while (retries >= 1) {
        step = 150;
        Log(LogLevels::CriticalLog, step, fn, "Func failed. Retrying. " + pieces(retries, result));
        result = func();
        const int32_t before = retries;
        retries -= 1;
        if (result == SUCCESS) {
            step = 200;
            Log(LogLevels::NormalLog, step, fn, "Success on retries. " + pieces(before, result));
            return SUCCESS;
        }
    }
    Fail(errObj, result, step, fn,
         "Failed on retries. IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()) + ", ErrObj string: " +
             TextOf(errObj) + ", RetryCount: " + std::to_string(RetryCount) + ", Retries: " +
             std::to_string(retries) + ", RetriesByLeaf: " + B(RetriesByLeaf));
    step = 250;
    // Set after Fail so that this value is the one that remains. The parent reads it through
    // LastErrorOf to learn that the retries below are used up.
    LastError = ALL_RETRIES_FAILED;
    return ALL_RETRIES_FAILED;
}

// Runs the upgrade for this node and the nodes below it. A leaf performs UpgradeActions, and an
// inner node starts its children in order and stops at one that cannot be brought to succeed.
// Retries happen at one level: with RetryCount 3, a leaf that keeps failing under a branch runs 4
// times, not 16, because the root sees ALL_RETRIES_FAILED and does not retry the branch.
HRESULT TUpgradeMgr::StartUpgrade(ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.StartUpgrade", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
        const int32_t retries = RetryCount;
        const auto mgrText = [&] { return ", Mgr string: " + ToStr(); };
        ClearErrors();
        UpgradeCheck(&rc);
        // INVALID_OBJECT_TYPE is the normal answer of UpgradeCheck for a child, so it must not end
        // the call.
        if (rc != SUCCESS && rc != INVALID_OBJECT_TYPE) {
            Fail(nullptr, rc, step, fn, "Failed to start. IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()));
            return;
        }
        step = 150;
        // This lets a resumed run, or the retry of a branch, pass over parts that are already done
        // without repeating their actions.
        if (ResumeSupported && IsCompleted()) {
            rc = SUCCESS;
            Log(LogLevels::NormalLog, step, fn,
                "Skipping. IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()) + ", ResumeSupported: 1" +
                    ", IsCompleted: 1, UpgradeState: " + std::to_string(UpgradeState) + ", CompletionState: " +
                    std::to_string(CompletionState) + mgrText() + ", Result: 0");
            return;
        }
        step = 200;
        // Also replaces the INVALID_OBJECT_TYPE that a child still carries in rc from
        // UpgradeCheck.
        PreUpgradeActions(&rc);
        if (rc != SUCCESS) {
            Fail(nullptr, rc, step, fn,
                 "PreUpgrade actions failed. IsRoot: " + B(IsRoot()) + ", IsLeaf: " + B(IsLeaf()) + mgrText());
        } else if (IsLeaf()) {
            step = 250;
            if (SkipUpgradeAction) {
                step = 300;
                Log(LogLevels::NormalLog, step, fn,
                    "Skipping upgrade mgr. Mgr String: " + ToStr() + ", IsRoot: " + B(IsRoot()) + ", IsLeaf: 1" +
                        ", SkipUpgradeAction: 1");
                // A skipped leaf counts as successful, so its state event is still raised below
                // and the stored state moves past it.
                rc = SUCCESS;
            } else {
                step = 300;
                UpgradeActions(&rc);
                if (rc != SUCCESS) {
                    Fail(nullptr, rc, step, fn,
                         "UpgradeActions failed. IsRoot: " + B(IsRoot()) + ", IsLeaf: 1" + mgrText() +
                             ", RetryCount: " + std::to_string(RetryCount) + ", Retries: " +
                             std::to_string(retries) + ", RetriesByLeaf: " + B(RetriesByLeaf));
                    step = 400;
                    // The leaf repeats its own action only when RetriesByLeaf is on. Otherwise its
                    // failure goes back to the parent, which starts the whole child again.
                    if (rc != ALL_RETRIES_FAILED && RetriesByLeaf) {
                        rc = Retry(static_cast<IUpgradeMgr*>(this),
                                   [this] {
                                       ReturnCodes again = FAILURE;
                                       UpgradeActions(&again);
                                       return again;
                                   },
                                   step, fn);
                    }
                }
            }
            step = 750;
        } else {
            step = 500;
            // Walks the children directly and not through ForEachOwnedMgr, because a failing child
            // may be retried here and the walk then goes on.
            auto walk = UpgradeMgrs.As<IEnumerator>();
            ReturnCodes moved = FAILURE;
            walk->Reset(&moved);
            step = 550;
            for (walk->Next(&moved); moved == SUCCESS; walk->Next(&moved)) {
                step = 600;
                com::ComPtr<IUpgradeMgr> child;
                UpgradeMgrs->Get_CurrentUpgradeMgr(child.Put());
                if (!child) continue;
                child->StartUpgrade(&rc);
                if (rc == SUCCESS) continue;
                Fail(child.Get(), rc, step, fn,
                     "Owned mgr failed. IsRoot: " + B(IsRoot()) + ", IsLeaf: 0, Mgr string: " + TextOf(child.Get()) +
                         ", RetryCount: " + std::to_string(RetryCount) + ", Retries: " + std::to_string(retries) +
                         ", RetriesByLeaf: " + B(RetriesByLeaf));
                step = 700;
                // The parent retries only if the child has not used up its retries and they are
                // not left to the leaves. When neither branch applies, rc keeps the child's own
                // code.
                if (LastErrorOf(child.Get()) != ALL_RETRIES_FAILED && !RetriesByLeaf) {
                    rc = Retry(child.Get(),
                               [child] {
                                   ReturnCodes again = FAILURE;
                                   child->StartUpgrade(&again);
                                   return again;
                               },
                               step, fn);
                } else if (LastErrorOf(child.Get()) == ALL_RETRIES_FAILED) {
                    rc = ALL_RETRIES_FAILED;
                }
                // The siblings that follow are not started. Their leaves carry higher numbers, and
                // finishing one would move the stored state past the leaf that failed.
                if (rc != SUCCESS) break;
            }
            step = 750;
        }
        // The closing step runs however the node leaves from here on.
        if (rc == SUCCESS && IsLeaf()) {
            RaiseUpgradeMgrStateEvent(static_cast<IUpgradeMgr*>(this), &rc);
            if (rc != SUCCESS)
                Fail(nullptr, rc, step, fn,
                     "Failed while setting upgrade state. IsRoot: " + B(IsRoot()) + ", IsLeaf: 1, ResumeSupported: " +
                         B(ResumeSupported) + ", IsCompleted: " + B(IsCompleted()) + ", UpgradeState: " +
                         std::to_string(UpgradeState) + ", CompletionState: " + std::to_string(CompletionState) +
                         mgrText());
        }
        // The result is kept apart, so the closing step cannot hide a failure of the upgrade or
        // turn a success into one. The returns near the top, for a failed check or a completed
        // node, do not come through here.
        ReturnCodes post = FAILURE;
        PostUpgradeActions(&post);
    });
}

// ---- events

HRESULT TUpgradeMgr::RaiseSystemEvent(IUnknown* Sender, SystemEventTypes Type, int32_t Code, ReturnCodes* RetVal)
{
    return ProcessSystemEvent(Sender, Type, Code, RetVal);
}

HRESULT TUpgradeMgr::RaiseUpgradeMgrEvent(IUnknown* Sender, UpgradeMgrEventCodes Code, ReturnCodes* RetVal)
{
    return RaiseSystemEvent(Sender, SystemEventTypes::UpgradeMgrEvent, static_cast<int32_t>(Code), RetVal);
}

HRESULT TUpgradeMgr::RaiseUpgradeMgrStateEvent(IUnknown* Sender, ReturnCodes* RetVal)
{
    return RaiseUpgradeMgrEvent(Sender, UpgradeMgrEventCodes::UpgradeMgrStateEvent, RetVal);
}

HRESULT TUpgradeMgr::RaiseUpgradeMgrCompStateEvent(IUnknown* Sender, ReturnCodes* RetVal)
{
    return RaiseUpgradeMgrEvent(Sender, UpgradeMgrEventCodes::UpgradeMgrCompStateEvt, RetVal);
}

// Type decides which enumeration the bare Code belongs to, so it has to be looked at before Code
// is cast. An unknown type or code gives FAILURE in RetVal together with S_OK.
HRESULT TUpgradeMgr::ProcessSystemEvent(IUnknown* Sender, SystemEventTypes Type, int32_t Code, ReturnCodes* RetVal)
{
    if (Type == SystemEventTypes::UpgradeMgrEvent)
        return ProcessUpgradeMgrEvent(Sender, static_cast<UpgradeMgrEventCodes>(Code), RetVal);
    if (Type == SystemEventTypes::UpgradeMgrsCollEvent)
        return ProcessUpgMgrsCollEvent(Sender, static_cast<UpgradeMgrsCollEventCodes>(Code), RetVal);
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

HRESULT TUpgradeMgr::ProcessUpgradeMgrEvent(IUnknown* Sender, UpgradeMgrEventCodes Code, ReturnCodes* RetVal)
{
    if (Code == UpgradeMgrEventCodes::UpgradeMgrStateEvent) return ProcessUpgradeMgrStateEvt(Sender, RetVal);
    if (Code == UpgradeMgrEventCodes::UpgradeMgrCompStateEvt) return ProcessUpgradeMgrCompStateEvt(Sender, RetVal);
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

HRESULT TUpgradeMgr::ProcessUpgMgrsCollEvent(IUnknown* Sender, UpgradeMgrsCollEventCodes Code, ReturnCodes* RetVal)
{
    if (Code == UpgradeMgrsCollEventCodes::UpgMgrsCollAddEvent) return ProcessUpgMgrsCollAddEvt(Sender, RetVal);
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

// Records a finished leaf on its way up. When leaf 2 finishes, the leaf, its branch and the root
// take upgrade state 2 and the root saves "2". Siblings off that path keep their old value and so
// still have their work ahead.
HRESULT TUpgradeMgr::ProcessUpgradeMgrStateEvt(IUnknown* Sender, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.ProcessUpgradeMgrStateEvt", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                    const std::string& fn) {
        auto sender = com::ComPtr<IUnknown>(Sender).As<IUpgradeMgr>();
        if (!sender) throw std::invalid_argument("Sender is no upgrade manager");
        // Sender remains the leaf at each level, so it is the leaf's completion number that
        // becomes the upgrade state here, not that of the node in between.
        sender->Get_CompletionState(&UpgradeState);
        if (IsRoot()) {
            // The result of the save travels back down through the same calls, so the leaf learns
            // whether its progress was stored.
            SaveUpgradeState(&rc);
            return;
        }
        // The local copy holds a reference to the parent for the length of the call, even if the
        // member is reset meanwhile.
        auto parent = UpgradeMgrEventProcessor;
        parent->ProcessUpgradeMgrStateEvt(Sender, &rc);
        if (rc != SUCCESS)
            Fail(parent.Get(), rc, step, fn,
                 "Failed. IsRoot: 0, IsLeaf: " + B(IsLeaf()) + ", UpgradeState: " + std::to_string(UpgradeState) +
                     ", CompletionState: " + std::to_string(CompletionState) + ", Mgr string: " + ToStr());
    });
}

// Follows the same path as the state event, but copies the sender's number into CompletionState
// and saves nothing. The root ends the climb with SUCCESS.
HRESULT TUpgradeMgr::ProcessUpgradeMgrCompStateEvt(IUnknown* Sender, ReturnCodes* RetVal)
{
    return Operation("TUpgradeMgr.ProcessUpgradeMgrCompStateEvt", 10400, RetVal, [&](ReturnCodes& rc, int32_t& step,
                                                                        const std::string& fn) {
        auto sender = com::ComPtr<IUnknown>(Sender).As<IUpgradeMgr>();
        if (!sender) throw std::invalid_argument("Sender is no upgrade manager");
        sender->Get_CompletionState(&CompletionState);
        if (IsRoot()) {
            rc = SUCCESS;
        } else {
            auto parent = UpgradeMgrEventProcessor;
            parent->ProcessUpgradeMgrCompStateEvt(Sender, &rc);
            if (rc != SUCCESS)
                Fail(parent.Get(), rc, step, fn,
                     "Failed. IsRoot: 0, IsLeaf: " + B(IsLeaf()) + ", UpgradeState: " +
                         std::to_string(UpgradeState) + ", CompletionState: " + std::to_string(CompletionState) +
                         ", Mgr string: " + ToStr());
        }
        Log(LogLevels::NormalLog, step, fn,
            "Completion state set. CompletionState: " + std::to_string(CompletionState) + ", Result: " +
                std::to_string(rc));
    });
}

namespace {

// Plain function that serves as the creation entry in the row below. The object it returns is
// still without a collection and needs InitializeObject before use.
TBaseAutoObject* NewUpgradeMgr() { return new TUpgradeMgr(); }

// Ties the class name and its CLSID to the interfaces listed and to the function that creates the
// object. Being a constant at namespace scope, it is set up without a call from the code above.
const TCoclassRows tUpgradeMgrRows({{"UpgradeMgr",
                          CLSID_UpgradeMgr,
                          "",
                          {IUpgradeMgr::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,
                           IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},
                          &NewUpgradeMgr}});

}  // namespace

}  // namespace admin
