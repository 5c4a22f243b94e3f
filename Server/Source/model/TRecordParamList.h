// TRecordParamList: named parameters, in the order they were added, whose
// values a record fetch fills from the columns of the same names. Owns its
// items; takes no lock (used by one thread at a time).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct TRecordParam {
    std::string Name;
    std::string Value;
};

class TRecordParamList {
public:
    // Appends a parameter of that name; returns it.
    TRecordParam* AddParam(std::string_view name)
    {
        items_.push_back(std::make_unique<TRecordParam>(TRecordParam{std::string(name), std::string()}));
        return items_.back().get();
    }
    int Count() const { return static_cast<int>(items_.size()); }
    TRecordParam* Items(int index) const
    {
        return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
    }
    void ClearPointers() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TRecordParam>> items_;
};

}  // namespace server
