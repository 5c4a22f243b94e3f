#include "Server/Source/model/TICDCallHeaderLog.h"

namespace server {

namespace {

// The text between apostrophes, every apostrophe inside doubled so that no
// value (calling numbers and trunks come from outside) can end the literal.
// A lone TAB stays a TAB.
std::string Quoted(std::string_view v)
{
    return "'" + (v == kNotSupplied ? std::string(v) : QuoteText(v, false)) + "'";
}

}  // namespace

TICDCallHeaderLog::TICDCallHeaderLog()
{
    SetCallType(kNotSupplied);
    SetTrunk(kNotSupplied);
    SetRedirectedInd("D");
    SetRedirectedType(kNotSupplied);
    SetRedirectedDeviceType(kNotSupplied);
    SetRedirectedDevice(kNotSupplied);
    SetCLI(kNotSupplied);
    SetDDI(kNotSupplied);
    SetDeliveryQueueUniqueRef(kNotSupplied);
    SetAgentUniqueRef(kNotSupplied);
    SetAgentSkillLevel(-1);
    SetReasonCode(kNotSupplied);
    SetCompletionCode(kNotSupplied);
    SetAnalysisCode1(kNotSupplied);
    SetAnalysisCode2(kNotSupplied);
    SetAnalysisCode3(kNotSupplied);
    SetReasonUniqueRef(kNotSupplied);
    CallIdentifier = kNotSupplied;
}

void TICDCallHeaderLog::SetText(std::string& field, const char* column, std::string_view v, TextRule rule)
{
    field.assign(v);
    if (v.empty() || (rule == TextRule::NotEmptyNotTab && v == kNotSupplied)) return;
    Columns.SetColumn(column, Quoted(v));
}

void TICDCallHeaderLog::SetDate(TDateTime& field, const char* column, TDateTime v)
{
    field = v;
    if (v.Value == 0.0) return;
    Columns.SetColumn(column, "'" + DateTimeToSQL(v) + "'");
}

void TICDCallHeaderLog::SetInt(int32_t& field, const char* column, int32_t v, int32_t unset1, int32_t unset2)
{
    field = v;
    if (v == unset1 || v == unset2) return;
    Columns.SetColumn(column, std::to_string(v));
}

void TICDCallHeaderLog::SetInterfaceID(int32_t v)
{
    if (v == 0 || v == Interface_ID) return;
    Interface_ID = v;
    Columns.SetColumn("Interface_ID", std::to_string(v));
}

}  // namespace server
