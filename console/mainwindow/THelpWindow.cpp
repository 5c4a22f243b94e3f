/*
 * Shows local HTML help pages in a modeless dialog with its own navigation buttons. The
 * constructor wires the browser and buttons once; ShowPage then checks the file, loads it and
 * brings the window forward. The browser's source holds the current page, and both Page and the
 * Contents button read it back.
 */
#include "console/mainwindow/THelpWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace console {

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName("THelpWindow");
    setWindowTitle("Vodevorir Console Help");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    Browser = new QTextBrowser(this);
    Browser->setObjectName("HelpBrowser");
    // The pages link to one another; nothing leaves the help folder.
    Browser->setOpenLinks(true);
    Browser->setOpenExternalLinks(false);
    layout->addWidget(Browser, 1);
    auto* buttons = new QHBoxLayout;
    ContentsButton = new QPushButton("C&ontents", this);
    BackButton = new QPushButton("&Back", this);
    CloseButton = new QPushButton("&Close", this);
    buttons->addWidget(ContentsButton);
    buttons->addWidget(BackButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    // Dialog buttons are auto-default unless told otherwise, so Enter would press whichever of
    // these had the focus; with that off, Enter goes to Close.
    for (QPushButton* b : {ContentsButton, BackButton}) b->setAutoDefault(false);
    CloseButton->setDefault(true);
    // There is no history yet; from here on backwardAvailable alone switches the button.
    BackButton->setEnabled(false);
    connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QPushButton::setEnabled);
    connect(BackButton, &QPushButton::clicked, Browser, &QTextBrowser::backward);
    connect(ContentsButton, &QPushButton::clicked, this, [this] {
        // The contents page is sought beside the page shown: from /help/hold.html it is
        // /help/index.html.
        const QFileInfo shown(Browser->source().toLocalFile());
        Browser->setSource(QUrl::fromLocalFile(shown.dir().filePath("index.html")));
    });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    resize(620, 520);
}

bool THelpWindow::ShowPage(const std::string& file)
{
    const QFileInfo page(QString::fromStdString(file));
    if (!page.isFile() || !page.isReadable()) return false;
    // The path is made absolute so that the Contents button and Page do not depend on the current
    // directory.
    Browser->setSource(QUrl::fromLocalFile(page.absoluteFilePath()));
    show();
    raise();
    activateWindow();
    return true;
}

std::string THelpWindow::Page() const { return Browser->source().toLocalFile().toStdString(); }

}  // namespace console
