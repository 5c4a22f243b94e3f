#include "common/TRuntimeTraceLogging.h"

#include "common/LogText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/platform/ProgramFiles.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/WriteAll.h"

namespace common {

namespace {

constexpr uint32_t kDefaultLinesPerFile = 1000;

std::string DefaultFolder() { return ProgramSubFolder("Trace"); }

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level of folder; true when it exists afterwards.
bool EnsureFolder(const std::string& path)
{
    if (IsDirectory(path)) return true;
    ::mkdir(path.c_str(), 0700);  // traces carry peers' data: the owner's alone
    return IsDirectory(path);
}

// The decimal number that the index file holds: the first word, which must
// be all digits (a sign allowed). False when there is none.
bool ParseIndex(std::string_view text, int64_t& value)
{
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size() && blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digitsFrom = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v < INT64_C(1000000000000)) v = v * 10 + (text[i] - '0');  // big stays big
    }
    if (i == digitsFrom || (i < text.size() && !blank(text[i]))) return false;
    value = negative ? -v : v;
    return true;
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

constexpr off_t kLargestIndex = 32;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// True when `text` is what an index file of this class may hold: nothing,
// or a decimal number (perhaps signed), between blanks.
bool IndexText(std::string_view text)
{
    int64_t ignored = 0;
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos || ParseIndex(text, ignored);
}

// Why the open file `fd` (named `path`) is no plain file of one link.
std::string NotPlainFile(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot examine " + Quoted(path);
    if (!S_ISREG(st.st_mode)) return Quoted(path) + " is not a plain file";
    if (st.st_nlink != 1) return Quoted(path) + " has other names (hard links)";
    return {};
}

// The folder's symbolic links below the program folder, as a refusal.
std::string LinkedFolder(const std::string& folder)
{
    std::string prefix;
    size_t at = 0;
    while (at < folder.size()) {
        const size_t slash = folder.find('/', at + 1);
        prefix = folder.substr(0, slash == std::string::npos ? std::string::npos : slash);
        at = slash == std::string::npos ? folder.size() : slash;
        if (prefix.empty() || prefix == "/") continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) break;  // the rest is made by Open
        if (S_ISLNK(st.st_mode) && !IsProgramFolderOrAbove(prefix))
            return Quoted(folder) + " goes through the symbolic link " + Quoted(prefix);
    }
    return {};
}

}  // namespace

std::string PadLeft(std::string_view text, size_t width, char ch)
{
    if (text.size() >= width) return std::string(text);
    return std::string(width - text.size(), ch) + std::string(text);
}

TRuntimeTraceLogging::TRuntimeTraceLogging() : fileName_("trace.log"), folder_(DefaultFolder()) {}

TRuntimeTraceLogging::~TRuntimeTraceLogging()
{
    std::scoped_lock lock(mutex_);
    CloseFiles();
}

void TRuntimeTraceLogging::SetFileName(const std::string& name)
{
    std::scoped_lock lock(mutex_);
    fileName_ = name;
}

void TRuntimeTraceLogging::SetFolder(const std::string& path)
{
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const bool usable = !folder.empty() && EnsureFolder(folder);
    std::scoped_lock lock(mutex_);
    folder_ = usable ? folder : DefaultFolder();
}

void TRuntimeTraceLogging::SetNoOfFiles(uint32_t count)
{
    std::scoped_lock lock(mutex_);
    noOfFiles_ = count;
}

void TRuntimeTraceLogging::SetLinesPerFile(uint32_t count)
{
    std::scoped_lock lock(mutex_);
    linesPerFile_ = count == 0 ? kDefaultLinesPerFile : count;
}

void TRuntimeTraceLogging::SetHeader(const std::string& header)
{
    std::scoped_lock lock(mutex_);
    header_ = header;
}

std::string TRuntimeTraceLogging::FileName() const
{
    std::scoped_lock lock(mutex_);
    return fileName_;
}

std::string TRuntimeTraceLogging::Folder() const
{
    std::scoped_lock lock(mutex_);
    return folder_;
}

uint32_t TRuntimeTraceLogging::NoOfFiles() const
{
    std::scoped_lock lock(mutex_);
    return noOfFiles_;
}

uint32_t TRuntimeTraceLogging::LinesPerFile() const
{
    std::scoped_lock lock(mutex_);
    return linesPerFile_;
}

std::string TRuntimeTraceLogging::Header() const
{
    std::scoped_lock lock(mutex_);
    return header_;
}

std::string TRuntimeTraceLogging::FilePath() const
{
    std::scoped_lock lock(mutex_);
    return filePath_;
}

uint32_t TRuntimeTraceLogging::FileNumber() const
{
    std::scoped_lock lock(mutex_);
    return fileNumber_;
}

std::string TRuntimeTraceLogging::TraceFileName(const std::string& fileName, uint32_t number)
{
    const std::string suffix = "_" + PadLeft(std::to_string(number), 4, '0');
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName + suffix;
    return fileName.substr(0, dot) + suffix + fileName.substr(dot);
}

std::string TRuntimeTraceLogging::Refusal(const std::string& folder, const std::string& fileName)
{
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        return Quoted(fileName) + " names no file of the folder " + Quoted(folder);
    std::string dir = folder;
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (std::string linked = LinkedFolder(dir); !linked.empty()) return linked;
    const std::string index = dir + fileName;
    if (std::string own = ProgramFileReason(index); !own.empty()) return Quoted(index) + " is " + own;
    const std::string first = dir + TraceFileName(fileName, 1);
    if (std::string own = ProgramFileReason(first); !own.empty()) return Quoted(first) + " is " + own;
    struct stat st {};
    if (::lstat(index.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return Quoted(index) + " is a symbolic link";
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > kLargestIndex)
        return Quoted(index) + " is an existing file that is not a trace file";
    const int fd = ::open(index.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};  // Open reports what it meets
    char buf[kLargestIndex + 1];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    if (n < 0 || !IndexText(std::string_view(buf, static_cast<size_t>(n))))
        return Quoted(index) + " is an existing file that is not a trace file";
    return {};
}

std::string TRuntimeTraceLogging::OpenError() const
{
    std::scoped_lock lock(mutex_);
    return openError_;
}

bool TRuntimeTraceLogging::Open()
{
    std::scoped_lock lock(mutex_);
    // A second Open starts the next file as well; the old ones are closed.
    CloseFiles();
    openError_ = Refusal(folder_, fileName_);
    if (!openError_.empty()) return false;
    EnsureFolder(folder_);

    const std::string indexPath = folder_ + fileName_;
    const auto failed = [&](std::string why) {
        openError_ = std::move(why);
        CloseFd(indexFd_);
        return false;
    };
    // Never through a link, and judged again once open: the name was
    // looked at before, but the file could have changed since.
    indexFd_ = ::open(indexPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (indexFd_ < 0) return failed("cannot open " + Quoted(indexPath) + ": " + std::strerror(errno));
    if (std::string why = NotPlainFile(indexFd_, indexPath); !why.empty()) return failed(why);
    char buf[kLargestIndex + 1];
    const ssize_t n = ::pread(indexFd_, buf, sizeof buf, 0);
    const std::string_view held(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (n < 0 || n > kLargestIndex || !IndexText(held)) return failed(Quoted(indexPath) + " is an existing file that is not a trace file");

    fileNumber_ = 1;
    int64_t last = 0;
    if (ParseIndex(held, last)) {
        const int64_t next = last + 1;
        fileNumber_ = next < 1 || next > static_cast<int64_t>(noOfFiles_) ? 1 : static_cast<uint32_t>(next);
    }
    if (!WriteIndex()) return failed("cannot write " + Quoted(indexPath));
    if (StartTraceFile()) return true;
    if (openError_.empty()) openError_ = "cannot start " + Quoted(filePath_);
    return false;
}

void TRuntimeTraceLogging::WriteLine(std::string_view text)
{
    std::scoped_lock lock(mutex_);
    if (traceFd_ < 0) return;
    std::string line;
    line.reserve(text.size() + 2);
    // One call, one line: a control character from a peer's text can neither
    // start a line of its own nor reach the terminal that shows the file.
    line.append(EscapeLogText(text)).append("\r\n");
    WriteAll(traceFd_, line);  // a failed write loses this line only
    ++lineCounter_;
    if (lineCounter_ > linesPerFile_ && indexFd_ >= 0) Rotate();
}

void TRuntimeTraceLogging::Close()
{
    std::scoped_lock lock(mutex_);
    CloseFiles();
}

bool TRuntimeTraceLogging::WriteIndex()
{
    const std::string text = std::to_string(fileNumber_);
    return ::ftruncate(indexFd_, 0) == 0 && ::lseek(indexFd_, 0, SEEK_SET) == 0 && WriteAll(indexFd_, text);
}

bool TRuntimeTraceLogging::StartTraceFile()
{
    filePath_ = folder_ + TraceFileName(fileName_, fileNumber_);
    if (std::string own = ProgramFileReason(filePath_); !own.empty()) {
        openError_ = Quoted(filePath_) + " is " + own;
        return false;
    }
    // Emptied only once it is known to be a plain file of its own.
    traceFd_ = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (traceFd_ < 0) return false;
    if (std::string why = NotPlainFile(traceFd_, filePath_); !why.empty() || ::ftruncate(traceFd_, 0) != 0) {
        openError_ = why.empty() ? "cannot empty " + Quoted(filePath_) : why;
        CloseFd(traceFd_);
        return false;
    }
    lineCounter_ = 1;
    if (!header_.empty()) return WriteAll(traceFd_, header_ + "\r\n");
    return true;
}

void TRuntimeTraceLogging::Rotate()
{
    const uint32_t previous = fileNumber_;
    fileNumber_ = fileNumber_ >= noOfFiles_ ? 1 : fileNumber_ + 1;
    if (!WriteIndex()) {
        // Keep writing to the current file; the next line tries again.
        fileNumber_ = previous;
        return;
    }
    CloseFd(traceFd_);
    StartTraceFile();  // on failure the trace stays closed until the next Open
}

void TRuntimeTraceLogging::CloseFiles()
{
    CloseFd(indexFd_);
    CloseFd(traceFd_);
}

}  // namespace common
