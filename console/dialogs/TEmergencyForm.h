// TEmergencyForm ("Emergency"): the operator's queues that have an emergency
// destination, in "Available Queues:" and "Queues In Emergency:", moved
// between the two lists with the arrow buttons, a double click or a drag.
// Each queue moved is one request to the server, after a confirmation; the
// dialog waits for the server's answer (a nested event loop, while its own
// controls take no input) and a queue the server refused goes back to where
// it was, unselected.
// Main thread only.
#pragma once

#include <QDialog>
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace console {

struct TConsoleContext;
class TICDQueue;

class TEmergencyForm : public QDialog {
public:
    // Sends the emergency state of a queue: 0 when the request was written,
    // with its invoke identifier.
    using TSendStatus = std::function<int32_t(const std::string& queueRef, bool emergency, int32_t& invokeId)>;

    TEmergencyForm(TConsoleContext& ctx, TSendStatus sendStatus, QWidget* parent = nullptr);
    // The lists lose the focus as they go: they call back no more.
    ~TEmergencyForm() override;

    void SetEnvironment();

    // The arrow buttons: selected or all queues, into emergency or out of it.
    void AddRemoveItemButtonClick(QPushButton* button);
    // Moves the source's selected (or all) queues to the target, after the
    // operator confirms.
    void AddItems(QListWidget* source, QListWidget* target, bool all);
    // True when the request was written and the server did not refuse it.
    bool SendQueueStatusToServer(const std::string& queueRef, bool emergency);
    void SetAddRemoveButtonStates(QListWidget* list);
    void SetDefaultBtnState(QListWidget* list);

    // The queue an item stands for.
    static TICDQueue* QueueOf(const QListWidgetItem* item);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* AvailableQueuesListBox = nullptr;
    QListWidget* EmergencyQueuesListBox = nullptr;
    QPushButton* AddSelectedButton = nullptr;
    QPushButton* AddAllButton = nullptr;
    QPushButton* RemoveSelectedButton = nullptr;
    QPushButton* RemoveAllButton = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    void reject() override { done(1); }  // Escape answers as OK does

private:
    void Exception(const char* routine, const std::exception& e);
    QListWidget* Other(QListWidget* list) const;

    TConsoleContext& ctx_;
    TSendStatus sendStatus_;
    bool waiting_ = false;
};

// The list boxes of the dialog: a drag from the other list drops its
// selected queues here.
class TEmergencyQueueList : public QListWidget {
public:
    explicit TEmergencyQueueList(QWidget* parent) : QListWidget(parent) {}
    std::function<void(QListWidget* source)> Dropped;
    std::function<void()> FocusChanged;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool Accepts(const QDropEvent* event) const;
};

}  // namespace console
