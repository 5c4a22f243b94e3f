// TQtPromptService: the operator prompts as Qt message boxes. Every box of
// the console goes through Box(), so that tests (and nothing else) can answer
// it by setting an answerer in place of showing it.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/ConsoleServices.h"

#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace console {

class TChangedPhoneSettingsForm;
class TCodeForm;
struct TConsoleContext;

enum class TBoxKind { bkInformation, bkQuestion, bkError, bkWarning };

struct TPromptRequest {
    TBoxKind Kind;
    std::string Caption;
    std::string Text;
    unsigned Buttons;        // TMsgButtons
    TModalResult Default;    // mrNone: the box's own choice
};

class TQtPromptService final : public IPromptService {
public:
    using TAnswerer = std::function<int(const TPromptRequest&)>;

    explicit TQtPromptService(QWidget* parent = nullptr) : parent_(parent) {}

    // Shows a modal box (or asks the answerer) and gives its modal result.
    int Box(const TPromptRequest& request);
    // Tests answer the boxes here; an empty answerer shows them again.
    void SetAnswerer(TAnswerer answerer) { answerer_ = std::move(answerer); }
    // Caption of boxes that do not name one (the program's title).
    void SetCaption(std::string caption) { caption_ = std::move(caption); }

    int ShowInformation(const std::string& text, unsigned buttons) override;
    int Ask(const std::string& text, unsigned buttons) override;
    int Question(const std::string& caption, const std::string& text, unsigned buttons) override;
    int Confirm(const std::string& caption, const std::string& text, unsigned buttons) override;
    int Warn(const std::string& caption, const std::string& text, unsigned buttons) override;
    int ShowOutOfService(const std::string& text, unsigned buttons) override;
    void CloseOutOfService() override;
    // Closes with OK every open box that has an OK button (the newest
    // first); question boxes stay for their answer.
    void CloseMessageBoxes();
    // The phone-settings and code dialogs need the console, the check whether
    // the operator may log out now and the Clear action; unbound, showing
    // them fails.
    void BindDialogs(TConsoleContext* ctx, std::function<bool()> mayLogout, std::function<void()> clearCall)
    {
        ctx_ = ctx;
        mayLogout_ = std::move(mayLogout);
        clearCall_ = std::move(clearCall);
    }
    // The window binds the dialogs' hooks (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_OPTIONAL_SEAM(answerer_, "boxes are shown"), BRENVO_SEAM(mayLogout_), BRENVO_SEAM(clearCall_)};
    }
    bool ChangedPhoneSettingsShowing() const override { return phoneSettings_ != nullptr; }
    int ShowChangedPhoneSettings(const std::string& reason) override;
    void CloseChangedPhoneSettings() override;
    int ShowCode(const std::string& codeKind, int32_t callId, std::string& code) override;
    void AbortCode(int32_t callId) override;

private:
    QWidget* parent_;
    TAnswerer answerer_;
    std::string caption_;
    QMessageBox* outOfService_ = nullptr;  // while the out-of-service box shows
    std::vector<QMessageBox*> open_;       // the boxes of Box() while they show
    TConsoleContext* ctx_ = nullptr;
    std::function<bool()> mayLogout_;
    std::function<void()> clearCall_;
    TChangedPhoneSettingsForm* phoneSettings_ = nullptr;  // while it shows
    TCodeForm* code_ = nullptr;                           // while it shows
};

}  // namespace console
