#include "Server/Source/model/TICDBHBreak.h"

#include "Server/Source/model/FormatHelpers.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"

namespace server {

std::string TICDBHBreakItem::ReasonDescription() const
{
    const std::string_view ref = Reason_Unique_Ref;
    if (TrimBlanks(ref).empty() || ref == kNotSupplied || ReasonCodes == nullptr) return {};
    const TICDReasonCodeDetails* code = ReasonCodes->FindReasonCode(ref);
    return code != nullptr ? code->Reason_Description.str() : std::string();
}

}  // namespace server
