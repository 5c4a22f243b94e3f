// The device and resource pool report: the monitored devices of some
// classes with their state, or the resource pools of the engine and of every
// resource group. Devices are read under the routing lock and the device
// list's lock; pools under the routing lock, one pool's lock at a time (the
// groups are copied out of their list first). The lines are sent once every
// lock is released.
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

#include <mutex>

namespace server {
namespace {

constexpr uint32_t ClassBit(TDeviceClass c) { return 1u << c; }
constexpr uint32_t kEveryClass = 0x3Fu;

// The class filter of each sub-code from 34 to 41.
constexpr uint32_t kClassFilters[] = {
    ClassBit(dcGateway), ClassBit(dcQueuing), ClassBit(dcAgent), ClassBit(dcVoice), ClassBit(dcTrunk),
    ClassBit(dcUnknown), kEveryClass & ~ClassBit(dcUnknown), kEveryClass};

// The pools in the report's order.
constexpr TResourcePool::TPoolKind kPoolOrder[] = {
    TResourcePool::PreGateway, TResourcePool::Gateway, TResourcePool::GatewayVoiceEnabled,
    TResourcePool::Voice,      TResourcePool::Service, TResourcePool::Park,
    TResourcePool::VoiceMail,  TResourcePool::Trunk,   TResourcePool::Unknown};

std::string CallText(const TICDCallItem* call) { return std::to_string(call->CallID); }
const char* TrueFalse(bool value) { return value ? "True" : "False"; }
const char* YN(bool value) { return value ? "Y" : "N"; }

void AddDevice(TReportLines& lines, const TDeviceQueueItem& d)
{
    lines.push_back(" Device: " + d.Number());
    lines.push_back(" {");
    const std::string className = DeviceClassText(d.DeviceClass);
    lines.push_back("   Class: " + (className.empty() ? std::string("dcUnknown") : className) + " [" +
                    DeviceTypeText(d.DeviceKinds) + "]");
    if (!d.Valid) lines.push_back("   [DELETED]");
    lines.push_back(std::string("   MonitorInd: ") + TrueFalse(d.MonitorInd));
    lines.push_back(std::string("   ServiceInd: ") + TrueFalse(d.ServiceInd));
    if (d.RemoteSupport.load()) lines.push_back("   [Remote Support]");
    if (d.ExtendedCTEvents) lines.push_back("   [Extended CT Event Support]");
    if (d.DND) lines.push_back("   Feature.DND: True");
    if (!d.FwdImmediate.str().empty()) lines.push_back("   Feature.FWDImmediate: " + d.FwdImmediate.str());
    if (!d.FwdOnBusy.str().empty()) lines.push_back("   Feature.FWDOnBusy: " + d.FwdOnBusy.str());
    if (!d.FwdNoAnswer.str().empty()) lines.push_back("   Feature.FWDNoAnswer: " + d.FwdNoAnswer.str());
    lines.push_back("   Event Type: " + std::to_string(d.EventType));
    lines.push_back("   Agent ICD Status: " + AgentStatusText(d.AgentICDStatus.load()));
    lines.push_back("   Agent DDI Status: " + AgentStatusText(d.AgentDDIStatus.load()));
    lines.push_back(d.IdleWrapupStart.Value > 0 ? "   DeviceIdleWrapup: " + ReportDateTimeText(d.IdleWrapupStart)
                                                : std::string("   DeviceIdleWrapup: Not Assigned."));
    lines.push_back("   Delivery Type: " + DeliveryTypeText(d.DeliveryType));
    lines.push_back("   Voice State: " + VoicePortStateText(d.VoiceState));
    try {
        lines.push_back(d.SystemCall ? "   System Call: " + CallText(d.SystemCall) : std::string("   System Call: None"));
    } catch (const std::exception&) {
        lines.push_back("   Route Call: Failed");
    }
    lines.push_back(d.DistributionCall ? "   Distribution Routing: " + CallText(d.DistributionCall)
                                       : std::string("   Distribution Routing: Nil"));
    try {
        if (!d.AgentCallAssigned) lines.push_back("   Agent Call: None");
        else if (d.AgentCall) lines.push_back("   Agent Call: " + CallText(d.AgentCall));
        else lines.push_back("   Agent Call: Nil");
    } catch (const std::exception&) {
        lines.push_back("   Agent Call: Failed");
    }
    lines.push_back("   Connections:");
    const TICDConnectionList& connections = *d.Connections;
    for (int32_t i = 0; i < connections.Count(); ++i) {
        const TICDConnectionItem& c = Entry(connections.Item(i));
        lines.push_back("     Call: " + (c.Call ? CallText(c.Call) : std::string()) + ", State:" +
                        std::to_string(c.State));
    }
    // The phone messages the device shows (the transactions change under
    // the routing lock, which the caller holds).
    TListLockHolder messages(d.Messages);
    if (d.Messages.Count() > 0) {
        lines.push_back("   Messages:");
        for (int k = 0; k < d.Messages.Count(); ++k) {
            const auto* t = static_cast<const TMessageTransaction*>(d.Messages.GetObjectAt(k));
            if (t == nullptr) continue;
            lines.push_back("     TR:" + t->Reference + ", Display:" + t->DisplaySummary + ", Call:" + t->CallIndexText);
        }
    }
    lines.insert(lines.end(), {" }", " "});
}

}  // namespace

void BuildDeviceInformation(TICDEnvironment& Router, TReportLines& Lines, uint32_t Classes)
{
    TDeviceQueueList& devices = Router.DeviceList();
    TLockHold<TDeviceQueueList> hold(devices);
    Lines.insert(Lines.end(),
                 {" ", "Device Information [" + std::to_string(devices.Count()) + "] ..................", " "});
    for (int32_t i = 0; i < devices.Count(); ++i) {
        const TDeviceQueueItem& d = Entry(devices.Item(i));
        // A class value outside the enumeration counts as unknown.
        const TDeviceClass deviceClass = d.DeviceClass <= dcQueuing ? d.DeviceClass : dcUnknown;
        if ((Classes & ClassBit(deviceClass)) == 0) continue;
        AddDevice(Lines, d);
    }
}

void SendDevicePool(TReportLines& Lines, const std::string& Name, TDeviceDistributionList& Pool)
{
    TLockHold<TDeviceDistributionList> hold(Pool);
    Lines.push_back(">" + Name + " [A,M,S,D,F] (" + std::to_string(Pool.Count()) + ")");
    for (int32_t i = 0; i < Pool.Count(); ++i) {
        const TDeviceQueueItem& d = Entry(Pool.Item(i));
        std::string line = "  " + Quoted(d.Number()) + " [" + YN(d.Valid) + YN(d.MonitorInd) + YN(d.ServiceInd) +
                           YN(d.DND) + YN(!d.FwdImmediate.str().empty());
        line += d.DistributionCall ? "] - Assigned: " + CallText(d.DistributionCall) : std::string("] - Not Assigned");
        Lines.push_back(line);
    }
}

void SendResourcePool(TReportLines& Lines, const std::string& Title, TResourcePool& Pool)
{
    Lines.push_back("Resource Pool: " + Title);
    for (const TResourcePool::TPoolKind kind : kPoolOrder) {
        const std::string name = TResourcePool::PoolName(kind);
        try {
            SendDevicePool(Lines, name, Pool.Pool(kind));
        } catch (const std::exception&) {
            Lines.push_back("ResourcePool." + Title + " - (" + name + ") - Exception");
        }
    }
    Lines.push_back(" ");
}

void SendDistributionGroups(TICDEnvironment& Router, TResourceGroupList* Groups, TReportLines& Lines)
{
    Lines.insert(Lines.end(),
                 {"Device Disribution Group Information...", "Key [Available,Monitor,Service,DND,Forward]", " "});
    try {
        SendResourcePool(Lines, "All Resources", Router.ResourcePool());
    } catch (const std::exception&) {
        Lines.push_back("ResourcePool - (All Resources) - Exception");
    }
    if (Groups == nullptr) return;
    // The pools are read without the group list's lock (a routing pass takes
    // the list inside a pool's lock); the groups stay, as a group is freed
    // under the routing lock the report holds.
    for (const TResourceGroup* group : RecordsOf(*Groups)) {
        const std::string ref = group ? group->Resource_Group_Unique.str() : std::string();
        try {
            const TResourceGroup& g = Entry(group);
            // A group whose pool the engine has not created yet shows empty
            // pools: the report creates none.
            TResourcePool empty(&Router);
            TResourcePool* pool = Router.Queues().FindGroupPool(ref);
            SendResourcePool(Lines, ref + " - " + g.Resource_Group_Description.str(), pool ? *pool : empty);
        } catch (const std::exception&) {
            Lines.push_back("ResourcePool - (" + ref + " - Resource_Group_Description) - Exception");
        }
    }
}

void TMainServiceObject::DeviceReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    const int32_t sub = Event.SubKind;
    IMainServiceThread* server = EnterSubCodeReport(Event, gate, sub >= 34 && sub <= 42);
    if (server == nullptr) return;
    TICDEnvironment* router = server->Router();
    if (router == nullptr) return;
    if (sub == 42) {
        // The pool section's own guards report what fails in it; the lines
        // formed before anything else fails are sent.
        SendBuiltLines(Event, [&](TReportLines& lines) {
            // The pools' devices change under the routing lock, taken first.
            TRoutingLockHolder routing(*server);
            TICDStaticDetails* details = server->StaticDetails();
            SendDistributionGroups(*router, details ? details->ResourceGroupList.get() : nullptr, lines);
        });
        return;
    }
    TReportLines lines;
    try {
        TRoutingLockHolder routing(*server);
        BuildDeviceInformation(*router, lines, kClassFilters[sub - 34]);
    } catch (...) {
        // The lines go only after the build: the client gets none.
        return;
    }
    SendReportLines(Event, lines);
}

}  // namespace server
