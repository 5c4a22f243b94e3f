// The text of the initialisation report icdinit.log: a header with the
// version and system information, then the start-up's entries (or the line
// saying there were none). Pure formatting; the main service thread writes
// the lines to the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Server/Source/core/TICDEventLogEntry.h"

namespace server {

// What the header shows.
struct TInitialisationReportInfo {
    std::string Date;         // "dd/mm/yyyy"
    std::string Time;         // "hh:nn:ss"
    std::string Platform;     // the configured platform text
    std::string Version;      // product version text
    std::string FileVersion;  // file version text
    std::string ComputerName;
    std::string UserName;
    unsigned MajorVersion = 0, MinorVersion = 0, BuildNumber = 0;  // of the operating system
    std::string CSDVersion;   // the operating system's version text
    unsigned Processors = 0;
    unsigned ProcessorType = 0;
    std::string ProcessorArch;
    unsigned ProcessorLevel = 0;
};

// The header of this machine now: date and time from the clock source, the
// system lines from uname, the processors from the running system.
TInitialisationReportInfo CurrentReportInfo(const std::string& platform);

// Every line of one report, without line ends.
std::vector<std::string> InitialisationReportLines(const TInitialisationReportInfo& info,
                                                   const std::vector<TICDEventLogEntry>& entries);

}  // namespace server
