/*
 * Clears LinkedRecord in the links listed here when their record goes, so their destructors do not
 * reach into freed memory.
 */
#include "Server/Source/model/TResourceAccessLink.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TResourceAccessGroup.h"

namespace server {

TResourceAccessLink::TResourceAccessLink() : AccessLinks(true) {}

TResourceAccessLink::~TResourceAccessLink()
{
    ClearBackLinks(AccessLinks, this, &TResourceAccessInternal::LinkedRecord);
}

}  // namespace server
