/*
 * Gives a test its own control socket in a temporary folder and sends commands there over one
 * connection that is kept open between calls.
 */
#include "tools/pagingsim/TPagingSimControl.h"

#include <cstdlib>
#include <filesystem>

namespace pagingsim {

TPagingSimControl::TPagingSimControl()
{
    // mkdtemp writes the folder's real name over the six X's, so this must be a writable array.
    char pattern[] = "/tmp/pagingsim-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) folder_ = made;
    socket_ = folder_ + "/pagingsim.sock";
    ::setenv("PAGINGSIM_SOCKET", socket_.c_str(), 1);
}

TPagingSimControl::~TPagingSimControl()
{
    client_.Disconnect();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

ctisim::TCtiSimClient::TReply TPagingSimControl::Command(const std::vector<std::string>& words)
{
    // Two attempts, because a connection kept from an earlier library run fails on first use; a
    // failed connect returns at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!client_.Connected()) {
            std::string error;
            if (!client_.Connect(socket_, error)) {
                ctisim::TCtiSimClient::TReply reply;
                reply.Error = error;
                return reply;
            }
        }
        ctisim::TCtiSimClient::TReply reply = client_.Command(words);
        if (reply.Error.empty()) return reply;
        client_.Disconnect();  // the library restarted: its socket is new
    }
    ctisim::TCtiSimClient::TReply reply;
    reply.Error = "no answer";
    return reply;
}

// Any error gives an empty list, which looks the same as a dump without such lines.
std::vector<ctisim::TCtiSimLine> TPagingSimControl::StateLines(const std::string& kind)
{
    // A first command makes sure the connection is up.
    if (!Command({"state"}).Error.empty()) return {};
    return client_.StateLines(kind);
}

}  // namespace pagingsim
