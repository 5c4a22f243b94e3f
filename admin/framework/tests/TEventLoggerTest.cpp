/*
 * Tests the event logger against a scratch registry and a scratch home folder: the format of a
 * line, rotation between numbered files, the settings with their defaults, and a folder that
 * cannot be created. Settings must be in the registry before a logger is made, since the factory
 * already opens the log. Events go to the log files, whereas problems with the settings or the
 * folder go to the run file under Log/, and the tests read both back as text.
 */
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TEventLogger.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TRegistry.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace admin::tests {
namespace {

using com::ComPtr;

class EventLogger : public TempRegistry {
protected:
    void SetUp() override
    {
        TempRegistry::SetUp();
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a
        // literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-izzlog-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // The home variable has to be in place before a logger is made or settings are loaded,
        // because the default folders are built from it.
        setenv("BRENVO_HOME", dir_.c_str(), 1);
        ClearRunFileSettings();
    }
    void TearDown() override
    {
        unsetenv("BRENVO_HOME");
        ClearRunFileSettings();
        std::error_code ec;
        // This overload reports through ec instead of throwing, so a failed clean-up does not stop
        // the registry from being restored.
        std::filesystem::remove_all(dir_, ec);
        TempRegistry::TearDown();
    }
    static std::vector<std::string> LinesOf(const std::string& path)
    {
        // Binary mode keeps the carriage returns on every platform, and the loop strips them. A
        // file that does not exist gives an empty list, which the settings test counts as no
        // records.
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string dir_;
};

TEST_F(EventLogger, LineFormat)
{
    // The last field is milliseconds: 30 appears in the line as .030.
    const double when = common::EncodeDateTime({2026, 12, 14, 20, 1, 2, 30}).Value;
    // Levels are padded with zeros to three digits but not cut: 7 becomes 007, 0 becomes 000 and
    // 1024 keeps its four digits.
    struct Case {
        int32_t level;
        const char* expected;
    } cases[] = {
        {7, "14/12/2026 20:01:02.030|S|\"007\"\"110\"\"TEventLogger\"\"TEventLogger.Work\"\"done\""},
        {1024, "14/12/2026 20:01:02.030|S|\"1024\"\"110\"\"TEventLogger\"\"TEventLogger.Work\"\"done\""},
        {0, "14/12/2026 20:01:02.030|S|\"000\"\"110\"\"TEventLogger\"\"TEventLogger.Work\"\"done\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatEventLine(when, "S", c.level, 110, "TEventLogger", "TEventLogger.Work", "done"), c.expected);
    // A line break inside the text must not split one record over two lines.
    EXPECT_EQ(FormatEventLine(when, "S", 2, 1, "C", "F", "two\nlines").find('\n'), std::string::npos);
}

TEST_F(EventLogger, OpensRotatesAndCloses)
{
    common::TRegistry hklm;
    ASSERT_TRUE(hklm.OpenKey(kRuntimeLoggingKey, true));
    ASSERT_TRUE(hklm.WriteString("logging file name", dir_ + "/events/izz.log"));  // names match in any case
    // Small enough to rotate within the test: five entries at three lines per file fill the first
    // file and put two lines in the second.
    ASSERT_TRUE(hklm.WriteInteger("Logging Lines Per File", 3));
    ASSERT_TRUE(hklm.WriteInteger("Logging No Of Files", 2));

    auto logger = NewAuto<TEventLogger>();  // the factory initialises it, which opens the log
    VARIANT_BOOL open = 0;
    logger->Get_LoggerInitialized(&open);
    ASSERT_EQ(open, com::VARIANT_TRUE);
    // The configured name is split at the last separator into a folder, which keeps its slash, and
    // a file name.
    EXPECT_EQ(logger->m_FilePath, dir_ + "/events/");
    EXPECT_EQ(logger->m_FileName, "izz.log");
    EXPECT_EQ(logger->m_LinesPerFile, 3);
    logger->LogEvent(LogLevels::DebugLog, 120, "M", "TManager", "TManager.Run", "level seven");
    logger->LogException(130, "M", "TManager", "TManager.Run", "EAbort", "stopped");
    logger->LogEvent(LogLevels::HeartbeatsLog, 140, "M", "TManager", "TManager.Run", "beat");
    ReturnCodes rc = SUCCESS;
    logger->FinalizeLogger(&rc);
    EXPECT_EQ(rc, FAILURE);  // also after a clean close
    logger->Get_LoggerInitialized(&open);
    EXPECT_EQ(open, com::VARIANT_FALSE);
    logger->LogEvent(LogLevels::DebugLog, 150, "M", "TManager", "TManager.Run", "after close");  // not written

    // The number goes between the name and the extension, so izz.log itself is not the file that
    // is read.
    const auto first = LinesOf(dir_ + "/events/izz_0001.log");
    const auto second = LinesOf(dir_ + "/events/izz_0002.log");
    // The opening entry, level seven and the exception make three; the beat and the closing entry
    // make two. The event sent after the close adds nothing.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first[0].find("|S|\"256\"\"140\"\"TEventLogger\"\"TEventLogger.InitializeLogger\"\"Logger initialized: "
                            "m_LoggerInitialized: 1, Izzarde: Version: "),
              std::string::npos)
        << first[0];
    EXPECT_NE(first[0].find(", m_NoOfFiles: 2, m_LinesPerFile: 3\""), std::string::npos);
    EXPECT_TRUE(first[1].ends_with("|M|\"007\"\"120\"\"TManager\"\"TManager.Run\"\"level seven\"")) << first[1];
    // LogException takes no level from the caller; its entries carry level 1 and a text built from
    // the exception's class and message.
    EXPECT_TRUE(first[2].ends_with("|M|\"001\"\"130\"\"TManager\"\"TManager.Run\"\"EXCEPTION, Exception Class: EAbort, "
                                   "Exception Description: stopped\""))
        << first[2];
    EXPECT_TRUE(second[0].ends_with("|M|\"1024\"\"140\"\"TManager\"\"TManager.Run\"\"beat\""));
    // The closing entry already shows the flag as 0 and yet is written, so the flag is cleared
    // before the text is built and the file is closed only afterwards.
    EXPECT_NE(second[1].find("\"TEventLogger.FinalizeLogger\"\"Logger finalizing: m_LoggerInitialized: 0, Izzarde: "
                             "Version: "),
              std::string::npos);
}

TEST_F(EventLogger, SettingsAndTheirDefaults)
{
    struct Case {
        const char* name;
        bool key;
        // Writes the values of the row into the opened key; it is null in the row without a key,
        // where it is not called.
        std::function<void(common::TRegistry&)> values;
        std::string folder;
        const char* file;
        int32_t lines;
        int32_t files;
        bool openKeyRecord;
    } cases[] = {
        {"no key", false, nullptr, "/Log/", "izzardelog.log", 20000, 10, true},
        {"empty key", true, [](common::TRegistry&) {}, "/Log/", "izzardelog.log", 20000, 10, false},
        {"zero lines", true, [](common::TRegistry& r) { r.WriteInteger("Logging Lines Per File", 0); }, "/Log/",
         "izzardelog.log", 20000, 10, false},
        {"lines as text", true, [](common::TRegistry& r) { r.WriteString("Logging Lines Per File", "50"); }, "/Log/",
         "izzardelog.log", 20000, 10, false},
        {"name without folder", true, [](common::TRegistry& r) { r.WriteString("Logging File Name", "plain.log"); },
         "/Log/", "plain.log", 20000, 10, false},
        {"folder without name", true,
         [this](common::TRegistry& r) { r.WriteString("Logging File Name", dir_ + "\\custom\\"); },
         "/custom/", "izzardelog.log", 20000, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::TRegistry hklm;
        // Removes what the row before wrote, so that each row starts without any settings.
        hklm.DeleteKey(kRuntimeLoggingKey);
        if (c.key) {
            ASSERT_TRUE(hklm.OpenKey(kRuntimeLoggingKey, true));
            c.values(hklm);
            hklm.CloseKey();
        }
        // Removed so that the records counted below belong to this row; a file that is not there
        // yet is no error.
        std::filesystem::remove(dir_ + "/Log/izzarderun.log");
        std::string setting, file, folder;
        // Not valid as settings, so the expected numbers must be filled in by the load.
        int32_t lines = -1, files = -1;
        // A missing key, a zero count and a number stored as text all still give SUCCESS, with the
        // defaults taking their place.
        EXPECT_EQ(TEventLogger::LoadLogFileSettings(setting, file, lines, files, folder), SUCCESS);
        // The row with backslashes expects "/custom/", so separators are converted before the
        // folder is returned.
        EXPECT_EQ(folder, dir_ + c.folder);
        // Loading the settings also creates the folder, so this holds before any logger exists.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(files, c.files);
        const auto records = LinesOf(dir_ + "/Log/izzarderun.log");
        // Only a missing key is worth a record; a key that lacks values is silent.
        ASSERT_EQ(records.size(), c.openKeyRecord ? 1u : 0u);
        if (c.openKeyRecord) {
            EXPECT_EQ(records[0].rfind("\"ErrorCode:10000\",\"SubCode:S-TEventLogger-TEventLogger.LoadLogFileSettings: "
                                       "OpenKey failed. RetVal: 0, KeyName: ",
                                       0),
                      0u)
                << records[0];
        }
    }
}

TEST_F(EventLogger, AFolderThatCannotBeMadeLeavesTheLogClosed)
{
    // A regular file stands where a folder would be needed, so nothing can be created below it,
    // whatever rights the test runs with.
    std::ofstream(dir_ + "/blocker") << "x";
    common::TRegistry hklm;
    ASSERT_TRUE(hklm.OpenKey(kRuntimeLoggingKey, true));
    ASSERT_TRUE(hklm.WriteString("Logging File Name", dir_ + "/blocker/sub/izz.log"));
    auto logger = NewAuto<TEventLogger>();
    // Creating the object still succeeds; the failed opening shows only in this flag.
    EXPECT_FALSE(logger->m_LoggerInitialized);
    ReturnCodes rc = SUCCESS;
    // The factory's own attempt gives no code to the test, so a second one is made by hand to see
    // it.
    logger->InitializeLogger(&rc);
    EXPECT_EQ(rc, FAILURE);
    // The run file falls back to Log/ under the library's folder.
    const auto records = LinesOf(dir_ + "/Log/izzarderun.log");
    // Two attempts were made and each may leave several records, so the loop looks for each
    // message anywhere in the file instead of at a fixed line.
    bool unableToCreate = false, initializeFailed = false;
    for (const auto& r : records) {
        unableToCreate |= r.find("Unable to create log folder: " + dir_ + "/blocker/sub/") != std::string::npos;
        initializeFailed |= r.rfind("\"ErrorCode:10200\",\"SubCode:S-TEventLogger-TEventLogger.InitializeLogger: Logger "
                                    "initialize failed: m_LoggerInitialized: 0",
                                    0) == 0;
    }
    EXPECT_TRUE(unableToCreate);
    EXPECT_TRUE(initializeFailed);
}

}  // namespace
}  // namespace admin::tests
