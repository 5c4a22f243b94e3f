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
inline constexpr com::CLSID CLSID_RegistryKey = com::MakeGuid("{42942BD1-4AF5-4CE1-A168-3D9E2CE5CEED}");
inline constexpr com::CLSID CLSID_RegistryKeyRequest = com::MakeGuid("{975FD2EB-B70D-4D52-9EB0-19208F1F6954}");
inline constexpr com::CLSID CLSID_ServerControlData = com::MakeGuid("{560D37A4-C398-4E88-827D-A0B792749DC0}");
inline constexpr com::CLSID CLSID_QuarnServerStatistics = com::MakeGuid("{C1ACA4EC-12C3-4089-A293-BF006DF70828}");
inline constexpr com::CLSID CLSID_QuarnUlmetraStatistics = com::MakeGuid("{7CDF7559-2E66-4441-9642-575664680B8B}");
inline constexpr com::CLSID CLSID_QuarnServerRegistrySettings = com::MakeGuid("{96E79537-E6B7-45E1-A97B-B314111BB697}");
inline constexpr com::CLSID CLSID_ServerProperty = com::MakeGuid("{7D6C9BB3-28A8-439C-988E-1D89D4D0AF35}");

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
