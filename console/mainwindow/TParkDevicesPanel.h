// The main window's park devices panel: the PBX's park devices (loaded by
// the device loader into the call lists and the resource groups) in the
// park list by the checked view (all, available, in use by me, in use by a
// colleague), optionally only those of the selected call's resource group;
// the last park's location and the call last parked for someone; the drops
// of a current call on a free device; and the park actions (Park Call,
// Personal Call Park). Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/TParkDevices.h"

#include <QPixmap>
#include <QStyledItemDelegate>

#include <array>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QWidget;

namespace console {

class TCallObject;
class TConsoleForm;
class TDeviceLoader;

class TParkDeviceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The picture of a park state (TParkPicture).
QPixmap ParkPicture(TParkPicture picture);

class TParkDevicesPanel {
public:
    explicit TParkDevicesPanel(TConsoleForm& form);
    ~TParkDevicesPanel();
    TParkDevicesPanel(const TParkDevicesPanel&) = delete;
    TParkDevicesPanel& operator=(const TParkDevicesPanel&) = delete;

    QLineEdit* txtLastparkLocation = nullptr;
    // "Last call parked at: ", coloured while the park list has the focus.
    QLabel* LastParkLocationLabel = nullptr;
    QLineEdit* LastCallParkedForEdit = nullptr;
    QToolBar* CallParkActionToolBar = nullptr;
    QMenu* ShowDevicesMenu = nullptr;
    // Park Call (on the call control toolbar), Personal Call Park, and the
    // four views: All, Available, In use by me, In use by colleague.
    QAction* CallControlParkAction = nullptr;
    QAction* PersonalCallParkAction = nullptr;
    std::array<QAction*, 4> CallParkViewActions{};

    // The list shown by "All" and "Available": the full list, or the park
    // devices of the resource group of the call it is shown for.
    TCallParkDeviceList& FullList();
    TCallParkDeviceList* CurrentList() { return current_; }
    // The downloaded resource group, none when unknown or before start-up.
    TICDResourceGroup* ResourceGroup(const std::string& reference) const;

    // Any view action: the list again from the current list.
    void CallParkViewActionExecute();
    // The park list by the checked view from the given list; nothing
    // unless call parking is allowed.
    void PopulateParkDeviceList(TCallParkDeviceList& list);
    // The park devices of the call's resource group (the full list for no
    // call or an unknown group) become the current list when they are not.
    void GP_ProcessCallParkDisplay(TCallObject* call);
    // A call-related list of this call (or any, for none) gives way to the
    // full list.
    void GP_ResetCallParkDisplay(TCallObject* call);
    void SetLastCallParkedForEdit(const std::string& text);
    void SetLastParkLocation(const std::string& text);

    // A current call dragged over the park device line `row` (Ctrl held or
    // not), and dropped there: parked on it.
    bool ParkedDevicesListDragOver(QWidget* source, int row, bool ctrl);
    void ParkedDevicesListDragDrop(QWidget* source, int row);
    void ParkedDevicesListDblClick();

    // Park Call and Personal Call Park on the selected current call, on the
    // selected free park device when there is one.
    void PerformPark(bool personal);
    // One-key personal park puts Personal Call Park on the toolbar in place
    // of Park Call (and back); nothing unless call parking is allowed.
    void SetupCallParkType(bool oneKey);

    // The device loader's park devices: the list follows what it files and
    // drops the line of a device that goes.
    void Bind(TDeviceLoader& loader);
    // After the park devices arrive or change: the call-related display of
    // the focused call list's selected call ("Only Show Call Related Park
    // Devices"), else every park device.
    void RefreshParkDevicesListbox();
    // The list's lines, the last-park fields and the call-related list go
    // (the park devices themselves go with the call lists' clear-down).
    void ClearDown();
    // The line of a park device that goes.
    void RemoveDeviceLine(const TParkDevice* device);

private:
    void Log(const std::string& routine, const std::string& fields);
    void Exception(const char* routine, const std::exception& e);
    TParkDevice* Selected() const;
    TCallObject* FocusedCall() const;

    TConsoleForm& form_;
    TConsoleContext& ctx_;
    TCallParkDeviceList* current_ = nullptr;  // none: the full list
};

}  // namespace console
