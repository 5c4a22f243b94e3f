// TDataAttachment: the seven texts that describe a call to record. The
// client request handler fills them from the call's information; they travel
// unchanged into the record command (where the codec blanks the characters
// that would shift the recorder's fields). A plain record, owned by the
// event item that carries it.
#pragma once

#include <array>
#include <string>

namespace server::recording {

inline constexpr int kAttachmentTexts = 7;

struct TDataAttachment {
    std::array<std::string, kAttachmentTexts> Texts;
};

}  // namespace server::recording
