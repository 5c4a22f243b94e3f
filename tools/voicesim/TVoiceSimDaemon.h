// Runs voicesimd as a child process for tests (see ctisim::TSimDaemon), with
// the voice ports it offers.
#pragma once

#include "tools/ctisim/client/TSimDaemon.h"

#include <string>
#include <vector>

namespace voicesim {

class TVoiceSimDaemon : public ctisim::TSimDaemon {
public:
    TVoiceSimDaemon(std::string program, std::vector<std::string> ports);
};

}  // namespace voicesim
