// The routing engine's trace lines: comma-separated fields, each in double
// quotes. Lines about the CTI driver start with "CT>" (no comma after it).
#pragma once

#include <initializer_list>
#include <string>

namespace server {

class TICDCallItem;

std::string TraceFields(std::initializer_list<std::string> fields);
// "CT>" followed by the fields.
std::string CTTraceFields(std::initializer_list<std::string> fields);
// "C:" + the call's CT identifier and "CI:" + its ICD call index ("C:Nil"
// and "CI:Nil" without a call).
std::string CallField(const TICDCallItem* call);
std::string CallIndexField(const TICDCallItem* call);
// A value as an unsigned 32-bit decimal.
std::string Unsigned32(int32_t value);
// " [0x" + 8 hex digits + "]".
std::string HexSuffix(int32_t value);
// A library result as the message service traces it: "Rtc=" + decimal +
// ", [0x" + 8 hex digits + "]".
std::string RtcField(int32_t result);

}  // namespace server
