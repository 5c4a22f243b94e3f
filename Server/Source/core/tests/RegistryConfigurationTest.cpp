/*
 * Checks how ReadRegistryConfiguration turns registry text into a TICDCfgDetails and which paths
 * it reports as unreadable. A test prepares the registry file in a fresh TTempHome, or leaves it
 * absent, runs the reader and compares the settings, the reported paths and the result.
 * RegistryBody writes the full set of keys, so that a case meets only the entries it provokes
 * itself. A table covers single values: wrong types, fallbacks, ranges and choices. The tests
 * after it cover missing keys, a missing or unreadable file, and that reading leaves the file as
 * it was.
 */
#include "Server/Source/core/RegistryConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "CoreTestSupport.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "common/protocol/Security.h"

namespace server {
namespace {

// Reported paths begin with a backslash and leave out the "HKEY_LOCAL_MACHINE" that "$ROOT"
// expands to in the file text, so the two forms of the root must not be mixed.
const std::string kRoot = "\\Software\\Quarn Solutions\\Brenvo";

// Every key the server reads, present and empty unless a case adds values.
const char* const kKeys[] = {"",
                             "\\Defaults",
                             "\\Configuration Database",
                             "\\Logging Database",
                             "\\Server",
                             "\\Server\\Version",
                             "\\Server\\Communications",
                             "\\Server\\Defaults",
                             "\\Server\\Runtime",
                             "\\Server\\Host PBX Configuration",
                             "\\Server\\Runtime Logging",
                             "\\Developer",
                             "\\Server\\Call Recording",
                             "\\Server\\Calendar Settings"};

// The registry text of every key, with `values` (key suffix -> value lines)
// under their keys; a key named in `missing` is left out.
std::string RegistryBody(const std::map<std::string, std::string>& values, const std::vector<std::string>& missing = {})
{
    std::string body;
    // The first suffix is empty and gives "[$ROOT]", the root key itself. A suffix in `values`
    // that is not in kKeys never reaches the text, so a mistyped one leaves the case testing an
    // empty registry.
    for (const char* key : kKeys) {
        if (std::find(missing.begin(), missing.end(), key) != missing.end()) continue;
        body += std::string("[$ROOT") + key + "]\n";
        if (auto it = values.find(key); it != values.end()) body += it->second + "\n";
        body += "\n";
    }
    return body;
}

// `Completed` is the reader's own answer and is independent of `Errors`: a missing file completes
// with many entries, an unreadable one does not complete and leaves one.
struct TReadResult {
    TICDCfgDetails Cfg;
    std::vector<std::string> Errors;
    bool Completed = false;
};

TReadResult Read(const testing::TTempHome& home)
{
    TReadResult r;
    // The callback appends in the order of the reports and keeps duplicates, which lets a test
    // count the entries as well as look for them.
    r.Completed = ReadRegistryConfiguration(
        r.Cfg, [&r](const std::string& path) { r.Errors.push_back(path); }, home.RegistryFile);
    return r;
}

// Compares whole paths, so an entry for a key does not count as one for a value below it. The
// tests of missing keys depend on this to tell the two apart.
bool Named(const TReadResult& r, const std::string& path)
{
    return std::find(r.Errors.begin(), r.Errors.end(), kRoot + path) != r.Errors.end();
}

// One row of the table. `Lines` is raw export text, so a backslash in a value is doubled there and
// doubled again in the C++ literal. Both paths are suffixes to which Named adds the root; with
// nullptr in both, the row says nothing about entries.
struct TValueCase {
    const char* Name;
    const char* Key;
    std::string Lines;
    std::function<void(const TICDCfgDetails&)> Check;
    const char* EntryPath;  // the value named as unreadable, or nullptr for none
    const char* NoEntryPath;  // a value that must not be named, or nullptr
};

class RegistryValues : public ::testing::TestWithParam<TValueCase> {};

TEST_P(RegistryValues, ReadsTypeFallbackRangeAndEntry)
{
    const TValueCase& c = GetParam();
    testing::TTempHome home;
    home.WriteRegistry(RegistryBody({{c.Key, c.Lines}}));
    const TReadResult r = Read(home);
    // Stops here if the reading broke off, as the settings would then not show what the row is
    // about.
    ASSERT_TRUE(r.Completed);
    c.Check(r.Cfg);
    if (c.EntryPath != nullptr) {
        EXPECT_TRUE(Named(r, c.EntryPath)) << c.EntryPath;
    }
    if (c.NoEntryPath != nullptr) {
        EXPECT_FALSE(Named(r, c.NoEntryPath)) << c.NoEntryPath;
    }
}

// The password in its stored form. Rows put it into the registry text and expect the plain
// "s3cret" back, which shows that the reader unscrambles it with the same key.
const std::string kScrambled = common::EncodeText("s3cret", common::kPasswordScrambleKey);

// For the response timeout, 0xea60 is 60000, the highest value kept. 0xea61 is 60001, 0xfffffffb
// is -5 as a signed number, and both give 15000, as does 0. The last argument uses `Name` as the
// test's suffix, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryValues,
    ::testing::Values(
        TValueCase{"MissingStringIsEmpty", "\\Defaults", "",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTDriverName, ""); }, nullptr,
                   "\\Defaults\\CT Driver Name"},
        TValueCase{"StringStoredAsNumberIsUnreadable", "\\Defaults", "\"CT Driver Name\"=dword:00000001",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTDriverName, "???"); }, "\\Defaults\\CT Driver Name",
                   nullptr},
        TValueCase{"NumberStoredAsTextIsUnreadable", "\\Defaults", "\"CT Link Properties\"=\"5\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTLinkProperties, 0); },
                   "\\Defaults\\CT Link Properties", nullptr},
        TValueCase{"MissingNumberWithoutEntry", "\\Defaults", "\"Server Port No.\"=dword:0000074b",
                   [](const TICDCfgDetails& c) {
                       // Another value is stored under the same key, so the key is there and only
                       // this number is missing: it reads as 0 without an entry.
                       EXPECT_EQ(c.CTPlatformService1, 0);
                       // 0x74b is 7 * 256 + 4 * 16 + 11 = 1867.
                       EXPECT_EQ(c.ServerPortNo, 1867);
                   },
                   nullptr, "\\Defaults\\CT Platform Service 1"},
        TValueCase{"MissingSwitchIsOff", "\\Server\\Defaults", "",
                   [](const TICDCfgDetails& c) { EXPECT_FALSE(c.AutomaticServerRestart); }, nullptr,
                   "\\Server\\Defaults\\Automatic Server Restart"},
        TValueCase{"SwitchStoredAsNumberTakesItsFallback", "\\Server\\Defaults",
                   "\"Automatic Server Restart\"=dword:00000000",
                   [](const TICDCfgDetails& c) { EXPECT_TRUE(c.AutomaticServerRestart); },
                   "\\Server\\Defaults\\Automatic Server Restart", nullptr},
        TValueCase{"SwitchIsOnOnlyForUpperCaseYes", "\\Server\\Defaults",
                   "\"Database Updates\"=\"yes\"\n\"Voice Device Overflow\"=\"YES\"",
                   [](const TICDCfgDetails& c) {
                       // The comparison is exact: "yes" is text of the right type but still reads
                       // as off.
                       EXPECT_FALSE(c.DatabaseUpdates);
                       EXPECT_TRUE(c.VoiceDeviceOverflow);
                   },
                   nullptr, nullptr},
        TValueCase{"ResponseTimeoutOutOfRange", "\\Server\\Host PBX Configuration",
                   "\"CT Response Timeout Delay\"=dword:0000ea61",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTResponseTimeoutDelay, 15000); }, nullptr, nullptr},
        TValueCase{"ResponseTimeoutNegative", "\\Server\\Host PBX Configuration",
                   "\"CT Response Timeout Delay\"=dword:fffffffb",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTResponseTimeoutDelay, 15000); }, nullptr, nullptr},
        TValueCase{"ResponseTimeoutZero", "\\Server\\Host PBX Configuration",
                   "\"CT Response Timeout Delay\"=dword:00000000",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTResponseTimeoutDelay, 15000); }, nullptr, nullptr},
        TValueCase{"ResponseTimeoutAtItsTop", "\\Server\\Host PBX Configuration",
                   "\"CT Response Timeout Delay\"=dword:0000ea60",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CTResponseTimeoutDelay, 60000); }, nullptr, nullptr},
        TValueCase{"LogFileCountZeroOnlyIsCorrected", "\\Server\\Runtime Logging",
                   "\"Logging No Of Files\"=dword:ffffffff\n\"Logging Lines Per File\"=dword:00000000",
                   [](const TICDCfgDetails& c) {
                       // 0xffffffff is read as the signed number -1 and kept. Only a stored 0 is
                       // corrected, to 100 in the next row.
                       EXPECT_EQ(c.LoggingNoOfFiles, -1);
                       EXPECT_EQ(c.LoggingLinesPerFile, 50000u);
                   },
                   nullptr, nullptr},
        TValueCase{"LogFileCountZero", "\\Server\\Runtime Logging", "\"Logging No Of Files\"=dword:00000000",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.LoggingNoOfFiles, 100); }, nullptr, nullptr},
        TValueCase{"RecallRefreshMissingIsZero", "\\Server\\Host PBX Configuration", "",
                   [](const TICDCfgDetails& c) {
                       // A missing value stays at 0 here, while the next row stores the same 0 and
                       // gets it corrected. What counts is whether the value is present, not only
                       // what it is.
                       EXPECT_EQ(c.DeviceRecallStatusRefresh, 0);
                       EXPECT_EQ(c.DeviceRecallFailRetry, 0);
                   },
                   nullptr, "\\Server\\Host PBX Configuration\\Device Recall Status Refresh"},
        TValueCase{"RecallRefreshStoredZeroIsCorrected", "\\Server\\Host PBX Configuration",
                   "\"Device Recall Status Refresh\"=dword:00000000\n\"Device Recall Fail Retry\"=dword:00000000",
                   [](const TICDCfgDetails& c) {
                       // The stored zeros are replaced by 1000 and 10000, a separate default for
                       // each setting.
                       EXPECT_EQ(c.DeviceRecallStatusRefresh, 1000);
                       EXPECT_EQ(c.DeviceRecallFailRetry, 10000);
                   },
                   nullptr, nullptr},
        TValueCase{"BelowOneAndBelowZeroCorrections", "\\Server\\Defaults",
                   "\"Logging Connections\"=dword:00000000\n"
                   "\"Status Statistics Broadcast Refresh\"=dword:fffffffd\n"
                   "\"Device Route Fail Retry Delay\"=dword:ffffffff\n"
                   "\"Terminate Call Delay\"=dword:00000000\n"
                   "\"Internal Call Arrival Delay\"=dword:00000005",
                   [](const TICDCfgDetails& c) {
                       // This setting must be at least one, so 0 is already too low and becomes 1.
                       EXPECT_EQ(c.LoggingConnections, 1);
                       // 0xfffffffd is -3 and 0xffffffff on the next setting is -1. Both are below
                       // zero and take their own defaults.
                       EXPECT_EQ(c.StatusStatisticsBroadcastRefresh, 10000);
                       EXPECT_EQ(c.DeviceRouteFailRetryDelay, 2000);
                       // Zero is a valid delay for this setting and is kept, unlike the logging
                       // connections above.
                       EXPECT_EQ(c.TerminateCallDelay, 0);
                       EXPECT_EQ(c.InternalCallArrivalDelay, 5);
                   },
                   nullptr, nullptr},
        TValueCase{"ConnectionBoundsTheirDefaults", "\\Server\\Defaults", "",
                   [](const TICDCfgDetails& c) {
                       // Not every missing number ends as 0: this bound comes out as 50 although
                       // nothing is stored, while the logon time-out stays at 0.
                       EXPECT_EQ(c.MaxConnectionsPerAddress, 50);
                       EXPECT_EQ(c.LogonTimeOut, 0);
                   },
                   nullptr, nullptr},
        TValueCase{"ConnectionBoundsAsStoredOrCorrected", "\\Server\\Defaults",
                   "\"Max Connections Per Address\"=dword:00000000\n"
                   "\"Logon Time Out\"=dword:0000001e",
                   [](const TICDCfgDetails& c) {
                       // A stored 0 gives the same 50 as a missing value, so the bound cannot be
                       // switched off by storing 0.
                       EXPECT_EQ(c.MaxConnectionsPerAddress, 50);
                       EXPECT_EQ(c.LogonTimeOut, 30);
                   },
                   nullptr, nullptr},
        TValueCase{"ChoiceNative", "\\Server\\Host PBX Configuration", "\"Campon Setup Mode\"=\"Native\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CamponSetupMode, 3); }, nullptr, nullptr},
        TValueCase{"ChoiceMonitor", "\\Server\\Host PBX Configuration", "\"Campon Setup Mode\"=\"Monitor\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.CamponSetupMode, 1); }, nullptr, nullptr},
        TValueCase{"ChoiceOtherTextTakesElse", "\\Server\\Host PBX Configuration",
                   "\"Campon Setup Mode\"=\"native\"\n\"Agent Device Privilege\"=\"Monitor\"",
                   [](const TICDCfgDetails& c) {
                       // Choices match by exact case. "native" is not "Native" (3) and not
                       // "Monitor" (1), so it takes the remaining choice, 2.
                       EXPECT_EQ(c.CamponSetupMode, 2);
                       // The same word has its own number in each setting: "Monitor" is 1 for the
                       // camp-on mode and 0 here.
                       EXPECT_EQ(c.AgentDevicePrivilege, 0);
                       // Nothing is stored for this one, so absent text gives 1 and not 0.
                       EXPECT_EQ(c.GatewayDevicePrivilege, 1);
                   },
                   nullptr, nullptr},
        TValueCase{"StatusInLowerCaseDisables", "\\Configuration Database",
                   "\"Status\"=\"open\"\n\"Password\"=\"" + kScrambled + "\"",
                   [](const TICDCfgDetails& c) {
                       // Only the exact "Open" counts as in use, as the logging database row
                       // shows; "open" gives 0. The password is still read and unscrambled.
                       EXPECT_EQ(c.ConfigDatabaseStatus, 0);
                       EXPECT_EQ(c.ConfigDatabasePassword, "s3cret");
                   },
                   nullptr, nullptr},
        TValueCase{"DirectLinkLoginWithItsPasswordUnscrambled", "\\Configuration Database",
                   "\"Direct Link Login\"=\"reader\"\n\"Direct Link Password\"=\"" + kScrambled + "\"",
                   [](const TICDCfgDetails& c) {
                       EXPECT_EQ(c.DirectLinkLogin, "reader");
                       EXPECT_EQ(c.DirectLinkPassword, "s3cret");
                   },
                   nullptr, nullptr},
        TValueCase{"StatusOpenIsInUse", "\\Logging Database", "\"Status\"=\"Open\"\n\"Password\"=dword:00000001",
                   [](const TICDCfgDetails& c) {
                       EXPECT_EQ(c.LoggingDatabaseStatus, 1);
                       EXPECT_EQ(c.LoggingDatabasePassword, "???");
                   },
                   "\\Logging Database\\Password", nullptr},
        TValueCase{"SuffixKeepsItsFirstCharacter", "\\Server\\Version", "\"Suffix\"=\"abc\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(std::string_view(c.VersionSuffix), "a"); }, nullptr,
                   nullptr},
        TValueCase{"MessageIdentifierKeepsNineCharacters", "\\Server\\Defaults",
                   "\"Voice Queue Transferring MID\"=\"ABCDEFGHIJKL\"",
                   [](const TICDCfgDetails& c) {
                       // Twelve characters are stored and the last three, "JKL", are cut off.
                       EXPECT_EQ(std::string_view(c.VoiceQueueTransferringMID), "ABCDEFGHI");
                   },
                   nullptr, nullptr},
        TValueCase{"InstallationPathGetsItsSeparator", "\\Defaults", "\"Client Installation Path\"=\"C:\\\\Client\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.ClientInstallationPath, "C:\\Client\\"); }, nullptr,
                   nullptr},
        TValueCase{"LinuxInstallationPathGetsASlash", "\\Defaults", "\"Client Installation Path\"=\"/opt/client\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.ClientInstallationPath, "/opt/client/"); }, nullptr,
                   nullptr},
        TValueCase{"EmptyInstallationPathStaysEmpty", "\\Defaults", "\"Client Installation Path\"=\"\"",
                   [](const TICDCfgDetails& c) { EXPECT_EQ(c.ClientInstallationPath, ""); }, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<TValueCase>& info) { return std::string(info.param.Name); });

// A missing key differs from an empty one: its values take the fallbacks used for unreadable
// values, and the key is reported in place of each value.
TEST(RegistryConfiguration, AMissingKeyGivesItsValuesTheirFallbacksWithOneEntry)
{
    testing::TTempHome home;
    // The key read before the missing one holds values of the same names.
    home.WriteRegistry(RegistryBody({{"\\Server\\Call Recording", "\"Server Name\"=\"recorder\"\n"
                                                                  "\"Server Port No.\"=dword:00000050"}},
                                    {"\\Server\\Calendar Settings"}));
    const TReadResult r = Read(home);
    // "recorder" here, or 80 (0x50) as the port, would mean that the values of the key read before
    // had been carried over.
    EXPECT_EQ(r.Cfg.CalendarServerName, "???");
    EXPECT_EQ(r.Cfg.CalendarServerPortNo, 0);
    EXPECT_TRUE(Named(r, "\\Server\\Calendar Settings"));
    EXPECT_FALSE(Named(r, "\\Server\\Calendar Settings\\Server Name"));
    EXPECT_FALSE(Named(r, "\\Server\\Calendar Settings\\Server Port No."));
}

// This key is the exception among those in kKeys: its absence is not reported, and recovery
// control stays on.
TEST(RegistryConfiguration, AMissingRuntimeKeyLeavesRecoveryOnWithoutEntry)
{
    testing::TTempHome home;
    home.WriteRegistry(RegistryBody({}, {"\\Server\\Runtime"}));
    const TReadResult r = Read(home);
    EXPECT_TRUE(r.Cfg.RecoveryControlFlag);
    EXPECT_FALSE(Named(r, "\\Server\\Runtime"));
}

TEST(RegistryConfiguration, AMissingFileNamesEveryKeyOnce)
{
    testing::TTempHome home;
    // No registry file has been written, since TTempHome only sets its path. The reader takes this
    // as a registry in which every key is missing, and completes.
    const TReadResult r = Read(home);
    EXPECT_TRUE(r.Completed);
    EXPECT_TRUE(Named(r, ""));
    EXPECT_TRUE(Named(r, "\\Server\\Defaults"));
    // kKeys has 14 keys, so 13 entries are expected. A key added to the reader must be added to
    // kKeys too, or this count no longer fits.
    EXPECT_EQ(r.Errors.size(), std::size(kKeys) - 1);  // every key but "Runtime"
    EXPECT_EQ(r.Cfg.CTDriverName, "???");
    // On is the fallback when the key is missing. With the key present and only the value missing,
    // the same switch is off.
    EXPECT_TRUE(r.Cfg.AutomaticServerRestart);
    EXPECT_EQ(r.Cfg.LoggingConnections, 1);
    EXPECT_EQ(r.Cfg.ResetStatsInterval, 24);
}

TEST(RegistryConfiguration, AnUnreadableFileEndsTheReading)
{
    testing::TTempHome home;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the reader opens it.
    std::ofstream(home.RegistryFile) << "not a registry file\n";
    TICDCfgDetails cfg;
    // A marker: if the reader set any fallback before giving up, "kept" would be overwritten.
    cfg.CTDriverName = "kept";
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadRegistryConfiguration(
        cfg, [&](const std::string& p) { errors.push_back(p); }, home.RegistryFile));
    // The single entry is the name of the registry root, without the leading backslash and path
    // that entries for keys have.
    EXPECT_EQ(errors, std::vector<std::string>{"HKEY_LOCAL_MACHINE"});
    EXPECT_EQ(cfg.CTDriverName, "kept");
}

TEST(RegistryConfiguration, ReadsNothingIntoTheRegistry)
{
    testing::TTempHome home;
    // One key is left out so that a reader which creates the keys it fails to find would change
    // the file.
    home.WriteRegistry(RegistryBody({}, {"\\Developer"}));
    const std::string before = testing::ReadFile(home.RegistryFile);
    Read(home);
    EXPECT_EQ(testing::ReadFile(home.RegistryFile), before);
}

}  // namespace
}  // namespace server
