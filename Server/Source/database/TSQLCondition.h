// A WHERE condition that the server's code composes from column names it
// writes itself and values it is given: every value goes into the text as an
// escaped SQL literal, so no value can change what the condition selects.
//
//   TSQLCondition::Equals("Contact_Unique_Ref", ref).And(TSQLCondition::NotEquals("Number_Unique_Ref", n))
#pragma once

#include <string>
#include <string_view>

#include "common/SQLText.h"

namespace server {

class TSQLCondition {
public:
    static TSQLCondition Equals(std::string_view column, std::string_view value)
    {
        return TSQLCondition(std::string(column) + " = " + common::SQLQuoted(value));
    }
    static TSQLCondition NotEquals(std::string_view column, std::string_view value)
    {
        return TSQLCondition(std::string(column) + " <> " + common::SQLQuoted(value));
    }
    TSQLCondition And(const TSQLCondition& other) const
    {
        return TSQLCondition("(" + text_ + ") AND (" + other.text_ + ")");
    }
    const std::string& Text() const { return text_; }

private:
    explicit TSQLCondition(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace server
