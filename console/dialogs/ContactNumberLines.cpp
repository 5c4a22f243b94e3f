/*
 * Turns a configured order of entries into the display objects a contact can show. Each entry's
 * default header text is matched against the text constants: the assistant and alternate texts are
 * handled apart, and the others are mapped to a number type that the contact is asked for. The
 * result keeps the order of the entries and holds plain pointers to existing objects, so nothing
 * is created or copied here.
 */
#include "console/dialogs/ContactNumberLines.h"

#include "console/model/TDirectoryModel.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/base/TStringConstants.h"

#include <cstdint>
#include <string>
#include <utility>

namespace console {

namespace {

// The number type a default text of the order names, or 0.
int32_t NumberTypeOf(const TStringConstants& t, const std::string& text)
{
    const std::pair<const std::string*, int32_t> types[] = {
        {&t.strEXT_NO_TEXT, 1},    {&t.strHOME_TEXT, 2}, {&t.strMOBILE_TEXT, 3}, {&t.strBUSINESS1_TEXT, 4},
        {&t.strBUSINESS2_TEXT, 5}, {&t.strFAX_TEXT, 6},  {&t.strPAGER_TEXT, 7},
    };
    for (const auto& [caption, type] : types)
        if (*caption == text) return type;
    return 0;
}

}  // namespace

std::vector<TCustomDisplayObject*> ContactNumberLines(const TStringConstants& texts, TContactRepository& contact,
                                                      const TDisplayColumnList& order)
{
    std::vector<TCustomDisplayObject*> lines;
    for (int i = 0; i < order.Count(); ++i) {
        const std::string& text = order.Items(i)->DefaultHeaderText;
        if (text == texts.strASSISTANT_TEXT) {
            if (contact.Assistant) lines.push_back(contact.Assistant);
            continue;
        }
        if (text == texts.strALTERNATE_TEXT) {
            for (int a = 0; a < contact.Alternates.Count(); ++a) {
                TAlternateDisplayObject* alternate = contact.Alternates.At(a);
                if (alternate->AlternateRepository) lines.push_back(alternate);
            }
            continue;
        }
        const int32_t type = NumberTypeOf(texts, text);
        // Type 0 marks a text that names no number type; strFAX_TEXT, for example, gives 6, and
        // the contact is then asked for its number of that type.
        if (type == 0) continue;
        if (TCustomDisplayObject* number = contact.GetNumberOfType(type)) lines.push_back(number);
    }
    return lines;
}

}  // namespace console
