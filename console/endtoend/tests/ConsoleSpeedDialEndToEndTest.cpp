// A speed dial made in the console's dialog against the built server on the
// demo rows: the server stores it and announces the change, the console asks
// for the record again and the panel shows it; deleted from the panel, the
// server's deletion notice takes it off again.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TSpeedDialForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsoleSpeedDialEndToEndTest : public TConsoleProcessFixture {};

// The panel's rows that dial the number.
int RowsDialling(const console::TConsoleForm& form, const QString& number)
{
    int rows = 0;
    for (int i = 0; i < form.SpeedDialListBox->count(); ++i)
        if (form.SpeedDialListBox->item(i)->data(Qt::UserRole + 1).toString() == number) ++rows;
    return rows;
}

TEST_F(ConsoleSpeedDialEndToEndTest, ASpeedDialSavedInTheDialogComesBackFromTheServerAndGoesWhenDeleted)
{
    ASSERT_NO_FATAL_FAILURE(StartDemoWindow(nullptr, console::mrYes));
    console::TConsoleForm* form = form_.get();
    form->show();

    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    console::TSpeedDialPanel& panel = form->SpeedDials();
    // The panel's pop-up menu sets its actions as it opens.
    form->GP_SetSpeedDialMenuStatus();
    ASSERT_TRUE(panel.AddSpeedAction->isEnabled());
    ASSERT_EQ(RowsDialling(*form, "4711"), 0);

    // Saved in the dialog: nothing is put on the panel until the server's
    // change notice has brought the stored record back.
    // The dialog is filled once it shows; a dialog still up after two
    // minutes (no answer from the server) is closed so the test fails
    // rather than waits for ever.
    bool filled = false;
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, form, [&] {
        auto* dialog = dynamic_cast<console::TSpeedDialForm*>(QApplication::activeModalWidget());
        if (!dialog || filled) return;
        filled = true;
        dialog->NumberEdit->setText("4711");
        dialog->NameEdit->setText("Kestrel");
        dialog->CompanyEdit->setText("Harbour Works");
        dialog->OkButtonClick();
    });
    fill.start(50);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, form, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    watchdog.start(120000);
    panel.AddSpeedAction->trigger();
    fill.stop();
    EXPECT_TRUE(watchdog.isActive()) << "the dialog was still up: " << BoxTexts();
    watchdog.stop();
    ASSERT_TRUE(filled);
    ASSERT_TRUE(Pump([&] { return RowsDialling(*form, "4711") == 1; }))
        << BoxTexts();
    int row = -1;
    for (int i = 0; i < form->SpeedDialListBox->count(); ++i)
        if (form->SpeedDialListBox->item(i)->data(Qt::UserRole + 1).toString() == "4711") row = i;
    EXPECT_EQ(form->SpeedDialListBox->item(row)->toolTip(), "4711 Kestrel");

    // Deleted from the panel: the server's deletion notice removes it.
    form->SpeedDialListBox->setCurrentRow(row);
    ASSERT_TRUE(panel.DeleteSpeedDialAction->isEnabled());
    panel.DeleteSpeedDialAction->trigger();
    ASSERT_TRUE(Pump([&] { return RowsDialling(*form, "4711") == 0; }))
        << BoxTexts();

    form->FileLogoutAction->trigger();
    Pump([&] { return !form->FileLogoutAction->isEnabled(); }, 30);
    form_.reset();
}

}  // namespace
