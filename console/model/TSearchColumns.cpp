#include "console/model/TSearchColumns.h"

#include "console/model/TDisplayColumnList.h"
#include "console/model/base/ConsoleText.h"

namespace console {

TDisplayColumn* TSearchColumns::GetColumn(int n) const
{
    if (n < 1 || n > 6) return nullptr;
    return columns_[static_cast<size_t>(n - 1)];
}

void TSearchColumns::SetDefaultColumn(TDisplayColumn* column)
{
    defaultColumn_ = column;
    DefaultName = column ? column->HeaderText : std::string();
}

void TSearchColumns::SetColumn(int n, TDisplayColumn* column)
{
    if (n < 1 || n > 6) return;
    columns_[static_cast<size_t>(n - 1)] = column;
    Names[static_cast<size_t>(n - 1)] = column ? column->HeaderText : std::string();
}

TDisplayColumn* TSearchColumns::FindColumnByName(const TCustomDisplayColumnList& columns, std::string_view name)
{
    if (Trim(name).empty()) return nullptr;
    return columns.FindByHeaderText(name);
}

void TSearchColumns::Reset(int32_t fieldCount)
{
    FilterSearchOn = true;
    FieldCount = fieldCount;
    DefaultName.clear();
    for (auto& name : Names) name.clear();
    defaultColumn_ = nullptr;
    columns_.fill(nullptr);
}

}  // namespace console
