// TDisplayColumn: one possible column of the directory panes: its kind (0 to
// 23), the interface text it is known by (default header text), the text
// shown, the contact field it shows, its default secondary sort and its
// widths in the three lists. Owned by the column catalogues; every other list
// only refers to it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace console {

struct TContactProperty;
class TContactPropertiesList;

class TDisplayColumn {
public:
    TDisplayColumn(uint8_t columnType, std::string defaultHeaderText, std::string fieldName,
                   std::string secondarySortDefault, bool keyColumn, bool renameable);

    uint8_t GetColumnType() const { return ColumnType; }
    // Binds the contact property the column shows (none unbinds it). A new
    // property drops the alternate one; the first name, last name and
    // department columns find theirs ("ALTERNATE_" and the name) among
    // `properties`.
    void SetContactProperty(const TContactProperty* property, const TContactPropertiesList* properties);

    uint8_t ColumnType = 0;
    std::string DefaultHeaderText;
    std::string HeaderText;
    std::string FieldName;
    std::string SecondarySortDefault;
    TDisplayColumn* SecondarySortColumn = nullptr;
    bool Renameable = false;
    bool KeyColumn = false;
    // The field is one of the plain text fields of a contact.
    bool TextField = false;
    // A field searched through its own search list, or one the contact
    // database holds an index for (MarkIndexedColumn).
    bool SearchIndexed = false;
    // The contact property the column shows, and the alternate one of the
    // name and department columns; none until the properties are loaded.
    const TContactProperty* ContactProperty = nullptr;
    const TContactProperty* AlternateContactProperty = nullptr;
    // "F", "L" or "D" for the first name, last name and department fields.
    char PhoneticLetter = '\0';
    int32_t InternalWidth = 0;
    int32_t ExternalWidth = 0;
    int32_t AlternateWidth = 0;
};

}  // namespace console
