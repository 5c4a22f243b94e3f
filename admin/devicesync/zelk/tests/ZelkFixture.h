// The shared fixture of the PBX SOAP client's tests: one soapsimd on
// loopback with a small model of the PBX's tables, a registry file of the
// test's own (the CA file of the simulator's certificates named where the
// client reads it), and a client whose events are recorded.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrenvoTestPaths.h"
#include "admin/devicesync/zelk/TZelk.h"
#include "common/platform/TRegistry.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

namespace zelktest {

inline constexpr const char* kUser = "tspuser";
inline constexpr const char* kPassword = "Pbx-S3cret";
// Client passes this value by default. A device described as QSD-0A1B2C3D4E5F, such as SEPOWN,
// therefore counts as the client's own.
inline constexpr const char* kMac = "0A1B2C3D4E5F";

// Filled by the handlers that Bind installs. Responses also gets an entry for each error, and
// internal responses add nothing to Lists, so equal indexes in the vectors need not belong to the
// same event.
struct TRecorded {
    std::vector<std::string> Errors;  // "code|text|data"
    std::vector<std::string> Responses;
    std::vector<std::unique_ptr<std::vector<std::string>>> Lists;  // the lists handed over, in order
    std::vector<int32_t> Associated;
    std::string Debug;
    int Posts = 0;
};

// The daemon lives for a whole suite, the registry file and the recorded events for one test. A
// derived suite calls StartDaemon from its SetUpTestSuite, and SetUp then resets the daemon before
// each test.
class ZelkFixture : public ::testing::Test {
protected:
    static void StartDaemon(const char* model)
    {
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        daemon_->SetModel(model);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, "", kUser, kPassword)) << error;
    }
    static void TearDownTestSuite()
    {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override
    {
        // Ends the test here if the suite never called StartDaemon, since the lines below
        // dereference the pointer.
        ASSERT_TRUE(daemon_);
        registryFile_ = daemon_->Folder() + "/registry-" + std::to_string(::getpid()) + ".reg";
        std::filesystem::remove(registryFile_);
        ::setenv("BRENVO_REGISTRY", registryFile_.c_str(), 1);
        // Written after BRENVO_REGISTRY is set, so that the values go to this test's own file.
        SetRegistry("ZelkHeader", "/zelk");
        SetRegistry("DVNPlatform", "LINUX");
        SetCaFile(daemon_->CaFile());
        // The daemon outlives the test, so a fault or a platform such as WINDOWS chosen by an
        // earlier test would otherwise still apply.
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
        ASSERT_EQ(0, daemon_->Command({"platform", "name=LINUX"}));
        ASSERT_EQ(0, daemon_->Command({"reload"}));
    }
    void TearDown() override
    {
        ::unsetenv("BRENVO_REGISTRY");
        std::filesystem::remove(registryFile_);
    }

    static void SetRegistry(const std::string& name, const std::string& value)
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(admin::zelk::kDefaultsKey, true));
        ASSERT_TRUE(registry.WriteString(name, value));
    }
    // Returns <missing> when the key cannot be opened, which a test can tell from an empty value.
    static std::string Registry(const std::string& name)
    {
        common::TRegistry registry;
        std::string value = "<missing>";
        if (registry.OpenKey(admin::zelk::kDefaultsKey, false)) registry.ReadString(name, value);
        return value;
    }
    static void SetCaFile(const std::string& file)
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(admin::zelk::kServerDefaultsKey, true));
        ASSERT_TRUE(registry.WriteString("PBX SOAP CA File", file));
    }

    // A client on the simulator with recorded events.
    std::unique_ptr<admin::TZelk> Client(int32_t timeOut = 5000, int32_t port = -1, int32_t searchCount = 5000,
                                         const std::string& mac = kMac)
    {
        // A negative port selects the daemon's, any other is used as given. The trace handler also
        // goes to the constructor because Bind can run only once the object exists. The handlers
        // capture the fixture, so the client must not outlive it.
        auto zelk = std::make_unique<admin::TZelk>(
            "127.0.0.1", port < 0 ? daemon_->Port() : port, kUser, kPassword, timeOut, searchCount,
            [this](const std::string& text) { Trace(text); }, &mac);
        Bind(*zelk);
        return zelk;
    }
    void Bind(admin::TZelk& zelk)
    {
        zelk.OnZelkDebug = [this](const std::string& text) { Trace(text); };
        zelk.OnZelkError = [this](const std::string& code, const std::string& text, const std::string& data) {
            seen_.Errors.push_back(code + "|" + text + "|" + data);
            seen_.Responses.push_back("error " + code);
        };
        zelk.OnZelkResponse = [this](admin::TZelkResponse& response) {
            seen_.Responses.push_back(response.ResponseCode);
            seen_.Associated.push_back(response.TotalDevicesAssociated);
            // The move takes the list away from the response, so an internal response keeps its
            // own.
            if (response.ResponseCode != admin::zelk::kResponseInternal)
                seen_.Lists.push_back(std::move(response.DeviceList));
        };
    }
    void Trace(const std::string& text)
    {
        seen_.Debug += text + "\n";
        // The count depends on the wording of this trace, which must stand at the start of the
        // text.
        if (text.find("TZelk.PostRequest.. Posting request at:") == 0) ++seen_.Posts;
    }
    bool Traced(const std::string& text) const { return seen_.Debug.find(text) != std::string::npos; }
    // Runs SQL on the model (for a test's own set-up).
    void ModelSql(const std::string& sql)
    {
        // A client of its own without Bind, so that set-up posts do not show in seen_.
        admin::TZelk zelk("127.0.0.1", daemon_->Port(), kUser, kPassword, 5000, 10);
        // An empty reply counts as failure. The ASSERT leaves only this function, and the calling
        // test goes on.
        ASSERT_FALSE(zelk.PostRequest(common::SoapEnvelope("executeSQLUpdate", "sql", sql)).empty()) << sql;
    }
    static std::string Sql() { return daemon_->State().Text("sql"); }
    static std::string Received() { return daemon_->State().Text("received"); }

    // Shared by all suites of the program, so TearDownTestSuite must clear it before another
    // StartDaemon overwrites it.
    static inline soapsim::TSoapSimDaemon* daemon_ = nullptr;
    std::string registryFile_;
    TRecorded seen_;
};

}  // namespace zelktest
