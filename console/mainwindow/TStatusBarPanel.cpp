/*
 * Lays out the status bar and turns the calls of IStatusBarView into changes to its labels and
 * progress bar. The constructor creates every control as a child of the bar it is given, so Qt
 * frees them with that bar and the class has no destructor. Text goes to a label by index, and
 * progress goes to one QProgressBar, whose range and value hold the state; only the default step
 * is kept here.
 */
#include "console/mainwindow/TStatusBarPanel.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QString>

namespace console {

TStatusBarPanel::TStatusBarPanel(QStatusBar& bar)
{
    bar.setObjectName("StatusBar");
    // A width of 0 marks the panel that takes the spare room: it gets no minimum width and a
    // stretch of 1, while the other three get a stretch of 0.
    const int widths[4] = {120, 120, 200, 0};
    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        StatusPanels[i] = new QLabel(&bar);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (widths[i]) StatusPanels[i]->setMinimumWidth(widths[i]);
        bar.addWidget(StatusPanels[i], widths[i] ? 0 : 1);
    }
    FStatusProgressBar = new QProgressBar(&bar);
    FStatusProgressBar->setObjectName("FStatusProgressBar");
    FStatusProgressBar->setTextVisible(false);
    FStatusProgressBar->hide();
    bar.addWidget(FStatusProgressBar, 1);
}

void TStatusBarPanel::UpdateStatusBar(const std::string& text, int panel)
{
    if (panel >= 0 && panel < int(StatusPanels.size()))
        StatusPanels[size_t(panel)]->setText(QString::fromStdString(text));
}

std::string TStatusBarPanel::StatusText(int32_t panel) const
{
    if (panel < 0 || static_cast<size_t>(panel) >= StatusPanels.size()) return {};
    return StatusPanels[static_cast<size_t>(panel)]->text().toStdString();
}

void TStatusBarPanel::SetStatusPanelBevelLowered(bool lowered)
{
    StatusPanels[3]->setFrameStyle(lowered ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
}

void TStatusBarPanel::SetProgressBar(int32_t position, int32_t minimum, int32_t maximum, int32_t step)
{
    // The range must be set before the value, because QProgressBar ignores a value outside its
    // current range.
    FStatusProgressBar->setRange(minimum, maximum);
    FStatusProgressBar->setValue(position);
    progressStep_ = step;
}

void TStatusBarPanel::FillProgressBar() { FStatusProgressBar->setValue(FStatusProgressBar->maximum()); }

void TStatusBarPanel::GrowProgressMaximum(int32_t by)
{
    FStatusProgressBar->setMaximum(FStatusProgressBar->maximum() + by);
}

void TStatusBarPanel::StepProgressBar(int32_t step)
{
    // Past the maximum the bar starts again, as a stepped bar does.
    int value = FStatusProgressBar->value() + (step ? step : progressStep_);
    // With a range of 0 to 10 and a step of 3, a value of 8 gives 11 and so goes back to 0, not to
    // 1; a value of exactly 10 stays.
    if (value > FStatusProgressBar->maximum()) value = FStatusProgressBar->minimum();
    FStatusProgressBar->setValue(value);
}

void TStatusBarPanel::ShowProgressBar(bool visible) { FStatusProgressBar->setVisible(visible); }

}  // namespace console
