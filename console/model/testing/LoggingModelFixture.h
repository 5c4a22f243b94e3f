// The model's test context with the console's logs on, written to the
// test's folder, and read back whole by the tests.
#pragma once

#include "console/model/testing/ModelFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace console::testing {

class LoggingModelFixture : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        TConsoleLogSettings s;
        s.LoggingOn = true;
        s.Location = (dir_ / "logs").string();
        ctx_.Log.Configure(s);
        ctx_.Log.SetLoggingOn(true);
        ctx_.Log.OpenLogs();
    }
    void TearDown() override
    {
        ctx_.Log.CloseLogs();
        ModelFixture::TearDown();
    }

    // Every log written so far (closed to be read, then opened again).
    std::string LogText()
    {
        ctx_.Log.CloseLogs();
        std::stringstream all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "logs"))
            if (entry.is_regular_file()) all << std::ifstream(entry.path()).rdbuf();
        ctx_.Log.OpenLogs();
        return all.str();
    }
};

}  // namespace console::testing
