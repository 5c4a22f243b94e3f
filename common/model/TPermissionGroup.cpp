/*
 * Builds the padded key under which permission instances are listed.
 */
#include "common/model/TPermissionGroup.h"

#include "common/model/FormatHelpers.h"

namespace common {

std::string PermissionInstanceKey(std::string_view permissionItemUnique, std::string_view element)
{
    // Padding keeps item "1" with element "23" apart from item "12" with element "3".
    return PadRight(permissionItemUnique, 9, ' ') + PadRight(element, 40, ' ');
}

}  // namespace common
