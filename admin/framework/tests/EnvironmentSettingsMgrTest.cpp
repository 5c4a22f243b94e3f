// The environment settings manager on a registry file of each test's own:
// what a load makes of the registry's keys, the defaults it guarantees, the
// operations on settings and their locking.
#include "admin/framework/Coclasses.h"
#include "admin/framework/TEnvironmentSettingsMgr.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/TestProbes.h"
#include "admin/framework/tests/RegistryFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;
using com::Variant;
using testing::TFrontEnd;
using TSettingsProbe = TProbe<TEnvironmentSettingsMgr>;

// Ends in a backslash so that key names can be appended directly. The manager's log writes the
// same path without the leading backslash, as the reload test expects.
const std::string kBrenvo = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\";

// Gives each test a registry of its own and helpers to fill it and to read settings back. A
// manager loads while it is being constructed, so a test has to write its keys with Put before
// NewAuto, unless it means to load again.
class EnvironmentSettingsMgrTest : public RegisteredOnTempRegistry {
protected:
    void SetUp() override
    {
        TempRegistry::SetUp();
        // The log recorder and the exception records are shared by the whole process. Emptying
        // them here keeps lines of an earlier test out of the counts and searches below.
        TLogRecorder::Instance().Take();
        ClearExceptionRecords();
    }
    // Writes values under a key below HKEY_LOCAL_MACHINE.
    static void Put(const std::string& key, const std::function<void(common::TRegistry&)>& write)
    {
        // ASSERT_TRUE needs a function returning void and leaves only this helper: if the key
        // cannot be opened the test is marked failed and write is not called.
        common::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        write(reg);
    }
    // A setting as "s:" text, "u:" number or "missing".
    static std::string Setting(IEnvironmentSettingsMgr* mgr, const std::string& name)
    {
        // Looks the setting up as a property first, because its type decides which typed getter
        // applies; the wrong one would be refused with EXCEPTION_ERROR. Everything that is not
        // text is read as unsigned, so the tests read an IntegerDataType setting with
        // GetIntegerEnvSetting instead.
        ComPtr<IProperty> prop;
        ReturnCodes rc = FAILURE;
        mgr->GetEnvironmentSetting(name, prop.Put(), &rc);
        if (rc != SUCCESS || !prop) return "missing";
        DataTypes kind = DataTypes::UnknownDataType;
        prop->Get_PropertyType(&kind);
        if (kind == DataTypes::StringDataType) {
            std::string text;
            mgr->GetStringEnvSetting(name, &text, &rc);
            return "s:" + text;
        }
        uint32_t number = 0;
        mgr->GetUnsignedIntEnvSetting(name, &number, &rc);
        return "u:" + std::to_string(number);
    }
    static std::string DefaultLogFile()
    {
        int32_t error = 0;
        // Built from the server's own path, since the default depends on where the tests run and
        // cannot be written as a constant.
        return GetServerFilePath(error) + "Log/izzardelog.log";
    }
};

TEST_F(EnvironmentSettingsMgrTest, AnEmptyRegistryGivesExactlyTheDefaultsAndTheirRunFileRecords)
{
    auto mgr = NewAuto<TSettingsProbe>();
    EXPECT_TRUE(mgr->Initialized);
    // Equals the number of rows below, so together with the check of each row it proves that there
    // is no setting beyond them.
    EXPECT_EQ(mgr->SettingsCount(), 25);
    const std::string p = "CC_WEB_ADM_RT_LOG_";
    // recorded tells whether adding the default leaves exception records. Four rows do not: the
    // run file switch, the two status numbers and the version text.
    struct Row {
        std::string name;
        std::string value;
        bool recorded;
    } rows[] = {
        {p + "System Process", "s:YES", true},
        {p + "Management Process", "s:YES", true},
        {p + "API Clients Process", "s:YES", true},
        {p + "External APIs Process", "s:YES", true},
        {p + "Internal Objects Process", "s:NO", true},
        {p + "Data Objects Process", "s:NO", true},
        {p + "Request Response Process", "s:YES", true},
        {p + "Clients Process", "s:YES", true},
        {p + "System Level", "u:259", true},
        {p + "Management Level", "u:259", true},
        {p + "API Clients Level", "u:259", true},
        {p + "External APIs Level", "u:514", true},
        {p + "Internal Objects Level", "u:2", true},
        {p + "Data Objects Level", "u:2", true},
        {p + "Request Response Level", "u:3", true},
        {p + "Clients Level", "u:3", true},
        {p + "Log All to Run File", "u:0", false},
        {p + "Logging File Name", "s:" + DefaultLogFile(), true},
        {p + "Logging Lines Per File", "u:20000", true},
        {p + "Logging No Of Files", "u:10", true},
        {"CC_WEB_ADM_DEFS_CTI Ports Only", "s:YES", true},
        {"CC_WEB_ADM_DEFS_AutoUpgrade Retry Count", "u:3", true},
        {"WEB_ADM_API_CLNT_SRV_CLNT_QUARN_SRV_CLNT_ServerStatus", "u:0", false},
        {"WEB_ADM_REQ_EXCTR_OnlineLogin", "u:0", false},
        {"WEB_ADM_QUARN_DB_ENV_PROPS_TavikVersion", "s:6", false},
    };
    // Multisets, so that a default recorded twice shows up as a difference instead of collapsing
    // into one entry.
    std::multiset<std::string> expectedAdded, added;
    for (const Row& r : rows) {
        EXPECT_EQ(Setting(mgr.Get(), r.name), r.value) << r.name;
        if (r.recorded) expectedAdded.insert(r.name);
    }
    // Each recorded default: a "missing" record and an "added" record.
    int missing = 0;
    // Records come in pairs, 10330 and 10340 for text, 10360 and 10370 for numbers: the first of a
    // pair reports the missing setting, the second the added one. Other numbers are passed over,
    // as they do not concern defaults.
    for (const auto& rec : RecentExceptionRecords()) {
        const bool text = rec.ErrorNumber == 10330 || rec.ErrorNumber == 10340;
        const bool number = rec.ErrorNumber == 10360 || rec.ErrorNumber == 10370;
        if (!text && !number) continue;
        if (rec.ErrorNumber == 10330 || rec.ErrorNumber == 10360) {
            ++missing;
            EXPECT_NE(rec.Text.find("MISSING ENV SETTING. Adding default. Name: "), std::string::npos) << rec.Text;
            continue;
        }
        const std::string marker = "Adding setting: Setting Name: ";
        const auto at = rec.Text.find(marker);
        ASSERT_NE(at, std::string::npos) << rec.Text;
        const auto end = rec.Text.find(", Result: ", at);
        // Cuts the name out between the marker and the result. With the marker at 0 and 30
        // characters long, and ", Result: " found at 60, the name is the 30 characters from
        // position 30. Without a ", Result: " the rest of the text is taken, and the comparison of
        // the sets fails.
        added.insert(rec.Text.substr(at + marker.size(), end - at - marker.size()));
    }
    // The 25 defaults less the four that are not recorded.
    EXPECT_EQ(missing, 21);
    EXPECT_EQ(added, expectedAdded);
}

TEST_F(EnvironmentSettingsMgrTest, RegistryValuesAndTheDefaults)
{
    // Everything written first, one manager loaded, each row checked.
    Put(kBrenvo + "Web Admin\\Runtime Logging", [](common::TRegistry& r) {
        // Empty text and zero levels count as not set here, so the load must put the defaults in
        // their place. "NO" and 7 are real values and must survive.
        r.WriteString("Logging File Name", "");
        r.WriteInteger("System Level", 0);
        r.WriteString("System Process", "");
        r.WriteString("Management Process", "NO");
        r.WriteInteger("Log All to Run File", 0);
        r.WriteInteger("Clients Level", 7);
    });
    // The counterpart to the zero level above: this setting exists with 0, and the load must leave
    // it at 0 and not restore the default of 3.
    Put(kBrenvo + "Web Admin\\Defaults", [](common::TRegistry& r) { r.WriteInteger("AutoUpgrade Retry Count", 0); });
    // A different key from the Defaults under Web Admin: its values get the prefix CC_DEFS_, those
    // of the other CC_WEB_ADM_DEFS_. Equal value names under the two keys therefore stay separate
    // settings.
    Put(kBrenvo + "Defaults", [](common::TRegistry& r) {
        r.WriteString("Server Name", "pbx1");
        r.WriteInteger("Server Port No.", 5001);
        r.WriteBinary("Blob", {1, 2});
    });
    Put(kBrenvo + "Defaults\\Nested", [](common::TRegistry& r) { r.WriteString("Deep", "x"); });
    Put("\\SOFTWARE\\Tavik Systems, Inc.\\Tavik TSP", [](common::TRegistry& r) { r.WriteString("Version", "7.1"); });
    // Registry integers are loaded as unsigned settings, so -1 is expected back as 4294967295,
    // which is 2^32 - 1. The value name also exists under the other Defaults key, and only the
    // prefix tells them apart.
    Put(kBrenvo + "LDAP Synchronize Server\\Defaults",
        [](common::TRegistry& r) { r.WriteInteger("Server Port No.", -1); });
    auto mgr = NewAuto<TSettingsProbe>();
    const std::string p = "CC_WEB_ADM_RT_LOG_";
    struct Row {
        std::string name;
        std::string value;
    } rows[] = {
        {p + "Logging File Name", "s:" + DefaultLogFile()},  // empty text replaced
        {p + "System Level", "u:259"},                       // 0 replaced
        {p + "System Process", "s:YES"},
        {p + "Management Process", "s:NO"},                  // a value kept
        {p + "Log All to Run File", "u:0"},
        {p + "Clients Level", "u:7"},
        {"CC_WEB_ADM_DEFS_AutoUpgrade Retry Count", "u:0"},  // 0 kept
        {"CC_DEFS_Server Name", "s:pbx1"},
        {"CC_DEFS_Server Port No.", "u:5001"},
        {"CC_DEFS_Blob", "missing"},                         // a binary value is no setting
        {"CC_DEFS_Deep", "missing"},                         // nor a value of a sub-key
        {"CC_DEFS_Nested\\Deep", "missing"},
        {"CR_ZTSP_Version", "s:7.1"},
        {"CC_LDAP_DEFS_Server Port No.", "u:4294967295"},
        {"cc_defs_Server Name", "missing"},                  // letter case counts
        {"CC_DEFS_server name", "missing"},
    };
    for (const Row& r : rows) EXPECT_EQ(Setting(mgr.Get(), r.name), r.value) << r.name;
    // The four extra ones are the server name, the two port numbers and the version. Values under
    // the Web Admin keys fall on names that are among the 25 defaults and add nothing.
    EXPECT_EQ(mgr->SettingsCount(), 25 + 4);
    // One match among all records is enough. The empty Value part shows that the text was found
    // empty in the registry and was then treated as missing.
    bool fileNameRecorded = false;
    for (const auto& rec : RecentExceptionRecords())
        fileNameRecorded |= rec.ErrorNumber == 10330 &&
                            rec.Text.find("Name: " + p + "Logging File Name, Setting: , Value: ") != std::string::npos;
    EXPECT_TRUE(fileNameRecorded);
}

TEST_F(EnvironmentSettingsMgrTest, OperationsOnSettings)
{
    auto mgr = NewAuto<TSettingsProbe>();
    const std::string process = "CC_WEB_ADM_RT_LOG_System Process";
    ReturnCodes rc = SUCCESS;

    // A value that no setting holds, so an unchanged variable can be told from one that the getter
    // set to zero.
    int32_t i = 77;
    mgr->GetIntegerEnvSetting("Nothing", &i, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(i, 77);  // left as the caller passed it
    uint32_t u = 78;
    mgr->GetUnsignedIntEnvSetting("Nothing", &u, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(u, 78u);
    // The text getter differs from the numeric ones: on failure it empties the caller's string,
    // and "junk" must be gone.
    std::string s = "junk";
    mgr->GetStringEnvSetting("Nothing", &s, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(s, "");
    mgr->SetStringEnvSetting("Nothing", "v", &rc);
    EXPECT_EQ(rc, FAILURE);  // creates nothing
    // Reads the name back to prove that the failed set did not leave a new setting behind.
    mgr->GetStringEnvSetting("Nothing", &s, &rc);
    EXPECT_EQ(rc, FAILURE);

    // Emptied so that the single line expected per kind can come only from the calls in this loop.
    // The number of the kind is part of the text searched for, which keeps the two rounds apart.
    TLogRecorder::Instance().Take();
    for (DataTypes kind : {DataTypes::ICDClientTypeDataType, DataTypes::UnknownDataType}) {
        mgr->AddEnvironmentSetting("Odd", kind, &rc);
        EXPECT_EQ(rc, FAILURE);
        EXPECT_EQ(TLogRecorder::Instance().Starting("UNSUPPORTED DATA TYPE: " +
                                                    std::to_string(static_cast<int32_t>(kind)))
                      .size(),
                  1u);
    }
    EXPECT_EQ(Setting(mgr.Get(), "Odd"), "missing");

    mgr->AddEnvironmentSetting("Count", DataTypes::IntegerDataType, &rc);
    EXPECT_EQ(rc, SUCCESS);
    mgr->SetIntegerEnvSetting("Count", -5, &rc);
    EXPECT_EQ(rc, SUCCESS);
    // An add under an existing name fails with EXCEPTION_ERROR, not FAILURE, and must change
    // neither type nor value: the integer getter still returns -5 afterwards.
    mgr->AddEnvironmentSetting("Count", DataTypes::StringDataType, &rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);  // refused: the name is there
    mgr->GetIntegerEnvSetting("Count", &i, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(i, -5);

    // A typed access to a setting of another kind.
    mgr->GetUnsignedIntEnvSetting(process, &u, &rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
    // The setting holds text, so a numeric write is refused as the read was. The helper then shows
    // that "YES" has not been touched.
    mgr->SetIntegerEnvSetting(process, 1, &rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
    EXPECT_EQ(Setting(mgr.Get(), process), "s:YES");

    ComPtr<IProperty> prop;
    mgr->GetEnvironmentSetting(process, prop.Put(), &rc);
    ASSERT_EQ(rc, SUCCESS);
    std::string name;
    prop->Get_PropertyName(&name);
    EXPECT_EQ(name, process);

    mgr->RemoveEnvironmentSetting("Count", &rc);
    EXPECT_EQ(rc, SUCCESS);
    // The second removal finds nothing, and an absent name gives FAILURE as it does for the
    // getters.
    mgr->RemoveEnvironmentSetting("Count", &rc);
    EXPECT_EQ(rc, FAILURE);

    // By name through the default interface, the value in its slot.
    ComPtr<IDispatch> d = mgr.As<IDispatch>();
    // The empty second Variant is the slot for the out string. The member's ReturnCodes is not an
    // argument but comes back as the call's value.
    std::vector<Variant> args{Variant(process), Variant()};
    auto got = TFrontEnd::Method(d.Get(), "GetStringEnvSetting", args);
    ASSERT_EQ(got.hr, com::S_OK);
    EXPECT_EQ(got.Value.I4(), SUCCESS);
    EXPECT_EQ(args[1].Bstr(), "YES");
}

TEST_F(EnvironmentSettingsMgrTest, ASecondLoadUpdatesWhatItFindsAndAReloadStartsAfresh)
{
    Put(kBrenvo + "Defaults", [](common::TRegistry& r) {
        r.WriteString("Server Name", "a");
        r.WriteInteger("Server Port No.", 1);
    });
    auto mgr = NewAuto<TSettingsProbe>();
    // Changes one value and deletes the other after the first load, so that the two ways of
    // loading again can be told apart.
    Put(kBrenvo + "Defaults", [](common::TRegistry& r) {
        r.WriteString("Server Name", "b");
        r.DeleteValue("Server Port No.");
    });
    TLogRecorder::Instance().Take();
    ReturnCodes rc = FAILURE;
    // Loads on top of what is there: found values overwrite, but a setting whose registry value
    // has gone is not removed.
    mgr->LoadEnvironmentSettings(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Setting(mgr.Get(), "CC_DEFS_Server Name"), "s:b");
    EXPECT_EQ(Setting(mgr.Get(), "CC_DEFS_Server Port No."), "u:1");  // vanished: kept
    // Result 10000 is EXCEPTION_ERROR, the answer to adding a name that already exists. The load
    // logs it and still reports SUCCESS, and the setting has taken the new value "b".
    EXPECT_FALSE(TLogRecorder::Instance()
                     .Starting("Adding setting, KeyName: SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults, ItemName: "
                               "CC_DEFS_, ValueName: Server Name, Setting Name: CC_DEFS_Server Name, ValueType: 2, "
                               "Result: 10000")
                     .empty());

    // Unlike the plain load it drops the old settings first, so the deleted port number
    // disappears. What remains is the 25 defaults and the server name, 26 in all.
    mgr->ReloadEnvironmentSettings(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Setting(mgr.Get(), "CC_DEFS_Server Name"), "s:b");
    EXPECT_EQ(Setting(mgr.Get(), "CC_DEFS_Server Port No."), "missing");
    EXPECT_EQ(mgr->SettingsCount(), 26);
}

TEST_F(EnvironmentSettingsMgrTest, NoSettingValueReachesALog)
{
    // A text that occurs nowhere else, so finding it in a log line can only mean that the value
    // was written there.
    const std::string secret = "Scr4mbled!Secret";
    for (const char* db : {"Configuration Database", "Logging Database"})
        Put(kBrenvo + db, [&](common::TRegistry& r) {
            r.WriteString("Password", secret);
            r.WriteString("Server", "db1");
        });
    auto mgr = NewAuto<TSettingsProbe>();
    // Shows first that both passwords were loaded and can be read. Without this the search below
    // would also pass if the keys had never been looked at.
    EXPECT_EQ(Setting(mgr.Get(), "CC_CNF_DB_Password"), "s:" + secret);
    EXPECT_EQ(Setting(mgr.Get(), "CC_LOG_DB_Password"), "s:" + secret);
    // Guards against an empty proof: the log must contain the line that names the password
    // setting, or finding no secret would say nothing.
    bool named = false;
    for (const TLogLine& line : TLogRecorder::Instance().Take()) {
        EXPECT_EQ(line.Text.find(secret), std::string::npos) << line.Text;
        named |= line.Text.find("Setting Name: CC_CNF_DB_Password") != std::string::npos;
    }
    EXPECT_TRUE(named);
    for (const auto& rec : RecentExceptionRecords()) EXPECT_EQ(rec.Text.find(secret), std::string::npos);
}

TEST_F(EnvironmentSettingsMgrTest, ReadersAndWritersOnFourThreads)
{
    auto mgr = NewAuto<TEnvironmentSettingsMgr>();
    ReturnCodes rc = FAILURE;
    // Added before any thread starts, so readers find it from their first round on. Writers store
    // only 0 to 199, and a reader treats 200 or more as a failure.
    mgr->AddEnvironmentSetting("Counter", DataTypes::UnsignedIntDataType, &rc);
    ASSERT_EQ(rc, SUCCESS);
    constexpr int kRounds = 200;
    // Worker threads only count what went wrong; the check itself is made on the main thread once
    // they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // w is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and stays alive until the threads are joined below.
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                ReturnCodes r = FAILURE;
                mgr->SetUnsignedIntEnvSetting("Counter", static_cast<uint32_t>(i), &r);
                if (r != SUCCESS) ++failures;
                // Writer and round are both in the name, as in Temp0_5 and Temp1_5, so the writers
                // never add or remove each other's setting and each step must succeed. The map of
                // settings still grows and shrinks while the readers look things up.
                const std::string name = "Temp" + std::to_string(w) + "_" + std::to_string(i);
                mgr->AddEnvironmentSetting(name, DataTypes::StringDataType, &r);
                if (r != SUCCESS) ++failures;
                mgr->SetStringEnvSetting(name, name, &r);
                if (r != SUCCESS) ++failures;
                mgr->RemoveEnvironmentSetting(name, &r);
                if (r != SUCCESS) ++failures;
            }
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ReturnCodes r = FAILURE;
                uint32_t v = 0;
                mgr->GetUnsignedIntEnvSetting("Counter", &v, &r);
                if (r != SUCCESS || v >= static_cast<uint32_t>(kRounds)) ++failures;
                std::string text;
                // A default that no writer touches: its text must stay whole and readable while
                // other settings come and go around it.
                mgr->GetStringEnvSetting("CC_WEB_ADM_RT_LOG_Clients Process", &text, &r);
                if (r != SUCCESS || text != "YES") ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The 25 defaults and Counter. Every one of the 400 temporary settings must have been removed
    // again, and a lost removal would show here.
    EXPECT_EQ(mgr->SettingsCount(), 26);
}

}  // namespace
}  // namespace admin::tests
