// The registry configuration: what is read (defaults, edge cases, the
// settings shared with the server), the run-time access of administration
// clients, and readers on other threads during a change.
#include "dirsync/service/TConfigurationDetails.h"

#include "common/platform/TRegistry.h"
#include "common/platform/tests/TempRegistry.h"
#include "common/protocol/Security.h"
#include "dirsync/service/GenProc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace dirsync {
namespace {

// The first lines of a registry file; Read puts them before every body.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
// Left open on purpose: a case adds the rest of the key and the closing bracket, as in kKey +
// "Defaults]\n".
const std::string kKey = "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\";

// Holds one TConfigurationDetails for the whole test, so several reads go into the same object and
// a later read has to replace what an earlier one left.
class ConfigurationTest : public TempRegistry {
protected:
    TConfigurationValues Read(const std::string& body)
    {
        // With an empty body no file is written, so the read meets the registry as the base
        // fixture left it.
        if (!body.empty()) WriteFile(kHeader + body);
        errors_.clear();
        // Each reported error becomes "code/subcode:description;" and the fourth text is dropped.
        // An empty errors_ therefore means that the read reported nothing.
        ReadRegistryConfiguration(details_, [this](const std::string& c, const std::string& s, const std::string& d,
                                                   const std::string&) { errors_ += c + "/" + s + ":" + d + ";"; });
        return details_.Snapshot();
    }

    TConfigurationDetails details_;
    std::string errors_;
};

TEST_F(ConfigurationTest, EmptyRegistryGivesEveryDefaultAndCreatesTheKeys)
{
    const TConfigurationValues v = Read("");
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(v.ServerName, "");
    // This port and the CT connection's port further down are separate settings with their own
    // defaults, 1862 and 1859.
    EXPECT_EQ(v.ServerPort, 1862);
    EXPECT_FALSE(v.DeleteObsoleteContactProperties);
    EXPECT_EQ(v.SynchronizationMode, smOnline);
    for (uint32_t p : v.PackedLevels) EXPECT_EQ(p, 0u);
    EXPECT_EQ(v.LoggingFileName, "");
    EXPECT_EQ(v.NoOfLoggingFiles, 10);
    EXPECT_EQ(v.LinesPerFile, 10000u);
    EXPECT_EQ(v.ResponseTimeoutDelay, 15000);
    EXPECT_EQ(v.CTConnection.AutomaticServerStartDelay, 60000);
    EXPECT_EQ(v.CTConnection.ConnectionInterval, 10000);
    EXPECT_EQ(v.CTConnection.ConnectionRetries, 3);
    EXPECT_EQ(v.CTConnection.KeepAliveInterval, 30000);
    EXPECT_EQ(v.CTConnection.KeepAliveRetries, 3);
    EXPECT_EQ(v.CTConnection.ServerName, "");
    EXPECT_EQ(v.CTConnection.ServerPort, 1859);
    EXPECT_FALSE(v.Databases.Configuration.Open);
    EXPECT_FALSE(v.Databases.Logging.Open);
    // The shared "Defaults" key is missing: the platform is "WINDOWS".
    EXPECT_EQ(v.Platform, "WINDOWS");
    EXPECT_EQ(v.ServerPortAddress, "127.0.0.1");
    EXPECT_EQ(v.ServiceClientName, "System");
    EXPECT_EQ(v.ServiceClientPassword, "System");
    EXPECT_EQ(v.PbxSoapCAFile, "");
    EXPECT_EQ(v.LdapCAFile, "");
    common::TRegistry reg;
    // Reading has a side effect: the service's own keys exist afterwards, the nested "Primary" key
    // included, although no file was written before.
    for (const char* key : {"Defaults", "Runtime Logging", "Communications", "CT Connection", "CT Connection\\Primary"})
        EXPECT_TRUE(reg.KeyExists(std::string(kServiceKey) + "\\" + key)) << key;
    // The shared keys are only opened, never made.
    EXPECT_FALSE(reg.KeyExists(std::string(kProductKey) + "\\Configuration Database"));
    EXPECT_FALSE(reg.KeyExists(std::string(kProductKey) + "\\Defaults"));
}

// The key line has no closing bracket and the next line is no registry line. The read then gives
// up before it fills in defaults: the port stays 0 and not 1862, the number of files 0 and not 10.
TEST_F(ConfigurationTest, UnreadableRegistryLeavesTheCreationValues)
{
    const TConfigurationValues v = Read("[HKEY_LOCAL_MACHINE\\Software\nthis is not a registry line\n");
    // Only the start of the description is compared, as the rest depends on what the registry
    // reader says.
    EXPECT_NE(errors_.find("4000/50:The registry cannot be read: "), std::string::npos) << errors_;
    EXPECT_EQ(v.ServerPort, 0);
    EXPECT_EQ(v.NoOfLoggingFiles, 0);
    EXPECT_EQ(v.ResponseTimeoutDelay, 0);
    // Mode and platform look the same here as after reading an empty registry, so they cannot show
    // that a read failed; the zero numbers can.
    EXPECT_EQ(v.SynchronizationMode, smOnline);
    EXPECT_EQ(v.Platform, "WINDOWS");
}

TEST_F(ConfigurationTest, ValuesAndTheirEdgeCases)
{
    // Passwords are stored encoded with this key. The cases write the encoded text and expect the
    // clear one back.
    const std::string password = common::EncodeText("s3cret", common::kPasswordScrambleKey);
    // The cases share details_, so their order adds to the test: the port given as text must yield
    // 1862 right after a case that left 0x0756 there, which shows that a default overwrites the
    // earlier value.
    const struct {
        std::string Body;
        // Text matching differs by setting. The mode ignores letter case and a trailing blank
        // ("both " gives smBoth), an unknown mode falls back to smOnline, "yes" does not switch
        // the deletion on but "YES" does, and the platform is turned into upper case.
        std::function<void(const TConfigurationValues&)> Check;
    } cases[] = {
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Synchronization Mode\"=\"both \"\n",
         [](const auto& v) { EXPECT_EQ(v.SynchronizationMode, smBoth); }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Synchronization Mode\"=\"offline\"\n",
         [](const auto& v) { EXPECT_EQ(v.SynchronizationMode, smOffline); }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Synchronization Mode\"=\"ALL\"\n",
         [](const auto& v) { EXPECT_EQ(v.SynchronizationMode, smOnline); }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Delete Obsolete Contact Properties\"=\"yes\"\n",
         [](const auto& v) { EXPECT_FALSE(v.DeleteObsoleteContactProperties); }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Delete Obsolete Contact Properties\"=\"YES\"\n",
         [](const auto& v) { EXPECT_TRUE(v.DeleteObsoleteContactProperties); }},
        // Only the low 16 bits of a port.
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Server Port No.\"=dword:00010756\n",
         [](const auto& v) { EXPECT_EQ(v.ServerPort, 0x0756); }},
        // A value of another type gives the default.
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Server Port No.\"=\"1900\"\n",
         [](const auto& v) { EXPECT_EQ(v.ServerPort, 1862); }},
        {kKey + "LDAP Synchronize Server\\CT Connection\\Primary]\n\"Server Port No.\"=dword:00000800\n"
                "\"Server Name\"=\"obr1\"\n\"Keep Alive Retries\"=dword:00000009\n",
         [](const auto& v) {
             // A dword is written in hexadecimal: 00000800 is 2048.
             EXPECT_EQ(v.CTConnection.ServerPort, 2048);
             EXPECT_EQ(v.CTConnection.ServerName, "obr1");
             EXPECT_EQ(v.CTConnection.KeepAliveRetries, 9);
         }},
        {kKey + "Defaults]\n\"DVNPlatform\"=\"linux\"\n", [](const auto& v) { EXPECT_EQ(v.Platform, "LINUX"); }},
        // The key is there but the value is absent: empty, not "WINDOWS".
        {kKey + "Defaults]\n\"Other\"=\"x\"\n", [](const auto& v) { EXPECT_EQ(v.Platform, ""); }},
        {kKey + "Defaults]\n\"DVNPlatform\"=dword:00000001\n", [](const auto& v) { EXPECT_EQ(v.Platform, "WINDOWS"); }},
        {kKey + "Configuration Database]\n\"Status\"=\"Open\"\n\"Server\"=\"db1\"\n\"Driver\"=\"SQLite3\"\n"
                "\"Database\"=\"cfg.db\"\n\"Login\"=\"sa\"\n\"ODBC Data Source Name\"=\"cfg\"\n\"Password\"=\"" +
             password + "\"\n" + kKey + "Logging Database]\n\"Status\"=\"open\"\n",
         [](const auto& v) {
             const auto& c = v.Databases.Configuration;
             EXPECT_TRUE(c.Open);
             // Joining the five texts checks them in one comparison and shows at once if two of
             // them were exchanged.
             EXPECT_EQ(c.Server + "|" + c.Driver + "|" + c.Database + "|" + c.Login + "|" + c.ODBCDataSourceName,
                       "db1|SQLite3|cfg.db|sa|cfg");
             EXPECT_EQ(c.Password, "s3cret");
             EXPECT_FALSE(v.Databases.Logging.Open);  // exactly "Open"
         }},
        {kKey + "LDAP Synchronize Server\\Runtime Logging]\n\"Logging File Name\"=\"Logs\\\\ldap.log\"\n\"No. of Logging Files\"=dword:00010003\n"
                "\"Lines Per File\"=dword:00000064\n\"Quarn Source Level\"=dword:00030002\n"
                "\"External Source Level\"=dword:00030002\n",
         [](const auto& v) {
             // A registry file doubles each backslash inside a text, so the two in the file are
             // read as one.
             EXPECT_EQ(v.LoggingFileName, "Logs\\ldap.log");
             // 0x00010003 keeps only its low 16 bits, which gives 3, just like a port.
             EXPECT_EQ(v.NoOfLoggingFiles, 3);
             EXPECT_EQ(v.LinesPerFile, 100u);
             // A packed level keeps all 32 bits, as its upper half carries the flags that are
             // spread later.
             EXPECT_EQ(v.PackedLevels[plQuarnSource], 0x30002u);
         }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Server Port Address\"=\"0.0.0.0\"\n" + kKey +
             "Server\\Defaults]\n\"Service Client Name\"=\"Dir\"\n\"Service Client Password\"=\"" + password +
             "\"\n\"PBX SOAP CA File\"=\"/etc/ssl/pbx.pem\"\n\"LDAP CA File\"=\"/etc/ssl/ldap.pem\"\n",
         [](const auto& v) {
             EXPECT_EQ(v.ServerPortAddress, "0.0.0.0");
             EXPECT_EQ(v.ServiceClientName, "Dir");
             EXPECT_EQ(v.ServiceClientPassword, "s3cret");
             EXPECT_EQ(v.PbxSoapCAFile, "/etc/ssl/pbx.pem");
             EXPECT_EQ(v.LdapCAFile, "/etc/ssl/ldap.pem");
         }},
        {kKey + "LDAP Synchronize Server\\Defaults]\n\"Server Port Address\"=\"\"\n" + kKey +
             "Server\\Defaults]\n\"Service Client Name\"=\"\"\n\"Service Client Password\"=\"\"\n",
         [](const auto& v) {
             // For these three settings an empty text counts as missing and gives the default. The
             // platform differs: with its key present but the value absent it stays empty.
             EXPECT_EQ(v.ServerPortAddress, "127.0.0.1");
             EXPECT_EQ(v.ServiceClientName, "System");
             EXPECT_EQ(v.ServiceClientPassword, "System");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        c.Check(Read(c.Body));
        // Read clears the errors first, so this covers the present case only. Values of a wrong
        // type are replaced by defaults without being reported.
        EXPECT_EQ(errors_, "");
    }
}

TEST(LogLevels, PackedValuesSpreadBitsAndTheTwoSwappedAreas)
{
    TConfigurationDetails details;
    details.Update([](TConfigurationValues& v) {
        // 0x00030002 holds level 2 in the low half and the flag bits 16 and 17 in the upper half.
        for (uint32_t& p : v.PackedLevels) p = 0x00030002u;
        v.PackedLevels[plMSIServer] = 0x00400001u;  // bit 22 only
    });
    // Storing packed values does not change the spread levels. Whoever changes PackedLevels
    // directly has to call ApplyLogLevels afterwards.
    EXPECT_EQ(details.QuarnSourceLevel().Level, 0);  // not spread yet
    details.ApplyLogLevels();
    const auto db = details.QuarnSourceLevel();
    EXPECT_EQ(db.Level, 2);
    // Both bits are set here, so these checks cannot tell which bit drives which flag. The
    // single-bit checks further down do that.
    EXPECT_TRUE(db.DBErrorsInd && db.DBDebugInd);
    EXPECT_FALSE(db.DBTriggersInd || db.DBConnRetriesInd || db.DBActivityInd || db.DBDriverInd);
    const auto ext = details.ExtSourceLevel();
    EXPECT_EQ(ext.Level, 2);
    EXPECT_TRUE(ext.DebugInd && ext.ErrorsInd);
    // Bit 16 alone: errors for the databases, debug for the external sources.
    TLogQuarnSourceLevel q;
    TLogExtSourceLevel e;
    // The same bit means different things by area, so the overload chosen by the second argument's
    // type matters. Using one area's bit order for the other would exchange errors and debug.
    SpreadLevel(0x00010000u, q);
    SpreadLevel(0x00010000u, e);
    EXPECT_TRUE(q.DBErrorsInd);
    EXPECT_FALSE(q.DBDebugInd);
    EXPECT_TRUE(e.DebugInd);
    EXPECT_FALSE(e.ErrorsInd);
    const auto msi = details.MSIServerLevel();
    EXPECT_EQ(msi.Level, 1);
    // 0x00400001 is bit 22 plus level 1, and in this area bit 22 is the synchronisation response
    // flag.
    EXPECT_TRUE(msi.SynchResponseInd);
    EXPECT_FALSE(msi.MSIDebugInd);
    const auto mgmt = details.ManagementLevel();
    // Here bits 16 and 17 stand for requests and processes; the MSI response flag belongs to a bit
    // that is not set.
    EXPECT_TRUE(mgmt.RequestInd && mgmt.ProcessInd && !mgmt.MSIResponseInd);
    TLogNetworkLevel n;
    // 0x000C0005 is bits 18 and 19 with level 5, so two flags come on and the level is not
    // disturbed by them.
    SpreadLevel(0x000C0005u, n);
    EXPECT_EQ(n.Level, 5);
    EXPECT_TRUE(n.TCPIPRequestInd && n.TCPIPEventInd && !n.CommsDebugInd);
}

// --- Run-time access ---------------------------------------------------------------

class RuntimeAccessTest : public ConfigurationTest {};

TEST_F(RuntimeAccessTest, KindsKeysReadsAndWrites)
{
    // This read creates the service's keys. Without it the text write to "Defaults" below would be
    // refused, as a text value does not create its key.
    Read("");
    // The two parts are joined with a backslash under the service key. Blank parts are left out,
    // so " " and "" name the service key itself.
    EXPECT_EQ(PropertyKeyPath("CT Connection", "Primary"), std::string(kServiceKey) + "\\CT Connection\\Primary");
    EXPECT_EQ(PropertyKeyPath(" ", ""), kServiceKey);

    // An integer value creates its key; a text value needs an existing key.
    EXPECT_TRUE(WritePropertyValue("Brand New", "", "Lines Per File", "77"));
    std::string value;
    EXPECT_TRUE(ReadPropertyValue("Brand New", "", "Lines Per File", value));
    EXPECT_EQ(value, "77");
    EXPECT_FALSE(WritePropertyValue("Other New", "", "Server Name", "x"));
    // The refused write stored nothing that a later read could find.
    EXPECT_FALSE(ReadPropertyValue("Other New", "", "Server Name", value));
    EXPECT_TRUE(WritePropertyValue("Defaults", "", "Server Name", "Directory host"));
    // Blanks around a value name are ignored.
    EXPECT_TRUE(ReadPropertyValue("Defaults", "", " Server Name ", value));
    EXPECT_EQ(value, "Directory host");
    // A 64-bit number keeps its low 32 bits.
    EXPECT_TRUE(WritePropertyValue("Runtime Logging", "", "Management Level", "4294967298"));
    EXPECT_TRUE(ReadPropertyValue("Runtime Logging", "", "Management Level", value));
    // 4294967298 is 2 to the power of 32 plus 2, so 2 remains.
    EXPECT_EQ(value, "2");
    // Text that is no number throws, while an unknown name or a missing key returns false. Callers
    // have to handle both.
    EXPECT_THROW(WritePropertyValue("Runtime Logging", "", "Management Level", "lots"), std::invalid_argument);
    // Unknown names are refused both ways, "Synchronization Mode" among them.
    EXPECT_FALSE(WritePropertyValue("Defaults", "", "Synchronization Mode", "BOTH"));
    EXPECT_FALSE(ReadPropertyValue("Defaults", "", "Synchronization Mode", value));
    // A missing value cannot be read.
    EXPECT_FALSE(ReadPropertyValue("Defaults", "", "Lines Per File", value));
}

TEST_F(RuntimeAccessTest, ApplyPropertyChangeByTypeAndSubType)
{
    Read("");
    // Counts how often a change asks for the trace log to be set up again.
    int reapplied = 0;
    const auto reapply = [&] { ++reapplied; return true; };
    const struct {
        // Type and SubType together name the key, and the split between them does not matter: "CT
        // Connection" with "Primary" and "CT Connection\Primary" with an empty SubType reach the
        // same key.
        const char* Type;
        const char* SubType;
        const char* Name;
        const char* Value;
        // pcrForLink marks a value that was stored but also concerns the server link; pcrRefused
        // leaves the stored values as they were.
        TPropertyChangeResult Result;
    } cases[] = {
        {"CT Connection", "", "Response Timeout Delay", "2500", pcrApplied},
        {"CT Connection", "", "Connection Retries", "5", pcrRefused},
        {"CT Connection", "Primary", "Connection Retries", "5", pcrForLink},
        {"CT Connection", "Primary", "Server Name", "obr2", pcrForLink},
        {"CT Connection", "Primary", "Server Port No.", "70000", pcrForLink},
        {"CT Connection", "Primary", "Lines Per File", "5", pcrRefused},
        {"Defaults", "", "Server Port No.", "1999", pcrApplied},
        {"Defaults", "", "Server Name", "dir1", pcrApplied},
        // A key is named by its parts in any letter case; another key is refused.
        {"Defaults", "Any", "Server Name", "dir2", pcrRefused},
        {"", " runtime logging\\", "Lines Per File", "400", pcrApplied},
        {"CT Connection\\Primary", "", "Keep Alive Retries", "4", pcrForLink},
        {"Runtime Logging", "", "Logging File Name", "/x/y.log", pcrRefused},
        {"Defaults", "", "Delete Obsolete Contact Properties", "YES", pcrApplied},
        {"Defaults", "", "Keep Alive Interval", "1", pcrRefused},
        {"Runtime Logging", "", "External Source Level", "196610", pcrApplied},
        {"Runtime Logging", "", "No. of Logging Files", "65541", pcrApplied},
        {"Runtime Logging", "", "Lines Per File", "500", pcrApplied},
        {"Runtime Logging", "", "Server Name", "x", pcrRefused},
        {"Communications", "", "Server Name", "x", pcrRefused},
    };
    // The cases run in order on one details_, so the snapshot below shows the last accepted value
    // of each setting, such as 500 lines after 400.
    for (const auto& c : cases)
        EXPECT_EQ(ApplyPropertyChange(details_, c.Type, c.SubType, c.Name, c.Value, reapply), c.Result)
            << c.Type << "/" << c.SubType << "/" << c.Name;
    const TConfigurationValues v = details_.Snapshot();
    EXPECT_EQ(v.ResponseTimeoutDelay, 2500);
    // The same change was refused without "Primary" and accepted with it, so 5 comes from the
    // second attempt.
    EXPECT_EQ(v.CTConnection.ConnectionRetries, 5);
    EXPECT_EQ(v.CTConnection.ServerName, "obr2");
    // 70000 does not fit into 16 bits and wraps to 4464.
    EXPECT_EQ(v.CTConnection.ServerPort, static_cast<uint16_t>(70000));
    EXPECT_EQ(v.ServerPort, 1999);
    // "dir2" came later but was addressed to another key, so "dir1" has to survive.
    EXPECT_EQ(v.ServerName, "dir1");
    EXPECT_TRUE(v.DeleteObsoleteContactProperties);
    // 196610 is 0x00030002. A level changed at run time is spread as part of the change, without a
    // separate ApplyLogLevels call.
    EXPECT_EQ(v.ExtSourceLevel.Level, 2);
    EXPECT_TRUE(v.ExtSourceLevel.DebugInd && v.ExtSourceLevel.ErrorsInd);
    // 65541 minus 65536 leaves 5.
    EXPECT_EQ(v.NoOfLoggingFiles, 5);
    EXPECT_EQ(v.LinesPerFile, 500u);
    EXPECT_EQ(v.CTConnection.KeepAliveRetries, 4);
    // Four logging changes were accepted: two for the lines per file, one source level and one
    // number of files. Refused logging changes and the changes to other keys do not call it.
    EXPECT_EQ(reapplied, 4);
    // A failed re-apply answers failure; a value that is not a number throws.
    EXPECT_EQ(ApplyPropertyChange(details_, "Runtime Logging", "", "Logging File Name", "Trace/y.log", [] { return false; }),
              pcrFailed);
    // A bad number passes through as std::invalid_argument and is not wrapped in a
    // TPropertyChangeFault.
    EXPECT_THROW(ApplyPropertyChange(details_, "CT Connection", "", "Response Timeout Delay", "soon", reapply),
                 std::invalid_argument);
    // Any other failure of a logging value's step carries that step's code,
    // also when it comes through the change as a whole.
    const auto failingReapply = []() -> bool { throw std::runtime_error("trace gone"); };
    try {
        // "600" is a good number, so the fault can only come from the re-apply step.
        ApplyPropertyChange(details_, "Runtime Logging", "", "Lines Per File", "600", failingReapply);
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no fault";
    } catch (const TPropertyChangeFault& fault) {
        // The sub-code is a C string, so its characters have to be compared and not its address.
        EXPECT_STREQ(fault.SubCode, "330");
        EXPECT_STREQ(fault.what(), "trace gone");
    }
}

TEST(ConfigurationThreads, ReadersSeeEachChangeWhole)
{
    // A reader on another thread sees either the old or the new value of a
    // text and levels that always agree with their packed value.
    TConfigurationDetails details;
    // Both are atomic because the two threads use them without a lock of their own.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const TConfigurationValues v = details.Snapshot();
            // The start value and the two written texts are the only ones allowed. They differ in
            // length and in letter, so a mixture of both would match none of them.
            if (v.LoggingFileName != "" && v.LoggingFileName != std::string(200, 'a') &&
                v.LoggingFileName != std::string(300, 'b'))
                ++torn;
            // Both sides come from one snapshot. The check fails if the packed value and its
            // spread level are ever visible in different states.
            if (v.ManagementLevel.Level != (v.PackedLevels[plManagement] & 0xFFFF)) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Odd passes write 200 times 'a', even ones 300 times 'b'. No re-apply function is given,
        // so the test is about the stored values alone.
        ApplyRuntimeLoggingProperty(details, "Logging File Name", std::string(i % 2 ? 200 : 300, i % 2 ? 'a' : 'b'), {});
        ApplyRuntimeLoggingProperty(details, "Management Level", std::to_string(i % 7), {});
    }
    // The flag has to be set before the join, or the reader would never end. Joining here also
    // keeps `details` alive for as long as the reader uses it.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// The split comes after the last separator of either kind. The folder keeps its closing slash and
// has its backslashes turned round: "/var/log\mixed/ldap.log" gives "/var/log/mixed/" and
// "ldap.log". Outer blanks go, and a path ending in a separator has an empty name.
TEST(LoggingFileName, BothSeparatorsSplitFolders)
{
    const struct {
        const char* In;
        const char* Folder;
        const char* Name;
    } cases[] = {
        {"C:\\Logs\\ldap.log", "C:/Logs/", "ldap.log"},
        {"/var/log/brenvo/ldap.log", "/var/log/brenvo/", "ldap.log"},
        {"/var/log\\mixed/ldap.log", "/var/log/mixed/", "ldap.log"},
        {" ldap.log ", "", "ldap.log"},
        {"   ", "", ""},
        {"/only/folder/", "/only/folder/", ""},
    };
    for (const auto& c : cases) {
        std::string folder, name;
        SplitLoggingFileName(c.In, folder, name);
        EXPECT_EQ(folder, c.Folder) << c.In;
        EXPECT_EQ(name, c.Name) << c.In;
    }
}

TEST(LoggingFileName, StaysInTheProgramFolder)
{
    const char* before = std::getenv("BRENVO_HOME");
    // Copied before the variable is changed, because setenv may make the text behind the pointer
    // invalid. Afterwards `before` only tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("BRENVO_HOME", "/srv/brenvo", 1);
    // A relative name counts from the program folder. An absolute one must continue the folder
    // with a separator, so "/srv/brenvoX" fails although it begins with the same letters. Going up
    // is followed through the path: "Trace/../../" ends one level above the folder. Backslashes
    // separate folders here too.
    const struct {
        const char* Name;
        bool Confined;
    } cases[] = {
        {"", true},
        {"Trace/ulmetra.log", true},
        {"Trace\\ulmetra.log", true},
        {"/srv/brenvo/Trace/ulmetra.log", true},
        {"/srv/brenvo\\Trace\\ulmetra.log", true},
        {"/srv/brenvoX/ulmetra.log", false},
        {"/srv/brenvo/../etc/ulmetra.log", false},
        {"/tmp/ulmetra.log", false},
        {"\\tmp\\ulmetra.log", false},
        {"Trace/../../ulmetra.log", false},
        {"..\\ulmetra.log", false},
        {"C:\\ulmetra.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsConfinedLoggingFileName(c.Name), c.Confined) << c.Name;
    // Later tests in this process see the same environment, so a variable that was unset is
    // removed again and not left empty.
    if (before) setenv("BRENVO_HOME", saved.c_str(), 1);
    else unsetenv("BRENVO_HOME");
}

}  // namespace
}  // namespace dirsync
