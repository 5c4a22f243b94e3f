// TLockHold: holds an object's own lock (its Lock()/Unlock() pair: a list,
// a queue, the realtime details) for a scope, so that every way out, an
// exception included, lets it go; TRouterHold the same for the routing lock
// of whatever offers LockRouter()/UnlockRouter() (the engine, the sessions'
// router). Release lets it go early; a hold of nothing (nullptr) holds
// nothing.
#pragma once

namespace server {

template <class T>
class TLockHold {
public:
    explicit TLockHold(T& object) : TLockHold(&object) {}
    explicit TLockHold(T* object) : object_(object)
    {
        if (object_ != nullptr) object_->Lock();
    }
    ~TLockHold() { Release(); }
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

    void Release()
    {
        if (object_ != nullptr) object_->Unlock();
        object_ = nullptr;
    }

private:
    T* object_;
};

template <class T>
class TRouterHold {
public:
    explicit TRouterHold(T& router) : TRouterHold(&router) {}
    explicit TRouterHold(T* router) : router_(router)
    {
        if (router_ != nullptr) router_->LockRouter();
    }
    ~TRouterHold() { Release(); }
    TRouterHold(const TRouterHold&) = delete;
    TRouterHold& operator=(const TRouterHold&) = delete;

    void Release()
    {
        if (router_ != nullptr) router_->UnlockRouter();
        router_ = nullptr;
    }

private:
    T* router_;
};

}  // namespace server
