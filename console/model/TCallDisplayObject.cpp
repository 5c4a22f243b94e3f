/*
 * Ties a screen line to its call and works out the line's texts, pictures and colour from the two.
 * The call is read at each request, so a line without a call falls back to no picture or no
 * colour.
 */
#include "console/model/TCallDisplayObject.h"

#include "console/model/TCallObject.h"
#include "console/model/base/ConsoleText.h"

namespace console {

TBaseCallDisplayObject::~TBaseCallDisplayObject()
{
    // The call may have been bound to a newer line since; that link must stay.
    if (Call && Call->DisplayObject == this) Call->DisplayObject = nullptr;
}

void TBaseCallDisplayObject::SetCall(TCallObject* call)
{
    if (Call && Call->DisplayObject == this) Call->DisplayObject = nullptr;
    Call = call;
    if (Call) Call->DisplayObject = this;
}

TPictureId TCallDisplayObject::GetNotesBitmap() const
{
    return Trim(NotesText).empty() ? NoPicture : notesPicture_;
}

int32_t TCallDisplayObject::GetTextColour() const
{
    if (!Call) return NoColour;
    if (Call->ConferenceController) return 0x808000;
    // The order of the tests decides: an internal call with CallStatus 8 is blue, not red.
    if (Call->IsInternal()) return 0xFF0000;
    if (Call->CallStatus == 8 || Call->CallType == 1) return 0x0000FF;
    return 0x008000;
}

std::string THeldCallDisplayObject::GetCallerText() const
{
    if (!Trim(FirstName).empty()) return Trim(FirstName + " " + LastName);
    if (!Trim(LastName).empty()) return Trim(LastName);
    return Trim(Company);
}

std::string THeldCallDisplayObject::GetHeldTimeText() const
{
    return std::to_string(HeldMinutes) + ":" + (HeldSeconds <= 9 ? "0" : "") + std::to_string(HeldSeconds);
}

TPictureId THeldCallDisplayObject::GetNotesBitmap() const
{
    // Reads the notes of the call, not the line's own Notes.
    if (!Call || Trim(Call->HeldNotes).empty()) return NoPicture;
    return notesPicture_;
}

TPictureId THeldCallDisplayObject::GetOwnerBitmap(const std::string& ownClientReference) const
{
    if (!Call || Call->QueuedBy == ownClientReference) return NoPicture;
    return otherOperatorPicture_;
}

}  // namespace console
