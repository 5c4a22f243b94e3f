// brenvo-registry: one value of the registry file, read or written by key
// path and value name, so that scripts never have to search the file's text
// (a value name such as "Server Name" occurs under several keys).
//
//   brenvo-registry [options] get   KEY NAME          prints the value
//   brenvo-registry [options] has   KEY [NAME]        exit status only
//   brenvo-registry [options] set   KEY NAME [VALUE]  writes a value
//   brenvo-registry [options] mkkey KEY               creates a key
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

}  // namespace

int main(int argc, char** argv)
{
    std::string file;
    bool haveFile = false, dword = false, scrambled = false, keep = false;
    uint32_t number = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return kOk;
        } else if (a == "--file") {
            if (++i >= argc) return Fail("--file needs a path");
            file = argv[i];
            haveFile = true;
        } else if (a == "--dword") {
            if (++i >= argc) return Fail("--dword needs a number");
            if (!ParseDword(argv[i], number))
                return Fail(std::string("--dword: \"") + argv[i] + "\" is not a number from 0 to 4294967295");
            dword = true;
        } else if (a == "--scrambled") {
            scrambled = true;
        } else if (a == "--keep") {
            keep = true;
        } else if (a.size() > 1 && a.front() == '-' && a != "--") {
            return Fail("unknown option " + a + "\n" + kUsage);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return Fail(std::string("no command given\n") + kUsage);
    const std::string command = args[0];
    const size_t n = args.size() - 1;
    const bool known = command == "get" || command == "has" || command == "set" || command == "mkkey";
    if (!known) return Fail("unknown command \"" + command + "\"\n" + kUsage);
    if ((command == "get" && n != 2) || (command == "has" && (n < 1 || n > 2)) || (command == "mkkey" && n != 1) ||
        (command == "set" && (n < 2 || n > 3)))
        return Fail("wrong number of arguments for " + command + "\n" + kUsage);
    if ((dword || scrambled || keep) && command != "set") return Fail("--dword, --scrambled and --keep go with set");
    if (dword && scrambled) return Fail("--dword and --scrambled exclude each other");
    if (command == "set" && (dword || scrambled) == (n == 3))
        return Fail(n == 3 ? "set: give the value either as an argument or through --dword / --scrambled"
                           : "set: no value given");

    const std::string key = FullPath(args[1]);
    if (key.empty()) return Fail("invalid key path \"" + args[1] + "\"");
    const std::string name = n >= 2 ? args[2] : std::string();
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return Fail("a value name cannot hold a line break");

    common::TRegistryFile registry(haveFile ? file : common::TRegistryFile::DefaultPath());
    if (registry.Path().empty()) return Fail("no registry file given");
    std::string error;

    if (command == "get" || command == "has") {
        common::TRegistryData data;
        if (!registry.Load(data, error)) return Fail(error);
        if (command == "has" && n == 1) return data.KeyExists(key) ? kOk : kMissing;
        const common::TRegKey* k = data.FindKey(key);
        const common::TRegValue* v = k ? k->FindValue(name) : nullptr;
        if (v == nullptr) {
            if (command == "get") std::cerr << "brenvo-registry: no value \"" << name << "\" in " << key << '\n';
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

    common::TRegValue value;
    value.Name = name;
    if (command == "set") {
        if (dword) {
            value.Kind = common::TRegValueKind::DWord;
            value.Number = number;
        } else {
            value.Kind = common::TRegValueKind::String;
            if (scrambled) {
                // The secret comes through standard input, never the command
                // line (which every user of the machine can read); one
                // trailing line break is the terminal's, not the secret's.
                std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
                if (std::cin.bad()) return Fail("cannot read the value from standard input");
                if (!text.empty() && text.back() == '\n') text.pop_back();
                if (!text.empty() && text.back() == '\r') text.pop_back();
                if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                    return Fail("the value on standard input must be one line");
                value.Text = common::EncodeText(text, common::kPasswordScrambleKey);
            } else {
                value.Text = args[3];
            }
            if (value.Text.find('\0') != std::string::npos) return Fail("a text cannot hold a NUL");
        }
    }
    const bool ok = registry.Update(
        [&](common::TRegistryData& d, std::string&) {
            if (command == "mkkey") {
                if (d.FindKey(key) != nullptr) return common::TRegistryFile::TChange::Keep;
                d.CreateKey(key);
                return common::TRegistryFile::TChange::Write;
            }
            const common::TRegKey* k = d.FindKey(key);
            if (keep && k != nullptr && k->FindValue(name) != nullptr) return common::TRegistryFile::TChange::Keep;
            d.CreateKey(key).SetValue(value);
            return common::TRegistryFile::TChange::Write;
        },
        error);
    return ok ? kOk : Fail(error);
}
