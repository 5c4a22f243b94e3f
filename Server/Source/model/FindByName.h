// The name search of the configuration's property lists: the first record,
// in the list's key order, whose name field, trimmed of blanks and
// upper-cased (a-z only), equals the given name upper-cased (the given name
// itself is not trimmed). Works on a TGenericObjectList or a list derived
// from it; takes the list's lock for the walk.
#pragma once

#include <string>
#include <string_view>

#include "Server/Source/model/CommonModel.h"
#include "common/TCustomSearchList.h"

namespace server {

template <class TList, class TRecord, class TField>
TRecord* FindFirstByName(const TList& list, std::string_view name, TField TRecord::*field)
{
    const std::string wanted = common::UpperCaseAscii(name);
    list.Lock();
    TRecord* found = nullptr;
    for (const auto& entry : list) {
        TRecord* record = entry.Object();
        if (common::UpperCaseAscii(TrimBlanks(std::string_view(record->*field))) == wanted) {
            found = record;
            break;
        }
    }
    list.Unlock();
    return found;
}

}  // namespace server
