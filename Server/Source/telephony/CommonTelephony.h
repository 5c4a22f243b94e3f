// The CTI driver wrapper (TTSAPI, its interface ITTSAPI and the request
// queue) lives in common/platform/cti, where the console uses it too; the
// server names it as its own.
#pragma once

#include "common/platform/cti/ITTSAPI.h"
#include "common/platform/cti/TCTRequestQueue.h"
#include "common/platform/cti/TTSAPI.h"

namespace server {

using common::ITTSAPI;
using common::TCTRequestQueue;
using common::TTSAPI;

}  // namespace server
