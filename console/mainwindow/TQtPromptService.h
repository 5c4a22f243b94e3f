// TQtPromptService: the operator prompts as Qt message boxes. Every box of
// the console goes through Box(), so that tests (and nothing else) can answer
// it by setting an answerer in place of showing it.
#pragma once

#include "console/model/ConsoleServices.h"

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace console {

enum class TBoxKind { bkInformation, bkQuestion, bkError };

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
    int ShowOutOfService(const std::string& text, unsigned buttons) override;
    void CloseOutOfService() override;
    bool ChangedPhoneSettingsShowing() const override { return false; }
    int ShowChangedPhoneSettings() override;

private:
    QWidget* parent_;
    TAnswerer answerer_;
    std::string caption_;
    QMessageBox* outOfService_ = nullptr;  // while the out-of-service box shows
};

}  // namespace console
