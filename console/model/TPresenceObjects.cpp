/*
 * Keeps the links between presence statuses, contact statuses and contacts consistent in both
 * directions. SetPresenceStatus moves a contact status between member lists, and the destructors
 * clear what the other side still points to. AssignAlternate looks up the contact behind an
 * alternate number in the directory's number index and enters this contact in that owner's
 * AlternateOf; FreeAlternateLine takes the entry out again.
 */
#include "console/model/TPresenceObjects.h"

#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"

#include "console/model/base/ConsoleText.h"

#include <algorithm>

namespace console {

TOPRPresenceStatus::~TOPRPresenceStatus()
{
    // listedIn_ is cleared as well, so a later SetPresenceStatus on the member does not reach into
    // this destroyed list.
    for (TOPRContactStatus* member : Members) {
        member->Status = nullptr;
        member->listedIn_ = nullptr;
    }
}

TOPRContactStatus::~TOPRContactStatus()
{
    FreeAlternateLine();
    SetPresenceStatus(nullptr);
}

void TOPRContactStatus::FreeAlternateLine()
{
    // Moving the line out makes AlternateLine null before the screen callback and NamesContact
    // run, while the object itself lives until the return.
    const std::unique_ptr<TPresenceAlternateDisplayObject> line = std::move(AlternateLine);
    if (!line) return;
    if (Repository && Repository->Dir.RemoveAlternateFromScreen) Repository->Dir.RemoveAlternateFromScreen(line.get());
    // The contact the line stood for forgets this one unless another of its
    // lines still names it.
    TContactRepository* named = line->AlternateRepository;
    if (!named || !Repository || named == Repository || Repository->NamesContact(named)) return;
    const int at = named->AlternateOf.IndexOfKeyedObject(Repository->ContactRef, Repository);
    if (at >= 0) named->AlternateOf.Delete(at);
}

void TOPRContactStatus::AssignAlternate(const std::string& number)
{
    const std::string trimmed = Trim(number);
    if (AlternateLine && AlternateLine->Number == trimmed) return;
    FreeAlternateLine();
    if (trimmed.empty() || !Repository) return;
    TContactRepository* owner = nullptr;
    // The lookup uses the digits alone, but the line keeps the trimmed text. A number without
    // digits finds no owner and stands for this status's own contact.
    const std::string digits = KeepNumericChars(trimmed, {});
    if (!digits.empty()) {
        if (const auto* hit = dynamic_cast<const TCustomDisplayObject*>(Repository->Dir.NumberIndex.FindByNumber(digits)))
            owner = hit->Repository;
    }
    if (owner && owner != Repository) {
        AlternateLine = std::make_unique<TPresenceAlternateDisplayObject>(Repository->Dir, owner, trimmed);
        if (owner->AlternateOf.IndexOfKeyedObject(Repository->ContactRef, Repository) < 0)
            owner->AlternateOf.AddObject(Repository->ContactRef, Repository);
    } else {
        AlternateLine = std::make_unique<TPresenceAlternateDisplayObject>(Repository->Dir, Repository, trimmed);
    }
}

std::string TOPRContactStatus::GetAlternateText() const
{
    if (DefaultContactNo.empty() || AlternateOwnerName.empty()) return DefaultContactNo;
    return AlternateOwnerName + " (" + DefaultContactNo + ")";
}

TPresencePicture TOPRContactStatus::GetStatusBitmap() const
{
    const bool alternate = !Trim(DefaultContactNo).empty();
    if (DND) return alternate ? TPresencePicture::AlternateNumbersDoNotDisturb : TPresencePicture::DoNotDisturb;
    return alternate ? TPresencePicture::AlternateNumbers : TPresencePicture::StatusSet;
}

void TOPRContactStatus::SetPresenceStatus(const TOPRPresenceStatus* status)
{
    if (listedIn_ && listedIn_ != status) {
        auto& members = listedIn_->Members;
        members.erase(std::remove(members.begin(), members.end(), this), members.end());
        listedIn_ = nullptr;
    }
    Status = status;
    // When the same status is set again listedIn_ still holds it, so the member is not added
    // twice.
    if (status && !listedIn_) {
        status->Members.push_back(this);
        listedIn_ = status;
    }
}

}  // namespace console
