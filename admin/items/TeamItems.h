// The directory group, reason code and team items:
// TDirectoryGroupDetails (coclass DirectoryGroupDetails) over record 116
// of the configuration fetch, TDirectoryGroupAllocation (coclass
// DirectoryGroupAllocation) over record 108, both giving their properties
// by name (their key names); TReasonCodeDetails (coclass
// ReasonCodeDetails) over record 69; and TAgentTeamConfiguration (coclass
// AgentTeamConfiguration), one agent with the lists of its directory group
// allocations and directory groups.
#pragma once

#include "admin/items/AgentItems.h"
#include "admin/items/TRecordItem.h"

namespace admin {

IZ_FORWARD(IDirectoryGroupDetails)
IZ_FORWARD(IDirectoryGroupAllocation)
IZ_FORWARD(IReasonCodeDetails)
IZ_FORWARD(IAgentTeamConfiguration)

#define IZ_TABLE_IDirectoryGroupDetails(X) \
    X(RW, GroupUniqueRef, 0xC9, BSTR)      \
    X(RW, GroupName, 0xCA, BSTR)           \
    X(RW, GroupDescription, 0xCB, BSTR)    \
    X(RW, GroupType, 0xCC, BSTR)           \
    X(RW, GroupLocation, 0xCD, BSTR)
IZ_INTERFACE(IDirectoryGroupDetails, IDispatch, "{FC951918-8B8D-43E9-B838-EA444658315A}",
             IZ_TABLE_IDirectoryGroupDetails)

#define IZ_TABLE_IDirectoryGroupAllocation(X) \
    X(RW, AllocationUniqueRef, 0xC9, BSTR)    \
    X(RW, GroupUniqueRef, 0xCA, BSTR)         \
    X(RW, AllocationType, 0xCB, BSTR)         \
    X(RW, AllocationRef, 0xCC, BSTR)
IZ_INTERFACE(IDirectoryGroupAllocation, IDispatch, "{270ADE0B-807C-462E-9020-4597B6FF0956}",
             IZ_TABLE_IDirectoryGroupAllocation)

#define IZ_TABLE_IReasonCodeDetails(X)       \
    X(RW, UniqueRef, 0xC9, BSTR)             \
    X(RW, ReasonCode, 0xCA, BSTR)            \
    X(RW, ReasonDescription, 0xCB, BSTR)     \
    X(RW, ReasonCodeType, 0xCC, BSTR)        \
    X(RW, PermanentInd, 0xCD, VARIANT_BOOL)  \
    X(RW, ReasonValue, 0xCE, int32_t)
IZ_INTERFACE(IReasonCodeDetails, IDispatch, "{22238137-2E04-41B8-99E7-E33F65CFEB6B}", IZ_TABLE_IReasonCodeDetails)

// The two lists are typed by the interface every response answers; the
// response classes themselves belong to the configuration path.
#define IZ_TABLE_IAgentTeamConfiguration(X)             \
    X(GET, AgentDetails, 0xC9, IAgentDetails*)          \
    X(GET, DirectoryGroupAllocation, 0xCA, IInfoObject*) \
    X(GET, DirectoryGroupDetails, 0xCB, IInfoObject*)
IZ_INTERFACE(IAgentTeamConfiguration, IDispatch, "{C557984D-06DC-4386-A7C3-12354EC24FC3}",
             IZ_TABLE_IAgentTeamConfiguration)

inline constexpr com::CLSID CLSID_DirectoryGroupDetails = DataItemClsid("DirectoryGroupDetails");
// The ID is computed at compile time from the string, so editing the string changes the class ID.
// The same name is repeated in the coclass rows of TeamItems.cpp and has to stay in step.
inline constexpr com::CLSID CLSID_DirectoryGroupAllocation = DataItemClsid("DirectoryGroupAllocation");
inline constexpr com::CLSID CLSID_ReasonCodeDetails = DataItemClsid("ReasonCodeDetails");
inline constexpr com::CLSID CLSID_AgentTeamConfiguration = DataItemClsid("AgentTeamConfiguration");
using CoDirectoryGroupDetails = TCoCreator<IDirectoryGroupDetails, CLSID_DirectoryGroupDetails>;
using CoDirectoryGroupAllocation = TCoCreator<IDirectoryGroupAllocation, CLSID_DirectoryGroupAllocation>;
using CoReasonCodeDetails = TCoCreator<IReasonCodeDetails, CLSID_ReasonCodeDetails>;
using CoAgentTeamConfiguration = TCoCreator<IAgentTeamConfiguration, CLSID_AgentTeamConfiguration>;
// The coclasses of a team's two lists.
inline constexpr const char* kDirectoryGroupAllocationResponse = "DirectoryGroupAllocationResponse";
// InitializeObject passes these names to CreateList, so the lists are chosen by name and this
// header needs no response class type.
inline constexpr const char* kDirectoryGroupDetailsResponse = "DirectoryGroupDetailsResponse";

// The class passes itself to its base as a template argument, so the base can reach Props and the
// k constants at compile time, without virtual calls. They must stay public and static, under
// these names.
class TDirectoryGroupDetails
    : public items::TRecordItem<TDirectoryGroupDetails, IDirectoryGroupDetails, common::TFixedRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    // The cfr constants here go with TFixedRecord and the cdr one with TDataRecord, so the record
    // type and the third base argument have to change together.
    static constexpr uint16_t kRecordType = common::cfrDirGroup;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::DirectoryGroupDetailsData;
    // Plain text, which the compiler does not check against any method name; a rename of the hook
    // has to be made here by hand.
    static constexpr const char* kRecordHook = "CopyFromDirectoryGroupDetailsData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TDirectoryGroupDetails"; }
    // The members come from the same table macro that declares the interface and its dispatch
    // glue. A new property therefore needs a row in that macro and a matching one in Props, which
    // is a separate list.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IDirectoryGroupDetails)
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        // Reading by name is opted into here by forwarding to the base's table lookup;
        // TReasonCodeDetails below does not do so.
        return PropStrValByTable(PropName, PropValue, RetVal);
    }
};

// Holds the key of its group, not a pointer to it, so an allocation can exist without the group
// item. Whoever needs both has to match GroupUniqueRef in the two items.
class TDirectoryGroupAllocation
    : public items::TRecordItem<TDirectoryGroupAllocation, IDirectoryGroupAllocation, common::TFixedRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cfrDirGroupAllocation;
    // The kind and the record type describe the same source from two sides, the caller's label and
    // the record's layout, so they are changed as a pair.
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::DirectoryGroupAllocationData;
    static constexpr const char* kRecordHook = "CopyFromDirectoryGroupAllocationData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TDirectoryGroupAllocation"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IDirectoryGroupAllocation)
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        return PropStrValByTable(PropName, PropValue, RetVal);
    }
};

// Differs from the two items above in its storage, TDataRecord, and in having properties that are
// not text: PermanentInd is a VARIANT_BOOL and ReasonValue an int32_t.
class TReasonCodeDetails : public items::TRecordItem<TReasonCodeDetails, IReasonCodeDetails, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrReasonCode;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::ReasonCodeDetailsData;
    static constexpr const char* kRecordHook = "CopyFromReasonCodeDetailsData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TReasonCodeDetails"; }
    // With no GetItemPropStrVal override after this, a read by name gets whatever the base class
    // answers.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IReasonCodeDetails)
};

// One agent with its directory group allocations and directory groups;
// holds all three until destroyed. Its named properties (and so its keys)
// are its agent's.
class TAgentTeamConfiguration : public TAutoObjectImpl<TDataItemBase, IAgentTeamConfiguration> {
public:
    // Has to run before the getters are of use, since it is what creates the three parts.
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT Get_AgentDetails(IAgentDetails** Value) override;
    HRESULT Get_DirectoryGroupAllocation(IInfoObject** Value) override;
    HRESULT Get_DirectoryGroupDetails(IInfoObject** Value) override;
    // Answers from the agent part alone; the names of group and allocation properties are not
    // looked up in the lists.
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    // The one copy hook this class overrides, so agent records are the only source it redirects to
    // a part; other kinds keep the base's answer.
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override;
    const char* ClassName() const override { return "TAgentTeamConfiguration"; }

private:
    // All three pointers start empty and are filled in this order. An exception part way through
    // the first initialisation leaves the later ones empty. On destruction they are released in
    // reverse, the groups first and the agent last.
    com::ComPtr<IAgentDetails> agent_;
    com::ComPtr<IInfoObject> allocations_;
    com::ComPtr<IInfoObject> groups_;
};

}  // namespace admin
