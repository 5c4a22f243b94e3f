// The layout of a directory's search fields over its search panel, shared
// by the main window's directory panes and the alternate picker: the first
// `count` fields share the width left of the panel beside its toolbar, each
// 5 pixels after the previous one, the last reaching the panel's right
// edge, each label above its field with its caption cut to fit. A field
// without a search column stays hidden. Main thread only.
#pragma once

#include <array>

class QLabel;
class QWidget;

namespace console {

class TDisplayColumn;
class TFilterAlignEdit;

void LayoutSearchFields(const QWidget& panel, const QWidget& toolBar, int firstLeft,
                        const std::array<QLabel*, 6>& labels, const std::array<TFilterAlignEdit*, 6>& edits,
                        const std::array<const TDisplayColumn*, 6>& columns, int count);

}  // namespace console
