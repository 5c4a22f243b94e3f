// Cuts fuzzer-chosen bytes into reads of fuzzer-chosen sizes and feeds them to
// a receive reassembler with a fuzzer-chosen framing. Checks that no payload
// above the limit is delivered, that every delivered byte lies inside what was
// received (AddressSanitizer watches each read of the payload), that the
// framed bytes never exceed the input, that mftNone gives one message per read,
// and that a stream cut without any drop decodes as it does in one piece.
#include "common/TReceiveReassembler.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TMessages = std::vector<std::vector<std::uint8_t>>;

struct TRun {
    TMessages Messages;
    std::size_t Received = 0;
    bool Dropped = false;
};

void Check(bool Condition)
{
    if (!Condition) std::abort();
}

void Attach(common::TReceiveReassembler& Reassembler, TRun& Run)
{
    Reassembler.OnReceiveEvent = [&Run](const std::uint8_t* buffer, std::uint32_t size) {
        // Copying touches every byte, so a payload that reaches past the
        // received bytes is caught here.
        Run.Messages.emplace_back(buffer, buffer + size);
    };
    Reassembler.OnDebugEvent = [&Run](const std::string& text) {
        if (text.rfind("GenIPC.URM", 0) == 0) Run.Dropped = true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    const auto type = static_cast<common::TMessageFormatType>(input.ConsumeIntegralInRange<int>(0, 3));
    const common::TMessageFormat format(type, input.ConsumeIntegralInRange<std::uint32_t>(0, 12));
    const std::size_t maxRead = input.ConsumeIntegralInRange<std::size_t>(0, 4096);

    common::TReceiveReassembler reassembler(format);
    TRun run;
    Attach(reassembler, run);
    std::vector<std::uint8_t> whole;
    std::size_t reads = 0;
    // Empty reads are allowed; once the lengths run out the rest is one read.
    for (int turn = 0; input.remaining_bytes() > 0; ++turn) {
        const std::size_t length = turn < 1000 ? input.ConsumeIntegralInRange<std::size_t>(0, maxRead)
                                               : input.remaining_bytes();
        // Each read in a buffer of its own size, so that reading past it is seen.
        const std::vector<std::uint8_t> block = input.ConsumeBytes<std::uint8_t>(length);
        reassembler.Receive(block.data(), block.size());
        whole.insert(whole.end(), block.begin(), block.end());
        run.Received += block.size();
        ++reads;

        const std::size_t buffered = reassembler.BufferedSize();
        Check(reassembler.Pending() == (buffered > 0));
        Check(buffered <= run.Received);
        if (buffered >= format.ReadPrefixSize() && buffered > 0)
            Check(buffered < std::size_t{reassembler.PrefixSize()} + reassembler.MsgSize());
    }

    if (type == common::mftNone) {
        Check(run.Messages.size() == reads);
        return 0;
    }
    std::size_t framed = 0;
    for (const auto& message : run.Messages) {
        Check(message.size() <= common::MaxReceiveMessageSize);
        framed += message.size() + format.ReadPrefixSize();
    }
    Check(framed + reassembler.BufferedSize() <= run.Received);

    common::TReceiveReassembler single(format);
    TRun oneRead;
    Attach(single, oneRead);
    single.Receive(whole.data(), whole.size());
    if (!run.Dropped && !oneRead.Dropped) {
        Check(run.Messages == oneRead.Messages);
        Check(reassembler.BufferedSize() == single.BufferedSize());
    }
    return 0;
}
