/*
 * Builds calsimd's option list and leaves running the process to the base class.
 */
#include "tools/calsim/TCalSimDaemon.h"

#include <utility>

namespace calsim {

namespace {

std::vector<std::string> Options(const std::string& data, std::vector<std::string> extra)
{
    std::vector<std::string> options;
    // An empty data path adds no --data option; the extra options follow in their order.
    if (!data.empty()) options = {"--data", data};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

}  // namespace

TCalSimDaemon::TCalSimDaemon(std::string program, std::string data, std::vector<std::string> extra)
    : TSimDaemon(std::move(program), "calsim", Options(data, std::move(extra)))
{
}

}  // namespace calsim
