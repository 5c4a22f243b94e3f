/*
 * Turns request kinds into trace names and tells which of them carry a code that traces must mask.
 */
#include "Server/Source/telephony/TICDCTEvent.h"

#include <array>

namespace server {

std::string CTEventName(int kind)
{
    // Indexed by the enumeration's value, so the order must match it. A kind of 17 falls outside
    // and gives "cte[17]".
    static constexpr std::array<const char*, 17> names = {
        "cteUnknown",         "cteTAnswerCall",    "cteTClearCall",         "cteTHoldCall",
        "cteTRetrieveCall",   "cteTDeflectCall",   "cteTMakeCall",          "cteTDirectTransfer",
        "cteTConsultationTransfer", "cteTDialCall", "cteTAlternateCall",    "cteTDefaultRequest",
        "cteTBlindTransfer",  "cteTConferenceTransfer", "cteTCompleteCall", "cteTDialFAC",
        "cteTDialCMC"};
    if (kind >= 0 && kind < static_cast<int>(names.size())) return names[static_cast<size_t>(kind)];
    return "cte[" + std::to_string(kind) + "]";
}

bool CTEventCarriesCode(int kind) { return kind == cteTDialFAC || kind == cteTDialCMC; }

}  // namespace server
