/*
 * Shows one profile's meetings as a tree of days with their meetings, and the details of the
 * selected meeting below it. SetEnvironment binds the profile and UpdateTreeView builds the nodes,
 * each meeting node carrying a raw pointer to its TProfileMeeting. A change of the current node
 * leads to MeetingsTreeViewChange, which fills or blanks the fields. The Remove, Update and Add
 * methods keep the tree in step with the model; since the tree owns none of the meetings, removals
 * must be reported before the objects are freed. Arrow keys and F1 get their own handling.
 */
#include "console/dialogs/TMeetingsForm.h"

#include "console/dialogs/TSharedPictures.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/base/ConsoleText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace console {

namespace {

// Item data slot for the meeting pointer, stored as void*. Day nodes leave it unset, which is how
// the code tells them from meetings.
constexpr int kDataRole = Qt::UserRole;
constexpr const char* kHelpProperty = "helpContext";

// Gives null for a null node and for a day node, since an unset QVariant converts to a null
// pointer. Callers must therefore test the result unless they know the node is a meeting.
TProfileMeeting* DataOf(const QTreeWidgetItem* node)
{
    return node ? static_cast<TProfileMeeting*>(node->data(0, kDataRole).value<void*>()) : nullptr;
}

// The whole part of the value is the day and the fraction the time, so 45000.25 and 45000.75 both
// give 45000 and compare as the same day.
double DayOf(common::TDateTime dt) { return std::floor(dt.Value); }

// The tree's two pictures: a calendar page for a day, a sheet for a meeting.
QIcon DayPicture() { return QIcon(SharedPicture(27)); }
QIcon MeetingPicture(const QWidget* tree) { return tree->style()->standardIcon(QStyle::SP_FileIcon); }

// Walks the whole tree from the top, parents before children, including meetings under collapsed
// days. The result can thus be a node the operator cannot see. The first node has no predecessor
// and gives null.
QTreeWidgetItem* PreviousInTree(QTreeWidget* tree, QTreeWidgetItem* node)
{
    QTreeWidgetItem* previous = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (*it == node) return previous;
        previous = *it;
    }
    return nullptr;
}

}  // namespace

TMeetingsForm::TMeetingsForm(TConsoleContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setModal(true);
    auto* top = new QVBoxLayout(this);
    group_ = new QGroupBox(" Meeting Details ", this);
    QGroupBox* group = group_;
    auto* form = new QFormLayout(group);
    tree_ = new QTreeWidget(group);
    tree_->setHeaderHidden(true);
    tree_->setIndentation(19);
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    tree_->setPalette(palette);
    form->addRow("Meetings:", tree_);
    auto field = [this, form](const char* label) {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        QPalette p = edit->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        edit->setPalette(p);
        form->addRow(label, edit);
        return edit;
    };
    SubjectEdit = field("Subject:");
    LocationEdit = field("Location:");
    AttendanceEdit = field("Attendance:");
    StatusEdit = field("Meeting Status:");
    recurrence_ = new QGroupBox(" ", group);
    QGroupBox* recurrence = recurrence_;
    auto* recurrenceLayout = new QVBoxLayout(recurrence);
    RecurringCheckBox = new QCheckBox("Recurring", recurrence);
    RecurringCheckBox->setEnabled(false);
    RecurrencePatternEdit = new QLineEdit(recurrence);
    RecurrencePatternEdit->setReadOnly(true);
    recurrenceLayout->addWidget(RecurringCheckBox);
    recurrenceLayout->addWidget(RecurrencePatternEdit);
    form->addRow(recurrence);
    top->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    CloseButton = new QPushButton("&Close", this);
    QPushButton* close = CloseButton;
    close->setDefault(true);
    buttons->addWidget(close);
    HelpButton = new QPushButton("&Help", this);
    buttons->addWidget(HelpButton);
    top->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] {
        if (ShowHelp) ShowHelp(HelpContext);
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { MeetingsTreeViewChange(node); });
    // The filter lets the dialog see arrow keys before the tree's own navigation does.
    tree_->installEventFilter(this);
}

void TMeetingsForm::SetHelpJumps()
{
    const std::pair<QObject*, int> contexts[] = {
        {this, HelpContext},         {HelpButton, HelpContext},  {CloseButton, HelpContext},
        {group_, HelpContext},       {tree_, 329},               {SubjectEdit, 330},
        {LocationEdit, 331},         {AttendanceEdit, 332},      {StatusEdit, 333},
        {RecurringCheckBox, 334},    {recurrence_, 334},         {RecurrencePatternEdit, 334},
    };
    for (const auto& [control, context] : contexts) control->setProperty(kHelpProperty, context);
}

// Climbs from the control to the first ancestor with a help context. The tree's viewport, for
// instance, has none of its own and takes 329 from the tree. If SetHelpJumps has not run yet, the
// dialog's general context is the result.
int TMeetingsForm::HelpContextOf(const QObject* control)
{
    for (const QObject* o = control; o; o = o->parent()) {
        const QVariant context = o->property(kHelpProperty);
        if (context.isValid()) return context.toInt();
    }
    return HelpContext;
}

void TMeetingsForm::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the page of the control that has the focus (a control
    // without one of its own takes its group's, then the dialog's).
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (ShowHelp) ShowHelp(HelpContextOf(focusWidget() ? focusWidget() : this));
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TMeetingsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only a key that TreeArrowKey reports as handled is swallowed; otherwise the tree does
        // its normal expanding, collapsing or moving.
        if ((key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) &&
            TreeArrowKey(key)) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Moves the selection so that expanded days are mostly passed over in favour of their meetings.
// True means the key is used up, which includes the case where select gets null and the selection
// stays put; false leaves the key to the tree.
bool TMeetingsForm::TreeArrowKey(int key)
{
    try {
        QTreeWidgetItem* selected = tree_->currentItem();
        if (!selected) return false;
        const auto sibling = [this](QTreeWidgetItem* node, int step) -> QTreeWidgetItem* {
            QTreeWidgetItem* parent = node->parent();
            const int index = parent ? parent->indexOfChild(node) : tree_->indexOfTopLevelItem(node);
            const int count = parent ? parent->childCount() : tree_->topLevelItemCount();
            const int at = index + step;
            if (at < 0 || at >= count) return nullptr;
            return parent ? parent->child(at) : tree_->topLevelItem(at);
        };
        const auto select = [this](QTreeWidgetItem* node) {
            if (node) tree_->setCurrentItem(node);
            return true;
        };
        const bool branch = selected->childCount() > 0;
        switch (key) {
        case Qt::Key_Left:
            // A meeting or an expanded day is left to the tree's default. Only a collapsed day
            // moves, to the day before it.
            if (!branch || selected->isExpanded()) return false;
            return select(sibling(selected, -1));
        case Qt::Key_Up: {
            QTreeWidgetItem* node = PreviousInTree(tree_, selected);
            if (!node) return false;
            // A predecessor with children is the day of the selected first meeting, so the move
            // skips that heading to the day before. With day A expanded (A1, A2) and B1 selected
            // under B, the predecessor is B, its sibling is A, and the next step lands on A2.
            if (node->childCount() > 0) {
                node = sibling(node, -1);
            } else if (node->parent() && !node->parent()->isExpanded()) {
                // The predecessor is hidden in a collapsed day, so the day itself is selected
                // instead.
                node = node->parent();
            }
            if (node && node->childCount() > 0 && node->isExpanded()) node = node->child(node->childCount() - 1);
            return select(node);
        }
        case Qt::Key_Right:
            // An expanded day goes on to the next day. A collapsed one has no parent and falls to
            // the next line, where the tree expands it; a meeting jumps to the day after its own.
            if (branch && selected->isExpanded()) return select(sibling(selected, 1));
            if (!selected->parent()) return false;
            return select(sibling(selected->parent(), 1));
        case Qt::Key_Down: {
            QTreeWidgetItem* node = nullptr;
            // The iterator also visits hidden children, so it serves only for a meeting or an
            // expanded day. A collapsed day steps to its sibling, which passes over its meetings.
            if (!branch || selected->isExpanded()) {
                QTreeWidgetItemIterator it(selected);
                node = *++it;
            } else {
                node = sibling(selected, 1);
            }
            if (!node) return false;
            // Arriving at an expanded day means going straight to its first meeting: Down from A2
            // reaches B, then B1.
            if (node->childCount() > 0 && node->isExpanded()) node = node->child(0);
            return select(node);
        }
        default:
            return false;
        }
    } catch (const std::exception& e) {
        Exception("NewTreeViewWndProc", e);
        return false;
    }
}

std::string TMeetingsForm::MeetingTimeText(const TMeeting& meeting) const
{
    return meeting.GetTimeRangeText(ctx_.Texts);
}

void TMeetingsForm::SetEnvironment(TProfile* profile, const TCustomDisplayObject* entry)
{
    try {
        SetHelpJumps();
        // The old nodes point at the previous profile's meetings, so they go before profile_
        // changes. The fields are blanked explicitly and stay so if the new profile is null or has
        // no meetings.
        tree_->clear();
        MeetingsTreeViewChange(nullptr);
        profile_ = profile;
        std::string caption = ctx_.Texts.strMEETING_DETAILS_TEXT;
        if (entry) {
            std::string name = Trim(entry->GetFullName());
            // An entry whose full name is blank is shown by its company; a null entry leaves the
            // caption without brackets.
            if (name.empty()) name = entry->GetText(KindCompany);
            caption += " [" + name + "]";
        }
        setWindowTitle(QString::fromStdString(caption));
        if (profile_ && !profile_->Meetings.empty()) UpdateTreeView();
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TMeetingsForm::UpdateTreeView()
{
    try {
        const common::TDateTime now = ctx_.Clock ? ctx_.Clock->Now() : common::Now();
        tree_->setUpdatesEnabled(false);
        tree_->clear();
        QTreeWidgetItem* day = nullptr;
        const TProfileMeeting* opener = nullptr;
        QTreeWidgetItem* latest = nullptr;
        QTreeWidgetItem* earlier = nullptr;
        QTreeWidgetItem* selected = nullptr;
        for (TProfileMeeting* pm : profile_ ? profile_->Meetings : std::vector<TProfileMeeting*>{}) {
            // The start day is compared only with the meeting that opened the current day node.
            // Meetings of one day share a node only if they are adjacent in the list, so the
            // grouping relies on the list being in start order.
            if (!opener || DayOf(pm->GetStartTime()) != DayOf(opener->GetStartTime())) {
                day = new QTreeWidgetItem(tree_);
                day->setText(0, QString::fromStdString(common::FormatDateTime("dddddd", pm->GetStartTime())));
                day->setIcon(0, DayPicture());
                opener = pm;
            }
            if (pm->Meeting) {
                latest = new QTreeWidgetItem(day);
                latest->setText(0, QString::fromStdString(MeetingTimeText(*pm->Meeting)));
                latest->setIcon(0, MeetingPicture(tree_));
                latest->setData(0, kDataRole, QVariant::fromValue(static_cast<void*>(pm)));
            }
            // Today's node opens by itself; other days start collapsed unless the selection opens
            // them.
            if (DayOf(pm->GetStartTime()) == DayOf(now)) day->setExpanded(true);
            // The first meeting that has not ended is selected.
            if (!selected && earlier && !(now > DataOf(earlier)->Meeting->End)) selected = earlier;
            // The end test runs one pass behind, on the node of the pass before. With ends at
            // 9:00, 10:00 and 11:00 and the time 9:30, the third pass tests the second meeting and
            // selects it.
            earlier = latest;
        }
        // The last meeting is never tested in the loop, so it is taken here when no earlier one
        // qualified. It is also the choice when all meetings have ended.
        if (!selected) selected = latest;
        tree_->setUpdatesEnabled(true);
        tree_->setCurrentItem(selected);
        // Making null current in a tree that has no current item sends no signal, so the fields
        // are blanked directly.
        if (!selected) MeetingsTreeViewChange(nullptr);
    } catch (const std::exception& e) {
        // Without this an exception in the middle of the build would leave the tree no longer
        // repainting.
        tree_->setUpdatesEnabled(true);
        Exception("UpdateTreeView", e);
    }
}

void TMeetingsForm::MeetingsTreeViewChange(QTreeWidgetItem* node)
{
    const TStringConstants& t = ctx_.Texts;
    const TProfileMeeting* pm = DataOf(node);
    // Day headings and an empty selection both arrive here and blank the fields, so details of an
    // earlier meeting never linger.
    if (!pm || !pm->Meeting) {
        for (QLineEdit* e : {SubjectEdit, LocationEdit, AttendanceEdit, StatusEdit, RecurrencePatternEdit}) e->clear();
        RecurringCheckBox->setChecked(false);
        return;
    }
    const TMeeting& m = *pm->Meeting;
    SubjectEdit->setText(QString::fromStdString(m.Subject));
    LocationEdit->setText(QString::fromStdString(m.Location));
    AttendanceEdit->setText(QString::fromStdString(pm->GetAttendeeTypeText(t)));
    StatusEdit->setText(QString::fromStdString(m.GetBusyStatusText(t)));
    RecurringCheckBox->setChecked(m.Recurring);
    RecurrencePatternEdit->setText(QString::fromStdString(m.RecurrencePattern));
}

// A meeting can be linked to several profiles; this finds the link that belongs to the profile on
// show. Null means the meeting does not concern this dialog, and the callers then do nothing.
TProfileMeeting* TMeetingsForm::GetProfileMeeting(const TMeeting* meeting) const
{
    if (!profile_ || !meeting) return nullptr;
    for (TProfileMeeting* pm : meeting->ProfileMeetings)
        if (pm && pm->Profile == profile_) return pm;
    return nullptr;
}

// The argument must not be null: day nodes carry a null pointer too, so the first day would match.
// Both callers check their profile meeting first.
QTreeWidgetItem* TMeetingsForm::GetNodeFromProfileMeeting(const TProfileMeeting* profileMeeting) const
{
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if (DataOf(*it) == profileMeeting) return *it;
    return nullptr;
}

void TMeetingsForm::RemoveProfile(const TProfile* profile)
{
    try {
        if (!profile || profile != profile_) return;
        // The profile is about to be freed: nothing may read it later.
        profile_ = nullptr;
        // The nodes hold raw pointers to the profile's meetings, so they must go along with the
        // profile.
        tree_->clear();
        MeetingsTreeViewChange(nullptr);
    } catch (const std::exception& e) {
        Exception("RemoveProfile", e);
    }
}

// Call this while the meeting still lists its profile meetings, because the node is found through
// that list. The selection is moved first and the node deleted afterwards.
void TMeetingsForm::RemoveMeeting(const TMeeting* meeting)
{
    try {
        const TProfileMeeting* pm = GetProfileMeeting(meeting);
        QTreeWidgetItem* node = pm && pm->Meeting ? GetNodeFromProfileMeeting(pm) : nullptr;
        if (!node) return;
        QTreeWidgetItem* doomed = node;
        QTreeWidgetItem* parent = node->parent();
        const bool wasSelected = tree_->currentItem() == node;
        QTreeWidgetItem* select = nullptr;
        bool reselect = false;
        if (parent && parent->childCount() == 1) {
            // The day goes with its last meeting.
            if (wasSelected) {
                reselect = true;
                // The predecessor of a day heading is the last meeting of the day before. For the
                // first day there is none, and the first meeting of the following day is used; if
                // there is no other day, select stays null.
                select = PreviousInTree(tree_, parent);
                if (!select) {
                    const int index = tree_->indexOfTopLevelItem(parent);
                    QTreeWidgetItem* next = tree_->topLevelItem(index + 1);
                    select = next && next->childCount() > 0 ? next->child(0) : nullptr;
                }
            }
            doomed = parent;
        } else if (wasSelected && parent) {
            const int index = parent->indexOfChild(node);
            // Only the day's last meeting needs an explicit choice, the one before it, which keeps
            // the selection within the day. The index is at least 1 here because the day has two
            // or more meetings. In other positions the tree picks its own new current item on
            // deletion.
            if (index == parent->childCount() - 1) {
                reselect = true;
                select = parent->child(index - 1);
            }
        }
        // Done before the delete so that the change is signalled while the old node still exists.
        if (reselect) tree_->setCurrentItem(select);
        // Deleting an item takes it out of the tree, and deleting a day also frees its meeting
        // node.
        delete doomed;
        if (reselect && !select) MeetingsTreeViewChange(nullptr);
    } catch (const std::exception& e) {
        Exception("RemoveMeeting", e);
    }
}

void TMeetingsForm::UpdateMeeting(const TMeeting* meeting)
{
    try {
        const TProfileMeeting* pm = GetProfileMeeting(meeting);
        QTreeWidgetItem* node = pm && pm->Meeting ? GetNodeFromProfileMeeting(pm) : nullptr;
        if (!node) return;
        const QString text = QString::fromStdString(MeetingTimeText(*meeting));
        if (node->text(0).compare(text, Qt::CaseInsensitive) != 0) node->setText(0, text);
        // The current item has not changed, so no signal would refresh the fields for new subject,
        // location or status values.
        if (tree_->currentItem() == node) MeetingsTreeViewChange(node);
    } catch (const std::exception& e) {
        Exception("UpdateMeeting", e);
    }
}

void TMeetingsForm::AddProfileMeeting(const TProfileMeeting* profileMeeting)
{
    try {
        // The extra test of profile_ stops a link without a profile from matching a dialog that
        // shows none. The tree is rebuilt as a whole, which places the meeting under its day but
        // also chooses the selection afresh by the current time.
        if (profileMeeting && profileMeeting->Meeting && profileMeeting->Profile == profile_ && profile_)
            UpdateTreeView();
    } catch (const std::exception& e) {
        Exception("AddProfileMeeting", e);
    }
}

void TMeetingsForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TMeetingsForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
