/*
 * Exercises the self-initialising synchronizer objects in two situations: with no process
 * initializer published, and with a fake one stored in the global g_SystemInitializer. The fake
 * initializer leads to a fake settings manager whose answers show up in the lock's logging
 * switches and through its settings interface. The last test checks reference counts on the two
 * request slots of a wait event. Because the global and the log recorder are shared by the whole
 * process, a test that uses them has to start from a known state and clear the global before its
 * fake goes away.
 */
#include "admin/framework/Synchronizers.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <map>

namespace admin::tests {
namespace {

using com::ComPtr;

// Knows one string name and one number name; the tests compare its answers with what the lock
// makes of them.
class TNamedSettings : public TBaseAutoObject {
public:
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        *Value = Name == "CC_WEB_ADM_RT_LOG_Internal Objects Process" ? "YES" : "";
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override
    {
        // Gives 261, a value above one byte: the lock's LoggingLevel is expected to be 5 (261 -
        // 256), while the forwarding test expects the full 261. For another name the caller's
        // value is left as it was.
        if (Name == "CC_WEB_ADM_RT_LOG_Internal Objects Level") *Value = 256 + 5;
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TNamedSettings"; }
};

class TOneInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer> {
public:
    // Succeeds with a null logger, so an object using this initializer has to cope with having
    // none.
    HRESULT Get_EventLogger(IClientEventLogger** Value) override
    {
        *Value = nullptr;
        return com::S_OK;
    }
    HRESULT Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value) override
    {
        // Going through QueryInterface gives the caller a counted reference of its own. Settings
        // must be assigned before the initializer is published, since it is used here without a
        // null check.
        return Settings->QueryInterface(IEnvironmentSettingsMgr::IID_, reinterpret_cast<void**>(Value));
    }
    HRESULT Get_SystemVersion(BSTR* Value) override
    {
        *Value = "1";
        return com::S_OK;
    }
    const char* ClassName() const override { return "TOneInitializer"; }
    ComPtr<TNamedSettings> Settings;
};

// A synchronizer is a simple object: it initialises itself on construction
// and, with a process initializer, loads its log switches from the
// internal-objects settings; without one it still initialises.
TEST(TSimpleObjects, InitialiseOnConstructionWithOrWithoutTheProcessServices)
{
    // Empties the recorder that outlives each test, so that the counts below see only lines logged
    // from here on.
    TLogRecorder::Instance().Take();
    // The first half is only meaningful with no initializer; one left by an earlier test would
    // stop the run here.
    ASSERT_EQ(g_SystemInitializer.load(), nullptr);
    {
        auto lock = TBaseInterfacedObject::Create<TProbe<TReaderWriterLock>>();
        EXPECT_TRUE(lock->Initialized);
        EXPECT_EQ(lock->Get_ObjectKind(), 2);
        EXPECT_TRUE(lock->UsesGlobalEventLogger && lock->UsesGlobalEnvSettings);
        EXPECT_EQ(lock->ModuleID, "I");
        EXPECT_FALSE(lock->ProcessLogging);
        EXPECT_TRUE(TLogRecorder::Instance().Starting("Global sys Init").empty());
    }
    auto init = NewAuto<TOneInitializer>();
    init->Settings = NewAuto<TNamedSettings>();
    // Only the bare pointer is passed, so init has to stay alive until the global is cleared at
    // the end.
    g_SystemInitializer.store(init.Get());
    {
        // The inner scope destroys the lock while the initializer is still published.
        auto lock = TBaseInterfacedObject::Create<TProbe<TReaderWriterLock>>();
        EXPECT_TRUE(lock->Initialized);
        EXPECT_TRUE(lock->ProcessLogging);
        EXPECT_EQ(lock->LoggingLevel, 5u);
        EXPECT_TRUE(lock->ObjectLifetimeLogging);
        const auto lines = TLogRecorder::Instance().Starting("Global sys Init: g_SystemInitializer: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Function, "TBaseObject.InitializeObject");
        EXPECT_EQ(lines[0].Level, LogLevels::ObjectLifetimeLog);
    }
    g_SystemInitializer.store(nullptr);
}

// The settings interface of an environment-aware object reaches the
// process's manager while there is one, and touches nothing without.
TEST(TSimpleObjects, SettingsInterfaceForwardsToTheProcessManager)
{
    auto lock = TBaseInterfacedObject::Create<TReaderWriterLock>();
    auto settings = ComPtr<IUnknown>(static_cast<ILockable*>(lock.Get())).As<IEnvironmentSettingsMgr>();
    ASSERT_TRUE(settings);
    // Both outputs start with marker values. Without a manager the string is expected to be
    // emptied, while the return code keeps its marker.
    BSTR value = "stale";
    ReturnCodes rc = ALREADY_ADDED;
    EXPECT_EQ(settings->GetStringEnvSetting("CC_WEB_ADM_RT_LOG_Internal Objects Process", &value, &rc), com::S_OK);
    EXPECT_EQ(value, "");
    EXPECT_EQ(rc, ALREADY_ADDED);

    auto init = NewAuto<TOneInitializer>();
    init->Settings = NewAuto<TNamedSettings>();
    g_SystemInitializer.store(init.Get());
    // The same interface pointer, obtained before the initializer existed, now finds the manager:
    // the lookup happens on the call, not once at construction.
    EXPECT_EQ(settings->GetStringEnvSetting("CC_WEB_ADM_RT_LOG_Internal Objects Process", &value, &rc), com::S_OK);
    EXPECT_EQ(value, "YES");
    EXPECT_EQ(rc, SUCCESS);
    uint32_t level = 0;
    settings->GetUnsignedIntEnvSetting("CC_WEB_ADM_RT_LOG_Internal Objects Level", &level, &rc);
    EXPECT_EQ(level, 261u);
    // Cleared before init leaves scope, or later objects would follow a dangling pointer.
    g_SystemInitializer.store(nullptr);
}

class TBareRequest : public TRequestBase {
public:
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = nullptr;
        *RetVal = FAILURE;
        return com::S_OK;
    }
};

class TSimpleObjectRequests : public RegisteredClasses {};

// The two request slots: a get hands out its own reference, a set replaces
// the one held (dropping the old), Initialize clears both.
TEST_F(TSimpleObjectRequests, SlotsHoldCountedReferences)
{
    auto object = TBaseInterfacedObject::Create<TWaitEvent>();
    ComPtr<ISimpleObject> slots;
    ASSERT_EQ(object->QueryInterface(ISimpleObject::IID_, reinterpret_cast<void**>(slots.Put())), com::S_OK);
    EXPECT_EQ(slots->Get_CurrentAsyncRequest(), nullptr);
    EXPECT_EQ(slots->Get_CurrentSyncRequest(), nullptr);

    auto first = NewAuto<TBareRequest>();
    auto second = NewAuto<TBareRequest>();
    // AddRef returns the new count, so subtracting one gives the count before the call; the
    // Release that follows restores it.
    const uint32_t alone = first->AddRef() - 1;
    first->Release();
    slots->Set_CurrentAsyncRequest(first.Get());
    slots->Set_CurrentSyncRequest(second.Get());
    EXPECT_EQ(first->AddRef() - 1, alone + 1);  // one held by the slot
    first->Release();

    // The getter already counted this reference. Attach takes it over without adding another,
    // which would leave the request with one too many.
    auto handed = ComPtr<IRequest>::Attach(slots->Get_CurrentAsyncRequest());
    EXPECT_EQ(handed.Get(), static_cast<IRequest*>(first.Get()));
    // Given back now, because the count of first is compared with alone further down.
    handed.Reset();
    auto sync = ComPtr<IRequest>::Attach(slots->Get_CurrentSyncRequest());
    EXPECT_EQ(sync.Get(), static_cast<IRequest*>(second.Get()));

    slots->Set_CurrentAsyncRequest(second.Get());
    EXPECT_EQ(first->AddRef() - 1, alone);  // the old one was dropped
    first->Release();
    slots->Set_CurrentAsyncRequest(nullptr);
    EXPECT_EQ(slots->Get_CurrentAsyncRequest(), nullptr);

    // Refills the async slot while the sync slot still holds second, so that Initialize has two
    // occupied slots to clear.
    slots->Set_CurrentAsyncRequest(first.Get());
    object->Initialize();
    EXPECT_EQ(slots->Get_CurrentAsyncRequest(), nullptr);
    EXPECT_EQ(slots->Get_CurrentSyncRequest(), nullptr);
}

}  // namespace
}  // namespace admin::tests
