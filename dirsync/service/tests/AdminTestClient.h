// An administration client of the directory service's port for the
// end-to-end tests: sends requests over loopback and reads the records of
// the frames that answer them.
#pragma once

#include "common/protocol/DirSyncPortRecords.h"
#include "common/tests/LoopbackPeer.h"

#include <string>
#include <vector>

namespace dirsync {

// An administration client over loopback: sends one request, reads the
// records of the frames that answer it.
struct TAdminClient {
    explicit TAdminClient(uint16_t port) : Peer(port) {}
    void Send(const common::TDirSyncBytes& request)
    {
        Peer.SendAll(common::testsupport::DwordFrame(std::string(request.begin(), request.end())));
    }
    // The records of the next frame.
    std::vector<common::TDirSyncBytes> Frame()
    {
        std::string payload;
        std::vector<common::TDirSyncBytes> out;
        if (!Peer.RecvDwordFrame(payload)) return out;
        common::WalkAdminReplyFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                    [&](const common::TAdminEventHeader&, const uint8_t* p, size_t n) {
                                        out.emplace_back(p, p + n);
                                    });
        return out;
    }
    // Type and sub-type of the next frame's first record.
    std::string Next()
    {
        const auto records = Frame();
        common::TAdminEventHeader h;
        if (records.empty() || !common::DecodeAdminHeader(records[0].data(), records[0].size(), h)) return "none";
        return std::to_string(h.EventType) + "/" + std::to_string(h.EventSubType);
    }
    // Logs on as the master client: true when the service acknowledged it
    // and sent its logon information.
    bool LogOn()
    {
        Send(common::EncodeRegisterRequest(common::REGISTER_LOGON, 1, common::AdminApplicationName));
        return Next() == "1/0" && Next() == "4/2";
    }
    // Sends a request without data and returns the records of the frame that
    // follows its acknowledgement (none without the acknowledgement).
    std::vector<common::TDirSyncBytes> Ask(uint16_t eventType, uint16_t subType, int32_t number)
    {
        Send(common::EncodeAdminHeaderOnly(eventType, subType, number));
        if (Next() != "1/0") return {};
        return Frame();
    }
    common::testsupport::TLoopbackPeer Peer;
};

}  // namespace dirsync
