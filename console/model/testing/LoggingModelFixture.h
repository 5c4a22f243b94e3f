// The model's test context with the console's logs on, written to the
// test's folder, and read back whole by the tests; the two helpers do the
// same for any fixture's log.
#pragma once

#include "console/model/testing/ModelFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace console::testing {

// Logging on, the logs written into `folder`.
inline void OpenTestLog(TConsoleLog& log, const std::filesystem::path& folder)
{
    TConsoleLogSettings s;
    s.LoggingOn = true;
    s.Location = folder.string();
    log.Configure(s);
    log.SetLoggingOn(true);
    log.OpenLogs();
}

// Every log written into `folder` so far (closed to be read, then opened
// again).
inline std::string ReadTestLog(TConsoleLog& log, const std::filesystem::path& folder)
{
    log.CloseLogs();
    std::stringstream all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) all << std::ifstream(entry.path()).rdbuf();
    log.OpenLogs();
    return all.str();
}

class LoggingModelFixture : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        OpenTestLog(ctx_.Log, dir_ / "logs");
    }
    void TearDown() override
    {
        ctx_.Log.CloseLogs();
        ModelFixture::TearDown();
    }

    // Every log written so far (closed to be read, then opened again).
    std::string LogText() { return ReadTestLog(ctx_.Log, dir_ / "logs"); }
};

}  // namespace console::testing
