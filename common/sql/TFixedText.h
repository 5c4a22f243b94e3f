// A text field of fixed capacity: it holds at most N characters (UTF-8, cut
// on a character boundary); a longer value is cut to N when it is stored. The
// records of the configuration tables hold their text columns in these, so a
// value can never outgrow its column.
//
//   TFixedText<9> Queue_Unique_Ref;
//   q.Queue_Unique_Ref = "QUE000001";          // stored whole
//   std::string_view ref = q.Queue_Unique_Ref; // read as a text
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace common {

// The longest prefix of `text` that holds at most `maxChars` UTF-8 characters.
std::string_view CutToCharacters(std::string_view text, std::size_t maxChars);

// The text of one TAB character: a text field that holds it counts as "not
// supplied".
inline constexpr std::string_view kNotSupplied = "\t";

template <std::size_t N>
class TFixedText {
public:
    static constexpr std::size_t Capacity = N;

    TFixedText() = default;
    TFixedText(std::string_view value) : text_(CutToCharacters(value, N)) {}
    TFixedText(const std::string& value) : TFixedText(std::string_view(value)) {}
    TFixedText(const char* value) : TFixedText(std::string_view(value)) {}

    TFixedText& operator=(std::string_view value)
    {
        text_.assign(CutToCharacters(value, N));
        return *this;
    }
    TFixedText& operator=(const std::string& value) { return *this = std::string_view(value); }
    TFixedText& operator=(const char* value) { return *this = std::string_view(value); }

    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    void clear() { text_.clear(); }

    friend bool operator==(const TFixedText& a, const TFixedText& b) { return a.text_ == b.text_; }
    friend bool operator==(const TFixedText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const TFixedText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const TFixedText& a, const char* b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& os, const TFixedText& t) { return os << t.text_; }

private:
    std::string text_;
};

}  // namespace common
