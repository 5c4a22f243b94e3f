/*
 * Checks what the manager and controller base classes do for a derived class: which log settings a
 * manager reads while it is being constructed, what its processing operations answer by default,
 * and how an interface call reaches the derived ExecuteRequest. Construction finds its settings
 * through the global g_SystemInitializer, so the first test publishes a stub there, creates the
 * manager and then clears the global. The stubs record or return fixed answers, and they do not
 * look inside a request.
 */
#include "admin/framework/ManagerBases.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace admin::tests {
namespace {

using com::ComPtr;

// Settings that switch process logging on for the management module only,
// and remember every name asked for.
class TManagementSettings : public TBaseAutoObject {
public:
    // Only one name is answered with YES. Any other gets an empty string with SUCCESS, so an
    // unexpected setting name shows up as logging that stays off.
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        // Recorded before answering, so names that have no value here are remembered too.
        Asked.insert(Name);
        *Value = Name == "CC_WEB_ADM_RT_LOG_Management Process" ? "YES" : "";
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override
    {
        Asked.insert(Name);
        // The value is written for this name only; for any other name the caller's variable stays
        // as it was, although the answer is SUCCESS.
        if (Name == "CC_WEB_ADM_RT_LOG_Management Level") *Value = 7;
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TManagementSettings"; }
    std::set<std::string> Asked;
};

class TInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer> {
public:
    // Answers S_OK with a null logger, so the code under test has to manage without one.
    HRESULT Get_EventLogger(IClientEventLogger** Value) override
    {
        *Value = nullptr;
        return com::S_OK;
    }
    HRESULT Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value) override
    {
        // QueryInterface gives the caller a reference of its own. Settings must be assigned before
        // the initializer is put to use, as it is dereferenced here.
        return Settings->QueryInterface(IEnvironmentSettingsMgr::IID_, reinterpret_cast<void**>(Value));
    }
    HRESULT Get_SystemVersion(BSTR* Value) override
    {
        *Value = "1";
        return com::S_OK;
    }
    const char* ClassName() const override { return "TInitializer"; }
    ComPtr<TManagementSettings> Settings;
};

// Serves only as a non-null function pointer for filling a handler that is expected to come back
// cleared.
ReturnCodes Served(void*, IRequest*) { return SUCCESS; }

// The using declaration keeps the base overloads of ExecuteRequest visible, which the override
// below would otherwise hide.
class TTestManager : public TAPIMgrBase {
public:
    using TAPIMgrBase::ExecuteRequest;
    // Gives the executor test two outcomes: an exception for a null request and a distinctive code
    // for any other. The request is never dereferenced, so a made-up pointer will do.
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        if (!request) throw std::runtime_error("no request");
        return VALIDATION_FAILURE;
    }
};

class TTestController : public TControllerBase {
public:
    using TControllerBase::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest*) override { return SUCCESS; }
};

// A new manager logs under the management module and reads its run-log
// switches from the management settings while it is being constructed.
TEST(ManagerBases, ManagerLoadsTheManagementSwitchesOnConstruction)
{
    auto init = NewAuto<TInitializer>();
    init->Settings = NewAuto<TManagementSettings>();
    // The global holds a plain pointer, so init has to outlive its use. It is reset straight after
    // construction, before init goes out of scope and before other tests create managers.
    g_SystemInitializer.store(init.Get());
    auto mgr = TBaseInterfacedObject::Create<TTestManager>();
    g_SystemInitializer.store(nullptr);

    EXPECT_TRUE(mgr->Initialized);
    EXPECT_EQ(mgr->ModuleID, "M");
    EXPECT_EQ(mgr->ProcessSettingName, "Management Process");
    EXPECT_EQ(mgr->LevelSettingName, "Management Level");
    EXPECT_TRUE(mgr->ProcessLogging);
    EXPECT_EQ(mgr->LoggingLevel, 7u);
    EXPECT_TRUE(init->Settings->Asked.count("CC_WEB_ADM_RT_LOG_Management Process"));
    EXPECT_TRUE(init->Settings->Asked.count("CC_WEB_ADM_RT_LOG_Management Level"));
}

// Every processing operation of a manager that overrides none answers
// NOT_IMPLEMENTED; the handler comes back unassigned whatever it held.
TEST(ManagerBases, ProcessingDefaultsAnswerNotImplemented)
{
    auto mgr = TBaseInterfacedObject::Create<TTestManager>();
    // Starts from the executor interface on purpose, so the query also shows that one object
    // offers both interfaces.
    auto processor = ComPtr<IUnknown>(static_cast<IRequestExecutor*>(mgr.Get())).As<IRequestProcessor>();
    ASSERT_TRUE(processor);
    int dummy = 0;
    // Tries a null and a non-null request. The second is merely the address of an int, which works
    // only as long as the defaults never look inside it.
    for (IRequest* request : {static_cast<IRequest*>(nullptr), reinterpret_cast<IRequest*>(&dummy)}) {
        // Starts out assigned, so the checks below prove that the call cleared both the function
        // and its data.
        TRequestHandler handler{&Served, &dummy};
        int16_t once = -1;
        EXPECT_EQ(processor->GetSynchronousRequestHandler(request, &handler, &once), NOT_IMPLEMENTED);
        EXPECT_FALSE(handler.Assigned());
        EXPECT_EQ(handler.Data, nullptr);
        EXPECT_EQ(once, 0);
    }
    EXPECT_EQ(processor->ProcessAsyncRequest(), NOT_IMPLEMENTED);
    EXPECT_EQ(processor->ProcessSynchronousRequest(nullptr), NOT_IMPLEMENTED);
    // The two overloads of PostProcessAsyncRequest, one with a number, a text and a flag and the
    // other with two flags, are checked separately.
    EXPECT_EQ(processor->PostProcessAsyncRequest(12, "x", true), NOT_IMPLEMENTED);
    EXPECT_EQ(processor->PostProcessAsyncRequest(true, false), NOT_IMPLEMENTED);
}

// IRequestExecutor reaches the object's own ExecuteRequest; something it
// raises stays inside the interface call.
TEST(ManagerBases, ExecutorInterfaceCallsTheObjectsExecuteRequest)
{
    auto mgr = TBaseInterfacedObject::Create<TTestManager>();
    auto executor = ComPtr<IUnknown>(static_cast<IRequestProcessor*>(mgr.Get())).As<IRequestExecutor>();
    ASSERT_TRUE(executor);
    int dummy = 0;
    // Preset to a code the override does not return, so the value checked below must have come
    // from it.
    ReturnCodes rc = SUCCESS;
    EXPECT_EQ(executor->ExecuteRequest(reinterpret_cast<IRequest*>(&dummy), &rc), com::S_OK);
    EXPECT_EQ(rc, VALIDATION_FAILURE);
    rc = SUCCESS;
    // The override throws for a null request; the caller sees E_UNEXPECTED instead of an
    // exception.
    EXPECT_EQ(executor->ExecuteRequest(nullptr, &rc), com::E_UNEXPECTED);
    // The override never returned a code, so rc must keep the value it had before the call.
    EXPECT_EQ(rc, SUCCESS);

    auto controller = TBaseInterfacedObject::Create<TTestController>();
    auto cexec = ComPtr<IUnknown>(static_cast<IRequestExecutor*>(controller.Get())).As<IRequestExecutor>();
    ASSERT_TRUE(cexec);
    rc = FAILURE;
    // The controller's override accepts a null request, so the same call that failed for the
    // manager succeeds here.
    EXPECT_EQ(cexec->ExecuteRequest(nullptr, &rc), com::S_OK);
    EXPECT_EQ(rc, SUCCESS);
}

}  // namespace
}  // namespace admin::tests
