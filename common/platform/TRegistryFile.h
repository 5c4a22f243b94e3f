// TRegistryFile: the file that holds the registry of this machine, in the
// registry export format (see RegistryText.h). Its path comes from the
// environment variable BRENVO_REGISTRY, default /etc/brenvo/registry.reg.
//
// Reading needs no lock: writers replace the file atomically, so a reader
// sees either the old or the new content. A missing file is an empty
// registry. Each change runs as one transaction: take an exclusive flock on
// "<file>.lock", read the file afresh, apply the change, write a temporary
// file beside it, fsync it, rename it over the file and fsync the folder.
// Two processes (or threads) changing the registry at once therefore lose
// nothing. A file that does not parse is never overwritten: the change fails
// with the error that names the file and line.
//
// Every read takes the file's bytes afresh; the parse of bytes already seen
// (the last content of each file, kept for the whole process) is handed on
// instead of being made again: programs read their settings one value at a
// time, and the same content was parsed for every value.
//
// No state beyond the path; any thread.
#pragma once

#include "common/platform/TRegistryData.h"

#include <functional>
#include <memory>
#include <string>

namespace common {

class TRegistryFile {
public:
    explicit TRegistryFile(std::string path = DefaultPath());

    // BRENVO_REGISTRY, else /etc/brenvo/registry.reg.
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    // Reads the current content; false with error on a read or parse failure
    // ("<path>:<line>: <reason>" for the latter).
    bool Load(TRegistryData& data, std::string& error) const;
    // The same, shared and unchangeable: no copy when the content is the one
    // parsed last. Empty data for a missing file; null on a failure.
    std::shared_ptr<const TRegistryData> Read(std::string& error) const;

    // What a change asks for after looking at the fresh content.
    enum class TChange { Keep, Write, Fail };
    // Runs one transaction (see above). The change may set error when it
    // answers Fail. Keep writes nothing and succeeds. Creates the folder and
    // the file on the first write.
    bool Update(const std::function<TChange(TRegistryData&, std::string& error)>& change, std::string& error);

private:
    bool WriteReplace(const std::string& text, std::string& error);

    std::string path_;
};

// Exit status of a program that refuses to start because its registry file
// cannot be read (EX_CONFIG of sysexits.h).
inline constexpr int kRegistryUnreadableExit = 78;

// The first thing every program does: reads its registry file (a missing
// file is an empty registry). On a read or parse failure it writes one line
// to standard error, "<program>: cannot start: the registry file cannot be
// read: <path>[:<line>]: <reason>", and answers false: the caller exits with
// kRegistryUnreadableExit before anything is started or written.
bool RegistryReadableAtStart(const char* program);

}  // namespace common
