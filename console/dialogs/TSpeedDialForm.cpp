/*
 * Builds the speed dial dialog's widgets in code and turns a press of OK into a chain of checks
 * that ends in one ICDAmendSpeedDials request. SetEnvironment has to run after construction: it
 * fills the fields and then clears modified_, which the fields' change signals set. OkButtonClick
 * reads that flag first, and after an accepted request it keeps the invoke id in
 * ctx_.G_InvokeIDs.SpeedDials and waits for AmendConfirmed. Errors thrown as std::exception in
 * filling or sending are logged through Exception and leave the dialog as it stands.
 */
#include "console/dialogs/TSpeedDialForm.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr const char* kHelpProperty = "helpContext";
constexpr const char* kNumericChars = "[0..9,(,), ,-,+,.,#,*]";

// The checks and the request both use this trimmed text, so a field holding only blanks counts as
// empty.
std::string Field(const QLineEdit* edit) { return Trim(edit->text().toStdString()); }

}  // namespace

TSpeedDialForm::TSpeedDialForm(TConsoleContext& ctx, TICDAgent& agent, const TSpeedDialSortList& speedDials,
                               QWidget* parent)
    : QDialog(parent), ctx_(ctx), agent_(agent), speedDials_(speedDials)
{
    setObjectName("TSpeedDialForm");
    setWindowTitle("Speed Dial");
    SpeedDialImage = new QLabel(this);
    SpeedDialImage->setObjectName("SpeedDialImage");
    // Number 42 is the last picture of the legend; it is drawn at 16 by 16 and doubled here.
    SpeedDialImage->setPixmap(SharedPicture(42).scaled(32, 32));
    auto* intro = new QLabel("Enter the number, name and company for this speed dial.", this);
    auto* note = new QLabel("NOTE: A private speed dial can only be viewed and changed by you.", this);
    PersonalCheckBox = new QCheckBox("Private Speed Dial", this);
    PersonalCheckBox->setObjectName("PersonalCheckBox");
    NumberEdit = new TFilterAlignEdit(this);
    NumberEdit->setObjectName("NumberEdit");
    NumberEdit->setMaxLength(40);
    NumberEdit->SetRequiredField(false);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName("NameEdit");
    CompanyEdit = new QLineEdit(this);
    CompanyEdit->setObjectName("CompanyEdit");
    OkButton = new QPushButton("&OK", this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel", this);
    CancelButton->setObjectName("CancelButton");
    helpbtn = new QPushButton("&Help", this);
    helpbtn->setObjectName("helpbtn");

    auto* top = new QHBoxLayout;
    top->addWidget(SpeedDialImage);
    auto* texts = new QVBoxLayout;
    texts->addWidget(intro);
    texts->addWidget(note);
    top->addLayout(texts, 1);
    auto* fields = new QGridLayout;
    fields->addWidget(PersonalCheckBox, 0, 1);
    fields->addWidget(new QLabel("Number: ", this), 1, 0);
    fields->addWidget(NumberEdit, 1, 1);
    fields->addWidget(new QLabel("Name:", this), 2, 0);
    fields->addWidget(NameEdit, 2, 1);
    fields->addWidget(new QLabel("Company:", this), 3, 0);
    fields->addWidget(CompanyEdit, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {OkButton, CancelButton, helpbtn}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // Has to follow the filling of the layouts, because sizeHint is worked out from the widgets
    // they hold.
    setFixedSize(sizeHint());

    // The cast gives the list one element type, which it needs because NumberEdit is of a derived
    // class. textChanged also fires for setText, so filling the fields in SetEnvironment sets
    // modified_ too.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(NumberEdit), NameEdit, CompanyEdit})
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { modified_ = true; });
    // Unlike toggled, clicked is not raised by setChecked, so only the operator's own click counts
    // as a change.
    QObject::connect(PersonalCheckBox, &QCheckBox::clicked, this, [this] { modified_ = true; });
    QObject::connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    // Escape rejects as Cancel does.
    QObject::connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Calling an empty std::function would throw, so Help does nothing until ShowHelp is bound.
    QObject::connect(helpbtn, &QPushButton::clicked, this, [this] {
        if (ShowHelp) ShowHelp(HelpContext);
    });
    NumberEdit->setFocus();
}

void TSpeedDialForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TSpeedDialForm.") + routine) + "," + Quoted(e.what()));
}

void TSpeedDialForm::SetHelpJumps()
{
    try {
        for (QObject* o : {static_cast<QObject*>(this), static_cast<QObject*>(PersonalCheckBox),
                           static_cast<QObject*>(NumberEdit), static_cast<QObject*>(NameEdit),
                           static_cast<QObject*>(CompanyEdit)})
            o->setProperty(kHelpProperty, HelpContext);
    } catch (const std::exception& e) {
        Exception("SetHelpJumps", e);
    }
}

// Copies the speed dial into editing_, or empties it for a new one; OkButtonClick later tells the
// two cases apart by that alone.
void TSpeedDialForm::SetEnvironment(const TSpeedDial* speedDial)
{
    try {
        SetHelpJumps();
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // The numeric filter applies only when a registry exists and its ContactNumberType is
        // exactly "Numeric"; a null registry takes the other branch.
        NumberEdit->SetValidChars(s && s->ContactNumberType == "Numeric" ? kNumericChars : "[]");
        if (speedDial) {
            editing_ = *speedDial;
            PersonalCheckBox->setChecked(speedDial->IsPrivate());
            NameEdit->setText(Q(Trim(speedDial->Name)));
            NumberEdit->setText(Q(Trim(speedDial->Number)));
            CompanyEdit->setText(Q(Trim(speedDial->Company)));
        } else {
            editing_.reset();
            PersonalCheckBox->setChecked(true);
        }
        // Must stay after the setText calls, which have just set the flag; otherwise OK on an
        // untouched speed dial would send a request.
        modified_ = false;
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
    NumberEdit->setFocus();
}

// Returns nothing, so that OkButtonClick can leave with "return Refuse(...)". Without Prompts the
// move of the focus is the only sign of the refusal.
void TSpeedDialForm::Refuse(QWidget* field, const std::string& text)
{
    field->setFocus();
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(text, mbOK);
}

void TSpeedDialForm::OkButtonClick()
{
    const std::string routine = Quoted("TSpeedDialForm.OkButtonClick");
    try {
        // Nothing was changed, so the dialog closes without checks or a request. This also covers
        // a new, still empty entry: OK pressed at once closes it and no "must enter" message
        // appears.
        if (!modified_) {
            accept();
            return;
        }
        const TStringConstants& t = ctx_.Texts;
        const std::string number = Field(NumberEdit);
        const std::string name = Field(NameEdit);
        const std::string company = Field(CompanyEdit);
        if (number.empty()) return Refuse(NumberEdit, t.strMUST_ENTER_NO_FOR_SPEED_DIAL_CONTACT);
        if (name.empty()) return Refuse(NameEdit, t.strMUST_ENTER_NAME_FOR_SPEED_DIAL_CONTACT);
        // The check gets what the list holds now under that reference, not the copy taken when the
        // dialog was filled. A new entry passes null.
        const TSpeedDial* editing = editing_ ? speedDials_.Find(editing_->Reference) : nullptr;
        switch (CheckSpeedDialEntry(speedDials_, editing, number, name)) {
        case TSpeedDialClash::NumberInUse: return Refuse(NumberEdit, t.strSPEED_DIAL_NO_ALREADY_IN_USE);
        case TSpeedDialClash::NameInUse: return Refuse(NameEdit, t.strSPEED_DIAL_NAME_ALREADY_IN_USE);
        case TSpeedDialClash::None: break;
        }
        const bool personal = PersonalCheckBox->isChecked();
        // Privacy is confirmed unless a changed speed dial keeps it.
        if (!editing_ || editing_->IsPrivate() != personal) {
            // A new entry is always asked about. Renaming a private speed dial that stays private
            // skips the question, while clearing its check box brings up the public wording.
            const std::string& caption = personal ? t.strPERSONAL_SPEED_DIAL_TITLE : t.strPUBLIC_SPEED_DIAL_TITLE;
            const std::string& message = personal ? t.strPERSONAL_SPEED_DIAL_MESSAGE : t.strPUBLIC_SPEED_DIAL_MESSAGE;
            // Without Prompts the answer counts as No, so a privacy that nobody confirmed is not
            // sent. No and Cancel both return to the open dialog.
            const int answer = ctx_.Prompts ? ctx_.Prompts->Confirm(caption, message + "\r\r" + t.strSURE_TO_CONTINUE,
                                                                    mbYes | mbNo | mbCancel)
                                            : mrNo;
            if (answer != mrYes) return;
        }
        // A new speed dial goes out with an empty reference, a public one with an empty owner; a
        // private one carries this agent's ClientReference as owner.
        const std::string reference = editing_ ? editing_->Reference : std::string();
        const std::string owner = personal ? agent_.Properties().ClientReference : std::string();
        GP_WriteLog(ctx_, routine + "," +
                              Quoted("ICDAmendSpeedDials(" + reference + "," + owner + "," + number + "," + name +
                                     "," + company + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDAmendSpeedDials(reference, owner, number, name, company, invoke);
        // The id is stored only when the call returned 0, so a failed attempt does not overwrite
        // the id of an earlier request.
        if (result == 0) ctx_.G_InvokeIDs.SpeedDials = static_cast<uint32_t>(invoke);
        GP_WriteLog(ctx_, routine + "," + Quoted("ICDAmendSpeedDials - " + GP_GetICDReturnCode(result)) + "," +
                              Quoted("Invoke: " + std::to_string(invoke)));
        // modified_ is still set after a failure, so pressing OK again repeats the checks and the
        // request.
        if (result != 0 && ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strUNABLE_TO_AMEND_SPEED_DIAL, mbOK);
        // The dialog stays open until the server confirms the request.
    } catch (const std::exception& e) {
        Exception("OkButtonClick", e);
    }
}

// The visibility test keeps a confirmation that arrives after Cancel from accepting a dialog that
// is already closed.
void TSpeedDialForm::AmendConfirmed()
{
    if (isVisible()) accept();
}

}  // namespace console
