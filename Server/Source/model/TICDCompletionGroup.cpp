/*
 * A dying link leaves its reason code's list under the group's key, Completion_Unique_Ref, not its
 * own Reason_Unique_Ref.
 */
#include "Server/Source/model/TICDCompletionGroup.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"

namespace server {

TICDCompletionGroupCode::~TICDCompletionGroupCode()
{
    if (ReasonCode != nullptr) DetachIfListed(ReasonCode->CompletionGroups, Completion_Unique_Ref, this);
}

}  // namespace server
