/*
 * Implements two data items that keep their values differently. The agent item works on a record
 * through a property table, which drives its reset and its text form; it can also take two fields
 * from a logon answer. The configuration item simply reads and writes its own members. Failures
 * inside the larger routines are recorded with a step number, which tells how far the routine got,
 * and are turned into a return code or a partial text instead of leaving the method. The rows at
 * the end tie both classes to their class ids.
 */
#include "admin/items/AgentItems.h"

IZ_DISPATCH_GLUE(IAgentDetails, IDispatch, IZ_TABLE_IAgentDetails)
IZ_DISPATCH_GLUE(IConfiguration, IDispatch, IZ_TABLE_IConfiguration)

namespace admin {

using items::TPropKind;
using Traits = items::TRecordTraits<common::TDataRecord>;

// Each row gives the property name, the record field behind it, the kind and, for text, the width.
// The table is built on the first call and shared by all items, so callers get a reference to
// constant data.
const std::vector<items::TPropDesc>& TAgentDetails::Props()
{
    // The record's virtual direct-dial number is its agent location field.
    static const std::vector<items::TPropDesc> props = {
        {"AgentUniqueRef", "Agent_Unique_Ref", TPropKind::Text, 9},
        {"LoginName", "Login_Name", TPropKind::Text, 40},
        {"LoginType", "Login_Type", TPropKind::Int},
        {"Password", "Password", TPropKind::Text, 20},
        {"FullName", "Full_Name", TPropKind::Text, 50},
        {"ForwardNoAnswerDelay", "FWD_NA_Delay", TPropKind::Int},
        {"ExternalPrefix", "External_Prefix", TPropKind::Text, 40},
        {"RemoteNumber", "Remote_Number", TPropKind::Text, 40},
        {"WebDirDefaultBranch", "WebDir_Default_Branch", TPropKind::Text, 9},
        {"WebDirDefaultDept", "WebDir_Default_Dept", TPropKind::Text, 9},
        {"WebDirWindowsLogin", "WebDir_WindowsLogin", TPropKind::Text, 30},
        {"WebDirExtension", "WebDir_Extension", TPropKind::Text, 40},
        {"DeviceOptions", "Device_Options", TPropKind::Int},
        {"DDI", "DDI", TPropKind::Text, 40},
        {"VirtualDDI", "Agent_Location", TPropKind::Text, 40},
        {"PermissionUnique", "Permission_Unique", TPropKind::Text, 9},
    };
    return props;
}

// Called for a zero source, which is why the text can state "Source: 0" outright. The item's ToStr
// goes into the log, so that text must stay free of the password.
ReturnCodes TAgentDetails::SourceMissing(const std::string& routine)
{
    Log(LogLevels::CriticalLog, 130, routine, "Source not assigned. Source: 0, Self.ToStr: " + ToStr());
    return OBJECT_NOT_ASSIGNED;
}

// The result tells whether this kind is handled here; how the copy went is in rc. A true result
// can therefore come with a failure code.
bool TAgentDetails::CopyFromOtherKind(DataSourceTypes kind, const char* routine, uint32_t Source, ReturnCodes& rc)
{
    // Leaves rc untouched, as the kind is not this method's to answer.
    if (kind != DataSourceTypes::SessionInformationData) return false;
    const std::string name = routine;
    // Stands as the answer if the source cannot be resolved below.
    rc = FAILURE;
    int32_t step = 101;
    try {
        if (Source == 0) {
            rc = SourceMissing(name);
            return true;
        }
        auto answer = TNativeRecord<common::TAgentLogonRecord>::Resolve(Source);
        if (!answer) return true;
        step = 120;
        common::TDataRecord& r = Live();
        // The limits 9 and 50 repeat the widths of these two rows in Props and have to change with
        // them. The item's other fields keep what they held.
        Traits::SetText(r, FieldOf(Prop("AgentUniqueRef")), items::FitText(answer->Value.AgentReference, 9));
        Traits::SetText(r, FieldOf(Prop("FullName")), items::FitText(answer->Value.FullName, 50));
        rc = SUCCESS;
    } catch (...) {
        RecordTagged(kErrFirstOwn, step, name);
        rc = EXCEPTION_ERROR;
    }
    return true;
}

HRESULT TAgentDetails::ResetObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        common::TDataRecord& r = Live();
        // Text fields are cleared by walking the table, so a new text row is covered at once.
        // Number rows are skipped and need a line of their own below.
        for (const items::TPropDesc& p : Props())
            if (p.Kind == TPropKind::Text) Traits::SetText(r, FieldOf(p), "");
        Traits::SetInt(r, FieldOf(Prop("LoginType")), static_cast<int32_t>(ICDClientType::Unknown));
        // The delay resets to -1 rather than 0, so a reset item differs from one with a delay of
        // zero.
        Traits::SetInt(r, FieldOf(Prop("ForwardNoAnswerDelay")), -1);
        Traits::SetInt(r, FieldOf(Prop("DeviceOptions")), 0);
        step = 110;
        // The base runs after the fields are reset, and its return code becomes this method's.
        const HRESULT hr = TDataItemBase::ResetObject(&rc);
        // Turns a failed call into an exception so that the handler below records it with step
        // 110. The caller still gets S_OK and finds EXCEPTION_ERROR in RetVal.
        if (com::Failed(hr)) throw com::EOleException(hr, "ResetObject failed");
    } catch (...) {
        RecordException(kErrFirstOwn, step, "TAgentDetails.ResetObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

std::string TAgentDetails::ToStr()
{
    // Declared outside the try block so that the handler can return the properties gathered before
    // a failure.
    std::string own;
    int32_t step = 101;
    try {
        if (record_) {
            bool first = true;
            for (const items::TPropDesc& p : Props()) {
                // The string_view makes this compare characters, not pointers. It matches the
                // property name in the table, so renaming that row without this line would put the
                // password into logs.
                if (std::string_view(p.Property) == "Password") continue;  // never in a text
                own += (first ? "" : ", ") + std::string(p.Property) + ": " + PropertyText(p);
                first = false;
            }
        }
        step = 110;
        return TDataItemBase::ToStr() + ", " + own;
    } catch (...) {
        RecordException(kErrToStr, step, "TAgentDetails.ToStr");
        return own;
    }
}

// ---------------------------------------------------------------- TConfiguration

HRESULT TConfiguration::Get_CfgType(ICDConfigurationType* Value)
{
    // A null output pointer is refused before anything is written; the other getters of this class
    // do the same.
    if (!Value) return com::E_POINTER;
    *Value = CfgType;
    return com::S_OK;
}
HRESULT TConfiguration::Set_CfgType(ICDConfigurationType Value)
{
    CfgType = Value;
    return com::S_OK;
}
HRESULT TConfiguration::Get_CfgPReference(BSTR* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = CfgPReference;
    return com::S_OK;
}
HRESULT TConfiguration::Set_CfgPReference(const BSTR& Value)
{
    // Copying a string can throw, so the assignment runs inside SafeCall, whose result is
    // returned. The setters for plain numbers need no such wrapper.
    return com::SafeCall(ClassName(), [&] { CfgPReference = Value; });
}
HRESULT TConfiguration::Get_CfgSReference(BSTR* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = CfgSReference;
    return com::S_OK;
}
HRESULT TConfiguration::Set_CfgSReference(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { CfgSReference = Value; });
}
HRESULT TConfiguration::Get_CfgTReference(BSTR* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = CfgTReference;
    return com::S_OK;
}
HRESULT TConfiguration::Set_CfgTReference(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { CfgTReference = Value; });
}
HRESULT TConfiguration::Get_MaxRecords(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = MaxRecords;
    return com::S_OK;
}
HRESULT TConfiguration::Set_MaxRecords(int32_t Value)
{
    // Stored as given, with no range check: zero and negative values are kept too.
    MaxRecords = Value;
    return com::S_OK;
}

std::string TConfiguration::ToStr()
{
    std::string own;
    int32_t step = 101;
    try {
        // The type is written as its number, so the text needs no table of names.
        own = "CfgType: " + std::to_string(static_cast<int32_t>(CfgType)) + ", CfgPReference: " + CfgPReference +
              ", CfgSReference: " + CfgSReference + ", CfgTReference: " + CfgTReference +
              ", MaxRecords: " + std::to_string(MaxRecords);
        step = 150;
        return TDataItemBase::ToStr() + ", " + own;
    } catch (...) {
        RecordException(kErrToStr, step, "TConfiguration.ToStr");
        return own;
    }
}

namespace {
// Built during static initialisation. In each row the class id, the interface list and the
// creating function must belong to the same class; each list names the item's own interface first,
// then the two that both items share.
const TCoclassRows agentItemsRows({
    {"AgentDetails", CLSID_AgentDetails, "", {IAgentDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TAgentDetails>},
    {"Configuration", CLSID_Configuration, "", {IConfiguration::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TConfiguration>},
});
}  // namespace

}  // namespace admin
