// TLockHolder: holds an object's own lock (its Lock/Unlock pair) for a scope.
#pragma once

namespace server {

template <class T>
class TLockHolder {
public:
    explicit TLockHolder(T& object) : object_(object) { object_.Lock(); }
    ~TLockHolder() { object_.Unlock(); }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

private:
    T& object_;
};

}  // namespace server
