/*
 * Checks what the two object bases promise: starting state, error fields, lifetime log lines,
 * reference counts, handles, and settings calls passed on to a manager. Tests mostly create a
 * probe, act on it, then compare its fields, the recorded log lines and the exception records with
 * expected values. The recorder, the records, g_probesDestroyed and g_SystemInitializer outlive a
 * single test, so the first two are emptied beforehand, the counter is compared with its earlier
 * value, and the global pointer is put back to null. Two fakes stand in for the system initializer
 * and its settings manager.
 */
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;

class TBaseObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both stores are shared between tests; without emptying them here, exact counts such as
        // the two "Initialized. " lines or the single exception record would include what earlier
        // tests left.
        TLogRecorder::Instance().Take();
        ClearExceptionRecords();
    }
};

// What a new object of each base looks like: the error triple, the flags
// and its kind (both created the way their Parts create them).
TEST_F(TBaseObjects, NewObjectsStartWithTheContractDefaults)
{
    auto interfaced = TBaseInterfacedObject::Create<TInterfacedProbe>();
    auto automation = TAutoProbe::New();
    struct Case {
        TBaseObject* obj;
        uint8_t kind;
        // The code both logger calls put into RetVal; the HRESULT of InitializeLogger is S_OK for
        // either base, so only this value tells them apart.
        ReturnCodes initializeLogger;
    } cases[] = {{interfaced.Get(), 0, NOT_IMPLEMENTED}, {automation.Get(), 1, FAILURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(c.obj->LastError, 0);
        EXPECT_EQ(c.obj->ErrorCode, -1);
        EXPECT_EQ(c.obj->ErrorString, "");
        EXPECT_TRUE(c.obj->Initialized);
        EXPECT_FALSE(c.obj->Finalized);
        EXPECT_EQ(c.obj->Get_ObjectKind(), c.kind);
        EXPECT_NE(c.obj->NativeObject(), 0u);
        EXPECT_EQ(c.obj->ReferenceCount(), 1);
        // Preset to a value neither base is expected to give, so a call that leaves rc untouched
        // fails the check. The same is done before FinalizeLogger.
        ReturnCodes rc = SUCCESS;
        EXPECT_EQ(c.obj->InitializeLogger(&rc), com::S_OK);
        EXPECT_EQ(rc, c.initializeLogger);
        rc = SUCCESS;
        c.obj->FinalizeLogger(&rc);
        EXPECT_EQ(rc, c.initializeLogger);
        const std::string text = c.obj->ToStr();
        EXPECT_EQ(text, "ClassName: TProbe, NativeObject: " + std::to_string(c.obj->NativeObject()) +
                            ", ReferenceCount: 1, Owner: 0");
    }
    // Late binding is not offered at the interfaced level.
    com::DISPID id = 0;
    // The refusal comes back as the HRESULT itself, and id is not looked at until the automation
    // object has filled it in.
    EXPECT_EQ(interfaced->GetIDsOfNames("ToStr", &id), com::E_NOTIMPL);
    EXPECT_EQ(automation->GetIDsOfNames("ToStr", &id), com::S_OK);  // IBaseAutoObject is its default interface
    EXPECT_EQ(id, 0xD3);
    // Initialisation showed a count of 1 while it ran, as the caller's reference.
    auto lines = TLogRecorder::Instance().Starting("Initialized. ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Function, "TBaseObject.InitializeObject");
    EXPECT_EQ(lines[1].Function, "TBaseAutoObject.InitializeObject");
    EXPECT_EQ(lines[0].Level, LogLevels::ObjectLifetimeLog);
    EXPECT_NE(lines[0].Text.find("ReferenceCount: 1,"), std::string::npos);
}

// What the class factory does with an object's initialisation: runs it
// when AutoInitialize is on, records a failing one and hands the object
// out all the same.
TEST_F(TBaseObjects, FactoryInitialisesWhenAskedAndHandsOutFailures)
{
    struct TNoAutoInit : TAutoProbe {
        void Initialize() override
        {
            // The base runs first, so nothing it sets can undo the flag cleared on the next line.
            // The factory reads the flag only after Initialize, which is why clearing it here is
            // early enough.
            TAutoProbe::Initialize();
            AutoInitialize = false;
        }
    };
    struct TFailingInit : TAutoProbe {
        HRESULT InitializeObject(ReturnCodes*) override
        {
            // The exception is raised inside SafeCall, whose result the method returns, while
            // TFailingInitialize below lets its exception leave the method. The factory is
            // expected to record the two failures under different steps, 110 and 101.
            return com::SafeCall("TFailingInit", [] { throw std::runtime_error("no database"); });
        }
    };
    struct TFailingInitialize : TAutoProbe {
        void Initialize() override { throw std::runtime_error("bad defaults"); }
    };
    struct Case {
        const char* name;
        // Holds a reference of its own, taken from the raw pointer while the temporary from
        // NewAuto is still alive. The temporaries are gone by the time the loop runs, hence the
        // expected count of 1.
        ComPtr<TBaseAutoObject> obj;
        bool initialized;
        int32_t step;  // of the factory's record; 0: none
    } cases[] = {
        {"plain", ComPtr<TBaseAutoObject>(NewAuto<TAutoProbe>().Get()), true, 0},
        {"no auto-initialise", ComPtr<TBaseAutoObject>(NewAuto<TNoAutoInit>().Get()), false, 0},
        {"InitializeObject fails", ComPtr<TBaseAutoObject>(NewAuto<TFailingInit>().Get()), false, 110},
        {"Initialize fails", ComPtr<TBaseAutoObject>(NewAuto<TFailingInitialize>().Get()), false, 101},
    };
    // Read once, after the table has created its four objects, so this one list holds the records
    // of both failing cases. Each case must therefore pick out its own by step and text, not by
    // position.
    auto records = RecentExceptionRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.obj);
        EXPECT_EQ(c.obj->Initialized, c.initialized);
        EXPECT_EQ(c.obj->ReferenceCount(), 1);
        auto it = std::find_if(records.begin(), records.end(), [&](const TExceptionRecord& r) {
            return r.Step == c.step && r.Text == "TAutoInitObjectFactory.CreateComObject";
        });
        // For the two cases with step 0 the search has to come up empty; for the others a missing
        // record fails here and the details below are skipped.
        EXPECT_EQ(it != records.end(), c.step != 0);
        if (it != records.end()) {
            // The factory's record, not the object's.
            EXPECT_EQ(it->ErrorNumber, 10200);
            EXPECT_EQ(it->ModuleID, "IZZARDE");
            EXPECT_EQ(it->Sender, "TAutoInitObjectFactory");
        }
    }
}

TEST_F(TBaseObjects, OwnErrorOperationsSetTheTripleAsNamed)
{
    auto obj = TBaseInterfacedObject::Create<TInterfacedProbe>();
    obj->AssignOwnErrors(21, 7, "seven");
    // Follows a call that set code 7 and string "seven", so the checks show that giving only a
    // string puts ErrorCode back to -1. The next call shows the reverse: giving only a code
    // empties ErrorString.
    obj->AssignOwnErrorString(13, "text");
    EXPECT_EQ(obj->LastError, 13);
    EXPECT_EQ(obj->ErrorCode, -1);
    EXPECT_EQ(obj->ErrorString, "text");
    obj->AssignOwnErrorCode(19, 4);
    EXPECT_EQ(obj->LastError, 19);
    EXPECT_EQ(obj->ErrorCode, 4);
    EXPECT_EQ(obj->ErrorString, "");
}

TEST_F(TBaseObjects, AssignErrorsReachesATargetThroughItsControlInterface)
{
    auto obj = TBaseInterfacedObject::Create<TInterfacedProbe>();
    auto target = TAutoProbe::New();
    EXPECT_EQ(obj->AssignErrors(static_cast<IBaseAutoObject*>(target.Get()), 40, 3, "bad"), 0);
    EXPECT_EQ(target->LastError, 40);
    EXPECT_EQ(target->ErrorCode, 3);
    EXPECT_EQ(target->ErrorString, "bad");
    // The target still has code 3 from the call before, so the -1 read next proves that the string
    // form resets the code on a target too.
    EXPECT_EQ(obj->AssignErrorString(static_cast<IBaseAutoObject*>(target.Get()), 41, "s"), 0);
    EXPECT_EQ(target->ErrorCode, -1);
    // A null target is accepted and answered with 0. It must not leave an exception record either,
    // as the count of one further down covers this call as well.
    EXPECT_EQ(obj->AssignErrors(nullptr, 40, 3, "bad"), 0);

    // A target without the control interface: recorded, 10000.
    struct TForeign : com::IUnknown {
        HRESULT QueryInterface(const com::IID&, void** o) override
        {
            *o = nullptr;
            return com::E_NOINTERFACE;
        }
        // The object lives on the stack, so the counts are constants and Release must not delete
        // anything.
        uint32_t AddRef() override { return 1; }
        uint32_t Release() override { return 1; }
    } foreign;
    EXPECT_EQ(obj->AssignErrors(&foreign, 40, 3, "bad"), EXCEPTION_ERROR);
    auto records = RecentExceptionRecords();
    // Exactly one record: the foreign target's. The earlier calls with a real or a null target
    // added none.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ErrorNumber, 10200);
    EXPECT_EQ(records[0].Step, 110);
    EXPECT_EQ(records[0].Text, "TBaseInterfacedObject.AssignErrors");
}

// AssignAndLogErrors on both bases: which error wins, what LastError ends
// as, the logged text and its DebugCode.
TEST_F(TBaseObjects, AssignAndLogErrorsTakesOverTheSourceOrTheResult)
{
    struct Case {
        bool automation;
        int32_t sourceError;  // -1: no source
        int32_t result;
        int32_t expected;
        // LastError is set to 99 before the call. With no error to take over, the interfaced base
        // leaves the 99 alone, while the automation base overwrites it with 0.
        int32_t lastErrorAfter;
        std::string logged;  // "" for no line
        // The call passes 333 in every case; the automation base logs that number, but the
        // interfaced base is expected to log 101 instead.
        int32_t debugCode;
    } cases[] = {
        {false, 21, 0, 21, 21, "P , LastError: 21, ErrorCode: 5, ErrorString: five, Result: 0", 101},
        {false, 0, 13, 13, 13, "P , Result: 13", 101},
        {false, 0, 0, 0, 99, "", 0},
        {false, -1, 0, 0, 99, "", 0},
        {true, 21, 0, 21, 21, "P , LastError: 21, ErrorCode: 5, ErrorString: five, Result: 0", 333},
        {true, -1, 13, 13, 13, "P , Result: 13", 333},
        {true, 0, 0, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.automation) + "/" + std::to_string(c.sourceError) + "/" +
                     std::to_string(c.result));
        TLogRecorder::Instance().Take();
        auto source = TAutoProbe::New();
        // A sourceError of 0 still passes a source, one without an error, whereas -1 passes a null
        // pointer further down. The two must give the same outcome on the interfaced base.
        if (c.sourceError >= 0) source->AssignOwnErrors(c.sourceError, 5, "five");
        ComPtr<TBaseObject> obj;
        if (c.automation)
            obj = ComPtr<TBaseObject>(TAutoProbe::New().Get());
        else
            obj = ComPtr<TBaseObject>(TBaseInterfacedObject::Create<TInterfacedProbe>().Get());
        obj->LastError = 99;
        IBaseAutoObject* src = c.sourceError >= 0 ? static_cast<IBaseAutoObject*>(source.Get()) : nullptr;
        EXPECT_EQ(obj->AssignAndLogErrors(src, c.result, LogLevels::CriticalLog, 333, "F", "P"), c.expected);
        EXPECT_EQ(obj->LastError, c.lastErrorAfter);
        // Code and string are taken over only from a source that has an error; when the error
        // comes from the result alone, these fields are not checked.
        if (c.sourceError > 0) {
            EXPECT_EQ(obj->ErrorCode, 5);
            EXPECT_EQ(obj->ErrorString, "five");
        }
        auto lines = TLogRecorder::Instance().Starting("P ");
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].Text, c.logged);
            EXPECT_EQ(lines[0].DebugCode, c.debugCode);
            EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
            EXPECT_EQ(lines[0].Function, "F");
        }
    }
}

// The lifetime lines: finalising twice logs twice; destroying a finalised
// object does not finalise it again; destroying an unfinalised one
// finalises it first; the object is freed once.
TEST_F(TBaseObjects, LifetimeLinesFollowFinaliseAndDestroy)
{
    for (bool finaliseFirst : {false, true}) {
        SCOPED_TRACE(finaliseFirst);
        TLogRecorder::Instance().Take();
        // The counter runs on across tests and loop rounds, so only its increase by one is
        // meaningful.
        const int destroyedBefore = g_probesDestroyed.load();
        auto obj = TBaseInterfacedObject::Create<TInterfacedProbe>();
        if (finaliseFirst) {
            ReturnCodes rc = FAILURE;
            obj->FinalizeObject(&rc);
            EXPECT_EQ(rc, SUCCESS);
            obj->FinalizeObject(&rc);
            EXPECT_EQ(rc, SUCCESS);
            EXPECT_TRUE(obj->Finalized);
        }
        // Drops the only reference, so the destruction and its log lines are complete before the
        // next line runs.
        obj.Reset();
        EXPECT_EQ(g_probesDestroyed.load(), destroyedBefore + 1);
        std::vector<std::string> kinds;
        // Keeps the text before the first ". ", so a line starting "Finalized. " becomes
        // "Finalized". Comparing the whole list checks the order and number of lines, and that
        // nothing else was logged.
        for (const auto& l : TLogRecorder::Instance().Take()) kinds.push_back(l.Text.substr(0, l.Text.find(". ")));
        const std::vector<std::string> expected =
            finaliseFirst ? std::vector<std::string>{"Initialized", "Finalized", "Finalized", "Destroyed"}
                          : std::vector<std::string>{"Initialized", "Finalized", "Destroyed"};
        EXPECT_EQ(kinds, expected);
    }
}

TEST_F(TBaseObjects, AFreedObjectsHandleNoLongerResolves)
{
    auto obj = TAutoProbe::New();
    const uint32_t handle = obj->NativeObject();
    // The resolved reference is a temporary that ends with this statement; if it were kept, the
    // Reset below would not free the object.
    EXPECT_TRUE(com::THandleTable::Instance().Resolve<TAutoProbe>(handle));
    obj.Reset();
    EXPECT_FALSE(com::THandleTable::Instance().Resolve<TAutoProbe>(handle));
    // The handle must be dead for the base type as well, not just for the type it was first
    // resolved as.
    EXPECT_FALSE(com::THandleTable::Instance().Resolve<TBaseObject>(handle));
}

TEST_F(TBaseObjects, OwnerIsShownByItsHandleAndNotCounted)
{
    auto owner = TAutoProbe::New();
    auto obj = TBaseInterfacedObject::Create<TInterfacedProbe>();
    obj->Set_Owner(static_cast<IBaseAutoObject*>(owner.Get()));
    EXPECT_EQ(owner->ReferenceCount(), 1);
    EXPECT_EQ(obj->Get_Owner(), owner->NativeObject());
    const std::string text = obj->ToStr();
    // Cuts from the last ", Owner: " to the end of the text, so the check also requires the owner
    // to be the final field.
    EXPECT_EQ(text.substr(text.rfind(", Owner: ")), ", Owner: " + std::to_string(owner->NativeObject()));
}

// Many threads take and drop references at once: the count stays exact
// and the object is freed once, after the last release.
TEST_F(TBaseObjects, ConcurrentReferencesFreeTheObjectOnce)
{
    const int destroyedBefore = g_probesDestroyed.load();
    auto obj = TAutoProbe::New();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread gets a bare, uncounted pointer; obj keeps the object alive until the join.
        // Each round takes two references, by QueryInterface and AddRef, and drops both, so the
        // eight threads together take and return 32,000.
        threads.emplace_back([p = obj.Get()] {
            for (int i = 0; i < 2000; ++i) {
                IBaseAutoObject* itf = nullptr;
                p->QueryInterface(IBaseAutoObject::IID_, reinterpret_cast<void**>(&itf));
                p->AddRef();
                itf->Release();
                p->Release();
            }
        });
    }
    // Handles resolved from other threads meanwhile take counted references too.
    const uint32_t handle = obj->NativeObject();
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(com::THandleTable::Instance().Resolve<TBaseObject>(handle));
    }
    // The count is exact only once the threads have ended; before that, any of them may be holding
    // references in the middle of a round.
    for (auto& t : threads) t.join();
    EXPECT_EQ(obj->ReferenceCount(), 1);
    EXPECT_EQ(g_probesDestroyed.load(), destroyedBefore);
    obj.Reset();
    EXPECT_EQ(g_probesDestroyed.load(), destroyedBefore + 1);
}

// ---- the settings slots of an automation object

// A settings manager that answers every call with a code of its own.
class TFakeSettings : public TBaseAutoObject {
public:
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        *Value = "value of " + Name;
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT SetIntegerEnvSetting(const BSTR&, int32_t Value, ReturnCodes* RetVal) override
    {
        // Kept so that a test can see the argument arrive; the unusual return code set next shows
        // that the manager's answer reaches the caller unchanged.
        LastInteger = Value;
        *RetVal = REG_SETTING_INVALID;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TFakeSettings"; }
    int32_t LastInteger = 0;
};

class TFakeInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer> {
public:
    HRESULT Get_EventLogger(IClientEventLogger** Value) override
    {
        *Value = nullptr;
        return com::S_OK;
    }
    HRESULT Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value) override
    {
        // Value receives the pointer through QueryInterface, as a counted reference the caller
        // must release. Settings has to be assigned before anything asks for the manager, since it
        // is dereferenced here.
        return Settings->QueryInterface(IEnvironmentSettingsMgr::IID_, reinterpret_cast<void**>(Value));
    }
    HRESULT Get_SystemVersion(BSTR* Value) override
    {
        *Value = "1";
        return com::S_OK;
    }
    const char* ClassName() const override { return "TFakeInitializer"; }
    ComPtr<TFakeSettings> Settings;
};

TEST_F(TBaseObjects, SettingsSlotsDoNothingWithoutASystemInitializer)
{
    // The test means something only while no initializer is installed, so it stops at once if
    // another test left one behind.
    ASSERT_EQ(g_SystemInitializer.load(), nullptr);
    auto obj = TAutoProbe::New();
    // The outputs start with recognisable values to show which are written: the string is emptied,
    // while the number, the return code and the logger flag keep 77, ALREADY_ADDED and 5.
    BSTR value = "stale";
    ReturnCodes rc = ALREADY_ADDED;
    EXPECT_EQ(obj->GetStringEnvSetting("CC_X", &value, &rc), com::S_OK);
    EXPECT_EQ(value, "");
    EXPECT_EQ(rc, ALREADY_ADDED);
    uint32_t number = 77;
    obj->GetUnsignedIntEnvSetting("CC_X", &number, &rc);
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(rc, ALREADY_ADDED);
    VARIANT_BOOL loggerInitialized = 5;
    obj->Get_LoggerInitialized(&loggerInitialized);
    EXPECT_EQ(loggerInitialized, 5);
}

TEST_F(TBaseObjects, SettingsSlotsPassOnToTheProcessSettingsManager)
{
    auto settings = NewAuto<TFakeSettings>();
    auto initializer = NewAuto<TFakeInitializer>();
    initializer->Settings = settings;
    // The global holds a plain pointer, so the local initializer must stay alive for as long as it
    // is installed.
    g_SystemInitializer.store(static_cast<ISystemInitializer*>(initializer.Get()));

    auto obj = TAutoProbe::New();
    BSTR value;
    ReturnCodes rc = FAILURE;
    obj->GetStringEnvSetting("Name", &value, &rc);
    EXPECT_EQ(value, "value of Name");
    EXPECT_EQ(rc, SUCCESS);
    obj->SetIntegerEnvSetting("N", 42, &rc);
    EXPECT_EQ(rc, REG_SETTING_INVALID);
    EXPECT_EQ(settings->LastInteger, 42);

    // A coordinated client reports the system initializer when initialised.
    TLogRecorder::Instance().Take();
    struct TClient : TProbe<TCoordinatedAutoClient> {};
    // The expected line is written during creation, so the recorder is emptied just before and
    // both fakes must already be in place.
    auto client = NewAuto<TClient>();
    EXPECT_TRUE(client->UsesGlobalEventLogger);
    EXPECT_TRUE(client->UsesGlobalEnvSettings);
    auto lines = TLogRecorder::Instance().Starting("Global sys Init: g_SystemInitializer: ");
    ASSERT_EQ(lines.size(), 1u);
    // The logger shows as 0 because the fake initializer hands out a null one; the other two
    // numbers are the handles of the fakes.
    EXPECT_EQ(lines[0].Text, "Global sys Init: g_SystemInitializer: " + std::to_string(initializer->NativeObject()) +
                                 ", Global event logger: g_SystemInitializer.EventLogger: 0" +
                                 ", Global env settings mgr: g_SystemInitializer.EnvironmentSettingsMgr: " +
                                 std::to_string(settings->NativeObject()));
    // The client goes while the initializer is still installed, and the global is cleared before
    // the fakes are released, so it never points to a freed object and the next test finds it
    // null.
    client.Reset();
    g_SystemInitializer.store(nullptr);
}

}  // namespace
}  // namespace admin::tests
