// The directory source items, over the item records of the external
// directory sources (606 details, 623 property, 607 mapping, 624 rule, 625
// rule group, 626 rule item; every text a long text, kept whole):
// TExtSourceDetailsCls, TExtSourceProp, TExtSourceMappingCls,
// TExtSourceRuleHeaderCls, TExtSourceRuleGroupCls and
// TExtSourceRuleItemCls, each giving its properties by name; and
// TExtSourceTeamConfig, a source's header with the lists of its rule
// headers, rule groups and rule items.
#pragma once

#include "admin/items/TRecordItem.h"
#include "common/ldap/TQuarnLDAP.h"

namespace admin {

// The tables below are the single list of each interface's members: RW stands for a getter and a
// setter, GET for a getter alone. For the record items the same table also generates the member
// bodies, which look up the row of the same name in Props(), so a member added here needs a row
// there. Ids start at 0xC9 (201) in each table and go up by one, so a new member belongs at the
// end, where it leaves the existing ids alone.
IZ_FORWARD(IExtSourceDetails)
IZ_FORWARD(IExtSourceProp)
IZ_FORWARD(IExtSourceMapping)
IZ_FORWARD(IExtSourceRuleHeader)
IZ_FORWARD(IExtSourceRuleGroup)
IZ_FORWARD(IExtSourceTeamConfig)

#define IZ_TABLE_IExtSourceDetails(X)     \
    X(RW, SourceUniqueRef, 0xC9, BSTR)    \
    X(RW, SourceDescription, 0xCA, BSTR)  \
    X(RW, SourceDataAccess, 0xCB, BSTR)   \
    X(RW, SourceActive, 0xCC, BSTR)       \
    X(RW, SourceType, 0xCD, BSTR)
IZ_INTERFACE(IExtSourceDetails, IDispatch, "{DA1CFBAC-1EBE-4DD2-A185-E5E750375420}", IZ_TABLE_IExtSourceDetails)

#define IZ_TABLE_IExtSourceProp(X)     \
    X(RW, SourceUniqueRef, 0xC9, BSTR) \
    X(RW, PropertyName, 0xCA, BSTR)    \
    X(RW, PropertyData, 0xCB, BSTR)
IZ_INTERFACE(IExtSourceProp, IDispatch, "{D7F740D9-22B2-4A50-A86F-7B99840138B5}", IZ_TABLE_IExtSourceProp)

#define IZ_TABLE_IExtSourceMapping(X)               \
    X(RW, SourceUniqueRef, 0xC9, BSTR)              \
    X(RW, SourceMappingUniqueRef, 0xCA, BSTR)       \
    X(RW, SourceMappingDescription, 0xCB, BSTR)     \
    X(RW, SourceTable, 0xCC, BSTR)                  \
    X(RW, SourceProperty, 0xCD, BSTR)               \
    X(RW, DestinationTable, 0xCE, BSTR)             \
    X(RW, DestinationProperty, 0xCF, BSTR)          \
    X(RW, DefaultValue, 0xD0, BSTR)                 \
    X(RW, DirectionType, 0xD1, BSTR)
IZ_INTERFACE(IExtSourceMapping, IDispatch, "{EB4C7AB5-520A-4B45-95CA-8DE7F83040AE}", IZ_TABLE_IExtSourceMapping)

#define IZ_TABLE_IExtSourceRuleHeader(X)   \
    X(RW, SourceUniqueRef, 0xC9, BSTR)     \
    X(RW, SourceRuleUniqueRef, 0xCA, BSTR) \
    X(RW, RuleName, 0xCB, BSTR)            \
    X(RW, ContactType, 0xCC, BSTR)         \
    X(RW, BLFInd, 0xCD, BSTR)
IZ_INTERFACE(IExtSourceRuleHeader, IDispatch, "{B0095724-88BF-4EBC-8614-E80813D56998}", IZ_TABLE_IExtSourceRuleHeader)

#define IZ_TABLE_IExtSourceRuleGroup(X)        \
    X(RW, SourceUniqueRef, 0xC9, BSTR)         \
    X(RW, SourceRuleUniqueRef, 0xCA, BSTR)     \
    X(RW, DirectoryGroupUniqueRef, 0xCB, BSTR) \
    X(RW, MaxRecords, 0xCC, int32_t)
IZ_INTERFACE(IExtSourceRuleGroup, IDispatch, "{463FC3D2-A143-4C51-8869-2B9E51BBB2E8}", IZ_TABLE_IExtSourceRuleGroup)

// The three lists are typed by the interface every response answers; the
// response classes themselves belong to the configuration path.
#define IZ_TABLE_IExtSourceTeamConfig(X)                 \
    X(GET, ExtSourceDetails, 0xC9, IExtSourceDetails*)   \
    X(GET, ExtSourceRuleHeader, 0xCA, IInfoObject*)      \
    X(GET, ExtSourceRuleGroup, 0xCB, IInfoObject*)       \
    X(GET, ExtSourceRuleItem, 0xCC, IInfoObject*)
IZ_INTERFACE(IExtSourceTeamConfig, IDispatch, "{4CC6F175-F8CE-4457-9B84-FEDC05D0FD0E}", IZ_TABLE_IExtSourceTeamConfig)

inline constexpr com::CLSID CLSID_ExtSourceDetails = DataItemClsid("ExtSourceDetails");
// The class ID is worked out at compile time from the coclass name. The creator alias below and
// the coclass row both use this constant, so they cannot drift apart, but changing the text
// changes what the ID is made from.
inline constexpr com::CLSID CLSID_ExtSourceProp = DataItemClsid("ExtSourceProp");
inline constexpr com::CLSID CLSID_ExtSourceMapping = DataItemClsid("ExtSourceMapping");
inline constexpr com::CLSID CLSID_ExtSourceRuleHeader = DataItemClsid("ExtSourceRuleHeader");
inline constexpr com::CLSID CLSID_ExtSourceRuleGroup = DataItemClsid("ExtSourceRuleGroup");
inline constexpr com::CLSID CLSID_ExtSourceRuleItem = DataItemClsid("ExtSourceRuleItem");
// The team is created by its own ID like the items, and its InitializeObject in turn creates a
// details item through CoExtSourceDetails.
inline constexpr com::CLSID CLSID_ExtSourceTeamConfig = DataItemClsid("ExtSourceTeamConfig");
using CoExtSourceDetails = TCoCreator<IExtSourceDetails, CLSID_ExtSourceDetails>;
using CoExtSourceProp = TCoCreator<IExtSourceProp, CLSID_ExtSourceProp>;
using CoExtSourceMapping = TCoCreator<IExtSourceMapping, CLSID_ExtSourceMapping>;
using CoExtSourceRuleHeader = TCoCreator<IExtSourceRuleHeader, CLSID_ExtSourceRuleHeader>;
using CoExtSourceRuleGroup = TCoCreator<IExtSourceRuleGroup, CLSID_ExtSourceRuleGroup>;
using CoExtSourceRuleItem = TCoCreator<IExtSourceRuleItem, CLSID_ExtSourceRuleItem>;
using CoExtSourceTeamConfig = TCoCreator<IExtSourceTeamConfig, CLSID_ExtSourceTeamConfig>;
// The coclasses of a source team's three lists.
inline constexpr const char* kExtSourceRuleHeaderResponse = "ExtSourceRuleHeaderResponse";
// These names go to CreateList as plain text, so the compiler does not notice a misspelt one; it
// would show when a team is initialised.
inline constexpr const char* kExtSourceRuleGroupResponse = "ExtSourceRuleGroupResponse";
inline constexpr const char* kExtSourceRuleItemResponse = "ExtSourceRuleItemResponse";

// One record item of a directory source: its properties by name.
#define IZ_SOURCE_ITEM(Class, Itf, Type, Kind, Hook)                                                  \
    class Class : public items::TRecordItem<Class, Itf, common::TItemRecord> {                       \
    public:                                                                                           \
        static const std::vector<items::TPropDesc>& Props();                                          \
        static constexpr uint16_t kRecordType = Type;                                                 \
        static constexpr DataSourceTypes kRecordKind = DataSourceTypes::Kind;                         \
        static constexpr const char* kRecordHook = Hook;                                              \
        static constexpr bool kLendsRecord = true;                                                    \
        const char* ClassName() const override { return #Class; }                                     \
        IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_##Itf)                                                        \
        HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override; \
        IZ_SOURCE_ITEM_MORE_##Class                                                                   \
    };

#define IZ_SOURCE_ITEM_MORE_TExtSourceDetailsCls
#define IZ_SOURCE_ITEM_MORE_TExtSourceRuleHeaderCls
#define IZ_SOURCE_ITEM_MORE_TExtSourceRuleGroupCls
// The platform text of a source to the directory session's type: exact.
#define IZ_SOURCE_ITEM_MORE_TExtSourceProp \
    static ReturnCodes PlatformToDirectoryType(const std::string& Platform, common::TDirectoryType& DirectoryType);
// Compares its record with another mapping record (kind 17).
#define IZ_SOURCE_ITEM_MORE_TExtSourceMappingCls                                                      \
    HRESULT CompareTo(uint32_t Item, DataSourceTypes ItemType, VARIANT_BOOL IgnoreUnique, ReturnCodes* RetVal) \
        override;                                                                                       \
    using TDataItemBase::CompareTo;                                                                     \
    ReturnCodes CompareToExtSourceMappingData(uint32_t Item, bool IgnoreUnique);
// A missing source of its record copy is logged and answered 18.
#define IZ_SOURCE_ITEM_MORE_TExtSourceRuleItemCls \
protected:                                        \
    ReturnCodes SourceMissing(const std::string& routine) override;

// Each line defines a whole item class. The number is the record type that a source record must
// have, the kind selects the record copy in DispatchCopy, and the last text names that copy when
// CopyNative passes a record on to it. The class name is also turned into text and begins the
// routine names in the log, as in TExtSourceDetailsCls.CopyFromExtSourceDetailsData. A new class
// needs its IZ_SOURCE_ITEM_MORE_ macro defined first, even an empty one. As kLendsRecord is true,
// Get_APIObject gives the record's handle while there is a record, and 0 otherwise.
IZ_SOURCE_ITEM(TExtSourceDetailsCls, IExtSourceDetails, 606, ExtSourceDetailsData, "CopyFromExtSourceDetailsData")
IZ_SOURCE_ITEM(TExtSourceProp, IExtSourceProp, 623, ExtSourcePropData, "CopyFromExtSourcePropData")
IZ_SOURCE_ITEM(TExtSourceMappingCls, IExtSourceMapping, 607, ExtSourceMappingData, "CopyFromExtSourceMappingData")
IZ_SOURCE_ITEM(TExtSourceRuleHeaderCls, IExtSourceRuleHeader, 624, ExtSourceRuleHeaderData,
               "CopyFromExtSourceRuleHeaderData")
IZ_SOURCE_ITEM(TExtSourceRuleGroupCls, IExtSourceRuleGroup, 625, ExtSourceRuleGroupData,
               "CopyFromExtSourceRuleGroupData")
IZ_SOURCE_ITEM(TExtSourceRuleItemCls, IExtSourceRuleItem, 626, ExtSourceRuleItemData, "CopyFromExtSourceRuleItemData")

// A source's header with the lists of its rule headers, rule groups and
// rule items; holds all four until destroyed. Its named properties are its
// header's.
class TExtSourceTeamConfig : public TAutoObjectImpl<TDataItemBase, IExtSourceTeamConfig> {
public:
    // Must run before the other members are of use, since the constructor creates no parts. It
    // returns S_OK even when a part could not be made, so callers have to look at RetVal.
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    // The table has this as GET, so a caller can fetch the details item but cannot put another in
    // its place.
    HRESULT Get_ExtSourceDetails(IExtSourceDetails** Value) override;
    // The caller receives an IInfoObject and has to query it for any more specific interface of
    // the list.
    HRESULT Get_ExtSourceRuleHeader(IInfoObject** Value) override;
    HRESULT Get_ExtSourceRuleGroup(IInfoObject** Value) override;
    HRESULT Get_ExtSourceRuleItem(IInfoObject** Value) override;
    // Searches the five details properties and none of the lists: SourceType gives the text of the
    // header, while RuleName, a property of the rule headers, answers FAILURE with an empty value.
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    // The one copy hook this class overrides. It is no TRecordItem, so it has no DispatchCopy, and
    // every other kind, NativeDataItem included, gets the answer of TDataItemBase.
    ReturnCodes CopyFromExtSourceDetailsData(uint32_t Source) override;
    // Exception records take the class name from here, but the routine names in the source file
    // are written out by hand, so a rename has to change both.
    const char* ClassName() const override { return "TExtSourceTeamConfig"; }

private:
    // Named lookups and the details copy both work on this part. The class does not override
    // FinalizeObject, so it does not let go of its parts there, unlike TRecordItem, which resets
    // its record. A second InitializeObject that assigns a new part releases the earlier one.
    com::ComPtr<IExtSourceDetails> details_;
    // Empty until step 110 of InitializeObject has passed; if that step throws, this list and the
    // two after it are not assigned.
    com::ComPtr<IInfoObject> ruleHeaders_;
    com::ComPtr<IInfoObject> ruleGroups_;
    // Created last and, as the last member declared, released first when the team is destroyed;
    // the details item goes last.
    com::ComPtr<IInfoObject> ruleItems_;
};

}  // namespace admin
