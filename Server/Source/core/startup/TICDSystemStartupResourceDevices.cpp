// The start-up's resource devices step: each configured system device's
// class and kind on the router's device, and the device pools of its own
// resource group, of the groups it is allocated to and of all resources.
#include <map>
#include <set>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {
namespace {

constexpr uint8_t kOtherDevice = 64;

// What a system device type sets on the router's device, and its pool.
struct TDeviceTypeRule {
    const char* Type;
    TDeviceClass Class;  // dcUnknown: the class stays
    uint8_t Kinds;
    TResourcePool::TPoolKind Pool;
};

constexpr TDeviceTypeRule kRules[] = {
    {"GWY", dcGateway, dtGateway, TResourcePool::Gateway},
    {"SRVCE", dcGateway, dtPark | dtService, TResourcePool::Service},
    {"PARK", dcGateway, dtPark, TResourcePool::Park},
    {"PREQ", dcQueuing, 0, TResourcePool::PreGateway},
    {"TRK", dcTrunk, 0, TResourcePool::Trunk},
    {"VMAIL", dcUnknown, dtVoiceMail, TResourcePool::VoiceMail},
    {"USER", dcUnknown, dtUser, TResourcePool::Unknown},
};
constexpr TDeviceTypeRule kOtherRule{"", dcUnknown, kOtherDevice, TResourcePool::Unknown};

const TDeviceTypeRule& RuleOf(const std::string& type)
{
    for (const TDeviceTypeRule& rule : kRules)
        if (type == rule.Type) return rule;
    return kOtherRule;
}

// Whether the monitoring pass after a CT logon monitors the device.
bool WantsMonitoring(const TDeviceQueueItem& device)
{
    return device.DeviceClass != dcUnknown || (device.DeviceKinds & dtUser) != 0 || device.MonitorPending;
}

}  // namespace

void TICDSystemStartup::ResourceDevices(TICDMainServiceThread& thread)
{
    TICDStaticDetails& details = *thread.StaticDetails;
    try {
        thread.DebugStep = 2000;
        thread.TraceFields({"InitializeICDSystem", "Initialize.ResourceDevices"});
        TDeviceQueueList& devices = router_->DeviceList();
        // What earlier rows set on a device: its class, its kinds.
        std::map<TDeviceQueueItem*, std::pair<bool, bool>> configured;
        TICDDeviceList& records = *details.DeviceList;
        for (int i = 0; i < records.Count(); ++i) {
            thread.DebugStep = 2100;
            TICDDeviceDetails* record = records.Items(i);
            if (record == nullptr) continue;
            const std::string type = record->Device_Type.str();
            const std::string number = record->Device_Name;
            thread.TraceFields({"InitializeICDSystem", "Initialize.ResourceDevices", "SystemDevice",
                                "DUR:" + record->Device_Unique_Ref.str(), number, "DT:" + type,
                                "RGU:" + record->Resource_Group_Unique.str()});
            TDeviceQueueItem* device = devices.FindDevice(number.c_str());
            if (device == nullptr) continue;
            const TDeviceTypeRule& rule = RuleOf(type);
            const bool wantedBefore = WantsMonitoring(*device);
            auto& [classSet, kindsSet] = configured[device];
            const bool collision = type == "PREQ" ? classSet : (classSet || kindsSet);
            if (collision) {
                thread.AddReportEntry("ERR0041", "", "CT device type collision.", "Device", number);
                continue;
            }
            if (rule.Class != dcUnknown) {
                device->DeviceClass = rule.Class;
                classSet = true;
            }
            if (rule.Kinds != 0) {
                device->DeviceKinds = static_cast<uint8_t>(device->DeviceKinds | rule.Kinds);
                kindsSet = true;
            }
            device->DeviceDetails = record;
            // The monitoring pass after the CT logon has skipped a device
            // that had no class then (a gateway, say): now that it has one,
            // it is monitored as that pass would have monitored it.
            if (!wantedBefore && WantsMonitoring(*device) && router_->DevicesMonitored.load() && !device->MonitorInd &&
                ctLink_)
                ctLink_->RMDevice(device);
            thread.DebugStep = 2200;
            if (TResourcePool* own = router_->Queues().GroupPool(record->ResourceGroup)) {
                thread.TraceFields({"InitializeICDSystem", "Default", "ResourcePool.Add",
                                    "RGU:" + record->Resource_Group_Unique.str(),
                                    "DUR:" + record->Device_Unique_Ref.str(), number, type});
                own->Pool(rule.Pool).AddDevice(device);
            }
            router_->ResourcePool().Pool(rule.Pool).AddDevice(device);
        }

        thread.DebugStep = 2250;
        // The pools and the device list are taken without the group list's
        // lock (a routing pass takes the list inside a pool's lock); the
        // groups stay, as a group is freed under the routing lock the start
        // holds.
        for (TResourceGroup* group : RecordsOf(*details.ResourceGroupList)) {
            if (group == nullptr) continue;
            TResourcePool* pool = router_->Queues().GroupPool(group);
            const std::string groupKey = "RGU:" + group->Resource_Group_Unique.str();
            // The group's own devices are in its pools already.
            for (int m = 0; m < group->Members.Count(); ++m) {
                TICDDeviceDetails* member = group->Members.GetObjectAt(m);
                if (member == nullptr) continue;
                thread.TraceFields({"InitializeICDSystem", "Allocation", "ResourcePool.Already", groupKey,
                                    "DUR:" + member->Device_Unique_Ref.str(), member->Device_Name,
                                    member->Device_Type.str()});
            }
            // Devices of other groups allocated to this one join its pools.
            for (int a = 0; a < group->Allocations.Count(); ++a) {
                TResourceGroupAllocation* allocation = group->Allocations.GetObjectAt(a);
                TICDDeviceDetails* member = allocation ? allocation->Device : nullptr;
                if (member == nullptr) continue;
                const std::string type = member->Device_Type.str();
                TDeviceDistributionList& list = pool->Pool(RuleOf(type).Pool);
                allocation->DistributionList = &list;
                if (member->ResourceGroup == group) {
                    thread.TraceFields({"InitializeICDSystem", "Allocation", "ResourcePool.Already", groupKey,
                                        "DUR:" + member->Device_Unique_Ref.str(), member->Device_Name, type});
                    continue;
                }
                thread.TraceFields({"InitializeICDSystem", "Allocation", "ResourcePool.Add", groupKey,
                                    "DUR:" + member->Device_Unique_Ref.str(), member->Device_Name, type});
                if (TDeviceQueueItem* device = devices.FindDevice(member->Device_Name.c_str())) list.AddDevice(device);
            }
            if (pool->Pool(TResourcePool::Gateway).Count() == 0)
                thread.AddReportEntry("WRN0012", "", "No gateway devices assigned to a resource group.", "Resource Group",
                                      group->Resource_Group_Description.str());
        }
    } catch (const std::exception& e) {
        WriteRunErrorLog("1099", "2", e.what(), "DebugID:" + std::to_string(thread.DebugStep.load()));
        thread.TraceFields({"Initialize.ResourceDevices", "Exception", e.what()});
    }
}

}  // namespace server
