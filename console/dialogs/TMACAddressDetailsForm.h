// TMACAddressDetailsForm ("Duplicate Device"): at logon, more than one phone
// device is configured with the operator's extension. The operator picks the
// local device by its MAC address; OK stores it as the "Device MAC Address"
// setting and sends the logon again. Any close enables the logon dialog's
// controls again.
//
// One instance, made by event processing when first needed: ClearDevices
// when a logon's configuration reply starts, AddDevice for each duplicate
// device record (configuration kind 76), shown when the reply ends.
// Main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace console {

struct TConsoleContext;
struct TDownloadItem;

// One device that shares the operator's directory number.
struct TMacAddressInfo {
    std::string MACAddress;
    std::string DirectoryNumber;
    std::string Description;
    std::string PartitionIdentifier;
    std::string PartitionDescription;
    std::string CSSIdentifier;
    std::string CSSDescription;
    int32_t LineIndex = 0;

    // The record of a duplicate device item of the download; none for any
    // other item.
    static std::unique_ptr<TMacAddressInfo> FromDownload(const TDownloadItem& item);
};

class TMACAddressDetailsForm : public QDialog {
public:
    // relogin sends the logon again; enableLogin enables the logon dialog's
    // controls. Both must be bound.
    TMACAddressDetailsForm(TConsoleContext& ctx, std::function<void()> relogin, std::function<void()> enableLogin,
                           QWidget* parent = nullptr);

    void ClearDevices();
    void AddDevice(std::unique_ptr<TMacAddressInfo> device);
    int DeviceCount() const { return static_cast<int>(devices_.size()); }
    void MacAddressComboBoxChange();
    void OKButtonClick();
    void done(int result) override;

    QComboBox* MacAddressComboBox = nullptr;
    QLineEdit* DirectoryNumberEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QLineEdit* PartitionEdit = nullptr;
    QLineEdit* CallSearchSpaceEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    std::function<void()> relogin_;
    std::function<void()> enableLogin_;
    std::vector<std::unique_ptr<TMacAddressInfo>> devices_;  // in the combo box's order
};

}  // namespace console
