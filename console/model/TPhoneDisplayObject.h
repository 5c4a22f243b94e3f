// TPhoneDisplayObject: what the console's number indexes and finders know of
// a directory entry's phone number: the number as stored, its kind and the
// contact number's unique reference. The directory's display objects derive
// from it and add the rest. Not thread-safe; owned by the contact lists.
#pragma once

#include <cstdint>
#include <string>

namespace console {

class TInternalDevice;

class TPhoneDisplayObject {
public:
    virtual ~TPhoneDisplayObject() = default;

    std::string NumberRef;   // the contact number's unique reference
    std::string Number;      // as the directory holds it
    int32_t NumberType = 0;  // the number's kind
    // The busy-lamp device of a monitored internal number (not owned; the
    // device clears it when it goes).
    TInternalDevice* Device = nullptr;
};

}  // namespace console
