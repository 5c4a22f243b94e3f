// Event properties are std::function members. FireEvent raises one: an empty
// handler is skipped and whatever the handler throws is caught here, so an
// event never unwinds into the component that raised it. Returns false when
// the handler threw.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace common {

template <class Sig, class... Args>
bool FireEvent(const std::function<Sig>& handler, Args&&... args) noexcept
{
    if (!handler) return true;
    try {
        handler(std::forward<Args>(args)...);
        return true;
    } catch (...) {
        return false;
    }
}

// The debug event every component of the messaging layer reports through.
using TDebugEvent = std::function<void(const std::string& text)>;

}  // namespace common
