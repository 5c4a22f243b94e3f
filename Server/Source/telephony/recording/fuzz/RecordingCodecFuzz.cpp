// Feeds arbitrary bytes to the reply parser and the record command parser,
// and checks that a parsed command builds into a command that parses again
// to the same sequence number and device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Server/Source/telephony/recording/RecordingCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    server::recording::TRecordReply reply;
    server::recording::ParseResponse(text, reply);
    server::recording::TRecordCommand command;
    if (server::recording::ParseRecordCommand(text, command)) {
        server::recording::TDataAttachment attachment;
        attachment.Texts = command.Texts;
        std::string built;
        if (server::recording::BuildRecordCommand(command.Sequence, command.Device, attachment, built)) {
            server::recording::TRecordCommand again;
            if (!server::recording::ParseRecordCommand(built, again) || again.Sequence != command.Sequence ||
                again.Device != server::recording::BlankFieldSeparators(command.Device))
                std::abort();
        }
    }
    server::recording::EscapeControlCharacters(text);
    return 0;
}
