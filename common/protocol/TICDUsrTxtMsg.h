// TICDUsrTxtMsg: the user text message that travels as a component image in
// record 26: one property, "UserMessage", holding one string, the message
// text. The server reads a client's image into one instance it keeps and
// writes the same image when it delivers a message; the clients do the same
// with their own instance.
//
// No lock, no thread of its own (used by one thread at a time); no events.
#pragma once

#include <string>

#include "common/protocol/TStreamComponent.h"

namespace common {

class TICDUsrTxtMsg : public TStreamComponent {
public:
    TICDUsrTxtMsg() = default;

    const char* ClassName() const override { return "TICDUsrTxtMsg"; }

    std::string Text;

protected:
    void DefineProperties(TComponentFiler& filer) override;
};

}  // namespace common
