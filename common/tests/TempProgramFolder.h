// Test support: a fresh, empty program folder (BRENVO_HOME) for one test,
// removed again with everything in it, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace common::testsupport {

class TTempProgramFolder {
public:
    TTempProgramFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-home-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        if (const char* old = std::getenv("BRENVO_HOME")) {
            hadOld_ = true;
            old_ = old;
        }
        setenv("BRENVO_HOME", path_.c_str(), 1);
    }
    ~TTempProgramFolder()
    {
        if (hadOld_) {
            setenv("BRENVO_HOME", old_.c_str(), 1);
        } else {
            unsetenv("BRENVO_HOME");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTempProgramFolder(const TTempProgramFolder&) = delete;
    TTempProgramFolder& operator=(const TTempProgramFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    bool hadOld_ = false;
    std::string old_;
};

// Points TMPDIR at a fresh folder for a scope, and removes that folder with
// everything in it at the end of the scope. For death tests: their child
// process inherits TMPDIR and dies before its own fixtures can remove the
// folders they made.
class TScopedTempDir {
public:
    TScopedTempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-scope-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        if (const char* old = std::getenv("TMPDIR")) {
            hadOld_ = true;
            old_ = old;
        }
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TScopedTempDir()
    {
        if (hadOld_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TScopedTempDir(const TScopedTempDir&) = delete;
    TScopedTempDir& operator=(const TScopedTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    bool hadOld_ = false;
    std::string old_;
};

// The whole file as bytes; "<missing>" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace common::testsupport
