// Small classes and helpers the framework's tests share: objects that
// record their log lines and count their destruction, and a fake system
// initializer that hands out a settings manager.
#pragma once

#include "admin/framework/TBaseAutoObject.h"
#include "admin/framework/ComServer.h"
#include "admin/framework/TBaseInterfacedObject.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace admin::tests {

struct TLogLine {
    LogLevels Level;
    int32_t DebugCode;
    std::string Function;
    std::string Text;
};

// Log lines of the probes, in order, across objects.
class TLogRecorder {
public:
    static TLogRecorder& Instance()
    {
        static TLogRecorder r;
        return r;
    }
    void Add(TLogLine line)
    {
        std::scoped_lock lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<TLogLine> Take()
    {
        std::scoped_lock lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Lines whose text starts with `prefix`.
    std::vector<TLogLine> Starting(const std::string& prefix)
    {
        std::vector<TLogLine> r;
        std::scoped_lock lock(mutex_);
        for (const auto& l : lines_)
            if (l.Text.rfind(prefix, 0) == 0) r.push_back(l);
        return r;
    }

private:
    std::mutex mutex_;
    std::vector<TLogLine> lines_;
};

inline std::atomic<int> g_probesDestroyed{0};

template <class Base>
class TProbe : public Base {
public:
    ~TProbe() override { g_probesDestroyed.fetch_add(1); }
    HRESULT LogEvent(LogLevels level, int32_t debugCode, const BSTR&, const BSTR&, const BSTR& function,
                     const BSTR& text) override
    {
        TLogRecorder::Instance().Add({level, debugCode, function, text});
        return com::S_OK;
    }
    const char* ClassName() const override { return "TProbe"; }
};

using TInterfacedProbe = TProbe<TBaseInterfacedObject>;

// A new automation object made the way its class factory makes it.
template <class T>
com::ComPtr<T> NewAuto()
{
    auto* p = new T();
    p->RunFactoryCreate();
    return com::ComPtr<T>::Attach(p);
}

// The library's classes registered once for a whole suite, on a registry
// file of the suite's own (registering costs a write of the file), for the
// classes that make their parts through the runtime.
class RegisteredClasses : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Folder() = tmpl;
        setenv("BRENVO_REGISTRY", (tmpl + "/registry.reg").c_str(), 1);
        ASSERT_EQ(RegisterServer(), com::S_OK);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(UnregisterServer(), com::S_OK);
        unsetenv("BRENVO_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }
    static std::string& Folder()
    {
        static std::string folder;
        return folder;
    }
};

class TAutoProbe : public TProbe<TBaseAutoObject> {
public:
    static com::ComPtr<TAutoProbe> New() { return NewAuto<TAutoProbe>(); }
};

}  // namespace admin::tests
