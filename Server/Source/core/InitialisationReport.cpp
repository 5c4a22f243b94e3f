/*
 * Gathers facts about the running machine and turns them, with the start-up's log entries, into
 * the lines of a text report. CurrentReportInfo fills a plain record from the clock, the version
 * information, uname, the user database and /proc/cpuinfo; InitialisationReportLines works only
 * from such a record and the entries, so the same input gives the same lines. A system query that
 * fails leaves its field empty or zero, and the report is still built.
 */
#include "Server/Source/core/InitialisationReport.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Server/Source/model/CommonModel.h"
#include "common/platform/TDateTime.h"
#include "common/platform/VersionInfo.h"

namespace server {

namespace {

constexpr const char* kStars = "*************************************************************";

// The value is masked to 8 bits for two digits and to 16 bits otherwise, so with 2 or 4 digits the
// text keeps its column width. 15 with 4 digits gives "000F"; 70000 (0x11170) gives "1170".
std::string Hex(unsigned value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value & (digits == 2 ? 0xFFu : 0xFFFFu));
    return buffer;
}

// The leading number of text at pos, moving pos past it and one separator.
unsigned NextNumber(const std::string& text, size_t& pos)
{
    // Without a digit at pos the result is 0, so a release text with fewer parts than asked for
    // gives zeros for the rest.
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
    if (pos < text.size() && (text[pos] == '.' || text[pos] == '-')) ++pos;
    return value;
}

// "cpu family" and "model" of the first processor in /proc/cpuinfo.
void ReadCpuInfo(unsigned& family, unsigned& model)
{
    // If the file cannot be opened, the first getline fails and both outputs keep the caller's
    // values.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool haveFamily = false, haveModel = false;
    // Reading ends once both values are found, so the blocks of further processors are not parsed.
    while (std::getline(in, line) && !(haveFamily && haveModel)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Keys are padded with tabs before the colon. Trimming them lets "model" match exactly,
        // while "model name" stays a different key.
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = line.substr(colon + 1);
        if (key == "cpu family" && !haveFamily) {
            family = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            haveFamily = true;
        } else if (key == "model" && !haveModel) {
            model = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            haveModel = true;
        }
    }
}

// A label shorter than width is padded, a longer one is never cut: "Error Type" has 10 characters
// and gets 7 spaces at width 17.
std::string Labelled(const std::string& label, const std::string& value, size_t width)
{
    std::string line = "  " + label;
    if (label.size() < width) line.append(width - label.size(), ' ');
    return line + " : " + value;
}

}  // namespace

TInitialisationReportInfo CurrentReportInfo(const std::string& platform)
{
    TInitialisationReportInfo info;
    const common::TDateTime now = common::Now();
    info.Date = common::FormatDateTime(ShortDateFormat, now);
    info.Time = common::FormatDateTime(LongTimeFormat, now);
    info.Platform = platform;
    info.Version = common::GetProductVersionText();
    info.FileVersion = common::GetFileVersionText();
    // The buffer is zeroed and its last byte withheld from gethostname, so the name is terminated
    // even when it is cut.
    char host[512] = {};
    if (::gethostname(host, sizeof host - 1) == 0) info.ComputerName = host;
    // getpwuid returns null for a user id without an entry; the name then stays empty.
    if (const passwd* pw = ::getpwuid(::geteuid())) info.UserName = pw->pw_name;
    utsname u{};
    if (::uname(&u) == 0) {
        const std::string release = u.release;
        size_t pos = 0;
        // The three calls share pos and must run in this order: "5.15.0-91-generic" gives 5, 15
        // and 0.
        info.MajorVersion = NextNumber(release, pos);
        info.MinorVersion = NextNumber(release, pos);
        info.BuildNumber = NextNumber(release, pos);
        info.CSDVersion = u.version;
        info.ProcessorArch = u.machine;
    }
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which would become a huge unsigned number without this test.
    info.Processors = cpus > 0 ? static_cast<unsigned>(cpus) : 0;
    // The processor's family goes into ProcessorLevel and its model into ProcessorType.
    ReadCpuInfo(info.ProcessorLevel, info.ProcessorType);
    return info;
}

std::vector<std::string> InitialisationReportLines(const TInitialisationReportInfo& info,
                                                   const std::vector<TICDEventLogEntry>& entries)
{
    std::vector<std::string> lines = {
        kStars,
        " Quarn Connect Initialization Log Report",
        kStars,
        " Date: " + info.Date + ", Time: " + info.Time,
        kStars,
        "",
        " Version Information :-",
        "",
        "  Platform          : " + info.Platform,
        "  Version           : " + info.Version,
        "  File Version      : " + info.FileVersion,
        "  CT Driver Version : 4.1",
        "  CT Driver Build   : 42",
        "",
        " System Information :-",
        "",
        "  Computer Name  : " + info.ComputerName,
        "  User Name      : " + info.UserName,
        "",
        "  Major Version  : " + Hex(info.MajorVersion, 4),
        "  Minor Version  : " + Hex(info.MinorVersion, 4),
        "  Build Number   : " + Hex(info.BuildNumber, 4),
        "  CSD Version    : " + info.CSDVersion,
        "",
        "  Processors     : " + std::to_string(info.Processors),
        "  Processor Type : " + Hex(info.ProcessorType, 4),
        "  Processor Arch : " + info.ProcessorArch,
        "  Processor Levl : " + Hex(info.ProcessorLevel, 2),
        "",
        " Configuration Information :-",
        "",
    };
    if (entries.empty()) {
        lines.push_back("  ACD/ICD system loaded successfully. No Errors Reported.");
        lines.push_back("");
    }
    for (const TICDEventLogEntry& e : entries) {
        // 17 is the length of "Error Description", the longest fixed label. A longer label of the
        // entry widens the column for that entry alone.
        const size_t width = std::max({size_t{17}, e.Label1.size(), e.Label2.size(), e.Label3.size()});
        lines.push_back(Labelled("Error Type", e.Code, width));
        if (!e.SubType.empty()) lines.push_back(Labelled("Error Sub Type", e.SubType, width));
        lines.push_back(Labelled("Error Description", e.Description, width));
        // An entry's own label decides whether its line appears: with an empty label the value is
        // left out too.
        if (!e.Label1.empty()) lines.push_back(Labelled(e.Label1, e.Value1, width));
        if (!e.Label2.empty()) lines.push_back(Labelled(e.Label2, e.Value2, width));
        if (!e.Label3.empty()) lines.push_back(Labelled(e.Label3, e.Value3, width));
        lines.push_back("");
    }
    lines.push_back(kStars);
    lines.push_back(" End Of Report");
    lines.push_back(kStars);
    return lines;
}

}  // namespace server
