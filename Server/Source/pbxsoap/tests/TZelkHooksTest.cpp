// The main service thread's PBX SOAP client against soapsimd: start from the
// connection properties, property changes, the look-up, and the failures.
#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/pbxsoap/TZelkHooks.h"
#include "common/protocol/Security.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server {
namespace {

constexpr const char* kPassword = "Pbx-S3cret";

// Each test gets its own simulator with one line, device SEP0A5 on extension 2005, and properties
// that let a start succeed. Trace lines and error codes are gathered in members for the checks.
class TZelkHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(error, "line name=SEP0A5 desc=Desk extension=2005 index=1\n", "axl", kPassword))
            << error;
        thread.StaticDetails->CfgDetails->PbxSoapCAFile = daemon.CaFile();
        // ZelkDebugEvent drops its lines unless this is set, and the first test looks for one of
        // them.
        thread.StaticDetails->CfgDetails->MainProcess = true;
        // The blanks around the address make the start depend on its trimming.
        Property("HOST_NAME", " 127.0.0.1 ");
        Property("HOST_PORT", std::to_string(daemon.Port()));
        Property("USER_DN", "axl");
        // Stored encoded, because StartZelk decodes the property before it hands it to the client.
        Property("PASSWORD", common::EncodeText(kPassword, common::kPasswordScrambleKey));
        Property("SEARCH_TIMEOUT", "0");
        Property("PAGE_SIZE", "100");
        hooks.OnTrace = [this](const std::string& line) { traces += line + "\n"; };
        hooks.OnRunError = [this](const std::string& code, const std::string&, const std::string&, const std::string&) {
            errors.push_back(code);
        };
    }
    // Adding a name again under the same source is expected to take the place of the earlier
    // value; the failure test relies on this to spoil a property and then restore it.
    void Property(const std::string& name, const std::string& data, const std::string& source = "EXS000001")
    {
        auto p = std::make_unique<TExtSourceProperty>();
        p->Source_Unique_Ref = source;
        p->Property_Name = name;
        p->Property_Data = data;
        thread.StaticDetails->ExtSourcePropertyList->AddSourceProperty(std::move(p));
    }

    soapsim::TSoapSimDaemon daemon{SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT};
    TICDMainServiceThread thread{nullptr, true, {}, {}, true};
    std::string traces;
    std::vector<std::string> errors;
    // Declared last, so it is destroyed first, while the thread it refers to and the strings its
    // handlers write to still exist.
    TZelkHooks hooks{thread};
};

TEST_F(TZelkHooksTest, StartsFromThePropertiesAndLooksUpTheNumber)
{
    hooks.StartZelk();
    ASSERT_TRUE(hooks.Running());
    const auto lines = hooks.GetMacAddressByDN("2005", true);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("SEP0A5", lines[0].DeviceName);
    EXPECT_NE(std::string::npos, traces.find("\"GetMacAddressByDN\",\"Success\",\"Count:1\""));
    // This line comes from the client itself, so it shows that the debug handler was attached at
    // the start.
    EXPECT_NE(std::string::npos, traces.find("|Zelk|TZelk.GetLinesByDN .. Total Devices Found:1"));
    EXPECT_NE(std::string::npos, traces.find("\"SEARCH_TIMEOUT:0\""));
    EXPECT_EQ(std::string::npos, traces.find(kPassword));
    EXPECT_TRUE(errors.empty());
}

TEST_F(TZelkHooksTest, PropertyChangesReachTheRunningClient)
{
    hooks.StartZelk();
    // A wrong password has to turn the look-up empty, which proves that the change reached the
    // client without a restart; the right one then brings the line back.
    hooks.SetZelkConnectionProperty("PASSWORD", common::EncodeText("wrong", common::kPasswordScrambleKey));
    EXPECT_TRUE(hooks.GetMacAddressByDN("2005", true).empty());
    hooks.SetZelkConnectionProperty("PASSWORD", common::EncodeText(kPassword, common::kPasswordScrambleKey));
    EXPECT_EQ(1u, hooks.GetMacAddressByDN("2005", true).size());
    // Lower case is no property name; the time-out waits for the next start.
    hooks.SetZelkConnectionProperty("host_port", "1");
    // If either of these two changes were applied to the client, port 1 above all, the look-up
    // below could not be counted on to find the line.
    hooks.SetZelkConnectionProperty("SEARCH_TIMEOUT", "1");
    EXPECT_EQ(1u, hooks.GetMacAddressByDN("2005", true).size());
    EXPECT_NE(std::string::npos, traces.find("\"SetZelkConnectionProperty\",\"Invalid\",\"PropertyName:host_port\""));
    EXPECT_NE(std::string::npos, traces.find("\"PropertyName:PASSWORD\",\"PropertyData:****\""));
    EXPECT_EQ(std::string::npos, traces.find(kPassword));
    // The encoded form must stay out of the trace as well as the plain one.
    EXPECT_EQ(std::string::npos, traces.find(common::EncodeText(kPassword, common::kPasswordScrambleKey)));
}

TEST_F(TZelkHooksTest, StartFailuresLeaveNoClient)
{
    struct TCase {
        const char* Name;
        // Each case spoils one property: "44x" has a trailing letter and the empty page size holds
        // no number, so Number throws for both.
        const char* Data;
        std::string Good;
    } cases[] = {{"HOST_PORT", "44x", std::to_string(daemon.Port())}, {"PAGE_SIZE", "", "100"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Emptied for each case, so that exactly one "StartZelk" record must come from the start
        // below.
        errors.clear();
        Property(c.Name, c.Data);
        hooks.StartZelk();
        EXPECT_FALSE(hooks.Running());
        EXPECT_EQ(std::vector<std::string>{"StartZelk"}, errors);
        EXPECT_TRUE(hooks.GetMacAddressByDN("2005", true).empty());
        EXPECT_NE(std::string::npos, traces.find("ObjZelk-Nil"));
        // Put back before the next case, so only one property is bad at a time and the last start
        // can succeed.
        Property(c.Name, c.Good);
    }
    hooks.StartZelk();
    EXPECT_TRUE(hooks.Running());
}

TEST_F(TZelkHooksTest, StopFreesTheClient)
{
    hooks.StartZelk();
    hooks.StopZelk();
    EXPECT_FALSE(hooks.Running());
    // With no client this must return quietly and must not create one, as the empty look-up after
    // it confirms.
    hooks.SetZelkConnectionProperty("HOST_NAME", "127.0.0.1");
    EXPECT_TRUE(hooks.GetMacAddressByDN("2005", true).empty());
}

}  // namespace
}  // namespace server
