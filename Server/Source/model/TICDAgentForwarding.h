// Agent_Forwarding: one call forward of an agent, and the configuration's
// list of them (by Forward_Unique_Ref, owning). The owning agent refers to
// its forwardings; a forwarding that is freed leaves its agent's list, and an
// agent that is freed clears its forwardings' agent link.
//
// No lock of its own: changed under the routing lock.
#pragma once

#include <memory>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TICDAgentDetails;

class TICDAgentForwarding {
public:
    TICDAgentForwarding() = default;
    TICDAgentForwarding(const TICDAgentForwarding&) = delete;
    TICDAgentForwarding& operator=(const TICDAgentForwarding&) = delete;
    ~TICDAgentForwarding();

    TICDAgentDetails* Agent = nullptr;  // the owning agent
    TFixedText<9> Forward_Unique_Ref;   // key
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<40> Forward_Data;
    TFixedText<30> Forward_Description;
    TFixedText<5> Forward_Type;
    TFixedText<5> Forward_Redirection_Type;  // "FWDNL", "FWDIM", "FWDBY", "FWDNA"
    TFixedText<5> Forward_Dest_Type;
    TFixedText<40> Forward_Destination;
    // The routing engine's entry of this forward while it is in force; set
    // and cleared by the routing engine, never read here.
    void* ActiveEntry = nullptr;
};

namespace detail {
inline std::string_view ForwardingKeyOf(const TICDAgentForwarding& f) { return f.Forward_Unique_Ref; }
}  // namespace detail

class TICDAgentForwardingList
    : public TRecordSearchList<TBinarySearchList<TICDAgentForwarding, TOwnership::Owns>, detail::ForwardingKeyOf> {
public:
    void AddForwarding(std::unique_ptr<TICDAgentForwarding> forwarding) { AddRecord(std::move(forwarding)); }
    // Takes the record's entry out and hands it back (not freed).
    std::unique_ptr<TICDAgentForwarding> DeleteForwarding(const TICDAgentForwarding* forwarding)
    {
        return ExtractRecord(forwarding);
    }
    TICDAgentForwarding* FindForwarding(std::string_view reference) const { return FindRecord(reference); }
    void ClearForwardings() { Clear(); }
};

}  // namespace server
