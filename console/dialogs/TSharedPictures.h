// The console's shared pictures: the small pictures its lists draw (number
// kinds, telephone states, presence, paging, meetings, notes, recalls,
// contact roles, speed dials), numbered 1 to 42 in the order of the picture
// legend, each with the interface text that describes it. Drawn on first
// use. Main thread only.
#pragma once

#include "console/model/TDirectoryModel.h"

#include <QPixmap>

#include <string>

namespace console {

class TStringConstants;

inline constexpr int SharedPictureCount = 42;

// The picture of number n (1 to 42), 16 by 16 pixels; a null picture for
// another number.
QPixmap SharedPicture(int n);
// The description of picture n in the current language; empty for another number.
std::string SharedPictureDescription(const TStringConstants& texts, int n);

// A busy lamp's picture: the legend's telephone picture of that state; the
// two states the legend has none for (do not disturb, forwarded) drawn
// alike; a null picture for none.
QPixmap DevicePicture(TDevicePicture picture);
// A directory entry's presence picture (its presence status picture, else
// its busy lamp); a null picture for neither.
QPixmap PresencePicture(const TCustomDisplayObject::TPresenceBitmap& picture);

}  // namespace console
