// TRouteDestination: where a queue sends a call that it does not deliver to
// an agent (overflow, out of hours, closed, a client's route request). Owned
// by its queue, break or request. Plain data; no lock, fires no events.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/model/TFixedText.h"

namespace server {

class TBaseQueue;

enum TRouteDestinationType : uint8_t { rdtNone = 0, rdtQueue = 1, rdtDevice = 2, rdtVoiceMail = 3 };

// Bits of a set of redirection options.
enum TRedirectionOption : uint8_t { roeTransfer = 0, roeConsult = 1 };
using TRedirectionOptions = uint8_t;
constexpr TRedirectionOptions RedirectionOptionBit(TRedirectionOption o) { return static_cast<TRedirectionOptions>(1u << o); }

class TRouteDestination {
public:
    TFixedText<63> Destination;
    TFixedText<20> DestinationName;
    TFixedText<63> Parameter;
    TRouteDestinationType Kind = rdtNone;
    TBaseQueue* Queue = nullptr;  // not owned
    TRedirectionOptions Options = 0;

    const std::string& DestinationText() const { return Destination.str(); }
    const std::string& NameText() const { return DestinationName.str(); }
    const std::string& ParameterText() const { return Parameter.str(); }
    void SetDestination(std::string_view text) { Destination = text; }
    void SetParameter(std::string_view text) { Parameter = text; }
    // Copies Destination, Queue and Kind; the name, the parameter and the
    // options of the target stay as they were.
    void CopyTo(TRouteDestination& target) const;
    bool IsConfigured() const { return Kind != rdtNone; }
};

}  // namespace server
