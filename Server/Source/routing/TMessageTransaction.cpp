/*
 * Shapes the texts, numbers and result codes exchanged with the paging library. The functions keep
 * no state and do not depend on each other; those that translate a code or parse a number fall
 * back to a default for input they do not recognise.
 */
#include "Server/Source/routing/TMessageTransaction.h"

#include <charconv>

#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace paging;

const char* MessageSystemStatusName(uint8_t status)
{
    // Indexed by the status value, so the order must follow TMessageSystemStatus; 10 and above
    // read as mssUnknown.
    static constexpr const char* kNames[] = {"mssUnknown",     "mssInitializingREQ", "mssInitializing",
                                             "mssConfigurationREQ", "mssConfigurationACK", "mssRunning",
                                             "mssRestarting",  "mssShutdownREQ",     "mssShutdown",
                                             "mssStopped"};
    return status < std::size(kNames) ? kNames[status] : "mssUnknown";
}

std::string ComposeMessageText(const std::array<std::string, 4>& lines)
{
    std::string text = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        // An empty first line leaves no leading carriage return.
        if (!text.empty()) text += '\r';
        text += lines[i];
    }
    return text;
}

std::string ComposeMessageSummary(const std::array<std::string, 4>& lines, const std::string& callText)
{
    const std::string& l2 = lines[1];
    const std::string& l3 = lines[2];
    const std::string& l4 = lines[3];
    auto join = [](const std::string& head, std::initializer_list<const std::string*> rest) {
        for (const std::string* next : rest)
            if (!next->empty()) return head + " - " + *next;
        return head;
    };
    if (!l2.empty()) return join(l2, {&l3, &l4, &callText});
    if (!l3.empty()) return join(l3, {&l4, &callText});
    if (!l4.empty()) return join(l4, {&callText});
    return callText;
}

int32_t MessagePriorityWord(int32_t priority, bool urgent)
{
    // Unsigned arithmetic lets a negative priority wrap with a defined result; priority 3 gives
    // 0x1000030 when urgent and 0x8000030 otherwise.
    const uint32_t word = static_cast<uint32_t>(priority) * 16u + (urgent ? 0x1000000u : 0x8000000u);
    return static_cast<int32_t>(word);
}

int32_t ParseWholeInt(const std::string& text, int32_t fallback)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The parse must end at the last character: "12a", "+5" and an out-of-range number give the
    // fallback, while "-5" is accepted.
    return error == std::errc() && at == end && !text.empty() ? value : fallback;
}

int32_t MapPagingResult(int32_t result)
{
    switch (static_cast<uint32_t>(result)) {
        case 0x80000003u:
        case 0x8000000Eu: return common::ICDEC_SERVERNOTACTIVE;
        case 0x80000005u: return common::ICDEC_NORECIPIENT;
        case 0x80000006u:
        case 0x80000007u: return common::ICDEC_INVALIDDESTINATION;
        case 0x8000000Bu: return common::ICDEC_INVALIDPARAM;
        case 0x8000000Du: return common::ICDEC_NORESOURCE;
        default: return common::ICDEC_UNKNOWN;
    }
}

}  // namespace server
