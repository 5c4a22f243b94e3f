// The tests' handle on the simulated paging library loaded into their own
// process: a fresh folder for its control socket (set as $PAGINGSIM_SOCKET
// before the library starts), commands sent there, and the state dump.
#pragma once

#include <string>
#include <vector>

#include "tools/ctisim/client/TCtiSimClient.h"

namespace pagingsim {

class TPagingSimControl {
public:
    TPagingSimControl();
    ~TPagingSimControl();
    TPagingSimControl(const TPagingSimControl&) = delete;
    TPagingSimControl& operator=(const TPagingSimControl&) = delete;

    const std::string& SocketPath() const { return socket_; }
    // One command (words as the pagingsim tool takes them); connects first
    // when needed, again after the library restarted.
    ctisim::TCtiSimClient::TReply Command(const std::vector<std::string>& words);
    // The lines of the state dump whose first word is kind.
    std::vector<ctisim::TCtiSimLine> StateLines(const std::string& kind);

private:
    std::string folder_;
    std::string socket_;
    ctisim::TCtiSimClient client_;
};

}  // namespace pagingsim
