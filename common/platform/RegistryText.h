// The text form of a registry file: the registry export format.
//
//   Windows Registry Editor Version 5.00        (or "REGEDIT4")
//
//   [HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Defaults]
//   @="default value"
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Blob"=hex:de,ad,be,ef,01,02               (long data goes on on the next,
//                                                 indented line after a "\")
//   "Other"=hex(2):...                           (other types kept as bytes)
//
// Lines starting with ";" are comments; blank lines are ignored; CRLF or LF.
// Files in UTF-8 (with or without a byte-order mark) or UTF-16LE with a
// byte-order mark (as the Windows registry editor writes them) are read;
// files are written in UTF-8. Deletion entries ("[-...]", "=-") are an
// instruction, not content, and are refused.
#pragma once

#include "common/platform/TRegistryData.h"

#include <string>

namespace common {

struct TRegistryParseError {
    int Line = 0;  // 1-based line of the fault
    std::string Message;
};

// Parses a whole file's bytes into out (which is reset). False with the line
// and reason of the first fault; out is then unspecified. An empty file is an
// empty registry.
bool ParseRegistryText(const std::string& bytes, TRegistryData& out, TRegistryParseError& error);

// Writes data in the same format, with the line ending of data.Crlf. A text
// value holding a line break or NUL is written as hex(1), so that it survives.
std::string FormatRegistryText(const TRegistryData& data);

}  // namespace common
