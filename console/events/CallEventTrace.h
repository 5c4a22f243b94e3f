// Trace texts that the driver's and the server's call event processing (and
// the driver's own event trace) write alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace console {

class TCallObject;

// A text field of a driver record, read up to 64 characters and never past
// the field.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    const size_t limit = std::min<size_t>(N, 64);
    return std::string(field, ::strnlen(field, limit));
}

// The fields of the "CallMatchingFound" trace of a call that an event was
// matched to, starting with the quoted text itself and the match `kind`
// ("CT Call Match", "IP->CT Match" ...). The server side's trace also names
// the camp-on display mark and the two call-for header references.
std::string CallMatchingFoundFields(const std::string& kind, const TCallObject& call, bool withCallForRefs);

}  // namespace console
