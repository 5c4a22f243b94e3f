// Test support: what a set-up program (the server's demo setup) makes in a
// program folder, made once per test run for each set of inputs and copied
// into each test's folder. Under the sanitizers the demo setup spends about
// a second of CPU on the schema and the demo rows, and dozens of tests ask
// for the same result; a copy of its files costs a few milliseconds. Every
// test still gets its own untouched files.
//
// The result is kept under the temporary folder (the test run's own when
// scripts/test.sh runs the tests), keyed by the program file (path, size,
// modification time) and the inputs, so that a rebuilt program or other
// inputs make it anew. Test programs running at once share it: each makes
// it in a folder of its own and renames that into place, the first rename
// wins and the others use it.
#pragma once

#include "common/tests/ReadFileText.h"
#include "common/tests/ReplaceFile.h"
#include "common/tests/TiedChild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace common::testsupport {

// What the program reads besides the folder's empty registry. "$FOLDER$" in
// any of them stands for the program folder it runs in.
struct TSetupInputs {
    // Registry text after the file's header line (the sections of the keys
    // the program reads, such as a database's connection).
    std::string Registry;
    // NAME=VALUE pairs added to its environment.
    std::vector<std::string> Environment;
    // Files in the folder that it reads (a password file): name, text.
    std::vector<std::pair<std::string, std::string>> Files;
    // The test's own databases on the PostgreSQL test server that the
    // program writes, named "$DATABASE1$", "$DATABASE2$"... in the texts
    // above. Each is made anew as a copy of a database the one run made
    // (its template), by `PgAdmin`, which runs a statement on the server.
    std::vector<std::string> PgDatabases;
    std::function<bool(const std::string& sql)> PgAdmin;
};

namespace setupcache {

inline std::string ReadAll(const std::filesystem::path& path) { return ReadFileText(path); }

inline bool WriteAll(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

inline std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "$FOLDER$" and "$DATABASE1$", "$DATABASE2$"... of an input text put as
// the folder and the databases of one making.
inline std::string Named(std::string text, const std::string& folder, const std::vector<std::string>& databases)
{
    text = Replaced(std::move(text), "$FOLDER$", folder);
    for (size_t i = 0; i < databases.size(); ++i)
        text = Replaced(std::move(text), "$DATABASE" + std::to_string(i + 1) + "$", databases[i]);
    return text;
}

// 64-bit FNV-1a over the parts, each ended by a zero byte.
inline std::string Key(const std::vector<std::string>& parts)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::string& part : parts) {
        for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0u) * 1099511628211ull;
    }
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The registry's values as (key, name) -> line, in the order they come.
using TRegistryLines = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;
inline TRegistryLines RegistryLines(const std::string& text)
{
    TRegistryLines lines;
    std::string key;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            key = line;
        } else if (!line.empty() && line.front() == '"') {
            const size_t close = line.find("\"=");
            if (close != std::string::npos) lines.push_back({{key, line.substr(0, close + 1)}, line});
        }
    }
    return lines;
}

// The values of `after` that `before` lacks or holds otherwise, as registry
// text grouped by key (a later key of the same name adds to the earlier).
inline std::string RegistryAdded(const std::string& before, const std::string& after)
{
    std::map<std::pair<std::string, std::string>, std::string> old;
    for (const auto& [at, line] : RegistryLines(before)) old[at] = line;
    std::string added, key;
    for (const auto& [at, line] : RegistryLines(after)) {
        const auto was = old.find(at);
        if (was != old.end() && was->second == line) continue;
        if (at.first != key) {
            key = at.first;
            added += "\n" + key + "\n";
        }
        added += line + "\n";
    }
    return added;
}

}  // namespace setupcache

// What `make` leaves in a fresh folder (its files, the registry values it
// writes to the folder's registry.reg) and on fresh databases of the test
// server (named in `databases`, in the order of TSetupInputs::PgDatabases),
// made once per test run for each key `parts`. False with `error` when it
// failed.
using TMakeInFolder =
    std::function<bool(const std::string& work, const std::vector<std::string>& databases, std::string& error)>;

// Gives `folder` what `make` made for `parts` and `inputs` (made now when no
// test of the run made it yet): the files copied in, the databases made
// from the kept ones, and the registry values it wrote added to the
// folder's registry.reg (the folder's own values stay). The folder holds the
// input files already, or they are written too.
inline bool CopyOfMade(const std::vector<std::string>& parts, const TSetupInputs& inputs,
                       const std::filesystem::path& folder, std::string& error, const TMakeInFolder& make,
                       bool again = true)
{
    namespace fs = std::filesystem;
    using namespace setupcache;
    if (!inputs.PgDatabases.empty() && !inputs.PgAdmin) {
        error = "PostgreSQL databases without a way to make them";
        return false;
    }
    const fs::path root = fs::temp_directory_path() / "brenvo-setup-cache";
    const fs::path entry = root / Key(parts);
    std::error_code ec;
    if (!fs::exists(entry / "made-in", ec)) {
        fs::create_directories(root, ec);
        std::string work = (root / (entry.filename().string() + ".XXXXXX")).string();
        if (::mkdtemp(work.data()) == nullptr) {
            error = "cannot make a folder under " + root.string();
            return false;
        }
        // The run's databases on the server: named after its folder, so
        // that runs at once never share one.
        std::vector<std::string> databases;
        const std::string suffix = fs::path(work).extension().string().substr(1);
        bool ok = true;
        for (size_t i = 0; ok && i < inputs.PgDatabases.size(); ++i) {
            std::string name = "brenvo_setup_" + entry.filename().string() + "_" + std::to_string(i + 1) + "_";
            for (char c : suffix) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            databases.push_back(name);
            ok = inputs.PgAdmin("CREATE DATABASE " + name);
        }
        const std::string registry =
            "Windows Registry Editor Version 5.00\n\n" + Named(inputs.Registry, work, databases);
        std::string names;
        for (const std::string& name : databases) names += name + "\n";
        ok = ok && WriteAll(fs::path(work) / "registry.reg", registry) &&
             WriteAll(fs::path(work) / "registry.before", registry) && WriteAll(fs::path(work) / "databases", names);
        for (const auto& [name, text] : inputs.Files) ok = ok && WriteAll(fs::path(work) / name, text);
        std::string failure;
        ok = ok && make(work, databases, failure);
        const auto drop = [&] {
            for (const std::string& name : databases) inputs.PgAdmin("DROP DATABASE IF EXISTS " + name);
            fs::remove_all(work, ec);
        };
        if (!ok) {
            error = failure.empty() ? "cannot prepare " + work : failure;
            drop();
            return false;
        }
        // The marker goes last: a folder that has it is whole.
        WriteAll(fs::path(work) / "made-in", work);
        if (::rename(work.c_str(), entry.c_str()) != 0) drop();  // another made it first
        if (!fs::exists(entry / "made-in", ec)) {
            error = "cannot keep the result in " + entry.string();
            return false;
        }
    }
    const std::string madeIn = ReadAll(entry / "made-in");
    std::vector<std::pair<std::string, std::string>> renamed = {{madeIn, folder.string()}};
    {
        std::ifstream names(entry / "databases");
        size_t i = 0;
        for (std::string name; std::getline(names, name) && i < inputs.PgDatabases.size(); ++i) {
            const std::string& own = inputs.PgDatabases[i];
            if (!inputs.PgAdmin("DROP DATABASE IF EXISTS " + own) ||
                !inputs.PgAdmin("CREATE DATABASE " + own + " TEMPLATE " + name)) {
                // A result kept from a test server since stopped: made anew.
                fs::remove_all(entry, ec);
                if (again) return CopyOfMade(parts, inputs, folder, error, make, false);
                error = "cannot make " + own + " from " + name;
                return false;
            }
            renamed.push_back({name, own});
        }
        if (i != inputs.PgDatabases.size()) {
            error = "the databases of " + entry.string() + " are missing";
            return false;
        }
    }
    for (const auto& [name, text] : inputs.Files)
        if (!fs::exists(folder / name, ec) && !WriteAll(folder / name, text)) {
            error = "cannot write " + (folder / name).string();
            return false;
        }
    for (const fs::directory_entry& file : fs::directory_iterator(entry, ec)) {
        const std::string name = file.path().filename().string();
        bool input = false;
        for (const auto& f : inputs.Files) input = input || f.first == name;
        if (input || !file.is_regular_file() || name == "made-in" || name == "setup.txt" || name == "databases" ||
            name.rfind("registry.", 0) == 0)
            continue;
        if (!fs::copy_file(file.path(), folder / name, fs::copy_options::overwrite_existing, ec)) {
            error = "cannot copy " + file.path().string() + ": " + ec.message();
            return false;
        }
    }
    std::string added = RegistryAdded(ReadAll(entry / "registry.before"), ReadAll(entry / "registry.reg"));
    for (const auto& [from, to] : renamed) added = Replaced(std::move(added), from, to);
    if (!added.empty() && !ReplaceFileText(folder / "registry.reg", ReadAll(folder / "registry.reg") + added)) {
        error = "cannot write " + (folder / "registry.reg").string();
        return false;
    }
    return true;
}

// The running program (path, size, modification time) added to a key's
// `parts`: for what the test program makes itself, so that a rebuilt one
// makes it anew. False with `error` when the program cannot be told.
inline bool AppendThisProgram(std::vector<std::string>& parts, std::string& error)
{
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0) {
        error = "cannot tell this program";
        return false;
    }
    std::error_code ec;
    parts.insert(parts.end(), {std::filesystem::read_symlink("/proc/self/exe", ec).string(),
                               std::to_string(self.st_size), std::to_string(self.st_mtim.tv_sec),
                               std::to_string(self.st_mtim.tv_nsec)});
    return true;
}

// Gives `folder` what `program` makes when it runs there with `inputs`: its
// files (the databases) copied in, and the registry values it writes added
// to the folder's registry.reg (the folder's own values stay). The folder
// holds the input files already, or they are written too. False with
// `error` (the program's output) when the program failed.
inline bool CopyOfSetup(const char* program, const TSetupInputs& inputs, const std::filesystem::path& folder,
                        std::string& error)
{
    using namespace setupcache;
    struct stat made {};
    if (::stat(program, &made) != 0) {
        error = std::string("no program ") + program;
        return false;
    }
    std::vector<std::string> parts = {program, std::to_string(made.st_size), std::to_string(made.st_mtim.tv_sec),
                                      std::to_string(made.st_mtim.tv_nsec), inputs.Registry};
    parts.insert(parts.end(), inputs.Environment.begin(), inputs.Environment.end());
    parts.push_back(std::to_string(inputs.PgDatabases.size()));
    for (const auto& [name, text] : inputs.Files) {
        parts.push_back(name);
        parts.push_back(text);
    }
    const auto run = [&](const std::string& work, const std::vector<std::string>& databases, std::string& failure) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("BRENVO_", 0) != 0 && v.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(v);
        }
        env.push_back("BRENVO_HOME=" + work);
        env.push_back("BRENVO_REGISTRY=" + work + "/registry.reg");
        for (const std::string& v : inputs.Environment) env.push_back(Named(v, work, databases));
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string output = work + "/setup.txt";
        TChildFiles files;
        files.Open(1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600).Dup(1, 2);
        char* argv[] = {const_cast<char*>(program), nullptr};
        pid_t pid = -1;
        int status = -1;
        if (SpawnTiedChild(pid, program, argv, envp.data(), files) == 0 && ::waitpid(pid, &status, 0) == pid &&
            WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        failure = std::string(program) + " failed: " + ReadAll(output);
        return false;
    };
    return CopyOfMade(parts, inputs, folder, error, run);
}

}  // namespace common::testsupport
