// Environment_Properties: one environment property. The configuration's
// EnvironmentPropertyList owns them under EnvironmentPropertyKey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"

namespace server {

class TEnvironmentProperty {
public:
    TFixedText<40> Property_Name;
    TFixedText<9> Property_Unique;
    TFixedText<255> Property_Data;
    int32_t Property_Value = 0;
    TFixedText<40> Property_Description;
    TFixedText<5> Property_Type;
};

// Property_Unique padded to 9, then Property_Name, then Property_Type padded
// to 5 (a longer part is used whole).
std::string EnvironmentPropertyKey(std::string_view propertyUnique, std::string_view propertyName,
                                   std::string_view propertyType);

}  // namespace server
