// The main window's status bar: two state panels (logged on, ready), the
// download's text panel and the last panel, which the download's progress
// bar covers while it shows (hidden otherwise). It serves the status and
// progress the model's routines and the runtime jobs report. Made by the
// window on its own status bar, whose children its controls are.
// Main thread only.
#pragma once

#include "console/model/ConsoleServices.h"

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace console {

class TStatusBarPanel final : public IStatusBarView {
public:
    explicit TStatusBarPanel(QStatusBar& bar);
    TStatusBarPanel(const TStatusBarPanel&) = delete;
    TStatusBarPanel& operator=(const TStatusBarPanel&) = delete;

    std::array<QLabel*, 4> StatusPanels{};
    QProgressBar* FStatusProgressBar = nullptr;

    // IStatusBarView; a panel outside the four is ignored (no text).
    void UpdateStatusBar(const std::string& text, int panel) override;
    std::string StatusText(int32_t panel) const override;
    void SetStatusPanelBevelLowered(bool lowered) override;
    void SetProgressBar(int32_t position, int32_t minimum, int32_t maximum, int32_t step) override;
    void FillProgressBar() override;
    void GrowProgressMaximum(int32_t by) override;
    // A step of 0 takes the step the bar was set up with.
    void StepProgressBar(int32_t step) override;
    void ShowProgressBar(bool visible) override;

private:
    int32_t progressStep_ = 1;
};

}  // namespace console
