// TAboutForm: the console's about box: the product title, the platform and
// the version. It also carries the operator's hidden logging switches:
// Ctrl+Alt+T switches logging, Ctrl+Alt+F full logging (only while logging
// is on); the caption and the main window's title follow. The switched
// settings are written back with the console's settings.
// TGraphicDescriptionsForm: the picture legend ("Graphic Descriptions"):
// every shared picture of the console with its description.
// Main thread only.
#pragma once

#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/model/TConsoleContext.h"

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace console {

// Where the console's logging sinks are switched.
class IAboutLogging {
public:
    virtual ~IAboutLogging() = default;
    // The server link's error events to the communications log (errors),
    // its debug events too (debug); off when false.
    virtual void SetServerLinkLogging(bool errors, bool debug) = 0;
    // The CTI driver's debug messages to the driver's debug log, or none.
    virtual void SetDriverDebugLogging(bool on) = 0;
};

class TAboutForm final : public QDialog {
public:
    // `version`: the console's version ("1.1.2.371").
    TAboutForm(TConsoleContext& ctx, IAboutLogging& logging, const std::string& version, QWidget* parent = nullptr);

    QLabel* LogoImage = nullptr;
    QLabel* ApplicationLabel = nullptr;
    QLabel* PlatformLabel = nullptr;
    QLabel* DevDirLabel = nullptr;
    QPushButton* OKButton = nullptr;

    void SetupCaption();
    // A key released with the form active (the form sees every key first).
    void FormKeyUp(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void LogException(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    IAboutLogging& logging_;
};

class TGraphicDescriptionsForm final : public QDialog {
public:
    // `workArea`: the screen's work area the form must fit (empty: the
    // screen's own).
    explicit TGraphicDescriptionsForm(TConsoleContext& ctx, QWidget* parent = nullptr, QRect workArea = {});

    TEnhancedColumnsListView* GraphicsEnhancedColumnsListView = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TConsoleContext& ctx_;
};

}  // namespace console
