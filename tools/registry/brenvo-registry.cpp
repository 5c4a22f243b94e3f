// brenvo-registry: one value of the registry file, read or written by key
// path and value name, so that scripts never have to search the file's text
// (a value name such as "Server Name" occurs under several keys).
//
//   brenvo-registry [options] get   KEY NAME          prints the value
//   brenvo-registry [options] has   KEY [NAME]        exit status only
//   brenvo-registry [options] set   KEY NAME [VALUE]  writes a value
//   brenvo-registry [options] mkkey KEY               creates a key
//   brenvo-registry [--file PATH] apply               the set and mkkey
//                                                     commands of standard
//                                                     input, written at once
//
// KEY is a path below HKEY_LOCAL_MACHINE, such as
// "\Software\Quarn Solutions\Brenvo\Defaults" (the root's name in front is
// allowed). Exit status: 0 done, 1 the value or key is missing, 2 any error
// (with a message on stderr).
#include "common/platform/TRegistryData.h"
#include "common/platform/TRegistryFile.h"
#include "common/protocol/Security.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kError = 2;

const char* const kUsage =
    "usage: brenvo-registry [--file PATH] [--dword N] [--scrambled] [--keep] COMMAND KEY [NAME] [VALUE]\n"
    "  get KEY NAME          print the value (a text as it is stored, a DWORD in decimal)\n"
    "  has KEY [NAME]        exit 0 when the key (or its value) exists, 1 when not\n"
    "  set KEY NAME [VALUE]  write a text value; with --dword N a DWORD; with --scrambled\n"
    "                        the text is read from standard input and stored scrambled\n"
    "                        (the way the programs read passwords)\n"
    "  mkkey KEY             create the key when missing\n"
    "  apply                 read set and mkkey commands from standard input, one a line, their\n"
    "                        words (options too) separated by tabs; all are written in one go,\n"
    "                        or none when a line is wrong\n"
    "  --keep                set leaves a value that exists alone\n"
    "  --file PATH           the registry file (default: BRENVO_REGISTRY, else /etc/brenvo/registry.reg)\n"
    "Exit status: 0 done, 1 value or key missing, 2 error.\n";

int Fail(const std::string& message)
{
    std::cerr << "brenvo-registry: " << message << '\n';
    return kError;
}

// The full path of a key argument, or "" when it is not a valid path.
std::string FullPath(std::string key)
{
    const std::string root = "HKEY_LOCAL_MACHINE";
    if (common::TRegistryData::Fold(key).rfind(common::TRegistryData::Fold(root), 0) == 0) key.erase(0, root.size());
    while (!key.empty() && key.front() == '\\') key.erase(0, 1);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    if (key.empty()) return {};
    const std::string full = root + "\\" + key;
    return common::TRegistryData::ValidPath(full) ? full : std::string();
}

// A DWORD argument: decimal or 0x-hexadecimal, 0 .. 4294967295.
bool ParseDword(const std::string& text, uint32_t& number)
{
    if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || n > 0xffffffffULL) return false;
    number = static_cast<uint32_t>(n);
    return true;
}

std::string HexBytes(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// One command of the command line or of a line that `apply` reads.
struct TCommand {
    std::string Command, Key, Name, File;
    std::vector<std::string> Args;
    bool HaveFile = false, Dword = false, Scrambled = false, Keep = false, Help = false;
    uint32_t Number = 0;
};

// Parses the words of a command; false with `error` when they are wrong.
bool Parse(const std::vector<std::string>& words, TCommand& c, std::string& error)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& a = words[i];
        if (a == "--help" || a == "-h") {
            c.Help = true;
            return true;
        } else if (a == "--file") {
            if (++i >= words.size()) return error = "--file needs a path", false;
            c.File = words[i];
            c.HaveFile = true;
        } else if (a == "--dword") {
            if (++i >= words.size()) return error = "--dword needs a number", false;
            if (!ParseDword(words[i], c.Number))
                return error = "--dword: \"" + words[i] + "\" is not a number from 0 to 4294967295", false;
            c.Dword = true;
        } else if (a == "--scrambled") {
            c.Scrambled = true;
        } else if (a == "--keep") {
            c.Keep = true;
        } else if (a.size() > 1 && a.front() == '-' && a != "--") {
            return error = "unknown option " + a + "\n" + kUsage, false;
        } else {
            c.Args.push_back(a);
        }
    }
    if (c.Args.empty()) return error = std::string("no command given\n") + kUsage, false;
    c.Command = c.Args[0];
    const size_t n = c.Args.size() - 1;
    const std::string& command = c.Command;
    const bool known = command == "get" || command == "has" || command == "set" || command == "mkkey" ||
                       command == "apply";
    if (!known) return error = "unknown command \"" + command + "\"\n" + kUsage, false;
    if (command == "apply") {
        if (n != 0 || c.Dword || c.Scrambled || c.Keep) return error = "apply takes no arguments but --file", false;
        return true;
    }
    if ((command == "get" && n != 2) || (command == "has" && (n < 1 || n > 2)) || (command == "mkkey" && n != 1) ||
        (command == "set" && (n < 2 || n > 3)))
        return error = "wrong number of arguments for " + command + "\n" + kUsage, false;
    if ((c.Dword || c.Scrambled || c.Keep) && command != "set")
        return error = "--dword, --scrambled and --keep go with set", false;
    if (c.Dword && c.Scrambled) return error = "--dword and --scrambled exclude each other", false;
    if (command == "set" && (c.Dword || c.Scrambled) == (n == 3))
        return error = n == 3 ? "set: give the value either as an argument or through --dword / --scrambled"
                              : "set: no value given",
               false;
    c.Key = FullPath(c.Args[1]);
    if (c.Key.empty()) return error = "invalid key path \"" + c.Args[1] + "\"", false;
    c.Name = n >= 2 ? c.Args[2] : std::string();
    if (c.Name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return error = "a value name cannot hold a line break", false;
    return true;
}

// The value a set command writes (a scrambled one read from standard
// input); false with `error` when it cannot be had.
bool ValueOf(const TCommand& c, common::TRegValue& value, std::string& error)
{
    value.Name = c.Name;
    if (c.Dword) {
        value.Kind = common::TRegValueKind::DWord;
        value.Number = c.Number;
        return true;
    }
    value.Kind = common::TRegValueKind::String;
    if (c.Scrambled) {
        // The secret comes through standard input, never the command line
        // (which every user of the machine can read); one trailing line
        // break is the terminal's, not the secret's.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad()) return error = "cannot read the value from standard input", false;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return error = "the value on standard input must be one line", false;
        value.Text = common::EncodeText(text, common::kPasswordScrambleKey);
    } else {
        value.Text = c.Args[3];
    }
    if (value.Text.find('\0') != std::string::npos) return error = "a text cannot hold a NUL", false;
    return true;
}

// Applies a set or mkkey command to `d`; true when it changed something.
bool Apply(const TCommand& c, const common::TRegValue& value, common::TRegistryData& d)
{
    const common::TRegKey* k = d.FindKey(c.Key);
    if (c.Command == "mkkey") {
        if (k != nullptr) return false;
        d.CreateKey(c.Key);
        return true;
    }
    if (c.Keep && k != nullptr && k->FindValue(c.Name) != nullptr) return false;
    d.CreateKey(c.Key).SetValue(value);
    return true;
}

// The commands of `apply`: one a line on standard input, words separated
// by tabs (so that a value may hold spaces), each a set without
// --scrambled (standard input holds the commands) or a mkkey.
bool ReadCommands(std::vector<std::pair<TCommand, common::TRegValue>>& commands, std::string& error)
{
    std::string line;
    for (size_t number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> words;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            words.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        TCommand c;
        std::string why;
        const std::string where = "standard input, line " + std::to_string(number) + ": ";
        if (!Parse(words, c, why)) return error = where + why, false;
        if (c.Help || c.HaveFile || c.Scrambled || (c.Command != "set" && c.Command != "mkkey"))
            return error = where + "apply reads only set (without --scrambled) and mkkey commands", false;
        common::TRegValue value;
        if (c.Command == "set" && !ValueOf(c, value, why)) return error = where + why, false;
        commands.emplace_back(std::move(c), std::move(value));
    }
    if (std::cin.bad()) return error = "cannot read the commands from standard input", false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    TCommand c;
    std::string error;
    if (!Parse(std::vector<std::string>(argv + 1, argv + argc), c, error)) return Fail(error);
    if (c.Help) {
        std::cout << kUsage;
        return kOk;
    }
    const std::string& command = c.Command;

    common::TRegistryFile registry(c.HaveFile ? c.File : common::TRegistryFile::DefaultPath());
    if (registry.Path().empty()) return Fail("no registry file given");

    if (command == "get" || command == "has") {
        common::TRegistryData data;
        if (!registry.Load(data, error)) return Fail(error);
        if (command == "has" && c.Args.size() == 2) return data.KeyExists(c.Key) ? kOk : kMissing;
        const common::TRegKey* k = data.FindKey(c.Key);
        const common::TRegValue* v = k ? k->FindValue(c.Name) : nullptr;
        if (v == nullptr) {
            if (command == "get") std::cerr << "brenvo-registry: no value \"" << c.Name << "\" in " << c.Key << '\n';
            return kMissing;
        }
        if (command == "has") return kOk;
        switch (v->Kind) {
        case common::TRegValueKind::String:
            std::cout << v->Text << '\n';
            break;
        case common::TRegValueKind::DWord:
            std::cout << v->Number << '\n';
            break;
        case common::TRegValueKind::Binary:
            std::cout << HexBytes(v->Bytes) << '\n';
            break;
        }
        return std::cout.flush() ? kOk : Fail("cannot write the value to standard output");
    }

    std::vector<std::pair<TCommand, common::TRegValue>> commands;
    if (command == "apply") {
        if (!ReadCommands(commands, error)) return Fail(error);
    } else {
        common::TRegValue value;
        if (command == "set" && !ValueOf(c, value, error)) return Fail(error);
        commands.emplace_back(c, std::move(value));
    }
    const bool ok = registry.Update(
        [&](common::TRegistryData& d, std::string&) {
            bool changed = false;
            for (const auto& [one, value] : commands) changed = Apply(one, value, d) || changed;
            return changed ? common::TRegistryFile::TChange::Write : common::TRegistryFile::TChange::Keep;
        },
        error);
    return ok ? kOk : Fail(error);
}
