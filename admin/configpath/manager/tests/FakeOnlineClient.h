// A stand-in for the online configuration client in the manager's tests:
// it takes requests while its API flag is up, answers a configuration fetch
// with the records given for its CfgType (fed into the fetch the way the
// online client feeds the server's records), and can answer a CfgType with
// a result or an error of the test's choosing, or without an index its
// caller added.
#pragma once

#include "admin/framework/TAPIClientBase.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace admin::tests {

class TFakeOnlineClient : public TSyncClient {
public:
    struct TAnswer {
        ReturnCodes Result = SUCCESS;
        int32_t LastError = 0;
    };

    ReturnCodes InitializeAPI() override { return SUCCESS; }
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        // The client's queue resets the request, as the online client's does.
        ReturnCodes rc = FAILURE;
        com::ComPtr<IUnknown>(request).As<IBaseAutoObject>()->ResetObject(&rc);
        RequestSubTypes subType{};
        request->Get_RequestSubType(&subType);
        SubTypes.push_back(subType);
        TAnswer answer;
        if (subType == RequestSubTypes::ConfigurationFetchRequest) {
            com::ComPtr<IConfiguration> item;
            com::ComPtr<IUnknown>(request).As<IConfigurationRequest>()->Get_RequestItem(item.Put());
            ICDConfigurationType cfgType{};
            item->Get_CfgType(&cfgType);
            Fetched.push_back(static_cast<int32_t>(cfgType));
            auto info = com::ComPtr<IUnknown>(request).As<IInfoObject>();
            for (const auto& [record, kind] : Records[static_cast<int32_t>(cfgType)]) {
                uint32_t handle = 0;
                record->Get_APIObject(&handle);
                info->ProcessNewInfo(handle, kind, &rc);
            }
            if (auto it = Answers.find(static_cast<int32_t>(cfgType)); it != Answers.end()) answer = it->second;
            if (auto it = DroppedIndex.find(static_cast<int32_t>(cfgType)); it != DroppedIndex.end())
                com::ComPtr<IUnknown>(request).As<IMultiIndexInfoObject>()->RemoveIndex(it->second, &rc);
        }
        if (answer.LastError != 0) AssignErrorCode(request, answer.LastError, -1);
        request->Set_Processed(com::ToVariantBool(true));
        return answer.Result;
    }

    template <class Item>
    void Add(ICDConfigurationType cfgType, DataSourceTypes kind, const com::ComPtr<Item>& item)
    {
        Records[static_cast<int32_t>(cfgType)].emplace_back(item.template As<IDataItem>(), kind);
    }

    std::map<int32_t, std::vector<std::pair<com::ComPtr<IDataItem>, DataSourceTypes>>> Records;
    std::map<int32_t, TAnswer> Answers;
    // The index of that name taken off the answer of a CfgType.
    std::map<int32_t, std::string> DroppedIndex;
    std::vector<int32_t> Fetched;
    std::vector<RequestSubTypes> SubTypes;
};

}  // namespace admin::tests
