/*
 * Lets the operator pick one of several devices that share an extension and hands the pick to the
 * logon. Device records taken from the download go through AddDevice into devices_, which runs
 * parallel to the combo box, so a combo index is also an index into devices_.
 * MacAddressComboBoxChange turns the current index into the detail fields and the button states.
 * OK writes the address to the registry object before the logon is sent again, and closing by any
 * route ends in done, which calls the enable hook.
 */
#include "console/dialogs/TMACAddressDetailsForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/events/LogonDownload.h"
#include "console/link/TICDAgent.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace console {

std::unique_ptr<TMacAddressInfo> TMacAddressInfo::FromDownload(const TDownloadItem& item)
{
    // A missing copy and a copy of another row type both give null here. The kind is tested as
    // well, because the row type alone does not tell a duplicate device record from other fixed
    // rows.
    const auto* copy = dynamic_cast<const TDownloadCopy<TConfigFixedRow>*>(item.Copy.get());
    if (item.Kind != 76 || !copy) return nullptr;
    const TConfigFixedRow& row = copy->Value;
    auto info = std::make_unique<TMacAddressInfo>();
    info->MACAddress = Trim(row.Text("MAC_Address"));
    info->DirectoryNumber = Trim(row.Text("Directory_Number"));
    info->Description = Trim(row.Text("Device_Description"));
    info->PartitionIdentifier = Trim(row.Text("Partition_Identifier"));
    info->PartitionDescription = Trim(row.Text("Partition_Description"));
    info->CSSIdentifier = Trim(row.Text("CSS_Identifier"));
    info->CSSDescription = Trim(row.Text("CSS_Description"));
    try {
        // stoi throws on empty, non-numeric or out-of-range text, and the index then becomes 0
        // while the rest of the record is kept.
        info->LineIndex = std::stoi(row.Text("Line_Index"));
    } catch (const std::exception&) {
        info->LineIndex = 0;
    }
    return info;
}

TMACAddressDetailsForm::TMACAddressDetailsForm(TConsoleContext& ctx, std::function<void()> relogin,
                                               std::function<void()> enableLogin, QWidget* parent)
    : QDialog(parent), ctx_(ctx), relogin_(std::move(relogin)), enableLogin_(std::move(enableLogin))
{
    // Rejecting unbound hooks here lets OKButtonClick and done call them without a test.
    if (!relogin_ || !enableLogin_) throw std::invalid_argument("TMACAddressDetailsForm needs the logon hooks");
    setModal(true);
    setWindowTitle("Duplicate Device");
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("There is more than one device configured with your login extension.", this));
    top->addWidget(new QLabel("Please select your local device:", this));
    auto* form = new QFormLayout;
    MacAddressComboBox = new QComboBox(this);
    form->addRow("MAC Address:", MacAddressComboBox);
    auto field = [this, form](const char* label) {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        QPalette p = edit->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        edit->setPalette(p);
        form->addRow(label, edit);
        return edit;
    };
    DirectoryNumberEdit = field("Directory Number:");
    DescriptionEdit = field("Description:");
    PartitionEdit = field("Route Partition:");
    CallSearchSpaceEdit = field("Calling Search Space:");
    top->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKButton = new QPushButton("&OK", this);
    CancelButton = new QPushButton("&Cancel", this);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    top->addLayout(buttons);
    setMinimumWidth(420);
    connect(MacAddressComboBox, &QComboBox::currentIndexChanged, this, [this] { MacAddressComboBoxChange(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // The empty combo box has sent no change signal yet, so this call sets the starting state:
    // fields blank, OK disabled, Cancel the default button.
    MacAddressComboBoxChange();
}

void TMACAddressDetailsForm::ClearDevices()
{
    try {
        // Signals stay blocked because clear() would report an index change while devices_ still
        // holds the old records. The refresh is called directly once both are empty.
        const QSignalBlocker quiet(MacAddressComboBox);
        MacAddressComboBox->clear();
        devices_.clear();
        MacAddressComboBoxChange();
    } catch (const std::exception& e) {
        Exception("OKButtonClick", e);
    }
}

void TMACAddressDetailsForm::AddDevice(std::unique_ptr<TMacAddressInfo> device)
{
    try {
        if (!device) return;
        const QString mac = QString::fromStdString(device->MACAddress);
        // An address already in the list is dropped, so of two records with the same MAC address
        // the first one stays. Leaving before the push keeps devices_ and the combo box the same
        // length.
        if (MacAddressComboBox->findText(mac, Qt::MatchExactly) >= 0) return;
        devices_.push_back(std::move(device));
        const QSignalBlocker quiet(MacAddressComboBox);
        MacAddressComboBox->addItem(mac);
        if (MacAddressComboBox->currentIndex() < 0) MacAddressComboBox->setCurrentIndex(0);
        MacAddressComboBoxChange();
    } catch (const std::exception& e) {
        Exception("OKButtonClick", e);
    }
}

void TMACAddressDetailsForm::MacAddressComboBoxChange()
{
    try {
        const int index = MacAddressComboBox->currentIndex();
        // An empty combo box has index -1, which ends up as no device.
        const TMacAddressInfo* device =
            index >= 0 && index < DeviceCount() ? devices_[static_cast<size_t>(index)].get() : nullptr;
        const auto orNone = [this](const std::string& text) {
            return QString::fromStdString(text.empty() ? ctx_.Texts.strNONE_TEXT : text);
        };
        if (device) {
            DirectoryNumberEdit->setText(QString::fromStdString(device->DirectoryNumber));
            DescriptionEdit->setText(QString::fromStdString(device->Description));
            PartitionEdit->setText(orNone(device->PartitionDescription));
            CallSearchSpaceEdit->setText(orNone(device->CSSDescription));
        } else {
            for (QLineEdit* e : {DirectoryNumberEdit, DescriptionEdit, PartitionEdit, CallSearchSpaceEdit}) e->clear();
        }
        // Enter follows the default button: it accepts when a device is shown and cancels when
        // there is none.
        OKButton->setEnabled(device != nullptr);
        OKButton->setDefault(device != nullptr);
        CancelButton->setDefault(device == nullptr);
    } catch (const std::exception& e) {
        Exception("MacAddressComboBoxChange", e);
    }
}

void TMACAddressDetailsForm::OKButtonClick()
{
    try {
        const int index = MacAddressComboBox->currentIndex();
        // With no valid selection or no registry object nothing is stored, but the logon is still
        // sent.
        if (index >= 0 && index < DeviceCount() && ctx_.G_Operator_Registry)
            ctx_.G_Operator_Registry->DeviceMACAddress = devices_[static_cast<size_t>(index)]->MACAddress;
        relogin_();
    } catch (const std::exception& e) {
        Exception("OKButtonClick", e);
    }
    // Placed after the try block so that the dialog closes even when storing or the logon hook
    // throws.
    done(mrOk);
}

// QDialog routes Esc and the window's close button through reject to this override, so the hook
// runs for them as well as for OK and Cancel. A throwing hook is logged and the dialog still
// closes.
void TMACAddressDetailsForm::done(int result)
{
    try {
        enableLogin_();
    } catch (const std::exception& e) {
        Exception("FormCloseQuery", e);
    }
    QDialog::done(result);
}

void TMACAddressDetailsForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TMACAddressDetailsForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
