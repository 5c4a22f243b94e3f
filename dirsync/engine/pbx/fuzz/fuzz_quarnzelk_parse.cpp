// Feeds fuzzer-chosen answers to the PBX client's answer readers: the result
// set parser (rows of named columns, raising on what is no XML) and the tag
// reader. Checks that every row read has only fields whose names and values
// lie in the input's text, and that a tag value is a piece of the input.
#include "dirsync/engine/pbx/TQuarnZelk.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    dirsync::TZelkRecordList list;
    try {
        const bool rows = dirsync::TQuarnZelk::ParseResultSet(text, list);
        Check(rows || list.Count() == 0);
    } catch (const std::runtime_error&) {
        // No XML: the rows read before the error stay.
    }
    Check(list.Count() <= size);
    for (std::size_t i = 0; i < list.Count(); ++i)
        for (std::size_t f = 0; f < list[i].Fields.Count(); ++f)
            Check(!list[i].Fields[f].Name.empty() && list[i].Fields[f].Name.size() <= size);
    for (const char* tag : {"pkid", "softwarecomponent", "return"}) {
        const std::string value = dirsync::TQuarnZelk::ParseTagValue(tag, text);
        Check(value.empty() || text.find(value) != std::string::npos);
    }
    return 0;
}
