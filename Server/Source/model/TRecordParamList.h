// TRecordParamList: named parameters, in the order they were added, whose
// values a record fetch fills from the columns of the same names. Owns its
// items; takes no lock (used by one thread at a time).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Server/Source/model/TOwnedList.h"

namespace server {

struct TRecordParam {
    std::string Name;
    std::string Value;
};

class TRecordParamList : public TOwnedList<TRecordParam> {
public:
    // Appends a parameter of that name; returns it.
    TRecordParam* AddParam(std::string_view name)
    {
        return Add(std::make_unique<TRecordParam>(TRecordParam{std::string(name), std::string()}));
    }
};

}  // namespace server
