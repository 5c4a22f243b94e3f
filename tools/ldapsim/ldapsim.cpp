// ldapsim: sends one command to ldapsimd's control socket and prints the
// answer.
//
//   ldapsim [--socket PATH] COMMAND [key=value ...]
//   ldapsim change modify dn=cn=alice,dc=sim sn=Smith
//   ldapsim fault kind=refuse
//   ldapsim state

#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ldapsim/LdapSimSocket.h"

#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // "change add ..." is sent as "change op=add ...": a control line has
    // one command word.
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "change" && args[i + 1].find('=') == std::string::npos) {
            args[i + 1] = "op=" + args[i + 1];
            break;
        }
    }
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return ctisim::RunControlCommandLine(static_cast<int>(args.size()), pointers.data(), "ldapsim",
        "usage: ldapsim [--socket PATH] COMMAND [key=value ...]\n"
        "commands: change fault state (see tools/ldapsim/README.md)\n",
        [] { return ldapsim::DefaultSocketPath(); });
}
