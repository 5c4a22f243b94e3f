// The server requests: the request coclasses through which the front end
// acts on the server or on the directory synchronisation service: control
// them, read and write their registry settings and properties, read their
// statistics and version. Each is a server request (TServerRequest) whose
// items are one kind of data item; they differ only by a row of settings
// (TServerRequestRow): the item coclass, the record kinds taken and the
// event number that completes an item. Each is a coclass named after it
// without the leading T, with a default interface I<coclass> whose one
// property RequestItem gives the current item under its own interface. The
// unit registers the five class factories when the library is loaded.
//
// A request has no lock of its own (the request base's rules apply).
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TRequestBase.h"

#include <vector>

namespace admin {

#define IZ_TABLE_IServerControlRequest(X) X(GET, RequestItem, 0xC9, IServerControlData*)
#define IZ_TABLE_IQuarnServerRegSettingsRequest(X) X(GET, RequestItem, 0xC9, IQuarnServerRegistrySettings*)
#define IZ_TABLE_IServerPropertyRequest(X) X(GET, RequestItem, 0xC9, IServerProperty*)
#define IZ_TABLE_IQuarnServerStatisticsRequest(X) X(GET, RequestItem, 0xC9, IQuarnServerStatistics*)
#define IZ_TABLE_IQuarnUlmetraStatisticsRequest(X) X(GET, RequestItem, 0xC9, IQuarnUlmetraStatistics*)

// X(Name, item interface, item creator, interface identifier, class
// identifier), in the order the classes are registered.
#define IZ_SERVER_REQUESTS(X)                                                                          \
    X(ServerControl, IServerControlData, CoServerControlData, "{7B132560-E8F2-4F52-951C-23FF311B533C}", \
      "{82DFE4F7-01B5-4DDD-ACEE-73A8DAC1C470}")                                                        \
    X(QuarnServerRegSettings, IQuarnServerRegistrySettings, CoQuarnServerRegistrySettings,             \
      "{C5E1B4F5-00FA-46AF-881F-53C4155E3D3F}", "{24C32E53-FA4A-46BF-AB78-B034337210AC}")              \
    X(ServerProperty, IServerProperty, CoServerProperty, "{B3B07342-0F77-47B4-B5E6-82338D410655}",     \
      "{0B6566DE-E43E-46E3-A692-9C42D0D054AF}")                                                        \
    X(QuarnServerStatistics, IQuarnServerStatistics, CoQuarnServerStatistics,                          \
      "{BF7A481A-6000-4D0D-BF37-F454F89524DB}", "{022C3824-357C-4384-9EA0-06D436BAEA4F}")              \
    X(QuarnUlmetraStatistics, IQuarnUlmetraStatistics, CoQuarnUlmetraStatistics,                       \
      "{B6927D34-F410-41CC-AF19-B5C696294517}", "{83C836D4-D3A4-4C08-8B62-89F9966F83B6}")

#define IZ_DECLARE_SERVER_REQUEST(Name, ItemItf, ItemCo, ItfGuid, ClsGuid)                       \
    IZ_FORWARD(I##Name##Request)                                                                \
    IZ_INTERFACE(I##Name##Request, IDispatch, ItfGuid, IZ_TABLE_I##Name##Request)               \
    inline constexpr com::CLSID CLSID_##Name##Request = com::MakeGuid(ClsGuid);                 \
    using Co##Name##Request = TCoCreator<I##Name##Request, CLSID_##Name##Request>;
IZ_SERVER_REQUESTS(IZ_DECLARE_SERVER_REQUEST)
#undef IZ_DECLARE_SERVER_REQUEST

// The settings by which one server request class differs from the others.
struct TServerRequestRow {
    const char* ClassName = "";
    com::ComPtr<IUnknown> (*NewItem)() = nullptr;
    int32_t SignalEvent = -1000;
    bool OwnVerify = false;  // its own check: sets UpdateCurrent, then takes Kinds
    std::vector<DataSourceTypes> Kinds;
};

class TServerRequestFamilyBase : public TServerRequest {
public:
    void Initialize() override;
    const char* ClassName() const override { return Row().ClassName; }
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override;

    virtual const TServerRequestRow& Row() const = 0;

protected:
    TServerRequestFamilyBase() = default;
    void CurrentItemAs(const com::IID& iid, void** Value);
    void RecordTagged(int32_t errorNumber, int32_t step, const char* operation);
};

template <class Itf, class ItemItf, const TServerRequestRow& TheRow>
class TServerRequestOf : public TAutoObjectImpl<TServerRequestFamilyBase, Itf> {
public:
    const TServerRequestRow& Row() const override { return TheRow; }
    HRESULT Get_RequestItem(ItemItf** Value) override
    {
        if (!Value) return com::E_POINTER;
        this->CurrentItemAs(ItemItf::IID_, reinterpret_cast<void**>(Value));
        return com::S_OK;
    }
};

#define IZ_SERVER_REQUEST_CLASS(Name, ItemItf, ItemCo, ItfGuid, ClsGuid) \
    extern const TServerRequestRow k##Name##RequestRow;                 \
    using T##Name##Request = TServerRequestOf<I##Name##Request, ItemItf, k##Name##RequestRow>;
IZ_SERVER_REQUESTS(IZ_SERVER_REQUEST_CLASS)
#undef IZ_SERVER_REQUEST_CLASS

}  // namespace admin
