// The console's help: its pages (HTML files, one per help context, with a
// contents and a keyword index) shown in a window of the console's own, so
// that help works wherever the console runs, with or without a desktop
// browser. One window serves the console; it stands over the window the
// operator asked from (a modal dialog keeps it usable). Main thread only.
#pragma once

#include <QDialog>

#include <string>

class QPushButton;
class QTextBrowser;

namespace console {

class THelpWindow final : public QDialog {
public:
    explicit THelpWindow(QWidget* parent);

    // Shows the page file; false when it cannot be read.
    bool ShowPage(const std::string& file);
    // The page shown (its file), empty before the first.
    std::string Page() const;

    QTextBrowser* Browser = nullptr;
    QPushButton* ContentsButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* CloseButton = nullptr;
};

}  // namespace console
