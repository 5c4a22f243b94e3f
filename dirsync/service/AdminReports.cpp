/*
 * Appends plain-text diagnostic reports, one line per vector element, on the external server, the
 * service's threads, the databases, the link and the configuration, and reduces a link report to a
 * state code. The builders only add to the caller's vector, so the order of calls sets the order
 * of sections. Live lists are walked under their own locks, while service status and link data
 * arrive as snapshots through a read function. A failure inside one source or thread block goes to
 * the error sink and the report continues with the next block. A null server or database object
 * still yields the section's frame with zero counts.
 */
#include "dirsync/service/AdminReports.h"

#include "common/platform/TDateTime.h"
#include "common/platform/VersionInfo.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"
#include "dirsync/engine/server/TExternalServer.h"

#include <cstdio>
#include <stdexcept>

namespace dirsync {

namespace {

// The switch has no default branch, so a value outside the three enumerators falls through to the
// last return and is reported as smOnline. A new mode needs its own case here, or the report will
// show it as online.
const char* ModeName(TSynchronizationMode mode)
{
    switch (mode) {
    case smOnline: return "smOnline";
    case smOffline: return "smOffline";
    case smBoth: return "smBoth";
    }
    return "smOnline";
}

// In this pattern mm is the month and nn the minutes, so the two must not be swapped. Every date
// in these reports goes through here, which keeps them in one format.
std::string TimeText(common::TDateTime dt)
{
    return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", dt);
}

void AddTime(std::vector<std::string>& lines, const char* label, uint64_t value)
{
    const auto half = [](uint32_t v) {
        char hex[16];
        // Eight hex digits and the terminator take nine bytes, so a 32-bit value always fits the
        // buffer.
        std::snprintf(hex, sizeof hex, "%08X", v);
        return std::to_string(v) + " [0x" + hex + "]";
    };
    lines.push_back(std::string("    ") + label + ":-");
    lines.push_back("      HDT: " + half(static_cast<uint32_t>(value >> 32)));
    lines.push_back("      LDT: " + half(static_cast<uint32_t>(value & 0xFFFFFFFFu)));
}

// Works on its own copy of the string, so the caller's text keeps its case. The cast to unsigned
// char is needed because toupper is undefined for negative values other than EOF, which a signed
// char above 127 would give.
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A list walked under its own lock.
template <class TList, class TVisit>
void UnderLock(TList& list, TVisit visit)
{
    // The visitor runs with the lock held, so whatever it calls must not wait on code that needs
    // this list. Each entry must hold an object, as it is dereferenced without a check. If the
    // visitor throws, the lock is released first and the same exception travels on, which lets
    // callers catch it further out without leaving the list locked.
    list.Lock();
    try {
        for (auto& entry : list) visit(*entry.Object());
    } catch (...) {
        list.Unlock();
        throw;
    }
    list.Unlock();
}

// The source block (AddExtSourceInfo).
void AddExtSourceInfo(std::vector<std::string>& out, TExternalSource& source)
{
    // Called with the source list locked, so all locks taken below nest inside that one. Lines go
    // straight into the report as they are built, so an exception leaves the part written so far
    // in place.
    for (const char* line : {" ", "External Source Information ..................", " ", "{"}) out.push_back(line);
    // A source without a header skips its identity, properties, mappings and rules, and goes on to
    // the runtime block below, which reads only the source itself.
    if (TSourceHeader* h = source.FExtSourceHeader) {
        out.push_back("  SUR: " + h->Source_Unique_Ref.str());
        out.push_back("  Name: " + h->Source_Description.str());
        out.push_back("  Data Access: " + h->Source_Data_Access.str());
        out.push_back("  Status: " + h->Source_Active.str());
        out.push_back("Source Properties Information ..................");
        out.push_back("{");
        UnderLock(h->Properties, [&](TSourceProperty& p) {
            const std::string name = p.Property_Name.str();
            // A password never leaves the service, scrambled or not.
            const bool secret = Upper(name).find("PASSWORD") != std::string::npos;
            out.push_back("  Name: " + name + ", Value: " + (secret ? std::string("****") : p.Property_Data.str()));
        });
        for (const char* line : {"}", " ", "Source Field Mapping Information ..................", "{"})
            out.push_back(line);
        UnderLock(h->Mappings, [&](TSourceMapping& m) {
            out.push_back(" Source Table: " + m.Source_Table.str() + ", Source Property: " + m.Source_Property.str() +
                          ", Dest Table: " + m.Destination_Table.str() +
                          ", Dest Property: " + m.Destination_Property.str());
        });
        for (const char* line : {"}", " ", "Source Rule Header Information ..................", "{"})
            out.push_back(line);
        // The rule header list stays locked while the item and group lists of each rule are locked
        // in turn. Code that needs both levels must take them in this same order, outer list
        // first, or the two could deadlock.
        UnderLock(h->RuleHeaders, [&](TSourceRuleHeader& r) {
            out.push_back("  SRUR: " + r.Source_Rule_Unique_Ref.str());
            out.push_back("  Contact Type: " + r.Contact_Type.str());
            out.push_back("  BLF: " + r.BLF_Ind.str());
            for (const char* line : {" ", "Source Rule Items Information ..................", "{"}) out.push_back(line);
            UnderLock(r.RuleItems, [&](TSourceRuleItem& i) {
                out.push_back("  Name: " + i.Property_Name.str() + ", Value: " + i.Property_Value.str() +
                              ", Operator: " + i.Rule_Operator.str());
            });
            for (const char* line : {"}", " ", "Source Rule Groups Information ..................", "{"})
                out.push_back(line);
            UnderLock(r.RuleGroups, [&](TSourceRuleGroup& g) {
                out.push_back("  SRUR: " + g.Source_Rule_Unique_Ref.str());
                out.push_back("  DGUR: " + g.Directory_Group_Unique_Ref.str());
            });
            // Closes the groups list of this rule, so a following rule starts with its own SRUR
            // line at the same level. The brace after the walk closes the whole rule section.
            out.push_back("}");
        });
        out.push_back("}");
    }
    out.push_back("Source Runtime Header Information ..................");
    out.push_back("{");
    // The runtime figures are copied together under the source's lock so that they describe one
    // moment. The text is built after the unlock, which keeps the lock short.
    source.Lock();
    const TSessionStatus session = source.SS, last = source.LS;
    const int32_t retries = source.ConnRetCnt;
    // User and default rules are added into one total; the report does not show them apart.
    const int32_t rules = source.UserRules.Count() + source.DefaultRules.Count();
    const TExtSourceState state = source.ESSt;
    const int synchContacts = source.SynchContacts.Count();
    const int deleted = source.ObsoleteContacts.Count();
    source.Unlock();
    out.push_back("  Session Status:" + Name(session));
    out.push_back("  Last Status:" + Name(last));
    out.push_back("  Connection Retries: " + std::to_string(retries));
    out.push_back("  Total Rules: " + std::to_string(rules));
    // Two outcomes only: any state other than essSynchState is shown as essNormal.
    out.push_back(state == essSynchState ? "  Source State:essSynchState" : "  Source State:essNormal");
    out.push_back("  Synch Contacts: " + std::to_string(synchContacts));
    out.push_back("  Delete Detected: " + std::to_string(deleted));
    for (const char* line : {"}", " ", "}", " "}) out.push_back(line);
}

// A pending item's parent line: the source's reference, the whole line cut
// to `width` characters; the administration source's line is the same for
// both lists.
std::string ParentLine(const TExternalSource* admin, TExternalSource* source, const char* label, size_t width)
{
    // The null test matters because admin is null too when there is no server or no such source;
    // without it, an item with no source would be labelled ADMSOURCE. The admin pointer is only
    // compared, never followed.
    if (source != nullptr && source == admin) return "Trans Parent Name: ADMSOURCE";
    std::string ref;
    if (source != nullptr && source->FExtSourceHeader != nullptr) ref = source->FExtSourceHeader->Source_Unique_Ref.str();
    std::string line = std::string(label) + ref;
    // The limit covers label and reference together. "Trans Parent Name: " has 19 characters, so a
    // width of 28 leaves 9 for the reference; "Trigger Parent Name: " has 21, so 30 leaves 9 as
    // well. A source without a header gives the bare label.
    if (line.size() > width) line.resize(width);
    return line;
}

}  // namespace

// Three parts in a fixed order: server status with a block for each source, pending transactions,
// then pending triggers. The error sink is used just for the source blocks and may be empty, in
// which case a failed block is cut short silently.
void BuildExtServerInfo(std::vector<std::string>& out, TExternalServer* server, const TReportErrorSink& onError)
{
    // Indexed by the numeric status, so the order here must match the enumeration. A status added
    // to the enumeration needs an entry here and a higher bound in the test below, or it prints as
    // "unknown".
    static const char* const kStatus[] = {"exsNone", "exsInitializing", "exsRunning", "exsShuttingdown", "exsStopped"};
    for (const char* line : {"....Ext Server General Informaiton....", "{", " "}) out.push_back(line);
    const unsigned status = server != nullptr ? server->Status() : exsNone;
    out.push_back(std::string("External Server Status:") + (status < 5 ? kStatus[status] : "unknown"));
    out.push_back(" ");
    out.push_back("}");
    if (server != nullptr) {
        TExtSourceList& sources = server->Sources();
        UnderLock(sources, [&](TExternalSource& source) {
            // The administration source is recognised by address and gets no block of its own. In
            // the pending lists below it appears under a fixed name instead.
            if (&source == sources.FindObject(TExternalServer::kAdminSourceKey)) return;
            // The try sits inside the visitor so that one failing source does not end the walk
            // over the others. By the time the catch runs, the inner lists walked by UnderLock are
            // unlocked, but the source list is still held, so the sink must not wait on anything
            // that needs it.
            try {
                AddExtSourceInfo(out, source);
            } catch (const std::exception& e) {
                // The block ends where it failed; the next source follows.
                if (onError) onError("420", e.what());
            }
        });
    }
    for (const char* line : {"....Ext Server Pending Transactions....", "{", " "}) out.push_back(line);
    // Found before the lists' locks are taken: the server's thread takes the
    // source list's lock before theirs.
    const TExternalSource* admin = server != nullptr ? server->FindSource(TExternalServer::kAdminSourceKey) : nullptr;
    // Stays zero when there is no server, so a missing server and an empty list both give the
    // "Pending Transactions: 0" line.
    int count = 0;
    if (server != nullptr) {
        const TTransactionList& list = server->Transactions();
        // One lock spans the count and the whole walk, so each index below count stays valid and
        // the nodes can be read by reference.
        list.Lock();
        count = list.Count();
        for (int i = 0; i < count; ++i) {
            const TTransactionNode& t = *list.Items(i);
            // An orphaned transaction's source is gone (freed): it has no name.
            out.push_back(ParentLine(admin, t.Orphaned ? nullptr : t.Source, "Trans Parent Name: ", 28));
            out.push_back("Trans No: " + std::to_string(t.TranNo));
            out.push_back("Trans Type: " + Name(t.TranType));
            out.push_back("Trans Sub Type: " + Name(t.TranSubType));
            out.push_back("Trans TDS: " + TimeText(t.TranTDS));
            out.push_back("Trans Create TDS: " + TimeText(t.TranCTDS));
            out.push_back(" ");
        }
        list.Unlock();
    }
    // The zero line appears only for an empty list. With entries present no total is printed; the
    // reader counts the blocks.
    if (count == 0) out.push_back("Pending Transactions: 0");
    for (const char* line : {" ", "}", "....External Server Pending Triggers....", "{", " "}) out.push_back(line);
    count = 0;
    if (server != nullptr) {
        const TTimerEventList& list = server->TimerEvents();
        list.Lock();
        count = list.Count();
        for (int i = 0; i < count; ++i) {
            const TTimerEventItem& e = *list.Items(i);
            out.push_back(ParentLine(admin, e.Source, "Trigger Parent Name: ", 30));
            out.push_back("Trigger Type: " + Name(e.REventType));
            out.push_back("Trigger Sub Type: " + Name(e.REventSubType));
            out.push_back("Trigger TDS: " + TimeText(e.REventTDS));
            out.push_back("Trigger Create TDS: " + TimeText(e.REventCTDS));
            out.push_back(" ");
        }
        list.Unlock();
    }
    if (count == 0) out.push_back("Pending Triggers: 0");
    out.push_back(" ");
    out.push_back("}");
}

// Describes one thread as a braced block. Identity comes from the status snapshot, while priority
// and times are looked up now by thread id, so the thread may have changed since the snapshot was
// taken.
void AddThreadInfo(std::vector<std::string>& lines, const TServiceStatus::TThread& thread,
                   const common::TProcThreadInformation& reader, const TReportErrorSink& onError)
{
    lines.push_back("  Thread - " + thread.Name);
    lines.push_back("  {");
    // A thread with no identity has nothing to look up, so its block is closed here, before any
    // call to the reader.
    if (!thread.Identity.Present()) {
        lines.push_back("    Not Assigned.");
        lines.push_back("  }");
        return;
    }
    try {
        lines.push_back("    Handle: " + std::to_string(thread.Identity.Handle));
        lines.push_back("    ThreadID: " + std::to_string(thread.Identity.ThreadId));
        // The text is complete before it is appended, so if the priority lookup throws, the block
        // keeps its handle and id lines and ends there without a closing brace.
        lines.push_back("    Priority: " + std::to_string(common::PriorityLevel(reader.Priority(thread.Identity.ThreadId))));
        // The service's threads run from their creation: none is suspended.
        lines.push_back("    Suspended: No");
        common::TThreadTimes times;
        // A false result is an ordinary outcome, not an error: the four times are marked as not
        // available and the block closes normally. An exception goes to the sink instead.
        if (reader.Times(thread.Identity.ThreadId, times)) {
            AddTime(lines, "Creation Time", times.Creation);
            AddTime(lines, "Exit Time", times.Exit);
            AddTime(lines, "Kernel Time", times.Kernel);
            AddTime(lines, "User Time", times.User);
        } else {
            for (const char* line : {"    Creation Time: Not Available", "    Exit Time: Not Available",
                                     "    Kernel Time: Not Available", "    User Time: Not Available"})
                lines.push_back(line);
        }
        lines.push_back("  }");
    } catch (const std::exception& e) {
        // The block ends where it failed (the thread may have ended meanwhile).
        if (onError) onError("400", e.what());
    }
}

// The thread blocks handle their own failures through the sink. An exception from read passes to
// the caller, with the version lines already in the vector.
void BuildServerStatusInfo(std::vector<std::string>& out, const std::function<TServiceStatus()>& read,
                           const common::TProcThreadInformation& reader, const TReportErrorSink& onError)
{
    static const char* const kStates[] = {"issUnknown", "issInitializing", "issRunning", "issShutdown", "issStopped"};
    for (const char* line : {" ", "Server Status Information ..................", " ", "Version Information -", "{",
                             "  Server Name: Tavik Omniral Vodevorir LDAP Plug-in"})
        out.push_back(line);
    out.push_back("  Version: " + common::GetProductVersionText());
    for (const char* line : {"}", " ", "Server Status -", "{"}) out.push_back(line);
    // Read once, so the state, the client count and the thread list all come from the same
    // snapshot.
    const TServiceStatus status = read();
    // A state beyond the table falls back to its first entry, issUnknown, so 7 prints the same as
    // 0.
    out.push_back(std::string("  System Status: ") + (status.State < 5 ? kStates[status.State] : kStates[0]));
    out.push_back("  Server Network Clients: " + std::to_string(status.NetworkClients));
    out.push_back(status.LinkActive ? "  Server MSI Connection: Active" : "  Server MSI Connection: Not Active");
    for (const char* line : {"}", " ", "Thread/Process Information -", "{"}) out.push_back(line);
    for (const TServiceStatus::TThread& thread : status.Threads) AddThreadInfo(out, thread, reader, onError);
    out.push_back("}");
    out.push_back(" ");
}

// With no database object both connections count as down, both numbers are zero and the trigger
// list is an empty pair of braces.
void BuildQuarnSourceInfo(std::vector<std::string>& out, TICDDatabases* databases)
{
    for (const char* line : {" ", "Quarn Source Information ..................", " "}) out.push_back(line);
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
        // Holds plain copies of the fields shown, so the text can be built after the list is
        // unlocked, when the entries themselves may already be gone.
        struct TShown {
            TDTimerEventType EventType;
            TDTimerEventSubType SubType;
            common::TDateTime Due, Created;
        };
        std::vector<TShown> copied;
        events.Lock();
        try {
            // The loop has no end test; it depends on Items throwing out_of_range past the last
            // entry. With three events, indexes 0 to 2 are copied and Items(3) ends the walk. The
            // empty catch is thus the normal way out, and an empty list leaves it at index 0.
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
}

// Works on a local report filled by read, so no lock is taken here. Connection details,
// transactions and triggers all come from that one reading.
void BuildMSIServerInfo(std::vector<std::string>& out, const std::function<bool(TLinkReport&)>& read)
{
    for (const char* line : {" ", "MSI Server Status Information ..................", " ", "....MSI Link Status....",
                             "{", " "})
        out.push_back(line);
    TLinkReport link;
    // No running link: not active, no primary session, nothing pending.
    if (!read(link)) link = TLinkReport{};
    out.push_back(link.Registered ? "MSI Link: Active" : "MSI Link: Not Active");
    for (const char* line : {"Primary MSI Connection Status-", "{", " "}) out.push_back(line);
    // Link activity and the primary session are reported independently: the first line follows
    // Registered, this block follows PrimaryFound.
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
    // Anything that is not cpPrimary is named cpSecondary. Both lists below share this helper,
    // since their entries have the same type.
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
    // Same layout as the transactions, but without a number line for each entry.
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
}

// Returns a code from 1 to 4, and the order of the tests decides which one wins. 2 means no
// primary session or a blank server name, 3 a primary that is not connected, 4 connected but not
// registered, and 1 connected and registered. A connected, registered link whose name is only
// blanks still gives 2.
uint32_t PrimaryLinkState(const TLinkReport& link)
{
    // An empty name counts as blank too, because the search then finds no character at all. Only
    // spaces and tabs are treated as blank.
    const auto blank = link.ServerName.find_first_not_of(" \t") == std::string::npos;
    if (!link.PrimaryFound || blank) return 2;
    if (link.ConnState != ccsConnected) return 3;
    return link.RegisterState == crsRegistered ? 1 : 4;
}

// Prints the configuration values it is given, with no lookups of its own. Braces are written by
// hand, so a new key needs both its opening and its closing line.
void BuildRegistryInfo(std::vector<std::string>& out, const TConfigurationValues& v)
{
    // A line marked with a blank after it in the report.
    auto spaced = [&](std::string line) {
        out.push_back(std::move(line));
        out.push_back(" ");
    };
    // Accepts the different number types of the settings; small integer types are promoted and
    // print as numbers, not as characters.
    auto n = [](auto value) { return std::to_string(value); };
    out.push_back(" ");
    spaced("Registery Information ..................");
    out.push_back("CT Connection Key -");
    spaced("{");
    spaced("Response Timeout Delay: " + n(v.ResponseTimeoutDelay));
    out.push_back("Primary Key  -");
    spaced("{");
    // These are the values of the primary connection. The Defaults key below prints its own server
    // name and port under the same labels, so only the enclosing key tells the two apart.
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
    // Each logging group starts with its level and ends with a spaced line, which puts the blank
    // between groups. A flag added at the end of a group must take over that spaced call.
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
    // TriggersInd also appears in the MSI server group, so the level line above it is what tells
    // the reader which one is meant.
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
    // Closes the runtime logging key, which also holds the log file settings just above.
    spaced("}");
}

}  // namespace dirsync
