/*
 * Tells whether a path belongs to the program itself and, if so, why, so that callers can keep
 * other work away from it. A question is compared with a fresh list made of the registry file, the
 * two databases, the journal folder and whatever was added through the Protect calls. Both sides
 * are compared as written and with links resolved, so a detour through a symbolic link still
 * matches. An empty answer means that no rule applied.
 */
#include "common/platform/ProgramFiles.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/platform/ProgramFolder.h"
#include "common/platform/TRegistry.h"
#include "common/platform/TRegistryFile.h"

namespace common {

namespace {

namespace fs = std::filesystem;

enum class TKind { File, Folder };

struct TEntry {
    std::string Path;
    TKind Kind;
    std::string What;
};

// Guards Added(). Both are built on first use, so paths can be added even while other static
// objects are being constructed.
std::mutex& AddedLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<TEntry>& Added()
{
    static std::vector<TEntry> entries;
    return entries;
}

// Absolute and lexically normal, without a trailing "/".
std::string Normal(const std::string& path)
{
    if (path.empty()) return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The same with every symbolic link of its existing part resolved.
std::string Resolved(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::path(Normal(path)), ec);
    return ec ? Normal(path) : Normal(p.string());
}

bool StartsWith(std::string_view text, std::string_view head)
{
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool Matches(const std::string& candidate, const TEntry& e)
{
    if (e.Path.empty()) return false;
    // The slash keeps a neighbour such as "/data/Updates2" out of "/data/Updates". The folder's
    // own path does not match.
    if (e.Kind == TKind::Folder) return StartsWith(candidate, e.Path + "/");
    if (candidate == e.Path) return true;
    if (!StartsWith(candidate, e.Path)) return false;
    // The candidate is longer than the path here, so the index is valid. For "/d/app.db" this
    // accepts "/d/app.db-wal" and "/d/app.db.old" but not "/d/app.dbx".
    const char next = candidate[e.Path.size()];
    return next == '.' || next == '-';
}

bool IsStatusName(std::string_view name)
{
    for (std::string_view kind : {".status", ".pid"}) {
        const size_t at = name.find(kind);
        // Something must stand before the ending: ".pid" alone does not count, while "server.pid"
        // and "server.pid.1" do.
        if (at == std::string_view::npos || at == 0) continue;
        const size_t end = at + kind.size();
        if (end == name.size() || name[end] == '.') return true;
    }
    return false;
}

// The SQLite file a shared database key names, as the database layer opens it.
std::string DatabaseFile(const char* key)
{
    TRegistry registry;
    std::string name;
    if (!registry.OpenKey(std::string("\\Software\\Quarn Solutions\\Brenvo\\") + key, false) ||
        !registry.ReadString("Database", name) || name.empty())
        return {};
    // Joined without a separator, so ProgramFolder() has to end with one.
    return name.front() == '/' ? name : ProgramFolder() + name;
}

std::vector<TEntry> Entries()
{
    std::vector<TEntry> entries{
        {TRegistryFile::DefaultPath(), TKind::File, "the registry file"},
        {DatabaseFile("Configuration Database"), TKind::File, "the configuration database"},
        {DatabaseFile("Logging Database"), TKind::File, "the logging database"},
        {ProgramSubFolder("Updates"), TKind::Folder, "in the journal folder"},
    };
    {
        // Held only for the copy; the registry was read before it.
        std::scoped_lock lock(AddedLock());
        entries.insert(entries.end(), Added().begin(), Added().end());
    }
    std::vector<TEntry> both;
    for (const TEntry& e : entries) {
        // A database that is not configured gives an empty path and drops out.
        if (e.Path.empty()) continue;
        both.push_back({Normal(e.Path), e.Kind, e.What});
        both.push_back({Resolved(e.Path), e.Kind, e.What});
    }
    return both;
}

void Add(const std::string& path, TKind kind, const char* what)
{
    if (path.empty()) return;
    std::scoped_lock lock(AddedLock());
    // A repeated path is kept once, compared as given and not normalised.
    for (const TEntry& e : Added())
        if (e.Path == path && e.Kind == kind) return;
    Added().push_back({path, kind, what});
}

}  // namespace

void ProtectProgramFile(const std::string& path) { Add(path, TKind::File, "one of the program's own files"); }

void ProtectProgramFolder(const std::string& path) { Add(path, TKind::Folder, "in one of the program's own folders"); }

std::string ProgramFileReason(const std::string& path)
{
    if (path.empty()) return {};
    const std::string forms[] = {Normal(path), Resolved(path)};
    const std::vector<TEntry> entries = Entries();
    for (const std::string& candidate : forms) {
        for (const TEntry& e : entries)
            if (Matches(candidate, e)) return e.What;
        const fs::path p(candidate);
        if (IsStatusName(p.filename().string()) &&
            (Normal(p.parent_path().string()) == Normal(ProgramFolder()) ||
             Normal(p.parent_path().string()) == Resolved(ProgramFolder())))
            return "a status file of the program";
    }
    return {};
}

bool IsProgramFolderOrAbove(const std::string& folder)
{
    const std::string f = Normal(folder);
    if (f.empty()) return false;
    const std::string home = Normal(ProgramFolder());
    // For a home of "/opt/app", "/opt" counts and "/opt/ap" does not. The root needs its own test,
    // since adding a slash to it gives "//".
    return home == f || f == "/" || StartsWith(home, f + "/");
}

}  // namespace common
