// The calendar client report (event type 32): the client's figures, read
// under its data lock by the main service thread's side.
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

namespace server {

// Writes the calendar client's state and counters as one brace block, through a lambda that
// RuntimeListReport is given. It works on a local snapshot filled by the server, so formatting the
// lines does not touch the client itself.
void TMainServiceObject::CalendarClientReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, std::vector<std::string>& lines) {
        lines.insert(lines.end(), {" ", " Calendar Client Runtime Information:  ", " {"});
        TCalendarClientSnapshot c;
        // When no figures can be read the call returns false and the counters are left out. The
        // heading and both braces are still written, so the reader gets an empty block.
        if (server.ReadCalendarClient(c)) {
            lines.push_back(" Calendar Client Status: " + CalendarStatusName(c.ServiceStatus));
            lines.push_back(" Profiles Count :  " + std::to_string(c.ProfilesCount));
            lines.push_back(" Meetings Count :  " + std::to_string(c.MeetingsCount));
            lines.push_back(" KeepAlive Retries :  " + std::to_string(c.KeepAliveRetries));
            lines.push_back(" Connection Retries :  " + std::to_string(c.ConnectionRetries));
            lines.push_back(" Transactions Count :  " + std::to_string(c.TransactionsCount));
            lines.push_back(" Runtime Events Count :  " + std::to_string(c.RuntimeEventsCount));
        }
        lines.insert(lines.end(), {" }", " "});
    });
}

}  // namespace server
