// Shared test support: a temporary program folder and registry file (through
// BRENVO_HOME and BRENVO_REGISTRY), registry text, file reading and a fake
// clock installed for a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/Source/model/RunErrorLog.h"
#include "common/platform/TDateTime.h"
#include "common/tests/ReplaceFile.h"

namespace server::testing {

// A fresh folder per test, set as program folder, with the registry file
// "registry.reg" in it (not yet written).
class TTempHome {
public:
    TTempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "core-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        Folder = pattern;
        Folder += "/";
        RegistryFile = Folder + "registry.reg";
        ::setenv("BRENVO_HOME", Folder.c_str(), 1);
        ::setenv("BRENVO_REGISTRY", RegistryFile.c_str(), 1);
        SetRunErrorLogFolder("");
    }
    ~TTempHome()
    {
        SetRunErrorLogFolder("");
        ::unsetenv("BRENVO_HOME");
        ::unsetenv("BRENVO_REGISTRY");
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    TTempHome(const TTempHome&) = delete;
    TTempHome& operator=(const TTempHome&) = delete;

    // Writes the registry file: the header, then `body` (keys and values in
    // the export format, with the root "HKEY_LOCAL_MACHINE\Software\Quarn
    // Solutions\Brenvo" written as "$ROOT").
    void WriteRegistry(const std::string& body) const
    {
        std::string text = body;
        const std::string root = "HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo";
        for (size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT", at + root.size()))
            text.replace(at, 5, root);
        // Replaced whole: a thread under test may read it meanwhile.
        if (!common::testsupport::ReplaceFileText(RegistryFile, "Windows Registry Editor Version 5.00\n\n" + text))
            ADD_FAILURE() << "cannot write " << RegistryFile;
    }

    std::string Folder;
    std::string RegistryFile;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a file without their CR LF ends.
inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Installs a fake clock for the scope.
class TClockScope {
public:
    explicit TClockScope(common::TDateTime start) : clock_(start) { common::SetClock(&clock_); }
    ~TClockScope() { common::SetClock(nullptr); }
    common::TFakeClock& Clock() { return clock_; }

private:
    common::TFakeClock clock_;
};

}  // namespace server::testing
