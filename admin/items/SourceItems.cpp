/*
 * Gives the directory source items their property tables and the behaviour in which they differ
 * from TRecordItem, and builds a source team from one details item and three lists. A property
 * call goes from the interface member to the row of that name in Props(), then to the record
 * field, in the record that InitializeObject created. The team has no record of its own and passes
 * named lookups and the details copy to its details item, so it too must be initialised first. The
 * coclass rows at the end tie each class ID to the function that makes its object.
 */
#include "admin/items/SourceItems.h"

#include "admin/items/ItemLists.h"
#include "common/locale/LocaleCompare.h"

// Each table is the one that declares the interface in the header, so both sides take their
// members and ids from one list.
IZ_DISPATCH_GLUE(IExtSourceDetails, IDispatch, IZ_TABLE_IExtSourceDetails)
IZ_DISPATCH_GLUE(IExtSourceProp, IDispatch, IZ_TABLE_IExtSourceProp)
IZ_DISPATCH_GLUE(IExtSourceMapping, IDispatch, IZ_TABLE_IExtSourceMapping)
IZ_DISPATCH_GLUE(IExtSourceRuleHeader, IDispatch, IZ_TABLE_IExtSourceRuleHeader)
IZ_DISPATCH_GLUE(IExtSourceRuleGroup, IDispatch, IZ_TABLE_IExtSourceRuleGroup)
IZ_DISPATCH_GLUE(IExtSourceTeamConfig, IDispatch, IZ_TABLE_IExtSourceTeamConfig)

namespace admin {

using items::TPropKind;
using Traits = items::TRecordTraits<common::TItemRecord>;

// The first text of a row must equal the interface member's name to the letter: the generated
// Get_SourceType asks Prop() for SourceType, which throws when no row matches. The second text is
// the field name, and FieldOf throws if record type 606 has no such field.
const std::vector<items::TPropDesc>& TExtSourceDetailsCls::Props()
{
    // Built once, on the first call, and kept from then on, since Prop() returns references to its
    // rows. LongText rows give no width because SetProperty and CopyFields pass 0 for that kind.
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"SourceDescription", "Source_Description", TPropKind::LongText},
        {"SourceDataAccess", "Source_Data_Access", TPropKind::LongText},
        {"SourceActive", "Source_Active", TPropKind::LongText},
        {"SourceType", "Source_Type", TPropKind::LongText},
    };
    return props;
}

// PropertyName and PropertyData are themselves the names to ask for. With PropertyName = Phone and
// PropertyData = 123 in the record, a lookup of PropertyData gives 123, while a lookup of Phone
// finds nothing.
const std::vector<items::TPropDesc>& TExtSourceProp::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"PropertyName", "Property_Name", TPropKind::LongText},
        {"PropertyData", "Property_Data", TPropKind::LongText},
    };
    return props;
}

// CompareToExtSourceMappingData spells these names out again: a row renamed here alone makes its
// comparison end in EXCEPTION_ERROR, and a new row is not compared until it is listed there.
const std::vector<items::TPropDesc>& TExtSourceMappingCls::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"SourceMappingUniqueRef", "Source_Mapping_Unique_Ref", TPropKind::LongText},
        {"SourceMappingDescription", "Source_Mapping_Description", TPropKind::LongText},
        {"SourceTable", "Source_Table", TPropKind::LongText},
        {"SourceProperty", "Source_Property", TPropKind::LongText},
        {"DestinationTable", "Destination_Table", TPropKind::LongText},
        {"DestinationProperty", "Destination_Property", TPropKind::LongText},
        {"DefaultValue", "Default_Value", TPropKind::LongText},
        {"DirectionType", "Direction_Type", TPropKind::LongText},
    };
    return props;
}

// BLFInd is a text row, so a lookup gives its stored characters and not the -1 or 0 that
// PropertyText makes of a Bool.
const std::vector<items::TPropDesc>& TExtSourceRuleHeaderCls::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"SourceRuleUniqueRef", "Source_Rule_Unique_Ref", TPropKind::LongText},
        {"RuleName", "Rule_Name", TPropKind::LongText},
        {"ContactType", "Contact_Type", TPropKind::LongText},
        {"BLFInd", "BLF_Ind", TPropKind::LongText},
    };
    return props;
}

// MaxRecords must stay an integer row to suit its int32_t member; looked up by name, a stored 50
// comes back as the text 50.
const std::vector<items::TPropDesc>& TExtSourceRuleGroupCls::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"SourceRuleUniqueRef", "Source_Rule_Unique_Ref", TPropKind::LongText},
        {"DirectoryGroupUniqueRef", "Directory_Group_Unique_Ref", TPropKind::LongText},
        {"MaxRecords", "Max_Records", TPropKind::Int},
    };
    return props;
}

const std::vector<items::TPropDesc>& TExtSourceRuleItemCls::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"SourceUniqueRef", "Source_Unique_Ref", TPropKind::LongText},
        {"SourceRuleUniqueRef", "Source_Rule_Unique_Ref", TPropKind::LongText},
        {"RuleSeq", "Rule_Seq", TPropKind::Int},
        {"PropertyName", "Property_Name", TPropKind::LongText},
        {"PropertyValue", "Property_Value", TPropKind::LongText},
        {"RuleOperator", "Rule_Operator", TPropKind::LongText},
    };
    return props;
}

// The header declares this override in each item class, so each needs a body. The defaults apply
// here: no log line for an unknown name, and exceptions recorded under kErrFinalizeObject.
// TExtSourceProp is left out because it has its own version.
#define IZ_SOURCE_PROP_STR_VAL(Class)                                                                 \
    HRESULT Class::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)      \
    {                                                                                                 \
        return PropStrValByTable(PropName, PropValue, RetVal);                                        \
    }
IZ_SOURCE_PROP_STR_VAL(TExtSourceDetailsCls)
IZ_SOURCE_PROP_STR_VAL(TExtSourceMappingCls)
IZ_SOURCE_PROP_STR_VAL(TExtSourceRuleHeaderCls)
IZ_SOURCE_PROP_STR_VAL(TExtSourceRuleGroupCls)
IZ_SOURCE_PROP_STR_VAL(TExtSourceRuleItemCls)
#undef IZ_SOURCE_PROP_STR_VAL

// A name that is no property is logged here (the names only: never a value).
HRESULT TExtSourceProp::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    // A local result is passed on instead of RetVal, so the test below works even when the caller
    // gives no RetVal.
    ReturnCodes rc = FAILURE;
    PropStrValByTable(PropName, PropValue, &rc, 10190, true);
    // EXCEPTION_ERROR is passed over because PropStrValByTable has already recorded the exception.
    if (rc == FAILURE)
        Log(LogLevels::CriticalLog, 120, "TExtSourceProp.GetItemPropStrVal",
            "Prop not found. PropName: " + PropName + ", PropValue: , Result: -1");
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TExtSourceProp::PlatformToDirectoryType(const std::string& Platform, common::TDirectoryType& DirectoryType)
{
    // Set before any test, so a refused text such as ad in lower case leaves DT_Unknown. The text
    // Unknown gives the same type, and just the return code tells the two apart.
    DirectoryType = common::DT_Unknown;
    if (Platform == "Unknown") return SUCCESS;
    if (Platform == "AD") DirectoryType = common::DT_AD;
    else if (Platform == "IP") DirectoryType = common::DT_IP;
    else if (Platform == "DCD") DirectoryType = common::DT_DCD;
    else return FAILURE;
    return SUCCESS;
}

HRESULT TExtSourceMappingCls::CompareTo(uint32_t Item, DataSourceTypes ItemType, VARIANT_BOOL IgnoreUnique,
                                        ReturnCodes* RetVal)
{
    // Any non-zero IgnoreUnique counts as true. The call itself returns S_OK whatever the outcome,
    // which is in RetVal.
    const ReturnCodes rc = ItemType == DataSourceTypes::ExtSourceMappingData
                               ? CompareToExtSourceMappingData(Item, IgnoreUnique != 0)
                               : INVALID_SOURCE_TYPE;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// SUCCESS means equal. FAILURE covers a difference as well as a zero handle, one that does not
// resolve and a record of another type, so a caller cannot tell these apart.
ReturnCodes TExtSourceMappingCls::CompareToExtSourceMappingData(uint32_t Item, bool IgnoreUnique)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        if (Item == 0) return rc;
        auto other = TNativeRecord<common::TItemRecord>::Resolve(Item);
        if (!other || Traits::TypeOf(other->Value) != kRecordType) return rc;
        // Throws when this item has no record, so that case ends in EXCEPTION_ERROR and not in
        // FAILURE.
        const common::TItemRecord& mine = Live();
        // One field index serves both records, which holds because the type check above has shown
        // them to be of the same record type.
        auto same = [&](const char* property) {
            const int i = FieldOf(Prop(property));
            const std::string a = Traits::GetText(mine, i);
            const std::string b = Traits::GetText(other->Value, i);
            return (CompareCaseSensitive ? common::AnsiCompareStr(a, b) : common::AnsiCompareText(a, b)) == 0;
        };
        step = 130;
        // These two references identify a mapping. Leaving them out lets two mappings with
        // different references but the same content compare as equal.
        if (!IgnoreUnique)
            for (const char* p : {"SourceUniqueRef", "SourceMappingUniqueRef"})
                if (!same(p)) return rc;
        step = 140;
        // The other seven of the nine rows; the first difference ends the comparison.
        for (const char* p : {"SourceMappingDescription", "SourceTable", "SourceProperty", "DestinationTable",
                              "DestinationProperty", "DefaultValue", "DirectionType"})
            if (!same(p)) return rc;
        rc = SUCCESS;
    } catch (...) {
        RecordException(kErrFirstOwn, step, "TExtSourceMappingCls.CompareToExtSourceMappingData");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

ReturnCodes TExtSourceRuleItemCls::SourceMissing(const std::string& routine)
{
    // A zero handle given to the record copy ends here with a log line, but so does a
    // NativeDataItem copy from an item whose record is gone, because CopyNative then calls
    // CopyRecord under the record hook's name with Source 0. A zero handle given to the
    // NativeDataItem hook itself carries that hook's name and stays silent.
    if (!routine.ends_with(".CopyFromExtSourceRuleItemData")) return FAILURE;  // the item copy: silent
    Log(LogLevels::CriticalLog, 130, routine, "Source not assigned. Source: 0, Self.ToStr: " + ToStr());
    return OBJECT_NOT_ASSIGNED;
}

// ---------------------------------------------------------------- TExtSourceTeamConfig

HRESULT TExtSourceTeamConfig::InitializeObject(ReturnCodes* RetVal)
{
    const ReturnCodes rc = items::InitializeComposite<TDataItemBase>(
        *this, "TExtSourceTeamConfig.InitializeObject",
        [&](int32_t& step) {
            // The step moves on before each list is created, so a failure can be placed: 110 is
            // the rule headers, 120 the rule groups and 130 the rule items.
            details_ = CoExtSourceDetails::Create();
            step = 110;
            ruleHeaders_ = items::CreateList(kExtSourceRuleHeaderResponse);
            step = 120;
            ruleGroups_ = items::CreateList(kExtSourceRuleGroupResponse);
            step = 130;
            ruleItems_ = items::CreateList(kExtSourceRuleItemResponse);
        },
        140);
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TExtSourceTeamConfig::Get_ExtSourceDetails(IExtSourceDetails** Value)
{
    return items::GivePart(details_, Value);
}
HRESULT TExtSourceTeamConfig::Get_ExtSourceRuleHeader(IInfoObject** Value)
{
    return items::GivePart(ruleHeaders_, Value);
}
HRESULT TExtSourceTeamConfig::Get_ExtSourceRuleGroup(IInfoObject** Value) { return items::GivePart(ruleGroups_, Value); }
HRESULT TExtSourceTeamConfig::Get_ExtSourceRuleItem(IInfoObject** Value) { return items::GivePart(ruleItems_, Value); }

HRESULT TExtSourceTeamConfig::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        if (PropValue) PropValue->clear();
        // The lookup by name belongs to IDataItem and is not in the table of IExtSourceDetails,
        // hence the change of interface.
        auto details = details_.As<IDataItem>();
        if (!details) throw com::EIntfCastError("Interface not supported");
        BSTR value;
        // An unknown name is no exception: rc becomes FAILURE and goes to the caller as it is. The
        // text lands in a local first, so a failed call leaves the caller's value empty.
        const HRESULT hr = details->GetItemPropStrVal(PropName, &value, &rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "GetItemPropStrVal failed");
        if (PropValue) *PropValue = value;
    } catch (...) {
        items::RecordItemException(*this, kErrFinalizeObject, 110, "TExtSourceTeamConfig.GetItemPropStrVal");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Just the details part is handed over, so the three lists keep what they hold and may then belong
// to another source.
ReturnCodes TExtSourceTeamConfig::CopyFromExtSourceDetailsData(uint32_t Source)
{
    return items::CopyIntoPart(*this, details_.Get(), Source, DataSourceTypes::ExtSourceDetailsData,
                               "TExtSourceTeamConfig.CopyFromExtSourceDetailsData");
}

namespace {
// Every row answers to its own interface and to the two that the items share.
TCoclassInfo Row(const char* name, const com::CLSID& clsid, const com::IID& itf, TBaseAutoObject* (*make)())
{
    return {name, clsid, "", {itf, IBaseAutoObject::IID_, IDataItem::IID_}, make};
}

// Nothing refers to this object by name; its constructor does the work during static
// initialisation. NewObject gives an object without a record or parts until InitializeObject runs.
const TCoclassRows sourceItemsRows({
    Row("ExtSourceProp", CLSID_ExtSourceProp, IExtSourceProp::IID_, &items::NewObject<TExtSourceProp>),
    Row("ExtSourceMapping", CLSID_ExtSourceMapping, IExtSourceMapping::IID_,
        &items::NewObject<TExtSourceMappingCls>),
    Row("ExtSourceDetails", CLSID_ExtSourceDetails, IExtSourceDetails::IID_,
        &items::NewObject<TExtSourceDetailsCls>),
    Row("ExtSourceRuleHeader", CLSID_ExtSourceRuleHeader, IExtSourceRuleHeader::IID_,
        &items::NewObject<TExtSourceRuleHeaderCls>),
    Row("ExtSourceRuleGroup", CLSID_ExtSourceRuleGroup, IExtSourceRuleGroup::IID_,
        &items::NewObject<TExtSourceRuleGroupCls>),
    Row("ExtSourceRuleItem", CLSID_ExtSourceRuleItem, IExtSourceRuleItem::IID_,
        &items::NewObject<TExtSourceRuleItemCls>),
    Row("ExtSourceTeamConfig", CLSID_ExtSourceTeamConfig, IExtSourceTeamConfig::IID_,
        &items::NewObject<TExtSourceTeamConfig>),
});
}  // namespace

}  // namespace admin
