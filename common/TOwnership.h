// Ownership of the objects held by a list. A list that owns its objects holds
// them as std::unique_ptr and frees them when an entry is replaced, deleted or
// cleared; a list that only refers to objects holds plain pointers and never
// frees them. The choice is part of the list's type, so a referring index over
// records owned elsewhere can never free them by mistake.
#pragma once

#include <memory>
#include <type_traits>

namespace common {

enum class TOwnership { Refers, Owns };

template <class T, TOwnership O>
using THolder = std::conditional_t<O == TOwnership::Owns, std::unique_ptr<T>, T*>;

template <class T>
T* HeldObject(const std::unique_ptr<T>& held) { return held.get(); }
template <class T>
T* HeldObject(T* held) { return held; }

// Gives up a holder that refers to an object already held elsewhere in the
// same owning list (so that storing it twice cannot free the object twice).
template <class T>
void ForgetDuplicate(std::unique_ptr<T>& held) { (void)held.release(); }
template <class T>
void ForgetDuplicate(T*&) {}

}  // namespace common
