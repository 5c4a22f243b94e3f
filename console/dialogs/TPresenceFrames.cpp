/*
 * Shows a contact's presence status in one frame and lets the operator change it in another. Both
 * frames are filled by UpdateScreenDetails, where a null status stands for a contact that is
 * available. In the amend frame, picking a status resets the fields and sets which of them are
 * enabled or required, and UpdatePresenceChanges validates the entries and then sends a delete or
 * an amend request to the agent. That frame must be filled first, because the contact and status
 * references it sends are stored then. Its loading_ flag separates values set by code from the
 * operator's own edits, which decide whether an expiry date or time is sent.
 */
#include "console/dialogs/TPresenceFrames.h"

#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

namespace console {

namespace {

// Uses the context's clock when one is set and the system time otherwise, so expiry defaults and
// checks in the amend frame follow the same source.
common::TDateTime ClockNow(TConsoleContext& ctx) { return ctx.Clock ? ctx.Clock->Now() : common::Now(); }

QDate ToQDate(common::TDateTime dt)
{
    const common::TDateTimeParts p = common::DecodeDateTime(dt);
    return QDate(p.Year, p.Month, p.Day);
}

QTime ToQTime(common::TDateTime dt)
{
    const common::TDateTimeParts p = common::DecodeDateTime(dt);
    return QTime(p.Hour, p.Minute, p.Second);
}

// Gives a whole-day value with no time fraction, so it can be compared with a DateOf result or
// added to a FromQTime fraction.
common::TDateTime FromQDate(const QDate& date) { return common::EncodeDate(date.year(), date.month(), date.day()); }
common::TDateTime FromQTime(const QTime& time) { return common::EncodeTime(time.hour(), time.minute(), time.second(), 0); }

// A date-time counts days, with the time of day as the fraction. 0.75 has no date part and is
// 18:00 alone, while 45000.0 is a date alone, so a time of exactly midnight reads as no time part.
bool HasDatePart(common::TDateTime dt) { return std::floor(dt.Value) != 0.0; }
bool HasTimePart(common::TDateTime dt) { return dt.Value - std::floor(dt.Value) != 0.0; }

// Copies the colour of another palette role into Base, the background of edit controls. Only Base
// is changed, so the frame can switch a control between roles repeatedly and still find the source
// colours intact.
void Tint(QWidget* w, QPalette::ColorRole role)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, p.color(role));
    w->setPalette(p);
}

}  // namespace

// Case does not matter, and any text other than N or R, including an empty one, makes the field
// optional.
TFieldRule RuleOf(const std::string& rule)
{
    const std::string r = UpperCase(rule);
    if (r == "N") return TFieldRule::NotUsed;
    if (r == "R") return TFieldRule::Required;
    return TFieldRule::Optional;
}

// ---- read-only frame ----------------------------------------------------------

TPresenceStatusROFrame::TPresenceStatusROFrame(TConsoleContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx)
{
    auto* layout = new QVBoxLayout(this);
    Image = new QLabel(this);
    Image->setFixedSize(32, 32);
    Image->setScaledContents(true);
    DNDLabel = new QLabel("DO NOT DISTURB", this);
    DNDLabel->setStyleSheet("color: red; font-weight: bold;");
    AvailableLabel = new QLabel("AVAILABLE", this);
    AvailableLabel->setStyleSheet("color: green; font-weight: bold;");
    AvailableLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(Image);
    layout->addWidget(DNDLabel);
    layout->addWidget(AvailableLabel);
    auto* form = new QFormLayout;
    // Takes the member pointer by reference, so one call both stores the new edit in the member
    // and hands it to the form row.
    auto edit = [this](QLineEdit*& e) {
        e = new QLineEdit(this);
        e->setFrame(false);
        e->setReadOnly(true);
        Tint(e, QPalette::Button);
        return e;
    };
    form->addRow("Status:", edit(StatusEdit));
    form->addRow("Created:", edit(CreatedEdit));
    form->addRow("Expiry Date:", edit(ExpiryDateEdit));
    form->addRow("Expiry Time:", edit(ExpiryTimeEdit));
    form->addRow("Alternate Number:", edit(AlternateNumberEdit));
    NotesMemo = new QPlainTextEdit(this);
    NotesMemo->setReadOnly(true);
    Tint(NotesMemo, QPalette::Button);
    form->addRow("Notes:", NotesMemo);
    layout->addLayout(form);
    // These widgets are hidden together when there is no status. NotesMemo is left out because it
    // stays on screen and is emptied instead.
    statusOnly_ = {DNDLabel, StatusEdit, CreatedEdit, ExpiryDateEdit, ExpiryTimeEdit, AlternateNumberEdit};
}

void TPresenceStatusROFrame::UpdateScreenDetails(const QPixmap* picture, const TOPRContactStatus* status)
{
    // Painting is held back while the fields change. The catch below lets a standard exception
    // fall through to the line that turns painting on again; otherwise the frame would stay
    // frozen.
    setUpdatesEnabled(false);
    try {
        if (picture) Image->setPixmap(*picture);
        Image->setVisible(picture != nullptr);
        AvailableLabel->setVisible(status == nullptr);
        for (QWidget* w : statusOnly_) w->setVisible(status != nullptr);
        if (status) {
            // Must follow the loop above, which has just made this label visible along with the
            // others; here it is narrowed to statuses that carry the flag.
            DNDLabel->setVisible(status->DND);
            StatusEdit->setText(QString::fromStdString(status->GetStatusText()));
            CreatedEdit->setText(QString::fromStdString(common::FormatDateTime("ddddd t", status->Created)));
            ExpiryDateEdit->setText(HasDatePart(status->Expiry)
                                        ? QString::fromStdString(common::FormatDateTime("ddddd", status->Expiry))
                                        : QString());
            ExpiryTimeEdit->setText(HasTimePart(status->Expiry)
                                        ? QString::fromStdString(common::FormatDateTime("t", status->Expiry))
                                        : QString());
            AlternateNumberEdit->setText(QString::fromStdString(status->GetAlternateText()));
            NotesMemo->setPlainText(QString::fromStdString(status->Information));
        } else {
            NotesMemo->clear();
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TPresenceStatusROFrame.UpdateScreenDetails") + "," + Quoted(e.what()));
    }
    setUpdatesEnabled(true);
}

// ---- amend frame ----------------------------------------------------------------

TPresenceStatusAmendFrame::TPresenceStatusAmendFrame(TConsoleContext& ctx, TICDAgent& agent, QWidget* parent)
    : QWidget(parent), ctx_(ctx), agent_(agent)
{
    auto* layout = new QVBoxLayout(this);
    Image = new QLabel(this);
    Image->setFixedSize(32, 32);
    Image->setScaledContents(true);
    DNDLabel = new QLabel("DO NOT DISTURB", this);
    DNDLabel->setStyleSheet("color: red; font-weight: bold;");
    layout->addWidget(Image);
    layout->addWidget(DNDLabel);
    auto* form = new QFormLayout;
    StatusCombo = new QComboBox(this);
    form->addRow("Status:", StatusCombo);
    ExpiryDateLabel = new QLabel("Expiry Date:", this);
    ExpiryDate = new QDateEdit(this);
    ExpiryDate->setCalendarPopup(true);
    form->addRow(ExpiryDateLabel, ExpiryDate);
    ExpiryTimeLabel = new QLabel("Expiry Time:", this);
    ExpiryTime = new QTimeEdit(this);
    form->addRow(ExpiryTimeLabel, ExpiryTime);
    AlternateNoLabel = new QLabel("Alternate Number:", this);
    AlternateNumber = new TFilterAlignEdit(this);
    AlternateNumber->setMaxLength(40);
    form->addRow(AlternateNoLabel, AlternateNumber);
    NotesLabel = new QLabel("Notes:", this);
    Notes = new QPlainTextEdit(this);
    form->addRow(NotesLabel, Notes);
    layout->addLayout(form);
    RequiredLabel = new QLabel("NOTE: Items in red are required!", this);
    RequiredLabel->setStyleSheet("color: red; font-weight: bold;");
    layout->addWidget(RequiredLabel);
    // The three change handlers below ignore signals raised while loading_ is set, so filling the
    // frame neither resets its fields nor marks a date or time as chosen by the operator.
    connect(StatusCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) PresenceAmendStatusComboBoxChange();
    });
    connect(ExpiryDate, &QDateEdit::dateChanged, this, [this] {
        if (!loading_) dateChosen_ = true;
    });
    connect(ExpiryTime, &QTimeEdit::timeChanged, this, [this] {
        if (!loading_) timeChosen_ = true;
    });
    connect(Notes, &QPlainTextEdit::textChanged, this, [this] {
        // At most 255 characters.
        const QString text = Notes->toPlainText();
        // The length is counted in UTF-16 units, as QString does. Signals are blocked because
        // replacing the text would otherwise raise textChanged again from inside its own handler.
        if (text.size() > 255) {
            QSignalBlocker block(Notes);
            Notes->setPlainText(text.left(255));
        }
    });
}

// Row 0 of the combo is the available entry, so row 3 is Statuses[2]. Returns null for row 0, for
// no selection (-1) and for a row past the end of Statuses; callers treat null as available.
const TOPRPresenceStatus* TPresenceStatusAmendFrame::SelectedStatus() const
{
    const int index = StatusCombo->currentIndex();
    return index >= 1 && index - 1 < static_cast<int>(Statuses.size()) ? Statuses[static_cast<size_t>(index - 1)]
                                                                        : nullptr;
}

void TPresenceStatusAmendFrame::SetNow()
{
    const common::TDateTime now = ClockNow(ctx_);
    ExpiryDate->setDate(ToQDate(now));
    ExpiryTime->setTime(ToQTime(now));
}

// Rebuilds the combo from Statuses, so that list must be filled before the call. Pointers from it
// are used again by SelectedStatus, so its order must keep matching the combo rows afterwards.
void TPresenceStatusAmendFrame::UpdateScreenDetails(const QPixmap* picture, const std::string& contactRef,
                                                    const TOPRContactStatus* status)
{
    setUpdatesEnabled(false);
    loading_ = true;
    try {
        if (picture) Image->setPixmap(*picture);
        Image->setVisible(picture != nullptr);
        // Both references are kept for UpdatePresenceChanges. An empty statusRef_ records that the
        // contact has no status at present, so there is nothing to delete.
        contactRef_ = contactRef;
        statusRef_ = status ? status->Ref : std::string();
        StatusCombo->clear();
        StatusCombo->addItem(QString::fromStdString(ctx_.Texts.strAVAILABLE_TEXT));
        for (const TOPRPresenceStatus* s : Statuses) StatusCombo->addItem(QString::fromStdString(s->DisplayName));
        // Without a registry object the number type counts as not numeric.
        const bool numeric = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->ContactNumberType == "Numeric";
        AlternateNumber->SetValidChars(numeric ? "[0..9,(,), ,-,+,.,#,*]" : "[]");
        if (status) {
            // Matches by pointer, not by reference text. A status that is not in Statuses leaves
            // the index at 0, the available row.
            int index = 0;
            for (size_t i = 0; i < Statuses.size(); ++i)
                if (Statuses[i] == status->Status) index = static_cast<int>(i) + 1;
            StatusCombo->setCurrentIndex(index);
            // Called directly because the combo's own signal is ignored while loading_ is set. It
            // has to come before the fields are filled, since it clears them and sets the date and
            // time to now.
            PresenceAmendStatusComboBoxChange();
            loading_ = true;
            DNDLabel->setVisible(status->DND);
            const common::TDateTime now = ClockNow(ctx_);
            // A missing date or time part is shown as the current one, but the flags set further
            // down stay false for it, so the displayed default is not sent unless the operator
            // changes it or the status requires it.
            ExpiryDate->setDate(ToQDate(HasDatePart(status->Expiry) ? status->Expiry : now));
            ExpiryTime->setTime(ToQTime(HasTimePart(status->Expiry) ? status->Expiry : now));
            AlternateNumber->setText(QString::fromStdString(status->DefaultContactNo));
            Notes->setPlainText(QString::fromStdString(status->Information));
        } else {
            DNDLabel->setVisible(false);
            StatusCombo->setCurrentIndex(0);
            SetNow();
            AlternateNumber->clear();
            Notes->clear();
            PresenceAmendStatusComboBoxChange();
            loading_ = true;
        }
        // Set last, because the status change handler called above resets both flags. An expiry
        // part that already exists counts as chosen, so it is sent again when the operator leaves
        // it alone.
        dateChosen_ = status && HasDatePart(status->Expiry);
        timeChosen_ = status && HasTimePart(status->Expiry);
        StatusCombo->setFocus();
    } catch (const std::exception& e) {
        Exception("UpdateScreenDetails", e);
    }
    loading_ = false;
    setUpdatesEnabled(true);
}

// Applies one field's rule to its label and control. It can show RequiredLabel but does not hide
// it, so the caller hides it once before going through the fields; one required field is then
// enough to keep it visible.
void TPresenceStatusAmendFrame::SetFieldState(QLabel* label, QWidget* control, const std::string& rule)
{
    const TFieldRule r = RuleOf(rule);
    control->setEnabled(r != TFieldRule::NotUsed);
    if (r == TFieldRule::Required) {
        label->setStyleSheet("color: red; font-weight: bold;");
        RequiredLabel->setVisible(true);
    } else {
        label->setStyleSheet(QString());
    }
    Tint(control, r != TFieldRule::NotUsed ? QPalette::ToolTipBase : QPalette::Button);
}

// Runs both for an operator's pick and from within UpdateScreenDetails. Whatever was typed for the
// previous status is discarded, and the new status's rules are applied to each field.
void TPresenceStatusAmendFrame::PresenceAmendStatusComboBoxChange()
{
    setUpdatesEnabled(false);
    // The earlier value is restored at the end rather than set to false, so that a call made
    // during UpdateScreenDetails does not end the loading state too soon.
    const bool wasLoading = loading_;
    loading_ = true;
    try {
        RequiredLabel->setVisible(false);
        SetNow();
        AlternateNumber->clear();
        Notes->clear();
        const TOPRPresenceStatus* s = SelectedStatus();
        DNDLabel->setVisible(s && UpperCase(s->DND) == "Y");
        // With no status selected each rule falls back to N, which disables all four fields for
        // the available row.
        SetFieldState(ExpiryDateLabel, ExpiryDate, s ? s->ExpiryDate : "N");
        SetFieldState(ExpiryTimeLabel, ExpiryTime, s ? s->ExpiryTime : "N");
        SetFieldState(AlternateNoLabel, AlternateNumber, s ? s->DefaultContactNo : "N");
        SetFieldState(NotesLabel, Notes, s ? s->Notes : "N");
        // Choices made under the previous status no longer count; the date and time now showing
        // are only defaults.
        dateChosen_ = timeChosen_ = false;
    } catch (const std::exception& e) {
        Exception("PresenceAmendStatusComboBoxChange", e);
    }
    loading_ = wasLoading;
    setUpdatesEnabled(true);
}

// Returns false in every case, so a validation step can focus the field, tell the operator and
// fail in one statement. Without a prompt service the refusal is silent.
bool TPresenceStatusAmendFrame::Refuse(QWidget* field, const std::string& text)
{
    field->setFocus();
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(text, mbOK);
    return false;
}

// Checks the fields in screen order and stops at the first refusal. It also changes state: a
// required date or time is marked as chosen even if untouched, and UpdatePresenceChanges relies on
// that to include it in the expiry. A null status needs no fields and passes.
bool TPresenceStatusAmendFrame::ValidatePresenceStatus(const TOPRPresenceStatus* status)
{
    try {
        if (!status) return true;
        const TStringConstants& t = ctx_.Texts;
        const common::TDateTime now = ClockNow(ctx_);
        const common::TDateTime today = common::DateOf(now);
        const bool dateRequired = RuleOf(status->ExpiryDate) == TFieldRule::Required;
        if (dateRequired || dateChosen_) {
            dateChosen_ = true;
            // Whole days are compared, so today is accepted and yesterday is refused.
            if (FromQDate(ExpiryDate->date()) < today) return Refuse(ExpiryDate, t.strEXPIRY_DATE_ERROR);
        }
        if (RuleOf(status->ExpiryTime) == TFieldRule::Required || timeChosen_) {
            timeChosen_ = true;
            const common::TDateTime day = dateRequired ? FromQDate(ExpiryDate->date()) : today;
            // Day and time fraction add up to one moment. With a required date of day 45000 and a
            // time of 12:00 this is 45000.5, which is refused once the clock has passed it, for
            // example at 45000.6.
            const common::TDateTime moment(day.Value + FromQTime(ExpiryTime->time()).Value);
            if (now > moment) return Refuse(ExpiryTime, t.strEXPIRY_TIME_ERROR);
        }
        // The number is trimmed first, so spaces alone do not satisfy a required field; the notes
        // check below works the same way.
        if (RuleOf(status->DefaultContactNo) == TFieldRule::Required &&
            Trim(AlternateNumber->text().toStdString()).empty())
            return Refuse(AlternateNumber, t.strMUST_ENTER_ALTERNATE_NUMBER);
        if (RuleOf(status->Notes) == TFieldRule::Required && Trim(Notes->toPlainText().toStdString()).empty())
            return Refuse(Notes, t.strMUST_ENTER_PRESENCE_NOTES);
        return true;
    } catch (const std::exception& e) {
        Exception("ValidatePresenceStatus", e);
        return false;
    }
}

// True means only that the request was written and its invoke identifier recorded, not that it was
// accepted. False covers a refused field, nothing to delete, a failed write and an exception.
bool TPresenceStatusAmendFrame::UpdatePresenceChanges()
{
    try {
        const TOPRPresenceStatus* status = SelectedStatus();
        // Must run before the expiry is built, because it may set the chosen flags read there.
        if (!ValidatePresenceStatus(status)) return false;
        const std::string tag = Quoted("TStatusForm.PresenceApplyButtonClick");
        int32_t invoke = 0;
        int32_t result = 0;
        if (!status) {
            // Available was picked for a contact that has no status, so no request is sent.
            if (statusRef_.empty()) return false;
            GP_WriteLog(ctx_, tag + "," + Quoted("DeleteContactStatus(" + statusRef_ + ")"));
            result = agent_.DeleteContactStatus(statusRef_, invoke);
        } else {
            // Only chosen parts are added: a date alone gives a whole number, a time alone a
            // fraction below 1, and neither leaves 0.0.
            double expiry = 0.0;
            if (dateChosen_) expiry += FromQDate(ExpiryDate->date()).Value;
            if (timeChosen_) expiry += FromQTime(ExpiryTime->time()).Value;
            uint64_t bits = 0;
            // The request carries the expiry as the two 32-bit halves of the double's bit pattern,
            // low half first. A time-only expiry of 12:00 is 0.5, or 0x3FE0000000000000, which is
            // sent as 0 and 0x3FE00000. Copying the bytes avoids reading a double through an
            // integer pointer, which C++ does not allow.
            std::memcpy(&bits, &expiry, sizeof bits);
            const std::string alternate = AlternateNumber->text().toStdString();
            const std::string notes = Notes->toPlainText().toStdString();
            GP_WriteLog(ctx_, tag + "," +
                                  Quoted("AmendContactStatus(" + statusRef_ + "," + alternate + "," +
                                         common::FormatDateTime("dd/mm/yy hh:mm", common::TDateTime(expiry)) + "," +
                                         notes + "," + status->Ref + "," + contactRef_ + ")"));
            result = agent_.AmendContactStatus(statusRef_, contactRef_, status->Ref, notes,
                                               static_cast<uint32_t>(bits & 0xffffffffu),
                                               static_cast<uint32_t>(bits >> 32), alternate, invoke);
        }
        // Logged before the result is tested, so that failed writes are recorded as well.
        GP_WriteLog(ctx_, tag + "," + Quoted((status ? "AmendContactStatus - " : "DeleteContactStatus - ") +
                                             GP_GetICDReturnCode(result)) +
                              "," + Quoted("Invoke: " + std::to_string(invoke)));
        // A request that was not written has no answer to wait for.
        if (result != 0) return false;
        // Delete requests are recorded in this same list, so a reader of it must expect the
        // identifiers of both kinds.
        ctx_.G_InvokeIDs.AmendContactStatus.push_back(std::to_string(invoke));
        return true;
    } catch (const std::exception& e) {
        Exception("UpdatePresenceChanges", e);
        return false;
    }
}

void TPresenceStatusAmendFrame::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TPresenceStatusAmendFrame.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
