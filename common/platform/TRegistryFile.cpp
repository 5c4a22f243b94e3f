/*
 * Gives out parsed snapshots of the registry file and changes it by read, change and replace under
 * a lock. Read loads the bytes each time but parses only when they differ from the content last
 * kept for that path. Load copies the shared snapshot, so that a change callback can alter its own
 * data. Update holds an exclusive lock from before that load until the new text is written, which
 * keeps concurrent updates from losing each other's changes. Plain reads take no file lock.
 */
#include "common/platform/TRegistryFile.h"

#include "common/platform/DurableFile.h"
#include "common/platform/RegistryText.h"
#include "common/platform/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace common {

namespace {

// mkdir -p
bool MakeFolders(const std::string& folder, std::string& error)
{
    // For "/a/b" the first part is empty and skipped, then "/a" and "/a/b" are made. A folder that
    // exists already, perhaps just made by another process, is no error.
    std::string partial;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        partial = folder.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = FileErrorText("cannot create folder", partial, errno);
            return false;
        }
    }
    return true;
}

// Closes an fd when it goes out of scope.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd()
    {
        if (Fd >= 0) close(Fd);
    }
    // A copy would close the same descriptor a second time.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

}  // namespace

TRegistryFile::TRegistryFile(std::string path) : path_(std::move(path)) {}

std::string TRegistryFile::DefaultPath()
{
    const char* env = std::getenv("BRENVO_REGISTRY");
    // A variable that is set but empty counts as not set.
    return env && *env ? std::string(env) : std::string("/etc/brenvo/registry.reg");
}

std::shared_ptr<const TRegistryData> TRegistryFile::Read(std::string& error) const
{
    std::string bytes;
    {
        TFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Fd < 0) {
            // A missing file is an empty registry, not an error, so the first Update can start
            // from it.
            if (errno == ENOENT) return std::make_shared<const TRegistryData>();
            error = FileErrorText("cannot open registry file", path_, errno);
            return nullptr;
        }
        char buf[16384];
        for (;;) {
            const ssize_t n = read(fd.Fd, buf, sizeof buf);
            if (n < 0) {
                // A signal interrupted the read before any data came, so it is tried again.
                if (errno == EINTR) continue;
                error = FileErrorText("cannot read registry file", path_, errno);
                return nullptr;
            }
            if (n == 0) break;
            bytes.append(buf, static_cast<size_t>(n));
        }
    }
    // The last content parsed of each file, by path. Compared byte for byte,
    // so that any change (even one that keeps the size and the time stamp)
    // is parsed afresh.
    struct TParsed {
        std::string Bytes;
        std::shared_ptr<const TRegistryData> Data;
    };
    // Shared by all objects in the process. The mutex is not held while parsing, so two threads
    // may parse the same content, and the later one's result is kept.
    static std::mutex lock;
    static std::unordered_map<std::string, TParsed> parsed;
    {
        std::scoped_lock guard(lock);
        const auto it = parsed.find(path_);
        // The caller shares ownership, so the snapshot outlives the removal of its entry from the
        // map.
        if (it != parsed.end() && it->second.Bytes == bytes) return it->second.Data;
    }
    auto data = std::make_shared<TRegistryData>();
    TRegistryParseError parse;
    if (!ParseRegistryText(bytes, *data, parse)) {
        error = path_ + ":" + std::to_string(parse.Line) + ": " + parse.Message;
        return nullptr;
    }
    std::scoped_lock guard(lock);
    // Tests make many short-lived registry files: the kept parses stay few.
    constexpr size_t kKeptFiles = 16;
    // A seventeenth path empties the whole map first; new content for a path already kept just
    // replaces its entry.
    if (parsed.size() >= kKeptFiles && parsed.find(path_) == parsed.end()) parsed.clear();
    parsed[path_] = TParsed{std::move(bytes), data};
    return data;
}

bool TRegistryFile::Load(TRegistryData& data, std::string& error) const
{
    const std::shared_ptr<const TRegistryData> read = Read(error);
    if (!read) {
        data = TRegistryData();
        return false;
    }
    data = *read;
    return true;
}

bool TRegistryFile::Update(const std::function<TChange(TRegistryData&, std::string&)>& change, std::string& error)
{
    // The lock file lies beside the registry file, so the folder must exist before it can be
    // opened.
    if (!MakeFolders(FolderOfFile(path_), error)) return false;
    // A file of its own carries the lock, so locking works even before the registry file exists.
    const std::string lockPath = path_ + ".lock";
    TFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.Fd < 0) {
        error = FileErrorText("cannot open lock file", lockPath, errno);
        return false;
    }
    // Waits for the current holder. Each call opens its own descriptor, so this also keeps threads
    // of one process apart.
    while (flock(lock.Fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = FileErrorText("cannot lock", lockPath, errno);
            return false;
        }
    }
    // The lock is released when the fd closes.
    TRegistryData data;
    // Loading only now, with the lock held, bases the change on what the previous Update wrote. A
    // malformed file stops here and is not overwritten.
    if (!Load(data, error)) return false;
    switch (change(data, error)) {
    // Succeeds without touching the file.
    case TChange::Keep:
        return true;
    case TChange::Fail:
        if (error.empty()) error = "registry change refused";
        return false;
    case TChange::Write:
        break;
    }
    return WriteReplace(FormatRegistryText(data), error);
}

bool TRegistryFile::WriteReplace(const std::string& text, std::string& error)
{
    // The file holds passwords (scrambled, not encrypted): a new file is
    // readable by its owner only; an existing file keeps the mode it was given.
    mode_t mode = 0600;
    struct stat st;
    // The mask drops the file type bits, so 0100640 becomes 0640. If stat fails, as for a new
    // file, 0600 stays.
    if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return ReplaceFileDurably(path_, text, mode, error);
}

bool RegistryReadableAtStart(const char* program)
{
    std::string error;
    // A missing file passes, since Read takes it as empty; an unreadable or malformed one does
    // not.
    if (TRegistryFile().Read(error)) return true;
    std::fprintf(stderr, "%s: cannot start: the registry file cannot be read: %s\n", program, error.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace common
