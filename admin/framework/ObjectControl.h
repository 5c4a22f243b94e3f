// The library's own interfaces of its base objects, not in the type
// library: the object contract that the bases answer besides
// IBaseAutoObject, and the synchronized flag.
#pragma once

#include "admin/framework/LockOrder.h"
#include "admin/framework/TypeLib.h"
#include "admin/framework/com/ComPtr.h"

#include <atomic>
#include <mutex>
#include <string>

namespace admin {

struct IBaseObjectControl : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{4F6C2A10-8E3B-4D61-9A0C-1B7E5D2F8A31}");
    virtual void Initialize() = 0;
    virtual uint8_t Get_ObjectKind() = 0;
    virtual void Set_UsesGlobalEventLogger(bool value) = 0;
    virtual bool Get_UsesGlobalEventLogger() = 0;
    virtual void Set_UsesGlobalEnvSettings(bool value) = 0;
    virtual bool Get_UsesGlobalEnvSettings() = 0;
    // The owner, not counted: any interface of it, or null.
    virtual void Set_Owner(IUnknown* owner) = 0;
    // The owner's handle (its NativeObject), 0 when none.
    virtual uint32_t Get_Owner() = 0;
    virtual void AssignOwnErrorCode(int32_t lastError, int32_t errorCode) = 0;
    virtual void AssignOwnErrorString(int32_t lastError, const std::string& errorString) = 0;
    virtual void AssignOwnErrors(int32_t lastError, int32_t errorCode, const std::string& errorString) = 0;
    virtual int32_t AssignErrorCode(IUnknown* target, int32_t lastError, int32_t errorCode) = 0;
    virtual int32_t AssignErrorString(IUnknown* target, int32_t lastError, const std::string& errorString) = 0;
    virtual int32_t AssignErrors(IUnknown* target, int32_t lastError, int32_t errorCode,
                                 const std::string& errorString) = 0;
    virtual int32_t AssignAndLogErrors(IBaseAutoObject* source, int32_t result, LogLevels level, int32_t debugCode,
                                       const std::string& functionName, const std::string& prefix) = 0;

protected:
    ~IBaseObjectControl() = default;
};

struct ISynchronizedObject : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{9B1E7C44-2D0A-4F3B-8C65-7A0E3D9B1F52}");
    virtual bool Get_Synchronized() = 0;

protected:
    ~ISynchronizedObject() = default;
};

// The process's system initializer, through which every object finds the
// one event logger and the one settings manager. Published by the first
// system initializer that gets so far in its InitializeObject, which it
// does not keep alive (no counted reference of its own); empty until a
// front end has initialised one, and again once that one is finalised.
//
// Readers on any thread take a counted reference (Acquire) under the slot's
// lock, and only while the initializer is still alive, so an initializer
// finalised or released while a reader uses it is freed only after the
// reader lets go.
class TSystemInitializerSlot {
public:
    // A counted reference to the published initializer, or none.
    com::ComPtr<ISystemInitializer> Acquire() const;
    // Publishes `si` when none is published; false when another one is.
    bool Publish(ISystemInitializer* si);
    // Empties the slot (when any initializer is finalised, and when the
    // library is unloaded).
    void Clear();
    // The published initializer, uncounted: only to compare or to test.
    ISystemInitializer* load() const;
    // Sets the slot as it stands (tests that hand in a fake initializer).
    void store(ISystemInitializer* si);

private:
    mutable TLeafMutex mutex_;
    ISystemInitializer* initializer_ = nullptr;
};
extern TSystemInitializerSlot g_SystemInitializer;

}  // namespace admin

namespace admin::com {
template <>
struct IsInterface<::admin::IBaseObjectControl> : std::true_type {};
template <>
struct IsInterface<::admin::ISynchronizedObject> : std::true_type {};
}  // namespace admin::com
