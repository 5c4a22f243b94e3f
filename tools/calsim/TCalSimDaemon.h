// Runs calsimd as a child process for tests (see ctisim::TSimDaemon), with
// its calendar data file.
#pragma once

#include "tools/ctisim/client/TSimDaemon.h"

#include <string>
#include <vector>

namespace calsim {

class TCalSimDaemon : public ctisim::TSimDaemon {
public:
    // data: the calendar data file ("" for none); extra: further options.
    TCalSimDaemon(std::string program, std::string data, std::vector<std::string> extra = {});
};

}  // namespace calsim
