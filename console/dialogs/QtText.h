// The console keeps its texts as UTF-8 std::strings and Qt's widgets take
// QString: the one conversion every window and dialog uses.
#pragma once

#include <QString>

#include <string>

namespace console {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace console
