/*
 * Derives a column's fixed traits from its field name once, at construction, and later ties the
 * column to a loaded contact property. The flags and phonetic letter rest on exact, case-sensitive
 * name matches, so an unlisted name leaves them at their defaults. Binding touches only the two
 * property pointers and can be repeated.
 */
#include "console/model/TDisplayColumn.h"

#include "console/model/TDirectoryModel.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace console {

namespace {

bool OneOf(const std::string& name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TDisplayColumn::TDisplayColumn(uint8_t columnType, std::string defaultHeaderText, std::string fieldName,
                               std::string secondarySortDefault, bool keyColumn, bool renameable)
    : ColumnType(columnType),
      DefaultHeaderText(std::move(defaultHeaderText)),
      FieldName(std::move(fieldName)),
      SecondarySortDefault(std::move(secondarySortDefault)),
      Renameable(renameable),
      KeyColumn(keyColumn)
{
    // Copies the member because the parameter has already been moved from; the shown text starts
    // equal to the default and may change later.
    HeaderText = DefaultHeaderText;
    TextField = OneOf(FieldName, {"FIRST_NAME", "LAST_NAME", "COMPANY_NAME", "DEPARTMENT", "FULL_JOB_TITLE", "EMAIL",
                                  "USER_FIELD_1", "USER_FIELD_2", "USER_FIELD_3"});
    SearchIndexed = OneOf(FieldName, {"FIRST_NAME", "ALTERNATE_FIRST_NAME", "LAST_NAME", "ALTERNATE_LAST_NAME",
                                      "DEPARTMENT", "ALTERNATE_DEPARTMENT", "KEYWORD"});
    if (OneOf(FieldName, {"FIRST_NAME", "ALTERNATE_FIRST_NAME"})) PhoneticLetter = 'F';
    if (OneOf(FieldName, {"LAST_NAME", "ALTERNATE_LAST_NAME"})) PhoneticLetter = 'L';
    if (OneOf(FieldName, {"DEPARTMENT", "ALTERNATE_DEPARTMENT"})) PhoneticLetter = 'D';
}

void TDisplayColumn::SetContactProperty(const TContactProperty* property, const TContactPropertiesList* properties)
{
    // Rebinding the same pointer keeps the alternate already found, even if `properties` differs.
    if (property == ContactProperty) return;
    ContactProperty = property;
    // Cleared first, so no alternate of the previous property survives when the lookup below is
    // skipped.
    AlternateContactProperty = nullptr;
    if (property && properties && OneOf(FieldName, {"FIRST_NAME", "LAST_NAME", "DEPARTMENT"}))
        AlternateContactProperty = properties->PropertyByName("ALTERNATE_" + FieldName);
}

}  // namespace console
