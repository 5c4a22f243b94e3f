#include "console/model/TPresenceObjects.h"

#include "console/model/base/ConsoleText.h"

#include <algorithm>

namespace console {

TOPRPresenceStatus::~TOPRPresenceStatus()
{
    for (TOPRContactStatus* member : Members) {
        member->Status = nullptr;
        member->listedIn_ = nullptr;
    }
}

TOPRContactStatus::~TOPRContactStatus() { SetPresenceStatus(nullptr); }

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
    if (status && !listedIn_) {
        status->Members.push_back(this);
        listedIn_ = status;
    }
}

}  // namespace console
