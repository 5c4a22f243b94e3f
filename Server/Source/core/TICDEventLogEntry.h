// TICDEventLogEntry: one problem of the start-up for the initialisation
// report: a code ("ERR" or "WRN" and four digits), a sub-type, a description
// and up to three labelled values (a pair with an empty label is not shown).
// A plain record owned by the main service thread's entry list.
#pragma once

#include <string>

namespace server {

struct TICDEventLogEntry {
    std::string Code;
    std::string SubType;
    std::string Description;
    std::string Label1, Value1;
    std::string Label2, Value2;
    std::string Label3, Value3;
};

}  // namespace server
