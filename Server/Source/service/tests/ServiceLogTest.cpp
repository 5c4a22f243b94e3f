// The service log: its line format (golden file), where its name puts it,
// and its first line when it opens.
#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "Server/Source/model/RunErrorLog.h"
#include "common/platform/RegistryValues.h"
#include "BrenvoTestPaths.h"

#include <sstream>

namespace server::testing {
namespace {

// The program folder and an empty registry file in `folder`.
void UseEmptyRegistry(const TTempFolder& folder)
{
    // The file holds only the header line, so no key or value exists until a test writes one. Both
    // variables must be set before the log is opened, because they decide which registry and which
    // program folder it uses.
    const auto registry = folder.Path() / "registry.reg";
    WriteText(registry, "Windows Registry Editor Version 5.00\n");
    setenv("BRENVO_REGISTRY", registry.c_str(), 1);
    setenv("BRENVO_HOME", folder.Path().c_str(), 1);
}

TEST(ServiceLog, LinesMatchTheGoldenFile)
{
    struct Case {
        const char* Stamp;
        uint64_t Thread;
        const char* Message;
    };
    const Case cases[] = {
        {"5/3/2009 9:04:07.123", 1234, "service is starting"},
        {"13/12/2026 23:59:59.999", 7, "Server status is active"},  // 23 characters: "->" follows at once
        {"13/12/2026 23:59:59.9999", 42, ""},                       // longer: not cut
    };
    std::string produced;
    // Each line gets its own "\n", including the last one with its empty message, so the golden
    // file must end with a newline too. The first stamp has 20 characters, three short of the 23
    // in the second.
    for (const auto& c : cases) produced += FormatServiceLogLine(c.Stamp, c.Thread, c.Message) + "\n";
    EXPECT_EQ(produced, ReadText(std::string(BRENVO_TEST_DATA) + "/service_log_lines.txt"));
}

TEST(ServiceLog, NamePlacement)
{
    TTempFolder folder;
    const std::string existing = (folder.Path() / "logs").string();
    // The folder has to be on disk before the cases run: a path into an existing folder is kept,
    // while one into a missing folder is appended whole to "/opt/prog/Log/", which is where the
    // "//" in the fourth case comes from.
    std::filesystem::create_directory(existing);
    const std::string program = "/opt/prog/";
    struct Case {
        std::string Value;
        std::string Expected;
    };
    const Case cases[] = {
        {"service.log", "/opt/prog/Log/service.log"},                 // bare name
        {existing + "/service.log", existing + "/service.log"},        // existing folder, "/"
        {existing + "\\service.log", existing + "/service.log"},       // existing folder, "\"
        {"/no/such/folder/service.log", "/opt/prog/Log//no/such/folder/service.log"},
        {"C:\\Logs\\service.log", "/opt/prog/Log/C:/Logs/service.log"},
        {existing + "/", ""},                                          // a folder only
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveServiceLogName(c.Value, program), c.Expected) << c.Value;
}

TEST(ServiceLog, OpensUnderTheProgramFolderAndAppends)
{
    TTempFolder folder;
    UseEmptyRegistry(folder);
    // No name: no log.
    OpenServiceLog();
    EXPECT_FALSE(ServiceLogOn());
    // The value is a bare name, so it resolves to Log/svc.log under the temporary folder.
    ASSERT_TRUE(common::SetRegistryString("\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging",
                                          "Service Logging File Name", "svc.log"));
    // Without a "Log" folder the log stays off.
    OpenServiceLog();
    EXPECT_FALSE(ServiceLogOn());
    std::filesystem::create_directory(folder.Path() / "Log");
    // Each round adds two lines, the opening line and its message, so two rounds give four. An
    // open that emptied the file would leave only two.
    for (int round = 0; round < 2; ++round) {
        OpenServiceLog();
        ASSERT_TRUE(ServiceLogOn());
        WriteServiceLog("round " + std::to_string(round));
        CloseServiceLog();
    }
    EXPECT_FALSE(ServiceLogOn());
    std::istringstream lines(ReadText(folder.Path() / "Log" / "svc.log"));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // This has to be an ASSERT, since the checks below index up to all[3].
    ASSERT_EQ(all.size(), 4u);
    EXPECT_NE(all[0].find("): - Service "), std::string::npos);
    EXPECT_NE(all[0].find(", Machine "), std::string::npos);
    EXPECT_NE(all[0].find(", Build "), std::string::npos);
    EXPECT_NE(all[1].find("->[Tavik Omniral Vodevorir Server]("), std::string::npos);
    // The expected tail "- round 0 " is exactly 10 characters, counting the space that ends the
    // line.
    EXPECT_EQ(all[1].substr(all[1].size() - 10), "- round 0 ");
    EXPECT_EQ(all[3].substr(all[3].size() - 10), "- round 1 ");
    // The environment belongs to the whole process, so a later test would otherwise still see this
    // test's paths.
    unsetenv("BRENVO_REGISTRY");
    unsetenv("BRENVO_HOME");
}

// An exception caught in the shell: a "7000" record in icdrun.log and the
// routine's line; a record that cannot be written leaves a "7001" line in
// its place; a routine with its own line writes no second one.
TEST(ServiceLog, ExceptionRecordsAndTheirFallbackLine)
{
    TTempFolder folder;
    UseEmptyRegistry(folder);
    std::filesystem::create_directory(folder.Path() / "Log");
    ASSERT_TRUE(common::SetRegistryString("\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging",
                                          "Service Logging File Name", "svc.log"));
    OpenServiceLog();
    ASSERT_TRUE(ServiceLogOn());
    // LogServiceException is not handed the exception, so it must be called inside the catch
    // block, while the exception is still the current one.
    const auto raise = [](const char* subCode, int32_t step, bool withLine) {
        try {
            throw std::runtime_error("broken");
        } catch (...) {
            LogServiceException(subCode, step, withLine);
        }
    };
    SetRunErrorLogFolder((folder.Path() / "errors").string() + "/");  // no such folder
    raise("7140", 20, true);
    // Creating the folder between the two calls is what separates the cases: the first record has
    // nowhere to go, the second is written without setting the folder again.
    std::filesystem::create_directory(folder.Path() / "errors");
    raise("7150", 0, false);
    CloseServiceLog();
    SetRunErrorLogFolder("");
    const std::string log = ReadText(folder.Path() / "Log" / "svc.log");
    EXPECT_NE(log.find("- 7001,7140,std::runtime_error - broken,DebugCode=20 "), std::string::npos) << log;
    EXPECT_NE(log.find("- 7140, Exception=std::runtime_errorDC=20 "), std::string::npos) << log;
    // This covers both kinds of line: no fallback, because the record was written, and no
    // routine's line, because withLine was false.
    EXPECT_EQ(log.find("7150"), std::string::npos) << log;
    const std::string errors = ReadText(folder.Path() / "errors" / "icdrun.log");
    EXPECT_NE(errors.find("\"ErrorCode:7000\",\"SubCode:7150\""), std::string::npos) << errors;
    // A step of 0 is still written out, not dropped from the record.
    EXPECT_NE(errors.find("\"Information:DebugCode=0\""), std::string::npos) << errors;
    unsetenv("BRENVO_REGISTRY");
    unsetenv("BRENVO_HOME");
}

}  // namespace
}  // namespace server::testing
