// An owning list of groups keyed by one of their fields, with a default
// group. The default is remembered by its key and looked up when asked for,
// so a default group that is deleted or replaced never leaves the list
// pointing at a freed record.
#pragma once

#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

template <class T, TFixedText<9> T::*KeyField>
class TDefaultGroupList : public TGenericObjectList<T, TOwnership::Owns> {
public:
    using TDefaultGroupList::TGenericObjectList::TGenericObjectList;

    // Makes `group` the default when the list holds an entry under its key;
    // nullptr and unlisted groups change nothing.
    void SetDefaultGroup(const T* group)
    {
        if (group == nullptr) return;
        const std::string key = group->*KeyField;
        if (this->IndexOfKey(key) >= 0) defaultKey_ = key;
    }

    // The group under the default key, or nullptr.
    T* DefaultGroup() const { return defaultKey_.empty() ? nullptr : this->FindObject(defaultKey_); }

private:
    std::string defaultKey_;
};

}  // namespace server
