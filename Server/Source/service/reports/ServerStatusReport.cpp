// The server status report (event type 20): version, status fields and the
// thread blocks, collected in a list and sent once complete.
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"
#include "common/platform/VersionInfo.h"

namespace server {
namespace {

// Each table is indexed directly by the numeric status value, so the position of a name is its
// meaning: system status 2 reads "issRunning". A name inserted in the middle would shift every
// later one, so the tables must stay in step with the enumerations they mirror.
const char* const kSystemStatus[] = {"issUnknown", "issInitializing", "issRunning", "issShutdown", "issStopped"};
const char* const kVoiceStatus[] = {"vssUnknown", "vssInitializing", "vssRunning", "vssShutdown", "vssStopped"};
const char* const kMessagingStatus[] = {"mssUnknown",          "mssInitializingREQ", "mssInitializing",
                                        "mssConfigurationREQ", "mssConfigurationACK", "mssRunning",
                                        "mssRestarting",       "mssShutdownREQ",     "mssShutdown",
                                        "mssStopped"};

// N is deduced from the array, so the bound follows the table when a name is added. Taking the
// value as unsigned makes a negative number arrive as a very large one, which fails the same
// single check. With five names, 4 gives "issStopped" and 5 gives nullptr, which the caller has to
// handle.
template <size_t N>
const char* MemberName(const char* const (&names)[N], unsigned value)
{
    return value < N ? names[value] : nullptr;
}

// Splits the 64-bit time into its upper and lower 32 bits and prints each in decimal and in hex. A
// value of 0x100000002 comes out as HDT 1 and LDT 2; the full time is HDT * 2^32 + LDT.
void AddTime(TReportLines& lines, const char* label, uint64_t value)
{
    const auto high = static_cast<uint32_t>(value >> 32);
    const auto low = static_cast<uint32_t>(value & 0xFFFFFFFFu);
    lines.push_back(std::string("    ") + label + ":-");
    lines.push_back("      HDT: " + std::to_string(high) + " " + Hex32(high));
    lines.push_back("      LDT: " + std::to_string(low) + " " + Hex32(low));
}

}  // namespace

void TMainServiceObject::AddThreadInformation(std::vector<std::string>& Lines, const TReportThread& Thread)
{
    Lines.push_back("  Thread - " + Thread.Name);
    Lines.push_back("  {");
    // An absent thread gets a complete, closed block here, before threadInformation_ is asked
    // about it.
    if (!Thread.Present) {
        Lines.push_back("    Not Assigned.");
        Lines.push_back("  }");
        return;
    }
    try {
        Lines.push_back("    Handle: " + std::to_string(Thread.Handle));
        Lines.push_back("    ThreadID: " + std::to_string(Thread.ThreadId));
        Lines.push_back("    Priority: " + std::to_string(common::PriorityLevel(threadInformation_->Priority(Thread))));
        Lines.push_back(Thread.Suspended ? "    Suspended: Yes" : "    Suspended: No");
        TThreadTimes times;
        // The times are used only when the reader reports success; otherwise the same four labels
        // are written as "Not Available", so a reader of the report finds them in either case.
        if (threadInformation_->Times(Thread, times)) {
            AddTime(Lines, "Creation Time", times.Creation);
            AddTime(Lines, "Exit Time", times.Exit);
            AddTime(Lines, "Kernel Time", times.Kernel);
            AddTime(Lines, "User Time", times.User);
        } else {
            Lines.push_back("    Creation Time: Not Available");
            Lines.push_back("    Exit Time: Not Available");
            Lines.push_back("    Kernel Time: Not Available");
            Lines.push_back("    User Time: Not Available");
        }
        Lines.push_back("  }");
    } catch (...) {
        // The block ends where it failed; the next block follows.
    }
}

// Appends straight into the caller's list instead of returning a new one, so the lines formed
// before an exception are still there to be sent.
void TMainServiceObject::BuildServerStatusReport(std::vector<std::string>& Lines)
{
    try {
        IMainServiceThread& server = *mainThread_;
        TServerStatusSnapshot status;
        // The snapshot is filled before the first line is added, so a failure here leaves the list
        // empty. The system status is the exception: it is asked from the server separately,
        // further down.
        server.ReadServerStatus(status);
        const std::string clients = "  Server Network Clients: " + std::to_string(status.NetworkClients);
        Lines.insert(Lines.end(), {" ", "Server Status Information ..................", " ", "Version Information -",
                                   "{", "  Server Name: Tavik Omniral Vodevorir Server",
                                   "  Version: " + common::GetProductVersionText(), "}", " ", "Server Status -", "{"});
        // A value outside the table leaves the whole line out, here and for the voice server.
        if (const char* name = MemberName(kSystemStatus, server.SystemStatus()))
            Lines.push_back(std::string("  System Status: ") + name);
        if (const char* name = MemberName(kVoiceStatus, status.VoiceServerStatus))
            Lines.push_back(std::string("  Voice Server Status: ") + name);
        // The status is tested before it is dereferenced, since it can be unset when there is no
        // calendar client.
        if (!status.CalendarClientStatus) {
            Lines.push_back("  Calendar Client Status: Not Assigned.");
        } else {
            Lines.push_back("  Calendar Client Status: " + CalendarStatusName(*status.CalendarClientStatus));
        }
        Lines.push_back(clients);
        Lines.push_back(status.CTLoggedIn ? "  Server CT Connection: Active" : "  Server CT Connection: Inactive");
        const char* messaging = MemberName(kMessagingStatus, status.MessagingStatus);
        Lines.push_back(std::string("  Messaging Service Status: ") +
                        (messaging ? messaging : "mss?????[" + std::to_string(status.MessagingStatus) + "]"));
        Lines.push_back(clients);
        Lines.push_back(status.RecordingConnected ? "  Call Recording Server: Active"
                                                  : "  Call Recording Server: Inactive");
        Lines.insert(Lines.end(), {"}", " ", "Thread/Process Information -", "{"});
        for (const TReportThread& thread : status.Threads) AddThreadInformation(Lines, thread);
        Lines.push_back("}");
        Lines.push_back(" ");
    } catch (...) {
        // The text ends where it failed; what was collected is sent.
    }
}

void TMainServiceObject::ServerStatusReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    // The gate is declared before the call so that it lives until the handler returns, through
    // building and sending. A null result ends the handler before the confirmation is posted.
    if (EnterReport(Event, gate) == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    try {
        std::vector<std::string> lines;
        BuildServerStatusReport(lines);
        SendReportLines(Event, lines);
    } catch (...) {
        // Ends silently: no failure reply.
    }
}

}  // namespace server
