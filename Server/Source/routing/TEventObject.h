// TEventObject: a value field of a routing event that holds either a number
// or an owned object (a request record, a copied text, a pending CT request).
// The event owns what it carries: freeing the event frees the object once,
// and a handler that keeps the object takes it out with Take<T>(), which
// checks the type, so a wrong guess gives nullptr and never a bad cast.
//
// Plain data; no lock, fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace server {

// Requests that a client is waiting on carry the client and its transaction
// number; whoever answers clears Client, so a request is answered once.
class TICDClientConn;
struct TClientRequest {
    virtual ~TClientRequest() = default;
    TICDClientConn* Client = nullptr;
    int32_t TransactionNumber = 0;
};

class TEventObject {
public:
    TEventObject() = default;
    TEventObject(const TEventObject&) = delete;
    TEventObject& operator=(const TEventObject&) = delete;
    ~TEventObject() { Reset(); }

    int64_t Number = 0;

    template <class T>
    void Set(std::unique_ptr<T> object)
    {
        Reset();
        if (!object) return;
        T* raw = object.release();
        object_ = raw;
        type_ = &typeid(T);
        deleter_ = [](void* p) { delete static_cast<T*>(p); };
        if constexpr (std::is_base_of_v<TClientRequest, T>) request_ = raw;
    }

    // The object when it is a T, else nullptr; stays owned by the field.
    template <class T>
    T* Get() const
    {
        return (object_ && *type_ == typeid(T)) ? static_cast<T*>(object_) : nullptr;
    }

    // Takes the object out when it is a T; the field keeps nothing then.
    template <class T>
    std::unique_ptr<T> Take()
    {
        T* p = Get<T>();
        if (!p) return nullptr;
        object_ = nullptr;
        type_ = nullptr;
        deleter_ = nullptr;
        request_ = nullptr;
        return std::unique_ptr<T>(p);
    }

    bool HasObject() const { return object_ != nullptr; }
    // The client request the object is, if it is one.
    TClientRequest* Request() const { return request_; }

    void Reset()
    {
        if (object_ && deleter_) deleter_(object_);
        object_ = nullptr;
        type_ = nullptr;
        deleter_ = nullptr;
        request_ = nullptr;
    }

private:
    void* object_ = nullptr;
    const std::type_info* type_ = nullptr;
    void (*deleter_)(void*) = nullptr;
    TClientRequest* request_ = nullptr;
};

}  // namespace server
