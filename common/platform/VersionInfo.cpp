/*
 * Keeps the version texts in one process-wide map, seeded from build macros, and composes the
 * display texts from it. Lookups and changes share the block's mutex, and a value is copied out
 * while it is held.
 */
#include "common/platform/VersionInfo.h"

#include <algorithm>
#include <map>
#include <mutex>

#ifndef BRENVO_VERSION
#error "BRENVO_VERSION comes from the build"
#endif
#ifndef BRENVO_VERSION_COMMENTS
#define BRENVO_VERSION_COMMENTS ""
#endif

namespace common {

namespace {

// Version numbers in the block have four parts.
std::string FourPartVersion(std::string v)
{
    while (std::count(v.begin(), v.end(), '.') < 3) v += ".0";
    return v;
}

struct TVersionBlock {
    std::mutex Mutex;
    std::map<std::string, std::string> Values{
        {"CompanyName", "Quarn Solutions"},
        {"ProductName", "Brenvo"},
        {"FileVersion", FourPartVersion(BRENVO_VERSION)},
        {"ProductVersion", FourPartVersion(BRENVO_VERSION)},
        {"Comments", BRENVO_VERSION_COMMENTS},
        {"FileDescription", ""},
    };
};

TVersionBlock& Block()
{
    // Built on first use, so static initialisers of other files can already call in.
    static TVersionBlock block;
    return block;
}

// Trims spaces and control characters at both ends.
std::string Trim(const std::string& s)
{
    // The casts below keep UTF-8 bytes above 127, which a signed char would make negative and so
    // trim.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Call it without the block's mutex held: each lookup takes that mutex, which is not recursive.
std::string VersionText(const std::string& entry)
{
    std::string text = GetVersionInfoValue(entry);
    const std::string comments = Trim(GetVersionInfoValue("Comments"));
    if (!comments.empty()) text += " (" + comments + ")";
    return text;
}

}  // namespace

std::string GetVersionInfoValue(const std::string& name)
{
    auto& block = Block();
    std::scoped_lock lock(block.Mutex);
    const auto it = block.Values.find(name);
    return it == block.Values.end() ? std::string() : it->second;
}

void SetVersionInfoValue(const std::string& name, const std::string& value)
{
    auto& block = Block();
    std::scoped_lock lock(block.Mutex);
    block.Values[name] = value;
}

std::string GetFileVersionText() { return VersionText("FileVersion"); }
std::string GetProductVersionText() { return VersionText("ProductVersion"); }

}  // namespace common
