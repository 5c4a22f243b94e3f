/*
 * Fills the text fields from a table whose rows tie an identifier to its English wording and its
 * field. The include file that declares the fields in the class also generates the rows here, so
 * the two stay in step. UpdateStrings walks the rows, while EnglishText and Find go through a hash
 * index over them.
 */
#include "console/model/base/TStringConstants.h"

#include <algorithm>
#include <unordered_map>

namespace console {

namespace {

struct TTextRow {
    std::string_view identifier;
    std::string_view english;
    std::string TStringConstants::*field;
};

const std::vector<TTextRow>& Rows()
{
    static const std::vector<TTextRow> rows = {
#define BRENVO_TEXT(id, english) {#id, english, &TStringConstants::id},
#include "console/model/base/InterfaceTextsEnglish.inc"
#undef BRENVO_TEXT
    };
    return rows;
}

// The index points into the vector of Rows, which is static and const, so the pointers stay valid.
const std::unordered_map<std::string_view, const TTextRow*>& RowIndex()
{
    static const auto index = [] {
        std::unordered_map<std::string_view, const TTextRow*> map;
        for (const TTextRow& row : Rows()) map.emplace(row.identifier, &row);
        return map;
    }();
    return index;
}

}  // namespace

void TStringConstants::UpdateStrings(const ITextTranslator* translator)
{
    for (const TTextRow& row : Rows()) {
        std::string text = translator ? translator->Text(row.identifier) : std::string();
        if (text.empty()) text = std::string(row.english);
        this->*row.field = std::move(text);
    }
    // The loop has just overwritten the field with the bare wording, so a repeated fill does not
    // add the frame twice.
    strDUE_TO_REASON = "\r\r" + strDUE_TO_REASON + "\r";
}

std::string_view TStringConstants::EnglishText(std::string_view identifier)
{
    const auto it = RowIndex().find(identifier);
    return it == RowIndex().end() ? std::string_view() : it->second->english;
}

const std::vector<std::string_view>& TStringConstants::Identifiers()
{
    static const std::vector<std::string_view> ids = [] {
        std::vector<std::string_view> list;
        for (const TTextRow& row : Rows()) list.push_back(row.identifier);
        return list;
    }();
    return ids;
}

const std::string* TStringConstants::Find(std::string_view identifier) const
{
    const auto it = RowIndex().find(identifier);
    // The pointer leads into this object: it is good while the object lives, and a later
    // UpdateStrings changes the text behind it.
    return it == RowIndex().end() ? nullptr : &(this->*(it->second->field));
}

}  // namespace console
