// One row of an ad-hoc query: six text slots, each holding one TAB (not
// filled) until a lookup fills the leading ones in the order of its query's
// columns.
#pragma once

#include <array>
#include <string>

#include "Server/Source/model/TFixedText.h"

namespace server {

class TGenericObject {
public:
    std::array<std::string, 6> Slots{std::string(kNotSupplied), std::string(kNotSupplied),
                                     std::string(kNotSupplied), std::string(kNotSupplied),
                                     std::string(kNotSupplied), std::string(kNotSupplied)};
};

}  // namespace server
