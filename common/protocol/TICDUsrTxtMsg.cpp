/*
 * Binds the message text to one property that is written even when the text is empty.
 */
#include "common/protocol/TICDUsrTxtMsg.h"

namespace common {

void TICDUsrTxtMsg::DefineProperties(TComponentFiler& filer)
{
    TStreamComponent::DefineProperties(filer);
    filer.DefineProperty(
        "UserMessage", [this](TComponentReader& r) { return r.ReadString(Text); },
        [this](TComponentWriter& w) { w.WriteString(Text); }, true);
}

}  // namespace common
