// Arbitrary bytes as protocol lines (every decoder and the daemon's request
// dispatch, on a PBX with a logged-in driver) and as a device file.
#include "tools/ctisim/daemon/TCtiSimLink.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Discards what the link sends, closes and logs, so that an input runs without sockets.
class TNullOutput : public ctisim::IConnectionOutput {
public:
    void Send(int, const std::string&) override {}
    void Close(int) override {}
    void Log(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    ctisim::TCtiSimConfig config;
    std::string error;
    // The result is ignored, as most inputs are no valid device file; the parser only has to
    // survive them. The parsed config is not used further.
    ctisim::ParseDeviceFile(input, config, error);

    // Built once and const, so every input meets the same PBX, while the link below is made anew
    // and carries no state from one input to the next.
    static const ctisim::TCtiSimConfig pbx = [] {
        ctisim::TCtiSimConfig c;
        std::string e;
        ctisim::ParseDeviceFile("user name=U password=P\n"
                                "device number=9000 kind=trunk\n"
                                "device number=2000 kind=gateway\n"
                                "device number=2001 kind=phone forward_noanswer=2002\n"
                                "device number=2002 kind=phone codes=both\n"
                                "device number=3000 kind=park\n"
                                "device number=4000 kind=voiceport\n"
                                "fac code=1\n",
                                c, e);
        return c;
    }();
    // Declared before the link that uses it, so that it is destroyed after it.
    TNullOutput output;
    ctisim::TCtiSimLink link(pbx, output);
    link.Opened(1);
    // Connection 1 logs in, monitors a device and gets a ringing call, so the input's lines can
    // reach code that needs a session or a call.
    link.HandleLine(1, "1 LoginServer user=U password=P");
    link.HandleLine(1, "2 StartMonitor dev=2000 type=2");
    link.HandleLine(1, "3 ring trunk=9000 to=2000 cli=1");

    size_t start = 0;
    // The <= gives an empty input one empty line, and "a\n" (size 2) the line "a" and then an
    // empty one at start 2.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        // A burst runs as many calls as it is told: slow by design, not a find.
        if (line.find("burst") == std::string_view::npos) link.HandleLine(1, line);
        // Timers (forwarding on no answer, delayed confirmations, the
        // transfer gap) run between lines.
        link.RunTimers(ctisim::TCtiSimLink::TClock::time_point::max());
        ctisim::TCtiSimLine parsed;
        // Every decoder gets every line that parses, whatever its kind, so each also meets missing
        // and foreign fields.
        if (ctisim::ParseLine(line, parsed, error)) {
            TTAPILineEvent l;
            TTAPIEnvironmentEvent e;
            TTAPIConfirmation c;
            TTAPIMediaEvent m;
            TTAPIEnvironmentProperty p;
            int32_t kind = 0;
            std::string text;
            ctisim::DecodeLineEvent(parsed, l);
            ctisim::DecodeEnvironmentEvent(parsed, e);
            ctisim::DecodeConfirmation(parsed, c);
            ctisim::DecodeMediaEvent(parsed, m);
            ctisim::DecodeDebug(parsed, kind, text);
            ctisim::ReadEnvironmentProperty(parsed, p);
            ctisim::MaskSecrets(line);
        }
        start = end + 1;
    }
    link.RunTimers(ctisim::TCtiSimLink::TClock::time_point::max());
    return 0;
}
