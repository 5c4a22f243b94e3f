// TStringConstants: the console's interface texts, one program-wide text per
// identifier (strUNABLE_TO_ANSWER_CALL and the others), filled in the active
// language by UpdateStrings and read directly by the code that shows them.
// Texts may hold "%s" and "%d" placeholders, filled in order by their users.
//
// The built-in table holds the English wording of every identifier. Another
// language comes through a translator (ITextTranslator): its cell is used
// when not empty, the English wording otherwise. Filled and read on the main
// thread only; owned by the console's context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

// The wording of one identifier in the active language, empty when the
// language has none (the fill then uses English).
class ITextTranslator {
public:
    virtual ~ITextTranslator() = default;
    virtual std::string Text(std::string_view identifier) const = 0;
};

class TStringConstants {
public:
    // Every text is empty until the first fill.
    TStringConstants() = default;

    // Fills every text from the translator (none: English), then frames
    // strDUE_TO_REASON: two carriage returns, the wording, one carriage return.
    void UpdateStrings(const ITextTranslator* translator = nullptr);

    // The built-in English wording of an identifier; empty for an unknown one.
    static std::string_view EnglishText(std::string_view identifier);
    // Every identifier of the table, in the table's order.
    static const std::vector<std::string_view>& Identifiers();
    // The current text of an identifier (for tests and the language file);
    // nullptr for an unknown one.
    const std::string* Find(std::string_view identifier) const;

#define BRENVO_TEXT(id, english) std::string id;
#include "console/model/base/InterfaceTextsEnglish.inc"
#undef BRENVO_TEXT
};

}  // namespace console
