// The start-up's wiring of the XML message service: the router reads the
// paging groups, their members and one directory group through the
// databases' look-ups (every reference escaped there).
#pragma once

namespace server {

class TICDDatabases;
class TICDEnvironment;

// `databases` must outlive the router's use of the fetches.
void BindXMLMessageFetches(TICDEnvironment& router, TICDDatabases& databases);

}  // namespace server
