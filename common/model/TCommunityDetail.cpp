/*
 * Builds the padded text keys that order community elements and index community items by instance.
 */
#include "common/model/TCommunityDetail.h"

#include "common/model/FormatHelpers.h"

namespace common {

std::string CommunityElementKey(std::string_view communityUnique, std::string_view elementType)
{
    return PadRight(communityUnique, 9, ' ') + PadRight(elementType, 5, ' ');
}

std::string CommunityInstanceKey(std::string_view communityUnique, std::string_view elementType,
                                 std::string_view instanceUnique)
{
    // Parts within their widths give 14 + 16 = 30 characters, with the instance starting at offset
    // 14.
    return CommunityElementKey(communityUnique, elementType) + PadRight(instanceUnique, 16, ' ');
}

}  // namespace common
