// Feeds arbitrary bytes through the administration port's request walk and
// every request decoder, and through the reply walk and every reply decoder:
// no crash, no read past the input, every record handed lies inside the
// frame.
#include "common/protocol/DirSyncPortRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WalkAdminRequestFrame(data, size, [&](const TAdminEventHeader&, const uint8_t* p, size_t n) {
        if (p < data || p + n > data + size || n < AdminHeaderSize) std::abort();
        TRegisterRequest r;
        DecodeRegisterRequest(p, n, r);
        TDebugInfoRequest d;
        DecodeDebugInfoRequest(p, n, d);
        TSystemPropertyRequest s;
        DecodePropertyRequest(p, n, s);
        return true;
    });
    WalkAdminReplyFrame(data, size, [&](const TAdminEventHeader&, const uint8_t* p, size_t n) {
        if (p < data || p + n > data + size) std::abort();
        TAdminLogonInfo info;
        DecodeAdminLogonInfo(p, n, info);
        TServerPropertyEvent value;
        DecodePropertyValue(p, n, value);
        std::vector<std::string> lines;
        DecodeReportLines(p, n, lines);
        TRealtimeGlobalStatisEvent summary;
        DecodeRealtimeSummary(p, n, summary);
        std::vector<TAdminSourceStats> stats;
        DecodeSourceStats(p, n, stats);
        std::string version;
        DecodeVersionInfo(p, n, version);
        std::vector<TAdminSourceHeader> headers;
        DecodeSourceHeaderList(p, n, headers);
        std::vector<TAdminSourceProperty> properties;
        DecodeSourcePropertyList(p, n, properties);
    });
    return 0;
}
