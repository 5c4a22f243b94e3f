// TRuntimeTraceLogging: a program's runtime trace, written into a ring of
// numbered files in one folder, with an index file that remembers the number
// of the file in use.
//
//   Folder/trace.log        the index file: the number in use, in decimal, no line end
//   Folder/trace_0001.log   the Header line (when set), then up to LinesPerFile lines
//   ... up to trace_<NoOfFiles>.log, then round to trace_0001.log again
//
// Each line is written as given, followed by CR LF, and reaches the file at
// once. Every Open starts the file after the one in use when the program last
// ran. The owner sets the name, folder, sizes and header before Open.
//
// Any thread may call WriteLine: one lock makes each line, with the rotation
// it triggers, one step. Lines written before Open, or after a failed
// rotation until the next Open, are dropped. Nothing here throws.
//
// The name comes from a setting, so no name may destroy a file: Open refuses
// a name that Refusal refuses, and every file is opened without following a
// symbolic link and written only when it is a plain file of one link that is
// none of the program's own files (common/platform/ProgramFiles.h).
//
// Callers build the text: never put a password, PIN or key in it; write
// SecretMask in its place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace common {

// What a log shows in place of a password, PIN, authorisation code or key.
inline constexpr std::string_view SecretMask = "****";

// Text with `ch` put in front until it has `width` characters; unchanged when
// it has at least that many.
std::string PadLeft(std::string_view text, size_t width, char ch);

class TRuntimeTraceLogging {
public:
    // Defaults: "trace.log" in the program's "Trace" folder, 10 files of
    // 1000 lines, no header.
    TRuntimeTraceLogging();
    ~TRuntimeTraceLogging();
    TRuntimeTraceLogging(const TRuntimeTraceLogging&) = delete;
    TRuntimeTraceLogging& operator=(const TRuntimeTraceLogging&) = delete;

    // The index file's name; the trace files are named after it.
    void SetFileName(const std::string& name);
    // Creates the folder (one level) when it does not exist; when it exists
    // afterwards it becomes the folder, otherwise the default is used.
    void SetFolder(const std::string& path);
    // Stored as given; 0 means that only file 1 is ever used.
    void SetNoOfFiles(uint32_t count);
    // 0 gives 1000.
    void SetLinesPerFile(uint32_t count);
    void SetHeader(const std::string& header);

    std::string FileName() const;
    std::string Folder() const;  // always ends with "/"
    uint32_t NoOfFiles() const;
    uint32_t LinesPerFile() const;
    std::string Header() const;

    // Starts the next file of the ring; false on any file error (what was
    // done before the error stays done) and for a name Refusal refuses,
    // which touches no file.
    bool Open();
    // Why the last Open started no trace: the refusal of the name or the
    // file that failed; empty after an Open that worked.
    std::string OpenError() const;
    // Appends one line to the current file, then rotates when it is full.
    void WriteLine(std::string_view text);
    // Closes the index file and the trace file.
    void Close();

    // Full path of the current trace file (empty before the first Open).
    std::string FilePath() const;
    // Number of the current trace file (0 before the first Open).
    uint32_t FileNumber() const;

    // The name of trace file `number` for the index file name `fileName`:
    // "_" and the number padded to 4 digits go before the extension.
    static std::string TraceFileName(const std::string& fileName, uint32_t number);

    // Why a trace with the index file `fileName` may not be written in
    // `folder`; empty when it may. Refused are a name that is no file name
    // of the folder (empty, "." or "..", or holding a "/"); a folder or
    // index file reached through a symbolic link below the program folder
    // (the program folder and those above it are the installer's choice);
    // an existing index file that is not one this class writes (a plain
    // file of one link holding no more than a decimal number, perhaps
    // signed, between blanks); and an index file or first trace file that
    // is one of the program's own files.
    static std::string Refusal(const std::string& folder, const std::string& fileName);

private:
    bool WriteIndex();
    bool StartTraceFile();
    void Rotate();
    void CloseFiles();

    mutable std::mutex mutex_;
    int indexFd_ = -1;
    int traceFd_ = -1;
    uint32_t lineCounter_ = 0;
    uint32_t fileNumber_ = 0;
    std::string filePath_;
    std::string fileName_;
    std::string folder_;
    uint32_t noOfFiles_ = 10;
    uint32_t linesPerFile_ = 1000;
    std::string header_;
    std::string openError_;
};

}  // namespace common
