// The coclasses of the type library that the library implements: name,
// class identifier, registry description, the interfaces each answers
// (its default interface first) and the function that makes a new object
// for its class factory (none for a class that cannot be created).
//
// The creators Co<Coclass>::Create make the library's own objects the way
// the front end does: through the COM runtime by class identifier, so every
// object passes through its class factory, and then as the coclass's
// default interface. A creator raises what fails (EOleException with the
// runtime's result, EIntfCastError when the object lacks the interface);
// its callers catch, record and answer EXCEPTION_ERROR.
#pragma once

#include "admin/framework/ComServer.h"
#include "admin/framework/TBaseAutoObject.h"

#include <string>
#include <string_view>
#include <vector>

namespace admin {

struct TCoclassInfo {
    const char* Name = "";
    com::CLSID Clsid;
    const char* HelpString = "";  // the registry description; "" for none
    std::vector<com::IID> Interfaces;
    TBaseAutoObject* (*New)() = nullptr;
};

// Every coclass of the library, in the order they are registered.
const std::vector<TCoclassInfo>& CoclassTable();
// Adds the rows of another unit of the library to the table. Made as a
// static object of that unit, so its rows are there before the runtime
// first reads the table.
struct TCoclassRows {
    explicit TCoclassRows(std::vector<TCoclassInfo> rows);
};
const TCoclassInfo* FindCoclass(const com::CLSID& clsid);
const TCoclassInfo* FindCoclass(const std::string& name);

// The data-item coclasses, in the order they are registered: the one
// table of their names and class identifiers. Six of them are the
// framework's own classes, the others the item units'; each unit names its
// row (DataItemClsid) and adds its class's constructor and interfaces, and
// the class table keeps the rows in this order.
struct TDataItemCoclass {
    const char* Name;
    com::CLSID Clsid;
};
inline constexpr TDataItemCoclass kDataItemCoclasses[] = {
    {"AgentDetails", com::MakeGuid("{DB3E7DC0-F7ED-4738-8BAD-A2F5FF049B5A}")},
    {"Configuration", com::MakeGuid("{4FA7F8CC-1A25-426F-A7CA-D9687F078937}")},
    {"HuntDeviceDetails", com::MakeGuid("{7DD96037-5E4E-40E9-BB42-A5B3B50265B3}")},
    {"EnvironmentProperty", com::MakeGuid("{36DCB82A-E773-4C82-BA87-1E219C2512F7}")},
    {"DefaultDetails", com::MakeGuid("{5B023592-1664-4597-8CDD-CADC8C63DAD8}")},
    {"ExtSourceProp", com::MakeGuid("{FD2FB14C-1064-49D5-AE3F-99BE47D1A95A}")},
    {"ExtSourceMapping", com::MakeGuid("{9DB1AAE8-D325-413E-BCE7-780751CE65AB}")},
    {"ExtSourceDetails", com::MakeGuid("{2BAD27E7-62D0-496D-B789-D2F4BC8B8F1D}")},
    {"ExtSourceRuleHeader", com::MakeGuid("{1665AFA2-E922-4A8E-8017-9374310D8D21}")},
    {"ExtSourceRuleGroup", com::MakeGuid("{0CD7DE5E-3E4E-407C-8833-842E029471E7}")},
    {"QueueDetails", com::MakeGuid("{655A2A5A-09EB-4BAB-8477-7C88A73BDEE2}")},
    {"FilterItemDetails", com::MakeGuid("{AA370653-EC01-4C5F-98F3-552A03799979}")},
    {"QueueOverflowDetails", com::MakeGuid("{B96606B9-EFE2-4173-9368-1FB2550DC62A}")},
    {"QueueConfigurationItems", com::MakeGuid("{3482B03A-9969-4C20-B487-E452B5D1A033}")},
    {"BHBreak", com::MakeGuid("{599F9C59-A214-487D-BE78-F1EBA9F80047}")},
    {"BHBreakItem", com::MakeGuid("{764477B2-F2FF-4921-A191-CC0C753E960A}")},
    {"BHBreaksConfigurationItems", com::MakeGuid("{46B0E7D3-F39A-4A49-BE1F-F7DE538CA885}")},
    {"BHBreakDetails", com::MakeGuid("{D01D60E5-F6BE-4C7B-91B1-E33CD2944F6B}")},
    {"ServerControlData", com::MakeGuid("{560D37A4-C398-4E88-827D-A0B792749DC0}")},
    {"QuarnServerRegistrySettings", com::MakeGuid("{96E79537-E6B7-45E1-A97B-B314111BB697}")},
    {"ServerProperty", com::MakeGuid("{7D6C9BB3-28A8-439C-988E-1D89D4D0AF35}")},
    {"ZelkConnectionData", com::MakeGuid("{79F98AC4-57AA-4B06-BD34-362541E9BB7A}")},
    {"ZelkDeviceSyncData", com::MakeGuid("{6BF02080-2F46-47CF-937E-32943B3B5C7E}")},
    {"ZelkTemplateDevice", com::MakeGuid("{61E24C6C-537A-4E54-B47C-ADFF27DF10BA}")},
    {"RegistryKey", com::MakeGuid("{42942BD1-4AF5-4CE1-A168-3D9E2CE5CEED}")},
    {"DirectoryGroupDetails", com::MakeGuid("{31119D72-A673-49A4-92A9-EB1A6665209D}")},
    {"ReasonCodeDetails", com::MakeGuid("{1D7200C1-F391-4F57-85AA-EFBA9E5EA297}")},
    {"QuarnServerStatistics", com::MakeGuid("{C1ACA4EC-12C3-4089-A293-BF006DF70828}")},
    {"QuarnUlmetraStatistics", com::MakeGuid("{7CDF7559-2E66-4441-9642-575664680B8B}")},
    {"DirectoryGroupAllocation", com::MakeGuid("{DFF3A396-7BB1-4897-9213-2033EB5978E6}")},
    {"AgentTeamConfiguration", com::MakeGuid("{886D092B-BC54-4F6F-BB66-DFBBF3E17341}")},
    {"ExtSourceRuleItem", com::MakeGuid("{F4B45316-7981-4DF2-AD65-31A04BDB61D5}")},
    {"ExtSourceTeamConfig", com::MakeGuid("{B6BB90CD-30AE-45CB-A82E-2726A6D0E894}")},
    {"ZelkSyncReport", com::MakeGuid("{D8262DF9-1299-4CFD-985F-125EF32EE2DD}")},
    {"DorvanRoutePartition", com::MakeGuid("{C43C9CD3-7206-493B-8EF4-4A5993C6DD56}")},
    {"ZelkDeviceLinesProps", com::MakeGuid("{C4F8507E-2E42-4272-BEAB-2200BA91A4AE}")},
};
inline constexpr int32_t kDataItemCoclassCount = sizeof(kDataItemCoclasses) / sizeof(kDataItemCoclasses[0]);
static_assert(kDataItemCoclassCount == 36);

// The class identifier of a data-item coclass of the table; a name not in
// the table does not compile where it is used as a constant.
constexpr com::CLSID DataItemClsid(std::string_view name)
{
    for (const TDataItemCoclass& row : kDataItemCoclasses)
        if (std::string_view(row.Name) == name) return row.Clsid;
    throw "not a data-item coclass";
}
// The row of a coclass name in the table, -1 for any other coclass.
int32_t DataItemCoclassIndex(const std::string& name);

// ---- class identifiers
inline constexpr com::CLSID CLSID_InterfaceQueueItem = com::MakeGuid("{8FA3B0B7-970D-5114-A0C8-C9D442E68F82}");
inline constexpr com::CLSID CLSID_StringProperty = com::MakeGuid("{55FD09DA-B7A4-4037-86C2-A2C006CC2037}");
inline constexpr com::CLSID CLSID_IntegerProperty = com::MakeGuid("{CBB886D5-D0E0-40CA-83CC-97DADFC0000E}");
inline constexpr com::CLSID CLSID_ICDClientTypeProperty = com::MakeGuid("{8F9A2DDD-243B-40C9-BF73-690E3810C5A9}");
inline constexpr com::CLSID CLSID_UnsignedIntProperty = com::MakeGuid("{CEA1BF91-EFA8-4E83-A2D7-1F86E9F0CE38}");
inline constexpr com::CLSID CLSID_InterfaceQueue = com::MakeGuid("{D5B23A2C-82BF-4CD4-B3F9-EDDA057DFA59}");
inline constexpr com::CLSID CLSID_ArrayCollection = com::MakeGuid("{F1D284A3-23EF-4E46-88CB-6ED8FDD567FE}");
inline constexpr com::CLSID CLSID_ArrayCollectionItem = com::MakeGuid("{9B147418-C948-4A50-A2C2-C50B9650624D}");
inline constexpr com::CLSID CLSID_UpgradeMgrsCollection = com::MakeGuid("{241412D5-8C00-4802-A474-3FB4DDBF2C7A}");
inline constexpr com::CLSID CLSID_KeyCollection = com::MakeGuid("{D3233423-C5DD-4930-B6B5-55247A6AA790}");
inline constexpr com::CLSID CLSID_KeyCollectionItem = com::MakeGuid("{B4220A81-1B98-491F-842F-E8EA84579BE4}");
inline constexpr com::CLSID CLSID_ClientEventLogger = com::MakeGuid("{893C1C5A-929C-4616-8D95-5F53DA48D135}");
inline constexpr com::CLSID CLSID_MultiKeyCollection = com::MakeGuid("{B96A6B6B-3537-44E6-98B1-184890D524DD}");
inline constexpr com::CLSID CLSID_TwoKeyCollection = com::MakeGuid("{7D1D12E7-462F-4B53-AA06-AC698DB94C07}");
inline constexpr com::CLSID CLSID_ThreeKeyCollection = com::MakeGuid("{03FABB8A-54DF-45C0-9586-87BE7F52CF43}");
inline constexpr com::CLSID CLSID_DataItem = com::MakeGuid("{686B026F-7475-599A-A4AF-33C607622EA3}");
inline constexpr com::CLSID CLSID_SystemInitializer = com::MakeGuid("{C52AE8F4-CED2-4801-BFCD-FBB1DA5C8CA0}");
inline constexpr com::CLSID CLSID_EnvironmentSettingsMgr = com::MakeGuid("{3A421515-75B3-4AB6-9613-90D318A15B52}");
inline constexpr com::CLSID CLSID_RegistryKey = DataItemClsid("RegistryKey");
inline constexpr com::CLSID CLSID_RegistryKeyRequest = com::MakeGuid("{975FD2EB-B70D-4D52-9EB0-19208F1F6954}");
inline constexpr com::CLSID CLSID_ServerControlData = DataItemClsid("ServerControlData");
inline constexpr com::CLSID CLSID_QuarnServerStatistics = DataItemClsid("QuarnServerStatistics");
inline constexpr com::CLSID CLSID_QuarnUlmetraStatistics = DataItemClsid("QuarnUlmetraStatistics");
inline constexpr com::CLSID CLSID_QuarnServerRegistrySettings = DataItemClsid("QuarnServerRegistrySettings");
inline constexpr com::CLSID CLSID_ServerProperty = DataItemClsid("ServerProperty");

template <class DefaultItf, const com::CLSID& Clsid>
struct TCoCreator {
    static com::ComPtr<DefaultItf> Create()
    {
        com::ComPtr<IUnknown> unk;
        const HRESULT hr = CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                            IUnknown::IID_, reinterpret_cast<void**>(unk.Put()));
        if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
        auto itf = unk.template As<DefaultItf>();
        if (!itf) throw com::EIntfCastError("Interface not supported");
        return itf;
    }
};

// ---- creators
using CoInterfaceQueueItem = TCoCreator<ICollectionItem, CLSID_InterfaceQueueItem>;
using CoStringProperty = TCoCreator<IStringProperty, CLSID_StringProperty>;
using CoIntegerProperty = TCoCreator<IIntegerProperty, CLSID_IntegerProperty>;
using CoICDClientTypeProperty = TCoCreator<IICDClientTypeProperty, CLSID_ICDClientTypeProperty>;
using CoUnsignedIntProperty = TCoCreator<IUnsignedIntProperty, CLSID_UnsignedIntProperty>;
using CoArrayCollection = TCoCreator<IArrayCollection, CLSID_ArrayCollection>;
using CoArrayCollectionItem = TCoCreator<IArrayCollectionItem, CLSID_ArrayCollectionItem>;
using CoUpgradeMgrsCollection = TCoCreator<IUpgradeMgrsCollection, CLSID_UpgradeMgrsCollection>;
using CoKeyCollection = TCoCreator<IKeyCollection, CLSID_KeyCollection>;
using CoKeyCollectionItem = TCoCreator<IKeyCollectionItem, CLSID_KeyCollectionItem>;
using CoClientEventLogger = TCoCreator<IClientEventLogger, CLSID_ClientEventLogger>;
using CoMultiKeyCollection = TCoCreator<IMultiKeyCollection, CLSID_MultiKeyCollection>;
using CoTwoKeyCollection = TCoCreator<ITwoKeyCollection, CLSID_TwoKeyCollection>;
using CoThreeKeyCollection = TCoCreator<IThreeKeyCollection, CLSID_ThreeKeyCollection>;
using CoInterfaceQueue = TCoCreator<IOrderedCollection, CLSID_InterfaceQueue>;
using CoSystemInitializer = TCoCreator<ISystemInitializer, CLSID_SystemInitializer>;
using CoEnvironmentSettingsMgr = TCoCreator<IEnvironmentSettingsMgr, CLSID_EnvironmentSettingsMgr>;
using CoRegistryKey = TCoCreator<IRegistryKey, CLSID_RegistryKey>;
using CoRegistryKeyRequest = TCoCreator<IRegistryKeyRequest, CLSID_RegistryKeyRequest>;
using CoServerControlData = TCoCreator<IServerControlData, CLSID_ServerControlData>;
using CoQuarnServerStatistics = TCoCreator<IQuarnServerStatistics, CLSID_QuarnServerStatistics>;
using CoQuarnUlmetraStatistics = TCoCreator<IQuarnUlmetraStatistics, CLSID_QuarnUlmetraStatistics>;
using CoQuarnServerRegistrySettings = TCoCreator<IQuarnServerRegistrySettings, CLSID_QuarnServerRegistrySettings>;
using CoServerProperty = TCoCreator<IServerProperty, CLSID_ServerProperty>;

}  // namespace admin
