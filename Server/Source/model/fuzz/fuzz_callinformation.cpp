// Feeds arbitrary bytes to the call information image reader: no crash, no
// leak, no read past the input. A refused image must leave the target
// unchanged; an accepted one must write an image that reads back to the same
// values and writes the same bytes again.
//
// Inputs whose first byte is odd get a valid image head (signature, class
// name, unnamed, property name) in front of the rest, so that the search
// reaches the value decoding quickly; even ones are read as they are.
#include "Server/Source/model/TICDCallInformation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace server;

namespace {

void AppendShort(std::vector<uint8_t>& b, const std::string& s)
{
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so that AddressSanitizer catches any read past
    // the input.
    std::vector<uint8_t> input;
    if (size > 0 && (data[0] & 1) != 0) {
        input = {'T', 'P', 'F', '0'};
        AppendShort(input, "TICDCallInformation");
        input.push_back(0);
        AppendShort(input, "CallInformation");
        input.insert(input.end(), data + 1, data + size);
    } else {
        input.assign(data, data + size);
    }
    input.shrink_to_fit();

    TICDCallInformation ci;
    ci.CallCLI = "sentinel";
    size_t consumed = 0;
    std::string error;
    if (!ci.ReadImage(std::span<const uint8_t>(input), consumed, error)) {
        if (error.empty() || consumed != 0 || ci.CallCLI != "sentinel") std::abort();
        return 0;
    }
    if (consumed > input.size()) std::abort();

    std::vector<uint8_t> out;
    ci.WriteImage(out);
    TICDCallInformation again;
    size_t consumedAgain = 0;
    if (!again.ReadImage(out, consumedAgain, error) || consumedAgain != out.size()) std::abort();
    std::vector<uint8_t> out2;
    again.WriteImage(out2);
    if (out2 != out) std::abort();
    return 0;
}
