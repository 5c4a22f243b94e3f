/*
 * Builds and runs the operator's preferences dialog: a tab control of settings pages over one
 * settings object, the one behind ctx_.G_Operator_Registry. The constructor creates the widgets;
 * SetEnvironment then works out the edit permission, copies the settings into the widgets and
 * decides which tabs show, so it has to run before the dialog is used. The settings-page handlers
 * change widgets and pending members such as pendingDialDelay_ and fontColour_, and call Changed,
 * which enables Apply. ApplyChanges goes the other way: it checks the pages, stores their values
 * and tells the host what must follow.
 */
#include "console/dialogs/TOperatorSettingsForm.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TLanguageFile.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

namespace console {

namespace {

// Name of the dynamic property that carries a widget's help number; SetHelp writes it and
// HelpContext reads it.
constexpr const char* kHelpContext = "helpContext";
// Character set given to SetValidChars for the edits that take a dialled number or an area code.
constexpr const char* kDigits = "[1,2,3,4,5,6,7,8,9,0]";

// Gives UTF-8, as toStdString does; Q makes the opposite trip when a setting is shown.
std::string S(const QString& text) { return text.toStdString(); }

// A stored colour keeps red in the lowest byte, then green, then blue: 0x0000FF is pure red and
// 0xFF0000 pure blue. Passing such a value to QColor as a single number would swap red and blue.
QColor ToQColor(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
// The inverse of ToQColor. Alpha is dropped, so the result lies between 0 and 0xFFFFFF and can't
// be negative; ColourButtonClick relies on that when it uses -1 for "nothing chosen".
int32_t FromQColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// The window-text colour as a stored colour value.
int32_t WindowTextColour() { return FromQColor(QApplication::palette().color(QPalette::WindowText)); }

// The value of a "ColorA=..." line: six hexadecimal digits of the colour,
// as the colour dialog's custom colours are kept; anything else is 0.
int32_t CustomColourValue(const std::string& line)
{
    // The text before the '=' isn't looked at, since the caller goes by the position of the line
    // in the list. "ColorA=0000FF" gives 255, and so does "ColorA=FF", because fewer than six
    // digits are accepted too.
    const auto eq = line.find('=');
    if (eq == std::string::npos) return 0;
    const std::string value = Trim(line.substr(eq + 1));
    uint32_t colour = 0;
    // from_chars skips no blanks and knows no "0x" prefix, hence the Trim above. It also stops
    // quietly at the first character that isn't a digit, so the end pointer has to be compared as
    // well: "12G" parses as 0x12 but leaves the G over and therefore counts as 0. A value too
    // large for 32 bits comes back as an error and is 0 too.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), colour, 16);
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return static_cast<int32_t>(colour & 0xFFFFFF);
}

// Writes the line that CustomColourValue reads. The letter comes from the index, 0 giving A and 15
// giving P, so index 0 with colour 255 makes "ColorA=0000FF". The index must stay within the
// alphabet.
std::string CustomColourLine(int index, int32_t colour)
{
    char hex[8];
    // The mask keeps the number to six digits, which with the terminating zero takes seven of the
    // eight bytes.
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return std::string("Color") + static_cast<char>('A' + index) + "=" + hex;
}

// The shortest decimal form of a value in thousandths (2500 -> "2.5").
std::string ShortDecimal(int32_t thousandths)
{
    // The sign is taken off first because integer division rounds towards zero: -500 / 1000 is 0,
    // and the minus would be lost. With it set aside, -500 becomes "-0.5".
    const bool negative = thousandths < 0;
    const int32_t v = negative ? -thousandths : thousandths;
    std::string text = std::to_string(v / 1000);
    int32_t fraction = v % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        // The fraction needs its leading zeros back before the trailing ones go: 2050 leaves 50,
        // which is padded to "050" and then cut to "05", giving "2.05" and not "2.5". The
        // remainder is between 1 and 999 here, so it has one to three digits and the count of
        // zeros can't go below 0.
        digits.insert(0, 3 - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return negative ? "-" + text : text;
}

// Attaches a help number to a widget without the need for a subclass.
void SetHelp(QObject* object, int context) { object->setProperty(kHelpContext, context); }

// Gives a field the background of a button, the look SetControlState uses for disabled fields.
// Since SetControlState sets the same palette role, a field that should keep this face while
// enabled needs this call after it.
void ShowButtonFace(QWidget* field)
{
    QPalette face = field->palette();
    face.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
    field->setPalette(face);
}

}  // namespace

// Creates the widgets and connects them; the stored values come later, from SetEnvironment.
// AddPage appends to the tab control, so the order of the Build calls is the order of the tabs.
TOperatorSettingsForm::TOperatorSettingsForm(TConsoleContext& ctx, IPreferencesHost& host, QWidget* parent)
    : QDialog(parent), ctx_(ctx), host_(host), secondarySorts_(std::make_unique<TSecondarySortList>())
{
    setObjectName("TOperatorSettingsForm");
    setWindowTitle("Preferences");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont("DejaVu Sans", 8));
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->tabBar()->setExpanding(false);
    // One row of tabs, scrolled: the tab bar has no rows of tabs.
    PageControl1->setUsesScrollButtons(true);
    BuildGeneralPage();
    BuildCallTransfersPage();
    BuildCallParkPage();
    BuildTonesPage();
    BuildQueuedCallsPage();
    BuildDisplayPage();
    BuildDirectoryPage(Internal, true);
    BuildDirectoryPage(External, false);
    BuildAlternateNumbersPage();
    BuildFieldHeadersPage();
    BuildSecondarySortPage();
    BuildFilterSearchPage();
    BuildServerPage(Primary, true);
    BuildServerPage(Secondary, false);
    BuildLoggingPage();

    OkBtn = new QPushButton("&OK", this);
    OkBtn->setObjectName("OkBtn");
    CancelBtn = new QPushButton("&Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    ApplyBtn = new QPushButton("&Apply", this);
    ApplyBtn->setObjectName("ApplyBtn");
    // The enabled state of Apply doubles as the dialog's "something has changed" flag: Changed
    // raises it, ApplyChanges lowers it and OkBtnClick reads it.
    ApplyBtn->setEnabled(false);
    helpbtn = new QPushButton("&Help", this);
    helpbtn->setObjectName("helpbtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {OkBtn, CancelBtn, ApplyBtn, helpbtn}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and would become the
        // default button on gaining focus. Switching that off here leaves the choice to
        // SetDefaultButton.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    OkBtn->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);

    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(helpbtn, &QPushButton::clicked, this, [this] { helpbtnClick(); });
    // Connected after the pages exist, because adding the first tab already emits currentChanged
    // and the handler would then run on a half-built dialog.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
}

// The widgets go with the dialog through Qt's parent ownership, and the secondary sort list goes
// with its unique_ptr.
TOperatorSettingsForm::~TOperatorSettingsForm() = default;

// Gives 0 for a null widget and for one without a help number, so callers can pass whatever the
// tab control returns.
int TOperatorSettingsForm::HelpContext(const QWidget* widget)
{
    const QVariant v = widget ? widget->property(kHelpContext) : QVariant();
    return v.isValid() ? v.toInt() : 0;
}

// The page is created without a parent and addTab hands it to the tab control, which owns it from
// then on. A help context of 0 leaves the property unset, which HelpContext also reads as 0; the
// Logging page uses this.
QWidget* TOperatorSettingsForm::AddPage(const char* name, const char* caption, int helpContext)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    if (helpContext != 0) SetHelp(page, helpContext);
    PageControl1->addTab(page, caption);
    return page;
}

// ---- Building the pages ---------------------------------------------------

void TOperatorSettingsForm::BuildGeneralPage()
{
    GeneralTabSheet = AddPage("GeneralTabSheet", "General", 83);
    auto* layout = new QVBoxLayout(GeneralTabSheet);

    auto* popup = new QGroupBox(" Popup Application When ", GeneralTabSheet);
    auto* popupLayout = new QVBoxLayout(popup);
    PopupOnQueuedCallsCheckBox = new QCheckBox("Queued calls are waiting to be answered", popup);
    PopupOnQueuedCallsCheckBox->setObjectName("PopupOnQueuedCallsCheckBox");
    PopupOnMyCallsCheckBox = new QCheckBox("My local device rings", popup);
    PopupOnMyCallsCheckBox->setObjectName("PopupOnMyCallsCheckBox");
    AutoMinimizeCheckBox = new QCheckBox("Minimize when not in use", popup);
    AutoMinimizeCheckBox->setObjectName("AutoMinimizeCheckBox");
    // The boxes are connected to clicked, which fires for the user but not for setChecked, so
    // filling the dialog from the settings doesn't run these handlers. Where a fill needs a
    // handler's effect, FillSettings calls it directly.
    for (QCheckBox* b : {PopupOnQueuedCallsCheckBox, PopupOnMyCallsCheckBox, AutoMinimizeCheckBox}) {
        popupLayout->addWidget(b);
        connect(b, &QCheckBox::clicked, this, [this, b] { CheckBoxClick(b); });
    }
    layout->addWidget(popup);

    AutoDialCheckBox = new QCheckBox("Auto Dial", GeneralTabSheet);
    AutoDialCheckBox->setObjectName("AutoDialCheckBox");
    connect(AutoDialCheckBox, &QCheckBox::clicked, this, [this] { AutoDialCheckBoxClick(); });
    AutoDialGroupBox = new QGroupBox(" ", GeneralTabSheet);
    AutoDialGroupBox->setObjectName("AutoDialGroupBox");
    auto* dialLayout = new QGridLayout(AutoDialGroupBox);
    dialLayout->addWidget(new QLabel("Auto Dial Delay", AutoDialGroupBox), 0, 0, 1, 3);
    dialLayout->addWidget(new QLabel("Slow", AutoDialGroupBox), 1, 0);
    DialDelayBar = new QSlider(Qt::Horizontal, AutoDialGroupBox);
    DialDelayBar->setObjectName("DialDelayBar");
    // The bar runs from slow to fast, so its value is 10000 minus the delay in milliseconds: the
    // left end is a ten second delay and the right end none at all. The range is set before
    // valueChanged is connected.
    DialDelayBar->setRange(0, 10000);
    DialDelayBar->setSingleStep(250);
    DialDelayBar->setPageStep(500);
    DialDelayBar->setTickInterval(1000);
    DialDelayBar->setTickPosition(QSlider::TicksBelow);
    dialLayout->addWidget(DialDelayBar, 1, 1);
    dialLayout->addWidget(new QLabel("Fast", AutoDialGroupBox), 1, 2);
    DialDelayLabel = new QLabel(AutoDialGroupBox);
    DialDelayLabel->setObjectName("DialDelayLabel");
    DialDelayLabel->setAlignment(Qt::AlignCenter);
    dialLayout->addWidget(DialDelayLabel, 2, 1);
    connect(DialDelayBar, &QSlider::valueChanged, this, [this] { DialDelayBarChange(); });
    layout->addWidget(AutoDialCheckBox);
    layout->addWidget(AutoDialGroupBox);

    auto* area = new QGroupBox(" Local Area Code ", GeneralTabSheet);
    auto* areaLayout = new QHBoxLayout(area);
    areaLayout->addWidget(new QLabel("My local area code is:", area));
    LocalAreaCodeFilterAlignEdit = new TFilterAlignEdit(area);
    LocalAreaCodeFilterAlignEdit->setObjectName("LocalAreaCodeFilterAlignEdit");
    LocalAreaCodeFilterAlignEdit->SetValidChars(kDigits);
    LocalAreaCodeFilterAlignEdit->setMaxLength(3);
    areaLayout->addWidget(LocalAreaCodeFilterAlignEdit);
    areaLayout->addStretch(1);
    layout->addWidget(area);

    // Builds a tick box with its group of "Dial ... to access ..." below it. The widget parameters
    // are references to pointers, so that the same code can fill either set of members.
    const auto accessGroup = [&](QCheckBox*& box, QGroupBox*& group, TFilterAlignEdit*& edit, const char* boxName,
                                 const char* caption, const char* editName, const char* after) {
        box = new QCheckBox(caption, GeneralTabSheet);
        box->setObjectName(boxName);
        group = new QGroupBox(" ", GeneralTabSheet);
        // The object name of the group is derived from that of its edit:
        // "ExtAccessFilterAlignEdit" gives "ExtAccessGroupBox". It therefore differs from the
        // member name ExternalAccessGroupBox.
        group->setObjectName(QString(editName).replace("FilterAlignEdit", "GroupBox"));
        auto* groupLayout = new QHBoxLayout(group);
        groupLayout->addWidget(new QLabel("Dial", group));
        edit = new TFilterAlignEdit(group);
        edit->setObjectName(editName);
        edit->SetValidChars(kDigits);
        groupLayout->addWidget(edit);
        groupLayout->addWidget(new QLabel(after, group));
        groupLayout->addStretch(1);
        layout->addWidget(box);
        layout->addWidget(group);
        // The handler outlives this call, so it captures a copy of the pointer and not the
        // reference parameter.
        QCheckBox* b = box;
        connect(b, &QCheckBox::clicked, this, [this, b] { ExternalAccessCheckBoxClick(b); });
        QLineEdit* e = edit;
        // textEdited fires for typing but not for setText, so loading the stored number doesn't
        // count as a change. CheckBoxClick has no special case for an edit and just calls Changed.
        connect(e, &QLineEdit::textEdited, this, [this, e] { CheckBoxClick(e); });
    };
    accessGroup(ExternalAccessCheckBox, ExternalAccessGroupBox, ExtAccessFilterAlignEdit, "ExternalAccessCheckBox",
                "Use External Access Number", "ExtAccessFilterAlignEdit", "to access an outside line.");
    accessGroup(InternationalExternalAccessCheckBox, InternationalAccessGroupBox,
                InternationalExtAccessFilterAlignEdit, "InternationalExternalAccessCheckBox",
                "Use International External Access Number", "InternationalExtAccessFilterAlignEdit",
                "to access an international outside line.");

    auto* voicemail = new QGroupBox(" Voicemail ", GeneralTabSheet);
    auto* voicemailLayout = new QHBoxLayout(voicemail);
    voicemailLayout->addWidget(new QLabel("Voicemail prefix:", voicemail));
    VoicemailPrefixFilterAlignEdit = new TFilterAlignEdit(voicemail);
    VoicemailPrefixFilterAlignEdit->setObjectName("VoicemailPrefixFilterAlignEdit");
    // No length is set here, unlike for the area code: FillSettings takes it from
    // VoicemailPrefixLength.
    VoicemailPrefixFilterAlignEdit->SetValidChars("[#,*]");
    voicemailLayout->addWidget(VoicemailPrefixFilterAlignEdit);
    voicemailLayout->addStretch(1);
    layout->addWidget(voicemail);
    for (QLineEdit* e : {static_cast<QLineEdit*>(LocalAreaCodeFilterAlignEdit),
                         static_cast<QLineEdit*>(VoicemailPrefixFilterAlignEdit)})
        connect(e, &QLineEdit::textEdited, this, [this, e] { CheckBoxClick(e); });
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildCallTransfersPage()
{
    CallTransfersTabSheet = AddPage("CallTransfersTabSheet", "Call Transfers", 348);
    auto* layout = new QVBoxLayout(CallTransfersTabSheet);
    auto* drag = new QGroupBox(" When Dragging and Dropping or Double Clicking ", CallTransfersTabSheet);
    auto* dragLayout = new QVBoxLayout(drag);
    // The two buttons share a parent, which makes them exclusive, and together they stand for the
    // single setting PerformBlindTransferOnDragDrop.
    PerformConsultXFerRadioButton = new QRadioButton("Perform consultation transfer", drag);
    PerformConsultXFerRadioButton->setObjectName("PerformConsultXFerRadioButton");
    PerformBlindXFerRadioButton = new QRadioButton("Perform blind transfer", drag);
    PerformBlindXFerRadioButton->setObjectName("PerformBlindXFerRadioButton");
    for (QRadioButton* r : {PerformConsultXFerRadioButton, PerformBlindXFerRadioButton}) {
        dragLayout->addWidget(r);
        connect(r, &QRadioButton::clicked, this, [this, r] { CheckBoxClick(r); });
    }
    layout->addWidget(drag);
    // Makes a group holding one camp-on box. Both boxes carry the same caption, so the group title
    // is what tells the two apart for the user.
    const auto single = [&](const char* caption, QCheckBox*& box, const char* name) {
        auto* group = new QGroupBox(caption, CallTransfersTabSheet);
        auto* groupLayout = new QVBoxLayout(group);
        box = new QCheckBox("Automatically Campon if busy", group);
        box->setObjectName(name);
        groupLayout->addWidget(box);
        QCheckBox* b = box;
        connect(b, &QCheckBox::clicked, this, [this, b] { CheckBoxClick(b); });
        layout->addWidget(group);
    };
    single(" When Blind Transferring ", AutoCamponCheckBox, "AutoCamponCheckBox");
    single(" When Re-establishing a Call ", AutoCamponReEstCheckBox, "AutoCamponReEstCheckBox");
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildCallParkPage()
{
    CallParkTabSheet = AddPage("CallParkTabSheet", "Call Park", 336);
    auto* layout = new QVBoxLayout(CallParkTabSheet);
    auto* personal = new QGroupBox(" Personal Call Park ", CallParkTabSheet);
    auto* personalLayout = new QVBoxLayout(personal);
    // Explanatory text has to wrap, or the longest sentence would set the width of the whole
    // dialog.
    const auto wrapped = [](const QString& text, QWidget* parent) {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        return label;
    };
    personalLayout->addWidget(wrapped(
        "\"One key personal call park\" will allow you to perform a personal call park just by pressing the PARK "
        "key. If this option is not ticked then you will need to press the CTRL key along with the PARK key to "
        "perform a personal call park.",
        personal));
    OneKeyPersonalParkCheckBox = new QCheckBox("One key personal call park", personal);
    OneKeyPersonalParkCheckBox->setObjectName("OneKeyPersonalParkCheckBox");
    personalLayout->addWidget(OneKeyPersonalParkCheckBox);
    personalLayout->addWidget(wrapped(
        "After a personal call park you can set the application to automatically dial the park recipient. This will "
        "save you having to manually make the call. To enable the \"Auto Call\" feature just tick the box below. If "
        "you would rather make the call manually just leave the box empty.",
        personal));
    AutoCallPersonalParkCheckBox =
        new QCheckBox("Automatically make a call to the park for destination", personal);
    AutoCallPersonalParkCheckBox->setObjectName("AutoCallPersonalParkCheckBox");
    personalLayout->addWidget(AutoCallPersonalParkCheckBox);
    layout->addWidget(personal);
    auto* after = new QGroupBox(" After a call has been parked ", CallParkTabSheet);
    auto* afterLayout = new QVBoxLayout(after);
    ShowAllParkDevicesCheckBox = new QCheckBox("Show all park devices", after);
    ShowAllParkDevicesCheckBox->setObjectName("ShowAllParkDevicesCheckBox");
    afterLayout->addWidget(ShowAllParkDevicesCheckBox);
    layout->addWidget(after);
    // None of the three boxes has a special case in CheckBoxClick, so a click just enables Apply;
    // the settings themselves are compared and stored in ApplyChanges.
    for (QCheckBox* b : {OneKeyPersonalParkCheckBox, AutoCallPersonalParkCheckBox, ShowAllParkDevicesCheckBox})
        connect(b, &QCheckBox::clicked, this, [this, b] { CheckBoxClick(b); });
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildTonesPage()
{
    TonesTabSheet = AddPage("TonesTabSheet", "Tones", 160);
    auto* layout = new QVBoxLayout(TonesTabSheet);
    auto* unavailable = new QGroupBox(" When I have made myself unavailable ", TonesTabSheet);
    auto* unavailableLayout = new QVBoxLayout(unavailable);
    NoTonesCheckBox = new QCheckBox("Do not play any tones", unavailable);
    NoTonesCheckBox->setObjectName("NoTonesCheckBox");
    unavailableLayout->addWidget(NoTonesCheckBox);
    connect(NoTonesCheckBox, &QCheckBox::clicked, this, [this] { CheckBoxClick(NoTonesCheckBox); });
    layout->addWidget(unavailable);
    // Builds one tone group: a tick box over a file name with a browse button beside it. It is
    // called once for queued calls and once for calls that have timed out.
    const auto tone = [&](const char* caption, QGroupBox*& group, QCheckBox*& box, const char* boxName,
                          QLineEdit*& edit, const char* editName, QPushButton*& browse, const char* browseName) {
        group = new QGroupBox(caption, TonesTabSheet);
        auto* groupLayout = new QGridLayout(group);
        // The box gets no caption here because the wording depends on whether wave files may be
        // chosen; LayoutTones sets it.
        box = new QCheckBox(group);
        box->setObjectName(boxName);
        groupLayout->addWidget(box, 0, 0, 1, 2);
        edit = new QLineEdit(group);
        edit->setObjectName(editName);
        groupLayout->addWidget(edit, 1, 0);
        browse = new QPushButton("...", group);
        browse->setObjectName(browseName);
        browse->setFixedWidth(28);
        groupLayout->addWidget(browse, 1, 1);
        QCheckBox* b = box;
        connect(b, &QCheckBox::clicked, this, [this, b] { CheckBoxClick(b); });
        QPushButton* p = browse;
        connect(p, &QPushButton::clicked, this, [this, p] { BrowseButtonClick(p); });
        // Typing in either edit just marks the dialog as changed. The file name is checked by
        // ValidateWaveFile on apply, so half-typed paths cause no message.
        connect(edit, &QLineEdit::textEdited, this, [this] { WaveFileEditChange(); });
        layout->addWidget(group);
    };
    tone(" When a queued call is waiting to be answered ", QueuedToneGroupBox, RingCheckBox, "RingCheckBox",
         WaveFileEdit, "WaveFileEdit", BrowseButton, "BrowseButton");
    tone(" When a call has timed out ", RevertedToneGroupBox, RevertedRingCheckBox, "RevertedRingCheckBox",
         RevertedWaveFileEdit, "RevertedWaveFileEdit", RevertedBrowseButton, "RevertedBrowseButton");
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildDisplayPage()
{
    DisplayTabSheet = AddPage("DisplayTabSheet", "Display", 69);
    auto* layout = new QVBoxLayout(DisplayTabSheet);
    auto* section = new QGroupBox(" When a section becomes selected ", DisplayTabSheet);
    auto* sectionLayout = new QHBoxLayout(section);
    ChangeFontColourCheckBox = new QCheckBox("Change font Colour", section);
    ChangeFontColourCheckBox->setObjectName("ChangeFontColourCheckBox");
    sectionLayout->addWidget(ChangeFontColourCheckBox);
    sectionLayout->addWidget(new QLabel("To this colour:", section));
    FontColourShape = new QFrame(section);
    FontColourShape->setObjectName("FontColourShape");
    FontColourShape->setFixedSize(16, 16);
    FontColourShape->setFrameShape(QFrame::Box);
    // Needed for the square to show its colour: SetFontColourSquare sets the Window role of the
    // palette, and a child widget paints that role when it fills its own background.
    FontColourShape->setAutoFillBackground(true);
    sectionLayout->addWidget(FontColourShape);
    ColourButton = new QPushButton("Co&lour", section);
    ColourButton->setObjectName("ColourButton");
    sectionLayout->addWidget(ColourButton);
    sectionLayout->addStretch(1);
    connect(ChangeFontColourCheckBox, &QCheckBox::clicked, this, [this] { CheckBoxClick(ChangeFontColourCheckBox); });
    connect(ColourButton, &QPushButton::clicked, this, [this] { ColourButtonClick(); });
    layout->addWidget(section);

    // The layout installs itself on the group box, and the box lambda below reaches it through
    // g->layout(). A group made without it would leave that pointer null.
    const auto group = [&](const char* caption) {
        auto* g = new QGroupBox(caption, DisplayTabSheet);
        new QVBoxLayout(g);
        layout->addWidget(g);
        return g;
    };
    // Adds a tick box to a group and stores it in the member passed by reference. The copy in c is
    // what the click handler keeps.
    const auto box = [&](QGroupBox* g, QCheckBox*& b, const char* name, const char* caption) {
        b = new QCheckBox(caption, g);
        b->setObjectName(name);
        g->layout()->addWidget(b);
        QCheckBox* c = b;
        connect(c, &QCheckBox::clicked, this, [this, c] { CheckBoxClick(c); });
    };
    QGroupBox* info = group(" Display Call Information ");
    box(info, ShowRoutingTagCheckBox, "ShowRoutingTagCheckBox", "Show Routing Tag");
    box(info, ShowRevertedReasonsCheckBox, "ShowRevertedReasonsCheckBox", "Show Timeout Conditions");
    CallSelectedGroupBox = group(" When a call is selected ");
    box(CallSelectedGroupBox, CallFilterBusyLampCheckBox, "CallFilterBusyLampCheckBox",
        "Display Busy Lamp Devices Relating To Call");
    box(CallSelectedGroupBox, DisplayRelatingParkDevicesCheckBox, "DisplayRelatingParkDevicesCheckBox",
        "Display Park Devices Relating To Call");
    box(group(" When making calls "), PresenceStatusPromptCheckBox, "PresenceStatusPromptCheckBox",
        "Prompt if Presence Status is set");
    box(group(" When dragging and dropping "), DisplayDragImageCheckBox, "DisplayDragImageCheckBox",
        "Display a drag image");
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildFilterSearchPage()
{
    FilterSearchTabSheet = AddPage("FilterSearchTabSheet", "Filter Search", 357);
    auto* layout = new QVBoxLayout(FilterSearchTabSheet);
    PhoneticSearchGroupBox = new QGroupBox(" When Searching Names ", FilterSearchTabSheet);
    PhoneticSearchGroupBox->setObjectName("PhoneticSearchGroupBox");
    auto* phoneticLayout = new QVBoxLayout(PhoneticSearchGroupBox);
    PhoneticSearchCheckBox = new QCheckBox("Use phonetic searching", PhoneticSearchGroupBox);
    PhoneticSearchCheckBox->setObjectName("PhoneticSearchCheckBox");
    phoneticLayout->addWidget(PhoneticSearchCheckBox);
    // Like the other plain boxes this one just marks a change, whereas the AND box below has its
    // own handler because it also affects the search buttons.
    connect(PhoneticSearchCheckBox, &QCheckBox::clicked, this, [this] { CheckBoxClick(PhoneticSearchCheckBox); });
    layout->addWidget(PhoneticSearchGroupBox);

    AndSearchingGroupBox = new QGroupBox(" AND Searching ", FilterSearchTabSheet);
    AndSearchingGroupBox->setObjectName("AndSearchingGroupBox");
    auto* andLayout = new QVBoxLayout(AndSearchingGroupBox);
    auto* andLabel = new QLabel(
        "If you use AND searching you will be able to search on multiple fields at the same time. For example you "
        "might want to search on Firstname AND Lastname.",
        AndSearchingGroupBox);
    andLabel->setWordWrap(true);
    andLayout->addWidget(andLabel);
    AndSearchingCheckBox = new QCheckBox("I want to use AND searching", AndSearchingGroupBox);
    AndSearchingCheckBox->setObjectName("AndSearchingCheckBox");
    andLayout->addWidget(AndSearchingCheckBox);
    connect(AndSearchingCheckBox, &QCheckBox::clicked, this, [this] { AndSearchingCheckBoxClick(); });
    layout->addWidget(AndSearchingGroupBox);

    FilterSearchGroupBox = new QGroupBox(" When Performing a Filter Search ", FilterSearchTabSheet);
    FilterSearchGroupBox->setObjectName("FilterSearchGroupBox");
    auto* searchLayout = new QGridLayout(FilterSearchGroupBox);
    FilterSearchEnterRadioButton = new QRadioButton("Press Enter to perform search", FilterSearchGroupBox);
    FilterSearchEnterRadioButton->setObjectName("FilterSearchEnterRadioButton");
    KeypressSearchRadioButton = new QRadioButton("Search after every key press", FilterSearchGroupBox);
    KeypressSearchRadioButton->setObjectName("KeypressSearchRadioButton");
    DelaySearchRadioButton = new QRadioButton("Search after a delay", FilterSearchGroupBox);
    DelaySearchRadioButton->setObjectName("DelaySearchRadioButton");
    searchLayout->addWidget(FilterSearchEnterRadioButton, 0, 0);
    searchLayout->addWidget(KeypressSearchRadioButton, 1, 0);
    searchLayout->addWidget(DelaySearchRadioButton, 2, 0);
    // Connected to toggled and not to clicked, because AndSearchingCheckBoxClick and FillSettings
    // also move the selection with setChecked and the delay group has to follow. A switch emits
    // the signal for the button that goes off as well as the one that comes on; the handler works
    // from the current state, so running twice gives the same result.
    for (QRadioButton* r : {FilterSearchEnterRadioButton, KeypressSearchRadioButton, DelaySearchRadioButton})
        connect(r, &QRadioButton::toggled, this, [this](bool) { FilterSearchRadioButtonClick(); });
    SearchDelayGroupBox = new QGroupBox(" Search Delay ", FilterSearchGroupBox);
    SearchDelayGroupBox->setObjectName("SearchDelayGroupBox");
    auto* delayLayout = new QGridLayout(SearchDelayGroupBox);
    auto* one = new QLabel("1", SearchDelayGroupBox);
    // The two scale labels have no members of their own; Translate finds them by these names in
    // order to leave their digits alone.
    one->setObjectName("ScaleLabel1");
    delayLayout->addWidget(one, 0, 0);
    AutoSearchTimeTrackBar = new QSlider(Qt::Horizontal, SearchDelayGroupBox);
    AutoSearchTimeTrackBar->setObjectName("AutoSearchTimeTrackBar");
    // One to five seconds in milliseconds. Setting the range lifts the value from 0 to 1000, which
    // emits valueChanged, so the handler is connected further down.
    AutoSearchTimeTrackBar->setRange(1000, 5000);
    AutoSearchTimeTrackBar->setSingleStep(500);
    AutoSearchTimeTrackBar->setPageStep(1000);
    AutoSearchTimeTrackBar->setTickPosition(QSlider::NoTicks);
    delayLayout->addWidget(AutoSearchTimeTrackBar, 0, 1);
    auto* five = new QLabel("5", SearchDelayGroupBox);
    five->setObjectName("ScaleLabel5");
    delayLayout->addWidget(five, 0, 2);
    delayLayout->addWidget(new QLabel("Seconds", SearchDelayGroupBox), 1, 0);
    AutoSearchSecondsLabel = new QLabel(SearchDelayGroupBox);
    AutoSearchSecondsLabel->setObjectName("AutoSearchSecondsLabel");
    AutoSearchSecondsLabel->setAlignment(Qt::AlignCenter);
    delayLayout->addWidget(AutoSearchSecondsLabel, 1, 1);
    connect(AutoSearchTimeTrackBar, &QSlider::valueChanged, this, [this] { AutoSearchTimeTrackBarChange(); });
    searchLayout->addWidget(SearchDelayGroupBox, 0, 1, 3, 1);
    layout->addWidget(FilterSearchGroupBox);
    layout->addStretch(1);
}

void TOperatorSettingsForm::BuildLoggingPage()
{
    LoggingTabSheet = AddPage("LoggingTabSheet", "Logging", 0);
    auto* layout = new QVBoxLayout(LoggingTabSheet);
    auto* group = new QGroupBox(" Logging Information ", LoggingTabSheet);
    auto* groupLayout = new QVBoxLayout(group);
    DBLoggingCheckBox = new QCheckBox("Database", group);
    DBLoggingCheckBox->setObjectName("DBLoggingCheckBox");
    ServerCommsLoggingCheckBox = new QCheckBox("Server Communication", group);
    ServerCommsLoggingCheckBox->setObjectName("ServerCommsLoggingCheckBox");
    groupLayout->addWidget(DBLoggingCheckBox);
    groupLayout->addWidget(ServerCommsLoggingCheckBox);
    groupLayout->addWidget(new QLabel("Log path and filename:", group));
    LogFilePathEdit = new QLineEdit(group);
    LogFilePathEdit->setObjectName("LogFilePathEdit");
    // The path is for display; its text comes from SetEnvironment, and the button face shows that
    // it can't be typed in.
    LogFilePathEdit->setReadOnly(true);
    LogFilePathEdit->setFrame(false);
    ShowButtonFace(LogFilePathEdit);
    groupLayout->addWidget(LogFilePathEdit);
    for (QCheckBox* b : {DBLoggingCheckBox, ServerCommsLoggingCheckBox})
        connect(b, &QCheckBox::clicked, this, [this, b] { CheckBoxClick(b); });
    connect(LogFilePathEdit, &QLineEdit::textEdited, this, [this] { WaveFileEditChange(); });
    layout->addWidget(group);
    layout->addStretch(1);
}

// ---- The dialog as a whole ------------------------------------------------

void TOperatorSettingsForm::Translate(const TLanguageFile* file, int language)
{
    // Replaces the built-in English texts by those of the language file, looked up by the object
    // name of each widget. An empty result leaves the text as built, so a language may cover just
    // part of the dialog. Without a language file nothing changes.
    if (!file) return;
    try {
        // Widgets whose text must not be replaced. They include the "..." browse buttons, the
        // groups whose title is blank because a tick box stands above them, and the delay labels,
        // which the sliders rewrite.
        std::set<const QObject*> kept = {BrowseButton, RevertedBrowseButton, AutoDialGroupBox, ExternalAccessGroupBox,
                                         InternationalAccessGroupBox, DialDelayLabel, AutoSearchSecondsLabel,
                                         AltOrderMoveUpSpeedButton, AltOrderMoveDownSpeedButton, Primary.StatusPanel,
                                         Secondary.StatusPanel};
        for (const TColumnsGroup* g : {&Internal.Columns, &External.Columns, &Alternate})
            kept.insert({g->AddSelected, g->AddAll, g->RemoveSelected, g->RemoveAll, g->MoveUp, g->MoveDown});
        for (const char* name : {"ScaleLabel1", "ScaleLabel5"}) kept.insert(findChild<QLabel*>(name));
        const auto text = [&](const QObject* o) {
            return QString::fromStdString(file->Text("TOperatorSettingsForm", o->objectName().toStdString(), language));
        };
        const QString caption = text(this);
        if (!caption.isEmpty()) setWindowTitle(caption);
        // The search goes through all levels, so it also meets layouts and Qt's own inner widgets.
        // Those without a name, or for which no text comes back, are passed over.
        for (QObject* o : findChildren<QObject*>()) {
            if (o->objectName().isEmpty() || kept.count(o)) continue;
            const QString t = text(o);
            if (t.isEmpty()) continue;
            // QAbstractButton covers push buttons, tick boxes and radio buttons alike. A page is a
            // plain QWidget, recognised by its place in the tab control, and its text belongs on
            // the tab; that is why this test comes last in the chain.
            if (auto* b = qobject_cast<QAbstractButton*>(o)) {
                b->setText(t);
            } else if (auto* l = qobject_cast<QLabel*>(o)) {
                l->setText(t);
            } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
                g->setTitle(t);
            } else if (auto* w = qobject_cast<QWidget*>(o); w && PageControl1->indexOf(w) >= 0) {
                PageControl1->setTabText(PageControl1->indexOf(w), t);
            }
        }
    } catch (const std::exception& e) {
        // A failure ends the translation where it stands: texts already replaced stay replaced,
        // the others keep their built-in wording.
        LogException("Translate", e);
    }
}

// Puts the class name before the routine, so that an entry begins with, for example,
// TOperatorSettingsForm.ApplyChanges, followed by the exception's own text.
void TOperatorSettingsForm::LogException(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TOperatorSettingsForm.") + routine) + "," + Quoted(e.what()));
}

// The fill routines run through handlers that call this too, which is why SetEnvironment disables
// Apply again as its last step.
void TOperatorSettingsForm::Changed() { ApplyBtn->setEnabled(true); }

// Enter must have one target at a time: among the OK button and the Connect and Activate buttons
// of both server pages, the one passed becomes the default and the other four lose that role.
void TOperatorSettingsForm::SetDefaultButton(QPushButton* button)
{
    for (QPushButton* b : {Primary.ConnectButton, Primary.ActivateButton, Secondary.ConnectButton,
                           Secondary.ActivateButton, OkBtn})
        b->setDefault(b == button);
}

// Enables or disables a control together with what it holds, and gives edits and combo boxes a
// matching background. Enabling a container enables its contents regardless of their former state,
// so broad calls have to come before narrower ones. A null control is ignored.
void TOperatorSettingsForm::SetControlState(QWidget* control, bool enabled)
{
    if (!control) return;
    // Group boxes, panels and pages pass the state on to what they hold.
    const bool panel = qobject_cast<QFrame*>(control) && !qobject_cast<QLabel*>(control) &&
                       !control->inherits("QAbstractScrollArea");
    // QLabel and the scroll areas, tables and lists among them, derive from QFrame too. They are
    // left out of "panel" so that the inner parts of a table aren't switched one by one.
    if (qobject_cast<QGroupBox*>(control) || panel || PageControl1->indexOf(control) >= 0) {
        // The direct children are visited here and the recursion decides for each whether to go
        // deeper. Layouts are children as well, but they aren't widgets and drop out at the cast.
        for (QObject* child : control->children())
            if (auto* w = qobject_cast<QWidget*>(child)) SetControlState(w, enabled);
    }
    control->setEnabled(enabled);
    // Qt greys the text of a disabled field, but here its background changes as well. The colour
    // is taken from the application palette each time and not from the field, so the normal look
    // returns on enabling.
    if (qobject_cast<QLineEdit*>(control) || control->inherits("QComboBox")) {
        QPalette p = control->palette();
        p.setColor(QPalette::Base, QApplication::palette().color(enabled ? QPalette::Base : QPalette::Button));
        control->setPalette(p);
    }
}

void TOperatorSettingsForm::SetEnvironment()
{
    // The order of the steps matters. The permission comes first because the handlers called
    // during the fill read it, and whole pages are switched before FillSettings switches single
    // groups. The tabs to show are settled before ResizeForm measures them.
    try {
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        // 1. Help contexts: set with the pages; the dialog's and the page control's.
        SetHelp(this, 94);
        SetHelp(PageControl1, 83);
        // 2. Who may change what.
        editPermission_ = host_.LoggedIn() && host_.PreferencesPermitted();
        // Without the permission the pages are shown but can't be changed. The two server pages
        // and the secondary sort page are left out, so this loop doesn't touch their state.
        for (int i = 0; i < PageControl1->count(); ++i) {
            QWidget* page = PageControl1->widget(i);
            if (page == PrimaryServerTabSheet || page == AlternateServerTabSheet || page == SecondarySortTabSheet)
                continue;
            SetControlState(page, editPermission_);
        }
        // 4. The "Logging" page.
        const bool logging = host_.LoggedIn() && s.LoggingOn && s.GetContactSourceType() != "NATIVE";
        // The tab shows when the user is logged in, logging is on and the contact source isn't
        // "NATIVE". ApplyChanges asks for the visibility of this tab before it stores the logging
        // switches, so a hidden page changes nothing.
        PageControl1->setTabVisible(PageControl1->indexOf(LoggingTabSheet), logging);
        if (logging) {
            // The loop above may have disabled this page for want of the permission. Once the tab
            // shows, its switches can be used whatever the preferences permission says.
            SetControlState(LoggingTabSheet, true);
            // The path is shown, not edited: it keeps the button face.
            ShowButtonFace(LogFilePathEdit);
            DBLoggingCheckBox->setChecked(s.DatabaseLoggingOn);
            ServerCommsLoggingCheckBox->setChecked(s.FullLoggingOn);
            LogFilePathEdit->setText(Q(s.GeneralLogLocation + s.GeneralLogFile));
        }
        // 5. The queue colours grid; the header flags.
        SetupQueueColoursGrid();
        filling_ = true;
        headerEditsPending_ = false;
        // 6, 9, 10: the settings pages.
        FillSettings();
        // 7. The directory pages.
        FillDirectoryPages();
        // 8: the server pages.
        FillServerPages();
        // 10. Field headers and secondary sort; the server lights.
        PageControl1->setTabVisible(PageControl1->indexOf(FieldHeadersTabSheet), s.AllowColumnNameChange);
        // Runs whether or not column names may be changed, while the header grid is filled just
        // when its tab shows; ApplyChanges draws the same line.
        FillSecondarySorts();
        if (s.AllowColumnNameChange) FillHeadersGrid();
        SetServerLights();
        filling_ = false;
        // 11. The list buttons as a click would set them; the default orders
        // only with the console's own contacts.
        SetDefaultButton(OkBtn);
        // Each of the six lists is put through its click handler, so opening the dialog and
        // clicking a list set the move buttons by the same code.
        for (TColumnsGroup* group : {&Internal.Columns, &External.Columns, &Alternate})
            for (QListWidget* list : {static_cast<QListWidget*>(group->Available), static_cast<QListWidget*>(group->Display)})
                ListBoxClick(list);
        // The present state is part of the condition, so this can take a control away but not give
        // back one that an earlier step has disabled.
        for (TDirectoryPage* page : {&Internal, &External})
            SetControlState(page->DefaultOrder, page->DefaultOrder->isEnabled() && s.GetContactSourceType() == "NATIVE");
        // 12.
        ResizeForm();
        // 13. Every shown page once, from the last to the first.
        for (int i = PageControl1->count() - 1; i >= 0; --i)
            if (PageControl1->isTabVisible(i)) PageControl1->setCurrentIndex(i);
        PageControl1->setCurrentWidget(GeneralTabSheet);
        SetDefaultButton(OkBtn);
        // Must stay at the end: the handlers run during the fill have called Changed. With Apply
        // disabled the dialog opens as unchanged, and OK then closes it without storing anything.
        ApplyBtn->setEnabled(false);
    } catch (const std::exception& e) {
        // Lowered here as well, or a failed fill would leave the form marked as still filling.
        filling_ = false;
        LogException("SetEnvironment", e);
    }
}

void TOperatorSettingsForm::FillSettings()
{
    // Each value is set first and its handler called afterwards, since setChecked doesn't emit
    // clicked. Without those calls the dependent groups would keep the state of the page and not
    // that of their own tick box.
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    AutoDialCheckBox->setChecked(s.AutoDial);
    AutoDialCheckBoxClick();
    ExternalAccessCheckBox->setChecked(s.UseExternalAccessDigit);
    ExternalAccessCheckBoxClick(ExternalAccessCheckBox);
    InternationalExternalAccessCheckBox->setChecked(s.UseInternationalAccessDigit);
    ExternalAccessCheckBoxClick(InternationalExternalAccessCheckBox);
    AutoCamponCheckBox->setChecked(s.AutoCampon);
    AutoCamponReEstCheckBox->setChecked(s.AutoCamponReEstablish);
    RingCheckBox->setChecked(s.QueuedRingOn);
    RevertedRingCheckBox->setChecked(s.RevertedRingOn);
    NoTonesCheckBox->setChecked(s.NoTonesWhenUnavailable);

    pendingDialDelay_ = s.DialDelay;
    // The signal is blocked and the handler called once by hand, because setValue emits nothing
    // when the value stays the same and the label would then remain empty.
    DialDelayBar->blockSignals(true);
    // Mirrors the delay on to the bar: 2500 ms puts it at 7500, and DialDelayBarChange turns that
    // back into 2500. A stored delay above 10000 would give a negative position; the bar holds at
    // 0 and the pending delay becomes 10000.
    DialDelayBar->setValue(10000 - s.DialDelay);
    DialDelayBar->blockSignals(false);
    DialDelayBarChange();

    // Entries that the stored list lacks become 0, which is black, so every slot has a defined
    // value whatever the length of the list.
    for (size_t i = 0; i < CustomColours.size(); ++i)
        CustomColours[i] = i < s.CustomColours.size() ? CustomColourValue(s.CustomColours[i]) : 0;
    ChangeFontColourCheckBox->setChecked(s.SelectedSectionColourChange);
    // Also loads fontColour_ by way of the colour square, which must happen before ApplyChanges
    // can store it.
    CheckBoxClick(ChangeFontColourCheckBox);

    ShowRoutingTagCheckBox->setChecked(s.DisplayCallRoutingTag);
    ShowRevertedReasonsCheckBox->setChecked(s.DisplayCallRevertedReason);
    PresenceStatusPromptCheckBox->setChecked(s.PresenceStatusPrompt);
    DisplayDragImageCheckBox->setChecked(s.DisplayDragImage);
    PerformBlindXFerRadioButton->setChecked(s.PerformBlindTransferOnDragDrop);
    // Both buttons are set from the one flag, so exactly one of them is chosen.
    PerformConsultXFerRadioButton->setChecked(!s.PerformBlindTransferOnDragDrop);

    // Filter search: key press first, then the two settings over it.
    PhoneticSearchCheckBox->setChecked(s.GetUsePhoneticSearching());
    AndSearchingCheckBox->setChecked(s.GetUseANDSearching());
    // The later assignment wins, since the three buttons are exclusive. With neither flag set key
    // press search remains; with both set the delay is chosen.
    KeypressSearchRadioButton->setChecked(true);
    if (s.EnterKeyBeginsSearching) FilterSearchEnterRadioButton->setChecked(true);
    if (s.DelaySearch) DelaySearchRadioButton->setChecked(true);
    // Forgets what an earlier use of the dialog left behind; otherwise clearing AND searching
    // could bring back a choice from that time.
    rememberedSearchButton_ = nullptr;
    // Called by hand because toggled doesn't fire for a button that already had the right state.
    FilterSearchRadioButtonClick();
    AutoSearchTimeTrackBar->blockSignals(true);
    // The bar holds the value within 1000 to 5000, so a stored 700 shows as one second, and 1000
    // is what the next apply stores.
    AutoSearchTimeTrackBar->setValue(s.DelaySearchDelayMilliseconds);
    AutoSearchTimeTrackBar->blockSignals(false);
    AutoSearchTimeTrackBarChange();

    ExtAccessFilterAlignEdit->setText(Q(s.ExternalAccessNo));
    InternationalExtAccessFilterAlignEdit->setText(Q(s.InternationalAccessNo));
    LocalAreaCodeFilterAlignEdit->setText(Q(s.AreaCode));
    // At least one character is allowed, because a maximum of 0 would leave no room for any text.
    // It has to come before setText, which cuts the stored prefix to the length in force.
    VoicemailPrefixFilterAlignEdit->setMaxLength(s.VoicemailPrefixLength > 0 ? s.VoicemailPrefixLength : 1);
    VoicemailPrefixFilterAlignEdit->setText(Q(s.VoicemailPrefix));
    CallFilterBusyLampCheckBox->setChecked(s.DisplayCallFilterBusyLamp);
    DisplayRelatingParkDevicesCheckBox->setChecked(s.DisplayCallRelatedParkDevices);

    // 9. Filter Search groups, Tones layout, the park box, the Call Park page.
    const bool searchGroups = host_.LoggedIn() && s.GetContactSourceType() != "NATIVE";
    // The phonetic and AND groups show for a logged-in user whose contacts come from a source
    // other than "NATIVE". Hidden boxes keep the values loaded above, and ApplyChanges stores
    // those.
    PhoneticSearchGroupBox->setVisible(searchGroups);
    AndSearchingGroupBox->setVisible(searchGroups);
    LayoutTones();
    // The box shows under the same two conditions that ApplyChanges tests before it acts on it, so
    // a hidden box can't alter the setting.
    DisplayRelatingParkDevicesCheckBox->setVisible(s.AllowCallParking && !s.OnlyShowCallRelatedParkDevices);
    OneKeyPersonalParkCheckBox->setChecked(s.OneKeyPersonalCallPark);
    AutoCallPersonalParkCheckBox->setChecked(s.AutocallAfterPersonalCallPark);
    ShowAllParkDevicesCheckBox->setChecked(s.ShowAllParkDevicesAfterCallPark);

    // 10. The pop-up boxes.
    PopupOnQueuedCallsCheckBox->setChecked(s.PopupOnQueuedCalls);
    PopupOnMyCallsCheckBox->setChecked(s.PopupOnMyCalls);
    AutoMinimizeCheckBox->setChecked(s.AutoMinimize);
}

void TOperatorSettingsForm::LayoutTones()
{
    // The Tones page has two forms. With AllowBrowseForWaveFile each box offers to play a chosen
    // file; without it the boxes offer a plain ring tone, the file fields are hidden, and
    // ApplyChanges leaves the stored file names as they are.
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    const bool browse = s.AllowBrowseForWaveFile;
    const std::string& caption = browse ? ctx_.Texts.strPLAY_FOLLOWING_WAVE_FILE : ctx_.Texts.strPLAY_A_RING_TONE;
    for (QCheckBox* b : {RingCheckBox, RevertedRingCheckBox}) b->setText(Q(caption));
    for (QWidget* w : {static_cast<QWidget*>(WaveFileEdit), static_cast<QWidget*>(BrowseButton),
                       static_cast<QWidget*>(RevertedWaveFileEdit), static_cast<QWidget*>(RevertedBrowseButton)})
        w->setVisible(browse);
    if (browse) {
        WaveFileEdit->setText(Q(s.QueuedWaveFile));
        // Puts the cursor at the end, so that a path longer than the field shows its file name and
        // not its first folders.
        WaveFileEdit->end(false);
        RevertedWaveFileEdit->setText(Q(s.RevertedWaveFile));
        RevertedWaveFileEdit->end(false);
        // Reads the tick boxes, so FillSettings has to set them before it calls LayoutTones.
        FillCheckBoxState(RingCheckBox);
        FillCheckBoxState(RevertedRingCheckBox);
    }
}

void TOperatorSettingsForm::FillCheckBoxState(QCheckBox* box)
{
    // When files can't be chosen the fields are hidden and there is nothing to switch.
    if (!ctx_.G_Operator_Registry->AllowBrowseForWaveFile) return;
    const bool on = box->isChecked() && editPermission_;
    // A box other than RingCheckBox is taken to be the one for timed-out calls, so no third box
    // may be passed.
    QLineEdit* edit = box == RingCheckBox ? WaveFileEdit : RevertedWaveFileEdit;
    QPushButton* browse = box == RingCheckBox ? BrowseButton : RevertedBrowseButton;
    // The edit goes through SetControlState because its background has to follow; a button needs
    // no more than setEnabled.
    SetControlState(edit, on);
    browse->setEnabled(on);
}

void TOperatorSettingsForm::ResizeForm()
{
    // The page control is as tall as the tallest page whose tab shows.
    int tallest = 0;
    // Pages with a hidden tab don't count, so a tall page the user can't reach doesn't stretch the
    // dialog.
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->isTabVisible(i)) tallest = std::max(tallest, PageControl1->widget(i)->sizeHint().height());
    // With no tab showing there is nothing to measure and the form keeps its size.
    if (tallest == 0) return;
    // Leaves room for the tab bar and 8 pixels more: a page of 400 under a tab bar of 25 gives
    // 433. It is a minimum, so the user can still make the dialog larger.
    PageControl1->setMinimumHeight(tallest + PageControl1->tabBar()->sizeHint().height() + 8);
    adjustSize();
}

void TOperatorSettingsForm::PageControl1Change(int index)
{
    // Qt reports -1 when no page is current; widget then returns null, which the comparisons below
    // and HelpContext accept.
    QWidget* page = PageControl1->widget(index);
    // The signal arrives after the switch, so the page being left is known only from
    // previousPage_. The comparison must therefore come before that member is updated.
    if (previousPage_ == FieldHeadersTabSheet && page != FieldHeadersTabSheet) HeaderPageLeft();
    previousPage_ = page;
    if (page == FieldHeadersTabSheet && ColHdrsStringGrid->isVisible()) ColHdrsStringGrid->setFocus();
    // Keeps the help number of the current page on the tab control, where helpbtnClick reads it.
    SetHelp(PageControl1, HelpContext(page));
    // A Connect or Activate button may have become the default on a server page; after a change of
    // page Enter means OK again.
    SetDefaultButton(OkBtn);
}

bool TOperatorSettingsForm::eventFilter(QObject* watched, QEvent* event)
{
    // The grid has its own use for these keys, so they are caught before it sees them and act as
    // the OK and Cancel buttons do elsewhere in the dialog. Returning true ends the event there.
    if (watched == ColHdrsStringGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OkBtnClick();
            return true;
        }
        if (key == Qt::Key_Escape) {
            CancelBtnClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOperatorSettingsForm::OkBtnClick()
{
    // With nothing changed the dialog closes without a new round of checks and host calls. When
    // ApplyChanges returns false it stays open on the page that needs attention.
    if (ApplyBtn->isEnabled()) {
        if (ApplyChanges()) accept();
    } else {
        accept();
    }
}

// The result isn't needed, because a refusal has already shown its message and left Apply enabled.
void TOperatorSettingsForm::ApplyBtnClick() { ApplyChanges(); }

// Drops what hasn't been applied. Values stored by an earlier press of Apply remain in force.
void TOperatorSettingsForm::CancelBtnClick() { reject(); }

// The number is that of the page in front, kept up to date by PageControl1Change.
void TOperatorSettingsForm::helpbtnClick() { host_.ShowHelp(HelpContext(PageControl1)); }

// Takes the user to the field at fault. The page is brought forward before the focus is set,
// because a field on a hidden page can't receive it. The result is always false, so a check can
// return this call directly; without a prompt object the message is left out.
bool TOperatorSettingsForm::Refuse(QWidget* page, QWidget* focus, const std::string& message)
{
    PageControl1->setCurrentWidget(page);
    if (focus) focus->setFocus();
    if (ctx_.Prompts) ctx_.Prompts->ShowInformation(message, mbOK);
    return false;
}

bool TOperatorSettingsForm::ApplyChanges()
{
    try {
        // Checks and stores are interleaved, and there is no rollback: a refusal part of the way
        // through leaves the values stored up to that point in the settings object. Apply stays
        // enabled in that case, so the next attempt goes through all the steps again.
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        // 1. Logging.
        if (PageControl1->isTabVisible(PageControl1->indexOf(LoggingTabSheet))) {
            s.DatabaseLoggingOn = DBLoggingCheckBox->isChecked();
            const bool full = ServerCommsLoggingCheckBox->isChecked();
            // The host and the application caption are told about a real change, not on every
            // apply.
            if (full != s.FullLoggingOn) {
                s.FullLoggingOn = full;
                host_.SetServerCommsLogging(full);
                GP_SetupApplicationCaption(ctx_);
            }
        }
        // 2. The auto-dial delay, while the box is ticked.
        if (AutoDialCheckBox->isChecked() && pendingDialDelay_ == 0)
            return Refuse(GeneralTabSheet, DialDelayBar, ctx_.Texts.strCANNOT_HAVE_AUTO_DIAL_DELAY_FOR_ZERO_SECONDS);
        // 3. The access numbers.
        if (ExternalAccessCheckBox->isChecked() && ExtAccessFilterAlignEdit->text().isEmpty())
            return Refuse(GeneralTabSheet, ExtAccessFilterAlignEdit, ctx_.Texts.strMUST_SPECIFY_EXTERNAL_ACCESS_NO);
        // Both access numbers share one message; the field that receives the focus shows which of
        // them is missing.
        if (InternationalExternalAccessCheckBox->isChecked() && InternationalExtAccessFilterAlignEdit->text().isEmpty())
            return Refuse(GeneralTabSheet, InternationalExtAccessFilterAlignEdit,
                          ctx_.Texts.strMUST_SPECIFY_EXTERNAL_ACCESS_NO);
        // 4 to 6. The directories show something and search each field once.
        if (!CheckDisplayed(Internal.Columns, ctx_.Texts.strINTERNAL_CONTACT) || !ValidateSearchFields(Internal))
            return false;
        // The first check that fails ends the apply, so the user deals with one message at a time.
        if (!CheckDisplayed(External.Columns, ctx_.Texts.strEXTERNAL_CONTACT) || !ValidateSearchFields(External))
            return false;
        if (!CheckDisplayed(Alternate, ctx_.Texts.strALTERNATE_NUMBERS)) return false;
        // 7, 8. The column names.
        if (s.AllowColumnNameChange && !ApplyHeaders()) return false;
        // 9. The secondary sort.
        ApplySecondarySorts();
        // 10. Dialling and tones.
        s.AutoDial = AutoDialCheckBox->isChecked();
        // Stored even when Auto Dial is off, so the chosen delay is still there when it is
        // switched on again.
        s.DialDelay = pendingDialDelay_;
        s.NoTonesWhenUnavailable = NoTonesCheckBox->isChecked();
        s.QueuedRingOn = RingCheckBox->isChecked();
        // A file name is checked and stored when files may be chosen and the box is ticked. With
        // the box clear the stored name stays, even if the text in the field was changed.
        if (s.AllowBrowseForWaveFile && RingCheckBox->isChecked()) {
            if (!ValidateWaveFile(WaveFileEdit)) return false;
            // Trimmed in the same way as in ValidateWaveFile, so the stored path is the one that
            // was checked.
            s.QueuedWaveFile = Trim(S(WaveFileEdit->text()));
        }
        s.RevertedRingOn = RevertedRingCheckBox->isChecked();
        if (s.AllowBrowseForWaveFile && RevertedRingCheckBox->isChecked()) {
            if (!ValidateWaveFile(RevertedWaveFileEdit)) return false;
            s.RevertedWaveFile = Trim(S(RevertedWaveFileEdit->text()));
        }
        // With Auto Dial off the timer keeps its former period. The delay comes from a bar of 0 to
        // 10000, so the cast to unsigned loses nothing.
        if (s.AutoDial && s.DialDelay != 0 && ctx_.G_AppTimer)
            ctx_.G_AppTimer->SetDialPeriod(static_cast<uint32_t>(s.DialDelay));
        // 11. Display, transfers, searching, numbers.
        s.SelectedSectionColourChange = ChangeFontColourCheckBox->isChecked();
        s.SelectedSectionFontColour = fontColour_;
        // Brings the list to the length of CustomColours before the loop writes by index; a
        // shorter list would be overrun, and a longer one would keep stale lines.
        s.CustomColours.resize(CustomColours.size());
        for (size_t i = 0; i < CustomColours.size(); ++i)
            s.CustomColours[i] = CustomColourLine(static_cast<int>(i), CustomColours[i]);
        s.DisplayCallRoutingTag = ShowRoutingTagCheckBox->isChecked();
        s.DisplayCallRevertedReason = ShowRevertedReasonsCheckBox->isChecked();
        s.PresenceStatusPrompt = PresenceStatusPromptCheckBox->isChecked();
        s.DisplayDragImage = DisplayDragImageCheckBox->isChecked();
        s.PerformBlindTransferOnDragDrop = PerformBlindXFerRadioButton->isChecked();
        // These two are written to the fields, while FillSettings reads them through
        // GetUsePhoneticSearching and GetUseANDSearching.
        s.UsePhoneticSearching = PhoneticSearchCheckBox->isChecked();
        s.UseANDSearching = AndSearchingCheckBox->isChecked();
        // Key press search has no setting of its own: it is what remains when this flag and
        // DelaySearch are both false.
        s.EnterKeyBeginsSearching = FilterSearchEnterRadioButton->isChecked();
        s.DelaySearch = DelaySearchRadioButton->isChecked();
        s.DelaySearchDelayMilliseconds = AutoSearchTimeTrackBar->value();
        s.UseExternalAccessDigit = ExternalAccessCheckBox->isChecked();
        s.UseInternationalAccessDigit = InternationalExternalAccessCheckBox->isChecked();
        s.ExternalAccessNo = S(ExtAccessFilterAlignEdit->text());
        s.InternationalAccessNo = S(InternationalExtAccessFilterAlignEdit->text());
        s.AreaCode = S(LocalAreaCodeFilterAlignEdit->text());
        s.VoicemailPrefix = S(VoicemailPrefixFilterAlignEdit->text());
        s.AutoCampon = AutoCamponCheckBox->isChecked();
        s.AutoCamponReEstablish = AutoCamponReEstCheckBox->isChecked();
        // 12. The directory pages.
        bool internalOrder = false, internalColumns = false, externalOrder = false, externalColumns = false;
        bool searchFields = false;
        // The five flags are results of this call and go on to the host in the same order. They
        // are all bool, so two swapped arguments would compile without a word.
        ApplyDirectoryPages(internalOrder, internalColumns, externalOrder, externalColumns, searchFields);
        // 13, 15 and 19: the directories follow (see the host).
        host_.DirectorySettingsApplied(internalOrder, internalColumns, externalOrder, externalColumns, searchFields);
        // 14. Pop-up settings; the call lists measure their lines again.
        s.PopupOnQueuedCalls = PopupOnQueuedCallsCheckBox->isChecked();
        s.PopupOnMyCalls = PopupOnMyCallsCheckBox->isChecked();
        s.AutoMinimize = AutoMinimizeCheckBox->isChecked();
        host_.RefreshRoutingTagInfo();
        // 16. The busy-lamp filter.
        s.DisplayCallFilterBusyLamp = CallFilterBusyLampCheckBox->isChecked();
        host_.SetFilterButtonStates();
        // 17. Park devices relating to the call.
        if (s.AllowCallParking && !s.OnlyShowCallRelatedParkDevices &&
            DisplayRelatingParkDevicesCheckBox->isChecked() != s.DisplayCallRelatedParkDevices) {
            // Stored before the host is called and acted on only when it differs, so an apply that
            // leaves this box alone doesn't disturb the park display.
            s.DisplayCallRelatedParkDevices = DisplayRelatingParkDevicesCheckBox->isChecked();
            host_.ProcessCallParkDisplay(s.DisplayCallRelatedParkDevices);
        }
        // 18. The queue colours.
        if (host_.LoggedIn()) ApplyQueueColours();
        // 19 is the host's repaint at 13.
        // 20. The Call Park page.
        if (OneKeyPersonalParkCheckBox->isChecked() != s.OneKeyPersonalCallPark) {
            s.OneKeyPersonalCallPark = OneKeyPersonalParkCheckBox->isChecked();
            host_.SetupCallParkType(s.OneKeyPersonalCallPark);
        }
        s.AutocallAfterPersonalCallPark = AutoCallPersonalParkCheckBox->isChecked();
        s.ShowAllParkDevicesAfterCallPark = ShowAllParkDevicesCheckBox->isChecked();
        host_.SetParkViewAll(s.ShowAllParkDevicesAfterCallPark);
        // 21.
        ApplyBtn->setEnabled(false);
        return true;
    } catch (const std::exception& e) {
        // An exception counts as not applied: Apply stays enabled and OK leaves the dialog open.
        LogException("ApplyChanges", e);
        return false;
    }
}

// ---- Handlers of the settings pages ---------------------------------------

void TOperatorSettingsForm::SetFontColourSquare(int32_t colour)
{
    // Keeps the value to be stored and the colour on show in step; setting one without the other
    // would make ApplyChanges store a colour the user doesn't see.
    fontColour_ = colour;
    QPalette p = FontColourShape->palette();
    p.setColor(QPalette::Window, ToQColor(colour));
    FontColourShape->setPalette(p);
}

void TOperatorSettingsForm::CheckBoxClick(QObject* sender)
{
    try {
        // Three boxes have dependants: the colour box governs its button and the square, and the
        // two tone boxes govern their file fields. Any other sender goes straight to Changed.
        if (sender == ChangeFontColourCheckBox) {
            const bool on = ChangeFontColourCheckBox->isChecked();
            ColourButton->setEnabled(on && editPermission_);
            // With the box clear the square shows the normal text colour, and since fontColour_
            // follows the square, that is the colour ApplyChanges then stores. Ticking the box
            // shows the stored colour again.
            SetFontColourSquare(on ? ctx_.G_Operator_Registry->SelectedSectionFontColour : WindowTextColour());
        } else if (sender == RingCheckBox || sender == RevertedRingCheckBox) {
            FillCheckBoxState(static_cast<QCheckBox*>(sender));
        }
    } catch (const std::exception& e) {
        LogException("CheckBoxClick", e);
    }
    Changed();
}

void TOperatorSettingsForm::AutoDialCheckBoxClick()
{
    // The permission is tested here as well, because FillSettings calls this handler and would
    // otherwise enable the group on a page that was switched off.
    SetControlState(AutoDialGroupBox, AutoDialCheckBox->isChecked() && editPermission_);
    Changed();
}

void TOperatorSettingsForm::ExternalAccessCheckBoxClick(QCheckBox* sender)
{
    // A sender other than ExternalAccessCheckBox is taken to be the international box.
    QGroupBox* group = sender == ExternalAccessCheckBox ? ExternalAccessGroupBox : InternationalAccessGroupBox;
    SetControlState(group, sender->isChecked() && editPermission_);
    Changed();
}

// Milliseconds are thousandths of a second, so the plain decimal form is already the number of
// seconds: 1500 becomes "1.5".
std::string TOperatorSettingsForm::SecondsText(int32_t milliseconds) { return ShortDecimal(milliseconds); }

void TOperatorSettingsForm::DialDelayBarChange()
{
    // Undoes the mirroring of the bar. The result is kept in a member and reaches the settings in
    // ApplyChanges.
    pendingDialDelay_ = 10000 - DialDelayBar->value();
    // The singular is for exactly 1000 ms; 0, 500 and 1500 all take the plural.
    DialDelayLabel->setText(Q(SecondsText(pendingDialDelay_) +
                              (pendingDialDelay_ == 1000 ? ctx_.Texts.strSECOND : ctx_.Texts.strSECONDS)));
    Changed();
}

void TOperatorSettingsForm::AutoSearchTimeTrackBarChange()
{
    const int32_t position = AutoSearchTimeTrackBar->value();
    // The bar can't go below 1000, so the test for more than 1000 leaves the singular to exactly
    // one second.
    AutoSearchSecondsLabel->setText(
        Q(SecondsText(position) + " " + (position > 1000 ? ctx_.Texts.strSECONDS : ctx_.Texts.strSECOND)));
    Changed();
}

void TOperatorSettingsForm::ColourButtonClick()
{
    try {
        const int32_t initial = ctx_.G_Operator_Registry->SelectedSectionFontColour;
        // Stays at -1 when the user cancels. Black is 0 and a valid choice, so the test further
        // down is for 0 or more.
        int32_t chosen = -1;
        // When PickColour is set it takes the place of Qt's dialog, and the custom colours are
        // then left alone.
        if (PickColour) {
            chosen = PickColour(initial);
        } else {
            // Qt keeps its custom colours for the whole application and not for one dialog, so
            // they are loaded before it opens and read back when it closes, even after a cancel.
            // CustomColours must hold at least 16 entries.
            for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, ToQColor(CustomColours[static_cast<size_t>(i)]));
            const QColor c = QColorDialog::getColor(ToQColor(initial), this);
            for (int i = 0; i < 16; ++i)
                CustomColours[static_cast<size_t>(i)] = FromQColor(QColorDialog::customColor(i));
            // getColor returns an invalid colour on cancel, which leaves the square as it was.
            if (c.isValid()) chosen = FromQColor(c);
        }
        if (chosen >= 0) SetFontColourSquare(chosen);
    } catch (const std::exception& e) {
        LogException("ColourButtonClick", e);
    }
    // Runs after a cancel too, when custom colours edited in the dialog may still be waiting to be
    // stored.
    Changed();
}

void TOperatorSettingsForm::BrowseButtonClick(QPushButton* sender)
{
    try {
        QLineEdit* edit = sender == BrowseButton ? WaveFileEdit : RevertedWaveFileEdit;
        const std::string text = Trim(S(edit->text()));
        const std::filesystem::path path(text);
        std::error_code ec;
        std::string folder = text.empty() ? std::string() : path.parent_path().string();
        // Browsing starts in the folder of the current file if that exists. A bare "ring.wav" has
        // no folder part and starts in the program folder, as does an empty field. The error code
        // makes an unreadable path count as no folder instead of throwing.
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = host_.ProgramFolder();
        const std::string title = ctx_.Texts.strSELECT_WAVE_FILE;
        const std::string filter = ctx_.Texts.strWAVE_FILES_FILTER;
        std::string chosen;
        if (PickWaveFile) {
            chosen = PickWaveFile(title, filter, folder, path.filename().string());
        } else {
            // "Name (*.x)|*.x": the part before the bar is the dialog's filter.
            const std::string qtFilter = filter.substr(0, filter.find('|'));
            QFileDialog dialog(this, Q(title), Q(folder), Q(qtFilter));
            dialog.setDefaultSuffix("wav");
            // The dialog then accepts the name of a file that exists, and nothing else.
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.selectFile(Q(path.filename().string()));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                chosen = S(dialog.selectedFiles().front());
        }
        // An empty name means the user cancelled; the field and the Apply button stay as they
        // were.
        if (!chosen.empty()) {
            edit->setText(Q(chosen));
            edit->setFocus();
            edit->end(false);
            // setText doesn't emit textEdited, so the change has to be reported by hand.
            Changed();
        }
    } catch (const std::exception& e) {
        LogException("BrowseButtonClick", e);
    }
}

void TOperatorSettingsForm::WaveFileEditChange() { Changed(); }

bool TOperatorSettingsForm::ValidateWaveFile(QLineEdit* edit)
{
    // Checks in the order in which the messages make sense: something is entered, it is named as a
    // wave file, and it exists. The first failure brings the Tones page forward with the focus in
    // the field.
    const std::string text = Trim(S(edit->text()));
    const auto refuse = [&](const std::string& message) { return Refuse(TonesTabSheet, edit, message); };
    if (text.empty()) return refuse(ctx_.Texts.strMUST_SPECIFY_WAVE_FILE);
    // Compared in upper case, so "ring.wav" and "Ring.WAV" both pass, while "ring" and "ring.mp3"
    // are refused.
    if (UpperCase(std::filesystem::path(text).extension().string()) != ".WAV")
        return refuse(ctx_.Texts.strNOT_SPECIFIED_A_WAVE_FILE);
    std::error_code ec;
    // A folder that happens to be named "x.wav" is refused too. With the error code a path that
    // can't be examined counts as missing and raises no exception.
    if (!std::filesystem::is_regular_file(text, ec)) return refuse(ctx_.Texts.strWAVE_FILE_DOES_NOT_EXIST);
    return true;
}

void TOperatorSettingsForm::FilterSearchRadioButtonClick()
{
    const bool delay = DelaySearchRadioButton->isChecked();
    // The group is switched when its state differs from what the choice needs, which saves
    // recolouring it on the second signal of a switch. Without the permission it stays disabled
    // whatever is chosen.
    if (delay != SearchDelayGroupBox->isEnabled()) SetControlState(SearchDelayGroupBox, delay && editPermission_);
    Changed();
}

void TOperatorSettingsForm::AndSearchingCheckBoxClick()
{
    const bool andSearching = AndSearchingCheckBox->isChecked();
    if (andSearching) {
        // AND searching can't run on every key press, so that choice moves to the delay and is
        // remembered. If Enter or the delay was chosen already, nothing is remembered and the
        // choice stays.
        if (KeypressSearchRadioButton->isChecked()) {
            rememberedSearchButton_ = KeypressSearchRadioButton;
            // Moved before the key press button is disabled, so the chosen button is never the
            // disabled one. The toggled signal enables the delay group along the way.
            DelaySearchRadioButton->setChecked(true);
        }
        KeypressSearchRadioButton->setEnabled(false);
    } else {
        KeypressSearchRadioButton->setEnabled(editPermission_);
        // Brings key press search back if ticking the box had displaced it, even when the user has
        // since picked Enter. The memory is then cleared, so it serves for one round of ticking
        // and clearing.
        if (rememberedSearchButton_) {
            rememberedSearchButton_->setChecked(true);
            rememberedSearchButton_ = nullptr;
        }
    }
    Changed();
}

}  // namespace console
