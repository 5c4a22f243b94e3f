/*
 * Joins the voice ports into one command-line option and hands it to the base class at
 * construction.
 */
#include "tools/voicesim/TVoiceSimDaemon.h"

#include <utility>

namespace voicesim {

namespace {

std::vector<std::string> PortOptions(const std::vector<std::string>& ports)
{
    std::string list;
    // Ports "a" and "b" give "a,b".
    for (const std::string& p : ports) list += (list.empty() ? "" : ",") + p;
    // No ports, or only empty names, omit the option instead of passing an empty value.
    if (list.empty()) return {};
    return {"--ports", list};
}

}  // namespace

TVoiceSimDaemon::TVoiceSimDaemon(std::string program, std::vector<std::string> ports)
    : TSimDaemon(std::move(program), "voicesim", PortOptions(ports))
{
}

}  // namespace voicesim
