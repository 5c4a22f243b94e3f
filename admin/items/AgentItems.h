// TAgentDetails (coclass AgentDetails): a record item over one agent record
// (record 63 of the configuration fetch), also filled from the logon answer
// (record 3: the agent's key and full name). Its text form never holds the
// password; the password reads back as stored, for the configuration path.
// TConfiguration (coclass Configuration): the parameters of one
// configuration fetch, held by the item itself.
#pragma once

#include "admin/items/TRecordItem.h"
#include "common/protocol/AgentRecords.h"

namespace admin {

IZ_FORWARD(IAgentDetails)
IZ_FORWARD(IConfiguration)

#define IZ_TABLE_IAgentDetails(X)                            \
    X(RW, AgentUniqueRef, 0xC9, BSTR)                        \
    X(RW, LoginName, 0xCA, BSTR)                             \
    X(RW, LoginType, 0xCB, ICDClientType)                    \
    X(RW, Password, 0xCC, BSTR)                              \
    X(RW, FullName, 0xCD, BSTR)                              \
    X(RW, ForwardNoAnswerDelay, 0xCE, int32_t)               \
    X(RW, ExternalPrefix, 0xCF, BSTR)                        \
    X(RW, RemoteNumber, 0xD0, BSTR)                          \
    X(RW, WebDirDefaultBranch, 0xD1, BSTR)                   \
    X(RW, WebDirDefaultDept, 0xD2, BSTR)                     \
    X(RW, WebDirWindowsLogin, 0xD3, BSTR)                    \
    X(RW, WebDirExtension, 0xD4, BSTR)                       \
    X(RW, DeviceOptions, 0xD5, DeviceConnectionType)         \
    X(RW, DDI, 0xD6, BSTR)                                   \
    X(RW, VirtualDDI, 0xD7, BSTR)                            \
    X(RW, PermissionUnique, 0xD8, BSTR)
IZ_INTERFACE(IAgentDetails, IDispatch, "{AE0EDFFF-815F-419A-A876-5AD8EEAB0EB8}", IZ_TABLE_IAgentDetails)

#define IZ_TABLE_IConfiguration(X)                  \
    X(RW, CfgType, 0xC9, ICDConfigurationType)      \
    X(RW, CfgPReference, 0xCA, BSTR)                \
    X(RW, CfgSReference, 0xCB, BSTR)                \
    X(RW, CfgTReference, 0xCC, BSTR)                \
    X(RW, MaxRecords, 0xCD, int32_t)
IZ_INTERFACE(IConfiguration, IDispatch, "{79127A44-C076-4ECD-AF5C-62049FCE6794}", IZ_TABLE_IConfiguration)

inline constexpr com::CLSID CLSID_AgentDetails = DataItemClsid("AgentDetails");
// Computed at compile time from the name, which is spelled the same in the class rows of the
// source file.
inline constexpr com::CLSID CLSID_Configuration = DataItemClsid("Configuration");
using CoAgentDetails = TCoCreator<IAgentDetails, CLSID_AgentDetails>;
using CoConfiguration = TCoCreator<IConfiguration, CLSID_Configuration>;

// Passes itself to the base template, which can thus use the static members below without virtual
// calls. The values live in the record, not in members of this class.
class TAgentDetails : public items::TRecordItem<TAgentDetails, IAgentDetails, common::TDataRecord> {
public:
    // Holds one row for each property of IZ_TABLE_IAgentDetails, under the same name. A property
    // added to the interface table needs a row here too, because reset and text form work from
    // these rows alone.
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrAgentDetails;
    // The kind of source that matches this item's own record. The logon answer arrives under
    // another kind, SessionInformationData, and is handled by CopyFromOtherKind.
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::AgentDetailsData;
    static constexpr const char* kRecordHook = "CopyFromAgentDetailsData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TAgentDetails"; }
    // Takes the interface table as its argument, so the members follow the same list as the
    // interface declaration.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IAgentDetails)

    HRESULT ResetObject(ReturnCodes* RetVal) override;
    // Leaves both the value and the return code to the shared table routine.
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        return PropStrValByTable(PropName, PropValue, RetVal);
    }
    using TBaseObject::ToStr;
    // Declaring this would hide the base's other ToStr overloads; the using line above keeps them
    // callable.
    std::string ToStr() override;

protected:
    // The logon answer: the agent's key and full name.
    bool CopyFromOtherKind(DataSourceTypes kind, const char* routine, uint32_t Source, ReturnCodes& rc) override;
    // Logs the missing source and returns the code that the copying method hands on,
    // OBJECT_NOT_ASSIGNED.
    ReturnCodes SourceMissing(const std::string& routine) override;
};

// Has no record behind it: the interface methods work directly on the public fields at the end, so
// C++ code holding the class can also set them without going through a setter.
class TConfiguration : public TAutoObjectImpl<TDataItemBase, IConfiguration> {
public:
    HRESULT Get_CfgType(ICDConfigurationType* Value) override;
    // The enum and number setters cannot fail and return S_OK; the three text setters can report a
    // failed copy.
    HRESULT Set_CfgType(ICDConfigurationType Value) override;
    HRESULT Get_CfgPReference(BSTR* Value) override;
    HRESULT Set_CfgPReference(const BSTR& Value) override;
    HRESULT Get_CfgSReference(BSTR* Value) override;
    HRESULT Set_CfgSReference(const BSTR& Value) override;
    HRESULT Get_CfgTReference(BSTR* Value) override;
    HRESULT Set_CfgTReference(const BSTR& Value) override;
    HRESULT Get_MaxRecords(int32_t* Value) override;
    HRESULT Set_MaxRecords(int32_t Value) override;
    const char* ClassName() const override { return "TConfiguration"; }
    using TBaseObject::ToStr;
    // Lists all five fields after the base's text, or returns the fields alone if the base's part
    // throws.
    std::string ToStr() override;

    // A new item says its type is unknown until a caller sets one.
    ICDConfigurationType CfgType = ICDConfigurationType::UnknownConfiguration;
    // Plain strings, so a reference that was never set reads back as empty text, the same as one
    // set to empty.
    std::string CfgPReference;
    std::string CfgSReference;
    std::string CfgTReference;
    // Starts at 0, and this class gives that value no special meaning: it is stored and returned
    // like any other.
    int32_t MaxRecords = 0;
};

}  // namespace admin
