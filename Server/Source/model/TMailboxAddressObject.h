// One distinct mailbox address of the contacts (contact property
// "CPN000008"), and the calendar profile whose e-mail address it is. The
// configuration's MailboxAddressList owns them, keyed by the address
// lower-cased and trimmed.
#pragma once

#include <string>

namespace server {

class TVexaProfileInfo;

class TMailboxAddressObject {
public:
    std::string MailboxAddress;
    TVexaProfileInfo* Profile = nullptr;  // set and cleared by the calendar hooks
};

}  // namespace server
