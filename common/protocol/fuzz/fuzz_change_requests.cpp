// Reads arbitrary bytes as each configuration change request: no crash, no
// read past the input, and whatever decodes is written again to a record
// that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/MessageGroupRequests.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/SkillTemplateRequests.h"

using namespace common;

namespace {

// Decode, encode, decode again, encode again: the two encodings agree (bytes
// compared, since a date-time may be a NaN).
template <class T>
void Check(std::string_view in, bool (*decode)(std::string_view, T&), std::string (*encode)(const T&))
{
    T first;
    if (!decode(in, first)) return;
    const std::string again = encode(first);
    T second;
    if (!decode(again, second) || encode(second) != again) std::abort();
}

std::string EncodeEnvironment(const TEnvironmentPropertyRequest& q) { return EncodeEnvironmentPropertyRequest(168, q); }
std::string EncodeReference(const TReferenceRequest& q) { return EncodeReferenceRequest(618, q); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    Check(in, DecodeMessageGroupRequest, EncodeMessageGroupRequest);
    Check(in, DecodeMessageGroupItemRequest, EncodeMessageGroupItemRequest);
    Check(in, DecodeEnvironmentPropertyRequest, EncodeEnvironment);
    Check(in, DecodeNotesKeywordRequest, EncodeNotesKeywordRequest);
    Check(in, DecodeSpeedDialRequest, EncodeSpeedDialRequest);
    Check(in, DecodeSkillTemplateRequest, EncodeSkillTemplateRequest);
    Check(in, DecodeSkillTemplateItemRequest, EncodeSkillTemplateItemRequest);
    Check(in, DecodeExtSourceDetailsRequest, EncodeExtSourceDetailsRequest);
    Check(in, DecodeExtSourceMappingRequest, EncodeExtSourceMappingRequest);
    Check(in, DecodeExtSourcePropertyRequest, EncodeExtSourcePropertyRequest);
    Check(in, DecodeExtSourceRuleRequest, EncodeExtSourceRuleRequest);
    Check(in, DecodeExtSourceRuleGroupRequest, EncodeExtSourceRuleGroupRequest);
    Check(in, DecodeExtSourceRuleItemRequest, EncodeExtSourceRuleItemRequest);
    Check(in, DecodeReferencePairRequest, EncodeReference);
    Check(in, DecodeReferenceRequest, EncodeReference);
    return 0;
}
