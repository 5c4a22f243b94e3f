// The bases of most configuration lists: the text-keyed and integer-keyed
// sorted search lists with one index operation each. Keys, order and the
// other operations are those of common/TCustomSearchList.h.
//
//   class TICDQueueList : public TBinarySearchList<TICDQueue, TOwnership::Owns> { ... };
//   class TICDPageGroupList : public TBinaryIntSearchList<TICDPageGroup, TOwnership::Owns> { ... };
#pragma once

#include <cstdint>
#include <string_view>

#include "common/TCustomSearchList.h"

namespace common {

template <class T, TOwnership O = TOwnership::Refers>
class TBinarySearchList : public common::TCustomSearchList<T, O> {
public:
    // With `nearest`, the index of the first key not below `key` (-1 when
    // every key is smaller); without it, the index of an equal key (-1 when
    // absent).
    int SearchListIndexOf(std::string_view key, bool nearest) const
    {
        return nearest ? this->FindNearest(key) : this->IndexOf(key);
    }
};

template <class T, TOwnership O = TOwnership::Refers>
class TBinaryIntSearchList : public common::TCustomIntSearchList<T, O> {
public:
    // As SearchListIndexOf, over the integer keys.
    int IntSearchListIndexOf(int32_t key, bool nearest) const
    {
        return nearest ? this->FindNearest(key) : this->IndexOf(key);
    }
};

}  // namespace common
