// Feeds fuzzer-chosen bytes, in reads of fuzzer-chosen sizes, through the
// receive path of a raw-socket server connection: the bytes travel over a
// real loopback TCP connection and each read is the connection's own read
// event (FIONREAD, recv, cutting, read queue, delivery by the read thread's
// handler). Checks that no message above the limit is delivered, that the
// delivered bytes never exceed what was sent, that the pending state matches
// the receive buffer, that mftNone gives one message per read, and that a
// stream without a dropped or unreadable prefix is cut the same way however
// it is split into reads.
#include "common/TCommunicationServerThread.h"
#include "common/TConnectionNode.h"
#include "common/TGenericIPServer.h"
#include "common/tests/LoopbackPeer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TMessages = std::vector<std::string>;

void Check(bool Condition)
{
    if (!Condition) std::abort();
}

struct TRun {
    TMessages Messages;
    bool Irregular = false;  // a prefix was dropped or was no number
};

// One server (never started: the connection is driven directly), its read
// thread's window and one loopback connection, kept for the whole run.
struct TFixture {
    TFixture()
    {
        auto [accepted, client] = common::testsupport::TcpPair();
        Accepted = accepted;
        Client = client;
        Server.SetDebugLevel(50);  // errors: a dropped or unreadable prefix
        Server.SetOnDebugEvent([this](const std::string& line) {
            if (Run != nullptr && (line.find("ExceededMaxPacketSize") != std::string::npos ||
                                   line.find("PacketDropped") != std::string::npos))
                Run->Irregular = true;
        });
        Server.OnReadEvent = [this](common::TGenericIPServer*, common::TConnectionNode*, uint32_t size, const void* data) {
            // Copying touches every byte, so a message reaching past its buffer is caught.
            Run->Messages.emplace_back(static_cast<const char*>(data), size);
        };
        Server.SetReadHandle(&Window);
    }

    TRun Feed(const common::TMessageFormat& Format, const std::vector<std::string>& Reads)
    {
        TRun run;
        Run = &run;
        auto* node = new common::TConnectionNode(Server, ::dup(Accepted));
        node->Connected = true;
        node->ReadMessageFormatType = Format.Type();
        node->ReadMessageFormatSize = Format.Size();
        size_t received = 0;
        for (const std::string& read : Reads) {
            common::testsupport::SendAllOn(Client, read);
            Check(common::testsupport::WaitReadable(node->EventSocket, static_cast<int>(read.size())));
            node->Read(node->EventSocket);
            Window.RunPending(Server);
            received += read.size();
            const bool buffered = node->ReceiveBuffered() > 0;
            Check(node->ReceivePending() == buffered);
            Check(node->ReceiveBuffered() <= received);
        }
        delete node;
        Run = nullptr;
        return run;
    }

    common::TGenericIPServer Server;
    common::TReadThreadWindow Window;
    int Accepted = -1;
    int Client = -1;
    TRun* Run = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static TFixture& fixture = *new TFixture();
    // Longer streams add time, not paths: the largest frames are reached
    // through their prefixes.
    FuzzedDataProvider input(Data, Size < 16384 ? Size : 16384);
    const auto type = static_cast<common::TMessageFormatType>(input.ConsumeIntegralInRange<int>(0, 2));
    const common::TMessageFormat format(type, input.ConsumeIntegralInRange<std::uint32_t>(1, 8));
    const std::size_t maxRead = input.ConsumeIntegralInRange<std::size_t>(1, 2048);

    std::vector<std::string> reads;
    std::string whole;
    // A read carries at least one byte; after 4 reads the rest is one read.
    for (int turn = 0; input.remaining_bytes() > 0; ++turn) {
        const std::size_t length =
            turn < 4 ? input.ConsumeIntegralInRange<std::size_t>(1, maxRead) : input.remaining_bytes();
        reads.push_back(input.ConsumeBytesAsString(length));
        if (reads.back().empty()) reads.pop_back();
        else whole += reads.back();
    }
    if (reads.empty()) return 0;

    const TRun run = fixture.Feed(format, reads);
    if (type == common::mftNone) {
        Check(run.Messages.size() == reads.size());
        return 0;
    }
    std::size_t framed = 0;
    for (const auto& message : run.Messages) {
        Check(message.size() <= common::MaxReceiveMessageSize);
        framed += message.size() + format.ReadPrefixSize();
    }
    Check(framed <= whole.size());

    if (reads.size() > 1 && !run.Irregular) {
        const TRun single = fixture.Feed(format, {whole});
        if (!single.Irregular) Check(run.Messages == single.Messages);
    }
    return 0;
}
