// The request-processing interface that the API clients and the managers
// share (not in the type library), and the handler of a synchronous
// request: a routine bound to an object that serves the request's current
// item (or the whole request).
#pragma once

#include "admin/framework/TypeLib.h"

#include <cstdint>
#include <string>

namespace admin {

// A method bound to an object: Code called with Data and the request.
// Unassigned while Code is null.
struct TRequestHandler {
    ReturnCodes (*Code)(void* data, IRequest* request) = nullptr;
    void* Data = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void Clear()
    {
        Code = nullptr;
        Data = nullptr;
    }
    ReturnCodes operator()(IRequest* request) const { return Code(Data, request); }
};

struct IRequestProcessor : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{C2EF03D9-FAEA-461D-B6F0-4226DC51D23E}");
    virtual ReturnCodes ProcessAsyncRequest() = 0;
    virtual ReturnCodes ProcessSynchronousRequest(IRequest* request) = 0;
    virtual ReturnCodes PostProcessAsyncRequest(int32_t invokeId, const std::string& debugString, bool lock) = 0;
    virtual ReturnCodes PostProcessAsyncRequest(bool requestSupported, bool lock) = 0;
    virtual ReturnCodes GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                                     int16_t* processOnce) = 0;

protected:
    ~IRequestProcessor() = default;
};

}  // namespace admin

namespace admin::com {
template <>
struct IsInterface<::admin::IRequestProcessor> : std::true_type {};
}  // namespace admin::com
