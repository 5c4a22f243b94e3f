/*
 * Takes a freed forwarding out of its agent's list, unless the link was already cleared.
 */
#include "Server/Source/model/TICDAgentForwarding.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"

namespace server {

TICDAgentForwarding::~TICDAgentForwarding()
{
    if (Agent != nullptr) RemoveReference(Agent->Forwardings, this);
}

}  // namespace server
