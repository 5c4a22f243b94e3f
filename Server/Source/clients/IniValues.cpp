/*
 * Looks up one INI value by reading the file line by line until the key turns up in the wanted
 * section. Nothing is kept between calls, so each call opens the file again and sees its present
 * content.
 */
#include "Server/Source/clients/IniValues.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

namespace server {

namespace {

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The casts keep bytes above 127 from reaching tolower as negative numbers, which it does not
// allow.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key)
{
    std::ifstream file(path);
    if (!file) return {};
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            // A header without "]" closes the current section, so the keys below it are passed
            // over.
            inSection = close != std::string_view::npos && SameName(Trim(text.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The first "=" splits the line, so "Key=a=b" gives "a=b"; the first matching key wins.
        if (SameName(Trim(text.substr(0, equals)), key)) return std::string(Trim(text.substr(equals + 1)));
    }
    return {};
}

}  // namespace server
