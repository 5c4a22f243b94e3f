// The change notice (record 233) is encoded and decoded by the shared record
// codecs; the server's administration names them unqualified.
#pragma once

#include "common/protocol/RecordChange.h"

namespace server {

using common::DecodeRecordChange;
using common::EncodeRecordChange;
using common::RecordChangeOf;
using common::RecordChangeType;
using common::TRecordChange;
using common::TRecordChangeElement;
using common::TRecordChangeState;

using common::ICDDS_ADD;
using common::ICDDS_AMEND;
using common::ICDDS_DELETE;

using common::ICDCTE_AGENT;
using common::ICDCTE_AGENTCALLFORWARD;
using common::ICDCTE_AGENTOPTIONS;
using common::ICDCTE_AGENTSKILLS;
using common::ICDCTE_QUEUE;
using common::ICDCTE_QUEUEOVERFLOW;
using common::ICDCTE_QUEUETHRESHOLD;

}  // namespace server
