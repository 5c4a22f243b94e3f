#include "console/mainwindow/TNumLock.h"

#include <QGuiApplication>
#include <QString>
#include <QtGui/qguiapplication_platform.h>

// Last: the X headers' macros (None, Bool, Status) would reach Qt's.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace console {

namespace {

// The display asked for: a named one opened for the call, else the one Qt's
// X11 platform works on (none on any other platform).
class TDisplay {
public:
    explicit TDisplay(const char* name)
    {
        if (name) {
            own_ = XOpenDisplay(name);
            display_ = own_;
            return;
        }
        if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) display_ = x11->display();
    }
    ~TDisplay()
    {
        if (own_) XCloseDisplay(own_);
    }
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    Display* Get() const { return display_; }
    // The modifier that the NumLock key locks; 0 when the keyboard has none.
    unsigned NumLockMask() const { return display_ ? XkbKeysymToModifiers(display_, XK_Num_Lock) : 0; }

private:
    Display* own_ = nullptr;
    Display* display_ = nullptr;
};

}  // namespace

std::optional<bool> ReadNumLock(const char* display)
{
    const TDisplay x(display);
    const unsigned mask = x.NumLockMask();
    if (mask == 0) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(x.Get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return (state.locked_mods & mask) != 0;
}

bool SetNumLock(bool on, const char* display)
{
    const TDisplay x(display);
    const unsigned mask = x.NumLockMask();
    if (mask == 0) return false;
    if (!XkbLockModifiers(x.Get(), XkbUseCoreKbd, mask, on ? mask : 0)) return false;
    XSync(x.Get(), 0);
    return true;
}

}  // namespace console
