// TGenericStringList: a sorted set of texts (ordinal byte order) with a
// membership test; adding a text that is already there changes nothing.
// Not thread-safe: the owner guards it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

class TGenericStringList {
public:
    TGenericStringList() = default;

    // Inserts the text in order; returns its index (the existing one when
    // it is already present).
    int Add(std::string_view text);
    // Binary search with an exact ordinal comparison.
    bool Contains(std::string_view text) const;
    int Count() const { return static_cast<int>(items_.size()); }
    // The text at an index (empty when out of range).
    std::string Strings(int index) const;
    void Clear() { items_.clear(); }

    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

private:
    std::vector<std::string> items_;
};

}  // namespace server
