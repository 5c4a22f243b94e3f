// Program entry of the directory service: runs it in the foreground, or
// detached with "--daemon"; "INSTALL" and "UNINSTALL" enable and disable its
// systemd unit. This is the one place where the service's components are
// bound.
#include "common/platform/VersionInfo.h"
#include "dirsync/engine/sources/TLDAPSource.h"
#include "dirsync/service/DatabasesComponent.h"
#include "dirsync/service/ExternalServerComponent.h"
#include "dirsync/service/LinkComponent.h"
#include "dirsync/service/TLDAPService.h"
#include "dirsync/service/UlmetraComponent.h"

int main(int argc, char** argv)
{
    common::SetVersionInfoValue("FileDescription", "Ulmetra");
    // Every source kind runs: LDAP directories, the PBX's own directory read
    // over LDAP ("DVNH"), the PBX's user table ("DVN"); the administration
    // source is the external server's own.
    dirsync::TManagerComponentFactories factories;
    factories.MSIServer = dirsync::MakeLinkComponent;
    factories.Databases = dirsync::MakeDatabasesComponent;
    factories.ExternalServer = [] { return dirsync::MakeExternalServerComponent(dirsync::MakeDirectorySourceKinds()); };
    factories.Ulmetra = dirsync::MakeUlmetraComponent;
    return dirsync::RunUlmetraProgram(argc, argv, factories);
}
