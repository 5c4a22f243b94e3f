// TOptionalHold: holds an object's lock for a scope through the object's own
// enter and leave routines; a null object holds nothing (a handler without a
// router or without an extension directory).
#pragma once

#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

template <class T, void (T::*Enter)(), void (T::*Leave)()>
class TOptionalHold {
public:
    explicit TOptionalHold(T* owner) : owner_(owner)
    {
        if (owner_ != nullptr) (owner_->*Enter)();
    }
    ~TOptionalHold()
    {
        if (owner_ != nullptr) (owner_->*Leave)();
    }
    TOptionalHold(const TOptionalHold&) = delete;
    TOptionalHold& operator=(const TOptionalHold&) = delete;

private:
    T* owner_;
};

// The routing lock (re-entrant) around a short read or change of what the
// routing thread also uses.
using TRouterHold = TOptionalHold<TICDEnvironment, &TICDEnvironment::LockRouter, &TICDEnvironment::UnlockRouter>;

}  // namespace server
