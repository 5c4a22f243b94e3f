// The tapping report: who taps what, from the clients' side (each client's
// tap list) and from the tapped objects' side (the CT link, the monitored
// devices, the agents and the queues). The whole report runs under the
// routing lock, which keeps the devices, agents and queues it walks from
// being freed; inside it the client list's lock, then one connection's tap
// list, or one tapper list at a time. The lines are sent once every lock is
// released.
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

// The class of the object a client's tap entry holds: the tapping requests
// store the routing engine for the CT link, else the device, agent record or
// queue record that the entry's key names.
std::string TappedClassName(TICDEnvironment* router, TICDStaticDetails* details, const std::string& key,
                            const void* object)
{
    if (object == nullptr) return "Nil";
    if (router != nullptr) {
        if (object == router) return "TICDEnvironment";
        if (object == router->DeviceList().FindDevice(key.c_str())) return "TDeviceQueueItem";
    }
    if (details != nullptr) {
        if (details->AgentList && object == details->AgentList->FindAgent(key)) return "TICDAgentDetails";
        if (details->QueueList && object == details->QueueList->FindQueue(key)) return "TICDQueueDetails";
    }
    return "Unknown";
}

// "> IPA:..., IPP:..." per client of a tapper list, under its lock.
void AddTappers(TReportLines& lines, const std::string& head, const TTapperList& tappers)
{
    TListLockHolder hold(tappers);
    const int count = tappers.Count();
    if (count == 0) return;
    lines.push_back(head + ", Tap.Count:" + std::to_string(count));
    for (int i = 0; i < count; ++i) {
        const TICDClientConn& c = Entry(tappers.GetPointerAt(i));
        lines.push_back("> IPA:" + c.IPAddress.str() + ", IPP:" + std::to_string(c.Port));
    }
}

// Runs one section; a failure inside it ends the section with its
// exception line (its locks are held by scope and so released).
template <class TBuild>
void Section(TReportLines& lines, const char* name, TBuild build)
{
    try {
        build();
    } catch (const std::exception&) {
        lines.push_back(std::string(name) + ".Exception");
    }
}

}  // namespace

void TappingConnectionInformation(TICDEnvironment* Router, TICDStaticDetails* Details, TICDClientConnList& Clients,
                                  TReportLines& Lines)
{
    Lines.insert(Lines.end(), {"Tapping Connection Information -", "{"});
    TLockHold<TICDClientConnList> list(Clients);
    for (int i = 0; i < Clients.Count(); ++i) {
        TICDClientConn& c = *const_cast<TICDClientConn*>(&Entry(Clients.Items(i)));
        // A connection that never tapped has no list to read.
        TGenericObjectList<void>* const made = c.TappedObjects.IfMade();
        if (made == nullptr || made->Count() == 0) continue;
        TGenericObjectList<void>& tapped = *made;
        std::string address;
        {
            TLockHold<TICDClientConn> connection(c);
            address = c.Connected ? "IPA:" + c.IPAddress.str() + ", IPP:" + std::to_string(c.Port) + ", " : "NONIP, ";
        }
        TListLockHolder hold(tapped);
        Lines.push_back(address + "Tap.Count:" + std::to_string(tapped.Count()));
        for (int k = 0; k < tapped.Count(); ++k) {
            const std::string key = tapped.KeyAt(k);
            Lines.push_back("> Ref:" + key + ", Class:" + TappedClassName(Router, Details, key, tapped.GetObjectAt(k)));
        }
    }
    Lines.insert(Lines.end(), {"}", " "});
}

void TappingDeviceInformation(TICDEnvironment& Router, TTapperList* CTLinkTappers, TReportLines& Lines)
{
    Lines.insert(Lines.end(), {"Tapping Device Information -", "{"});
    if (CTLinkTappers != nullptr) AddTappers(Lines, "CTLINK", *CTLinkTappers);
    // The device list's lock is a leaf: the devices are listed under it and
    // each tapper list read after it is let go. The routing lock keeps the
    // devices alive meanwhile.
    std::vector<TDeviceQueueItem*> devices;
    {
        TDeviceQueueList& list = Router.DeviceList();
        TLockHold<TDeviceQueueList> hold(list);
        devices.reserve(static_cast<size_t>(list.Count()));
        for (int32_t i = 0; i < list.Count(); ++i) devices.push_back(list.Item(i));
    }
    for (TDeviceQueueItem* d : devices) AddTappers(Lines, "Device:" + Entry(d).Number(), d->TappingClients);
    Lines.insert(Lines.end(), {"}", " "});
}

namespace {

// One tapped-object section over a configuration list: each record's head
// line and its tappers, for the records that anyone taps.
template <class TList, class THead>
void RecordTappers(TReportLines& lines, const char* title, TList* list, THead head)
{
    lines.insert(lines.end(), {title, "{"});
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
        auto* record = list->Items(i);
        const std::string text = head(Entry(record));
        AddTappers(lines, text, record->TappingConnections);
    }
    lines.insert(lines.end(), {"}", " "});
}

}  // namespace

void TappingAgentInformation(TICDStaticDetails& Details, TReportLines& Lines)
{
    RecordTappers(Lines, "Tapping Agent Information -", Details.AgentList.get(), [](const TICDAgentDetails& a) {
        return "Agent:" + a.Agent_Unique_Ref.str() + ", Login:" + a.Login_Name.str();
    });
}

void TappingQueueInformation(TICDStaticDetails& Details, TReportLines& Lines)
{
    RecordTappers(Lines, "Tapping Queue Information -", Details.QueueList.get(), [](const TICDQueueDetails& q) {
        return "Queue:" + q.Queue_Unique_Ref.str() + ", Name:" + q.Queue_Name.str();
    });
}

void TMainServiceObject::TappingReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    const int32_t sub = Event.SubKind;
    const bool all = sub == 26;
    if (!all && sub != 11 && sub != 12 && sub != 14 && sub != 18) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType);
        return;
    }
    TReportLines lines;
    bool failed = false;
    try {
        TICDEnvironment* router = server->Router();
        TICDStaticDetails* details = server->StaticDetails();
        TICDRealtimeDetails* realtime = server->RealtimeDetails();
        if (router == nullptr || details == nullptr || realtime == nullptr || !realtime->ClientConnections)
            throw std::runtime_error("The server's lists are not there");
        TRoutingLockHolder routing(*server);
        if (all || sub == 11)
            Section(lines, "TappingConnectionInformation",
                    [&] { TappingConnectionInformation(router, details, *realtime->ClientConnections, lines); });
        if (all || sub == 12)
            Section(lines, "TappingDeviceInformation",
                    [&] { TappingDeviceInformation(*router, server->CTLinkTappers(), lines); });
        if (all || sub == 14)
            Section(lines, "TappingAgentInformation", [&] { TappingAgentInformation(*details, lines); });
        if (all || sub == 18)
            Section(lines, "TappingQueueInformation", [&] { TappingQueueInformation(*details, lines); });
    } catch (const std::exception&) {
        failed = true;
    }
    SendReportLines(Event, lines);
    if (failed) PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType);
}

}  // namespace server
