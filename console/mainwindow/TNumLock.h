// The keyboard's NumLock state on an X display, read and set through the X
// keyboard extension: on the application's own display (Qt's X11 platform),
// or on a display named (the tests' virtual one). Where there is no X
// display (Qt's offscreen platform, a Wayland session) nothing can be read
// or set. Main thread only.
#pragma once

#include <optional>

namespace console {

// On or off; none without an X keyboard.
std::optional<bool> ReadNumLock(const char* display = nullptr);
// Locks (on) or unlocks NumLock; false when it could not be asked for.
bool SetNumLock(bool on, const char* display = nullptr);

}  // namespace console
