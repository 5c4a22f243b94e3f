// A text field that costs one pointer until a value is first stored: the
// text is made then and kept until the field goes (a text read by reference
// stays valid when the field is cleared or set again, as with a string). It
// reads like TFixedText (at most N UTF-8 characters, a longer value cut on a
// character boundary; N == kUncutText keeps any length). For objects of
// which many exist with most of their texts never set, such as a client
// connection that has not logged on.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "common/sql/TFixedText.h"

namespace server {

inline constexpr std::size_t kUncutText = static_cast<std::size_t>(-1);

template <std::size_t N>
class TSparseText {
public:
    static constexpr std::size_t Capacity = N;

    TSparseText() = default;
    TSparseText(std::string_view value) { Store(value); }
    TSparseText(const std::string& value) : TSparseText(std::string_view(value)) {}
    TSparseText(const char* value) : TSparseText(std::string_view(value)) {}
    TSparseText(const TSparseText& other) : TSparseText(std::string_view(other.str())) {}
    TSparseText(TSparseText&&) noexcept = default;
    TSparseText& operator=(const TSparseText& other)
    {
        if (this != &other) Store(other.str());
        return *this;
    }
    TSparseText& operator=(TSparseText&&) noexcept = default;

    TSparseText& operator=(std::string_view value)
    {
        Store(value);
        return *this;
    }
    TSparseText& operator=(const std::string& value) { return *this = std::string_view(value); }
    TSparseText& operator=(const char* value) { return *this = std::string_view(value); }

    const std::string& str() const { return text_ != nullptr ? *text_ : Empty(); }
    // One conversion only, so that a TFixedText or a text takes it without
    // ambiguity.
    operator const std::string&() const { return str(); }
    bool empty() const { return text_ == nullptr || text_->empty(); }
    std::size_t size() const { return text_ != nullptr ? text_->size() : 0; }
    const char* c_str() const { return str().c_str(); }
    void clear()
    {
        if (text_ != nullptr) text_->clear();
    }

    friend bool operator==(const TSparseText& a, const TSparseText& b) { return a.str() == b.str(); }
    friend bool operator==(const TSparseText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const TSparseText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const TSparseText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& os, const TSparseText& t) { return os << t.str(); }
    friend std::string operator+(const std::string& a, const TSparseText& b) { return a + b.str(); }
    friend std::string operator+(const char* a, const TSparseText& b) { return a + b.str(); }
    friend std::string operator+(const TSparseText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const TSparseText& a, const char* b) { return a.str() + b; }

private:
    static const std::string& Empty()
    {
        static const std::string empty;
        return empty;
    }
    void Store(std::string_view value)
    {
        if constexpr (N != kUncutText) value = common::CutToCharacters(value, N);
        if (text_ != nullptr) {
            text_->assign(value.data(), value.size());  // may be a part of itself
        } else if (!value.empty()) {
            text_ = std::make_unique<std::string>(value);
        }
    }

    std::unique_ptr<std::string> text_;
};

}  // namespace server
