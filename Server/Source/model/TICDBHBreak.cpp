/*
 * Resolves a reason code reference to its description by a lookup in the configuration's list.
 */
#include "Server/Source/model/TICDBHBreak.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"

namespace server {

std::string TICDBHBreakItem::ReasonDescription() const { return ReasonTextOf(ReasonCodes, Reason_Unique_Ref); }

std::string ReasonTextOf(const TICDReasonCodeList* reasonCodes, std::string_view reference)
{
    const std::string_view ref = TrimBlanks(reference);
    if (ref.empty() || reasonCodes == nullptr) return {};
    const TICDReasonCodeDetails* code = reasonCodes->FindReasonCode(ref);
    // An unknown code gives the same empty text as a blank reference, so a caller cannot tell the
    // two apart.
    return code != nullptr ? code->Reason_Description.str() : std::string();
}

}  // namespace server
