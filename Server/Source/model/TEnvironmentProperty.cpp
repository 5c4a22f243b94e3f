/*
 * Builds the lookup key of an environment property.
 */
#include "Server/Source/model/TEnvironmentProperty.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

std::string EnvironmentPropertyKey(std::string_view propertyUnique, std::string_view propertyName,
                                   std::string_view propertyType)
{
    // The name is not padded: a 3-character name gives 9 + 3 + 5 = 17 characters.
    return PadRight(propertyUnique, 9, ' ') + std::string(propertyName) + PadRight(propertyType, 5, ' ');
}

}  // namespace server
