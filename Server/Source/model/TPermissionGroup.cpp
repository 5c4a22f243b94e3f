/*
 * Builds the text key of a permission instance from two padded parts.
 */
#include "Server/Source/model/TPermissionGroup.h"

#include "Server/Source/model/FormatHelpers.h"

namespace server {

std::string PermissionInstanceKey(std::string_view permissionItemUnique, std::string_view element)
{
    // Padding keeps "A" with "BC" apart from "AB" with "C".
    return PadRight(permissionItemUnique, 9, ' ') + PadRight(element, 40, ' ');
}

}  // namespace server
