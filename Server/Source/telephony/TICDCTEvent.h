// TICDCTEvent: the kinds of call-control request that the routing engine
// sends to the CTI driver, with their trace names.
#pragma once

#include <cstdint>
#include <string>

namespace server {

enum TICDCTEvent : uint8_t {
    cteUnknown = 0,
    cteTAnswerCall = 1,
    cteTClearCall = 2,
    cteTHoldCall = 3,
    cteTRetrieveCall = 4,
    cteTDeflectCall = 5,
    cteTMakeCall = 6,
    cteTDirectTransfer = 7,
    cteTConsultationTransfer = 8,
    cteTDialCall = 9,
    cteTAlternateCall = 10,
    cteTDefaultRequest = 11,
    cteTBlindTransfer = 12,
    cteTConferenceTransfer = 13,
    cteTCompleteCall = 14,
    cteTDialFAC = 15,
    cteTDialCMC = 16,
};

// "cteTAnswerCall" ...; "cte[n]" for a value outside the enumeration.
std::string CTEventName(int kind);

// True for the kinds whose destination is an authorisation or client matter
// code, which no trace may show.
bool CTEventCarriesCode(int kind);

}  // namespace server
