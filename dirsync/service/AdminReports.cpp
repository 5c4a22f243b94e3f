#include "dirsync/service/AdminReports.h"

#include "common/platform/TDateTime.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include <stdexcept>

namespace dirsync {

namespace {

const char* YesNo(bool v)
{
    return v ? "YES" : "NO";
}

const char* ModeName(TSynchronizationMode mode)
{
    switch (mode) {
    case smOnline: return "smOnline";
    case smOffline: return "smOffline";
    case smBoth: return "smBoth";
    }
    return "smOnline";
}

std::string TimeText(common::TDateTime dt)
{
    return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", dt);
}

}  // namespace

std::vector<std::string> BuildQuarnSourceInfo(TICDDatabases* databases)
{
    std::vector<std::string> out{" ", "Quarn Source Information ..................", " "};
    const bool staticUp = databases != nullptr && databases->Get_StaticDBLinkStatus();
    const bool dynamicUp = databases != nullptr && databases->Get_DynamicDBLinkStatus();
    out.push_back(std::string("  Static Database Connection: ") + YesNo(staticUp));
    out.push_back(std::string("  Dynamic Database Connection: ") + YesNo(dynamicUp));
    out.push_back("  Triggers: " + std::to_string(databases != nullptr ? databases->Events().Count() : 0));
    out.push_back("  Connection Retries: " + std::to_string(databases != nullptr ? databases->ConnectionRetries() : 0));
    out.push_back("Source Runtime Triggers Information .....");
    out.push_back("{");
    if (databases != nullptr) {
        // The list's count takes its lock too: the walk ends where Items
        // finds no entry.
        const TDTimerEventList& events = databases->Events();
        struct TShown {
            TDTimerEventType EventType;
            TDTimerEventSubType SubType;
            common::TDateTime Due, Created;
        };
        std::vector<TShown> copied;
        events.Lock();
        try {
            for (int i = 0;; ++i) {
                const TDTimerEventItem& e = events.Items(i);
                copied.push_back({e.EventType, e.SubType, e.Due, e.Created});
            }
        } catch (const std::out_of_range&) {
        }
        events.Unlock();
        for (const TShown& e : copied) {
            out.push_back(std::string("Event Type: ") + TimerEventTypeName(e.EventType));
            out.push_back(std::string("Event Sub Type: ") + TimerEventSubTypeName(e.SubType));
            out.push_back("Event TDS: " + TimeText(e.Due));
            out.push_back("Event Create TDS: " + TimeText(e.Created));
            out.push_back(" ");
        }
    }
    for (const char* line : {"}", " ", " ", "}", " "}) out.push_back(line);
    return out;
}

std::vector<std::string> BuildStoppedMSIServerInfo()
{
    return {" ", "MSI Server Status Information ..................", " ", "....MSI Link Status....", "{", " ",
            "MSI Link: Not Active", "Primary MSI Connection Status-", "{", " ", "Not Found", " ", "}", " ",
            "....MSI Pending Transactions....", "{", " ", "Pending Transactions: 0", " ", "}",
            "....MSI Pending Triggers....", "{", " ", "Pending Triggers: 0", " ", "}", " ", "}"};
}

std::vector<std::string> BuildMSIServerInfo(const TLinkReport& link)
{
    std::vector<std::string> out = {" ", "MSI Server Status Information ..................", " ",
                                    "....MSI Link Status....", "{", " ",
                                    link.Registered ? "MSI Link: Active" : "MSI Link: Not Active",
                                    "Primary MSI Connection Status-", "{", " "};
    if (link.PrimaryFound) {
        out.push_back("CT Server Name: " + link.ServerName);
        out.push_back("CT Server Port: " + std::to_string(link.ServerPort));
        out.push_back(std::string("ConnState: ") + ConnectionStateName(link.ConnState));
        out.push_back(std::string("RegisterState: ") + RegisterStateName(link.RegisterState));
        out.push_back(link.KeepAliveOn ? "Pooling State: Active" : "Pooling State: Not Active");
        out.push_back("Total Connection Retries: " + std::to_string(link.ConnectionRetries));
        out.push_back("Total Keep Alive Retries: " + std::to_string(link.KeepAliveMisses));
    } else {
        out.push_back("Not Found");
    }
    for (const char* line : {" ", "}", " ", "....MSI Pending Transactions....", "{", " "}) out.push_back(line);
    const auto parentType = [](TCTConnectionType type) { return type == cpPrimary ? "cpPrimary" : "cpSecondary"; };
    for (const TLinkReport::TPending& t : link.Transactions) {
        out.push_back("Transaction Parent Name: " + t.ServerName);
        out.push_back("Transaction Parent Port: " + std::to_string(t.ServerPort));
        out.push_back(std::string("Transaction Parent Type:") + parentType(t.ConnectionType));
        out.push_back("Transaction No: " + std::to_string(t.Number));
        out.push_back(std::string("Transaction Type: ") + TimerEventName(t.EventType));
        out.push_back("Transaction TDS: " + TimeText(t.Due));
        out.push_back("Transaction Create TDS: " + TimeText(t.Created));
        out.push_back(" ");
    }
    if (link.Transactions.empty()) out.push_back("Pending Transactions: 0");
    for (const char* line : {" ", "}", "....MSI Pending Triggers....", "{", " "}) out.push_back(line);
    for (const TLinkReport::TPending& t : link.Triggers) {
        out.push_back("Trigger Parent Name: " + t.ServerName);
        out.push_back("Trigger Parent Port: " + std::to_string(t.ServerPort));
        out.push_back(std::string("Trigger Parent Type:") + parentType(t.ConnectionType));
        out.push_back(std::string("Trigger Type: ") + TimerEventName(t.EventType));
        out.push_back("Trigger TDS: " + TimeText(t.Due));
        out.push_back("Trigger Create TDS: " + TimeText(t.Created));
        out.push_back(" ");
    }
    if (link.Triggers.empty()) out.push_back("Pending Triggers: 0");
    for (const char* line : {" ", "}", " ", "}"}) out.push_back(line);
    return out;
}

std::vector<std::string> BuildRegistryInfo(const TConfigurationValues& v)
{
    std::vector<std::string> out;
    // A line marked with a blank after it in the report.
    auto spaced = [&](std::string line) {
        out.push_back(std::move(line));
        out.push_back(" ");
    };
    auto n = [](auto value) { return std::to_string(value); };
    out.push_back(" ");
    spaced("Registery Information ..................");
    out.push_back("CT Connection Key -");
    spaced("{");
    spaced("Response Timeout Delay: " + n(v.ResponseTimeoutDelay));
    out.push_back("Primary Key  -");
    spaced("{");
    const TCTConnectionInfo& ct = v.CTConnection;
    out.push_back("Automatic Server Start Delay: " + n(ct.AutomaticServerStartDelay));
    out.push_back("Connection Interval: " + n(ct.ConnectionInterval));
    out.push_back("Connection Retries: " + n(ct.ConnectionRetries));
    out.push_back("Keep Alive Interval: " + n(ct.KeepAliveInterval));
    out.push_back("Keep Alive Retries: " + n(ct.KeepAliveRetries));
    out.push_back("Server Name: " + ct.ServerName);
    spaced("Server Port No.: " + n(ct.ServerPort));
    spaced("}");
    spaced("}");
    out.push_back("Defaults Key -");
    spaced("{");
    out.push_back("Server Name: " + v.ServerName);
    out.push_back("Server Port No.: " + n(v.ServerPort));
    out.push_back(std::string("Delete Obsolete Contact Properties: ") + YesNo(v.DeleteObsoleteContactProperties));
    spaced(std::string("Synchronization Mode: ") + ModeName(v.SynchronizationMode));
    spaced("}");
    out.push_back("Runtime Logging Key -");
    spaced("{");
    const auto& m = v.ManagementLevel;
    out.push_back("Management Level: " + n(m.Level));
    out.push_back(std::string("RequestInd: ") + YesNo(m.RequestInd));
    out.push_back(std::string("ProcessInd: ") + YesNo(m.ProcessInd));
    out.push_back(std::string("MSIResponseInd: ") + YesNo(m.MSIResponseInd));
    spaced(std::string("DBResponseInd: ") + YesNo(m.DBResponseInd));
    const auto& s = v.MSIServerLevel;
    out.push_back("MSI Server Level: " + n(s.Level));
    out.push_back(std::string("MSIDebugInd: ") + YesNo(s.MSIDebugInd));
    out.push_back(std::string("MSIErrorInd: ") + YesNo(s.MSIErrorInd));
    out.push_back(std::string("TriggersInd: ") + YesNo(s.TriggersInd));
    out.push_back(std::string("KeepAliveRetriesInd: ") + YesNo(s.KeepAliveRetriesInd));
    out.push_back(std::string("ConnectionRetriesInd: ") + YesNo(s.ConnectionRetriesInd));
    spaced(std::string("MSIServerActivityInd: ") + YesNo(s.MSIServerActivityInd));
    const auto& w = v.NetworkLevel;
    out.push_back("Network Level: " + n(w.Level));
    out.push_back(std::string("CommsDebugInd: ") + YesNo(w.CommsDebugInd));
    out.push_back(std::string("CommsErrorInd: ") + YesNo(w.CommsErrorInd));
    out.push_back(std::string("TCPIPRequestInd: ") + YesNo(w.TCPIPRequestInd));
    spaced(std::string("TCPIPEventInd: ") + YesNo(w.TCPIPEventInd));
    const auto& q = v.QuarnSourceLevel;
    out.push_back("Quarn Source Level: " + n(q.Level));
    out.push_back(std::string("DBErrorsInd: ") + YesNo(q.DBErrorsInd));
    out.push_back(std::string("DBDebugInd: ") + YesNo(q.DBDebugInd));
    out.push_back(std::string("DBTriggersInd: ") + YesNo(q.DBTriggersInd));
    out.push_back(std::string("DBConnRetriesInd: ") + YesNo(q.DBConnRetriesInd));
    out.push_back(std::string("DBActivityInd: ") + YesNo(q.DBActivityInd));
    spaced(std::string("DBDriverInd: ") + YesNo(q.DBDriverInd));
    const auto& e = v.ExtSourceLevel;
    out.push_back("External Source Level: " + n(e.Level));
    out.push_back(std::string("ErrorsInd: ") + YesNo(e.ErrorsInd));
    out.push_back(std::string("DebugInd: ") + YesNo(e.DebugInd));
    out.push_back(std::string("TriggersInd: ") + YesNo(e.TriggersInd));
    out.push_back(std::string("ActivityInd: ") + YesNo(e.ActivityInd));
    out.push_back(std::string("ConnRetriesInd: ") + YesNo(e.ConnRetriesInd));
    spaced(std::string("ServerActivityInd: ") + YesNo(e.ServerActivityInd));
    out.push_back("Logging File Name: " + v.LoggingFileName);
    out.push_back("No. of Logging Files: " + n(v.NoOfLoggingFiles));
    spaced("Lines Per File: " + n(v.LinesPerFile));
    spaced("}");
    return out;
}

}  // namespace dirsync
