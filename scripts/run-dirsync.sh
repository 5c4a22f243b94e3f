#!/usr/bin/env bash
# Builds the directory service (ulmetra) and runs it in the foreground on the
# demo folder and registry of scripts/run.sh (run.sh need not run). Adds, when
# missing, a trace file ("Logging File Name": Trace/ulmetra.log in the folder)
# and a management level of 1, so that the start-up and shut-down steps are
# traced. Ctrl+C (SIGINT) or SIGTERM stops it.
#
#   run-dirsync.sh [--demo-ldap] [ulmetra arguments]
#
# --demo-ldap: a private slapd (tools/ldapsim/slapd-fixture.sh, data in
# Folder/slapd) with three demo people under ou=people, a demo LDAP source
# SRC000905 in the demo databases (made by the server's demo setup when
# missing) that imports the staff among them (surname and telephone number,
# the number as the contact's extension) into the demo directory group at
# start-up, and "Synchronization Mode" BOTH: with run.sh's server running the
# contacts go through it, else straight into the databases. slapd stops with
# the service.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
demo_ldap=0
if [ "${1:-}" = "--demo-ldap" ]; then
  demo_ldap=1
  shift
fi
build=${BRENVO_RUN_BUILD:-build/run}
# BRENVO_RUN_PREBUILT=1: the programs of the tree BRENVO_RUN_BUILD as they
# are, as for run.sh.
if [ -z "${BRENVO_RUN_PREBUILT:-}" ]; then
  bash scripts/deps.sh
  source scripts/demo-build.sh
  targets=(ulmetra brenvo-registry)
  (( demo_ldap )) && targets+=(obrantis_demo_setup)
  brenvo_demo_build "$build" "${targets[@]}"
fi
home=${BRENVO_HOME:-$top/run}
source scripts/demo-folder.sh
brenvo_demo_folder "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
umask 077
tool=$build/tools/registry/brenvo-registry
# The service client's password of the folder (the server refuses the
# built-in one), as run.sh writes it: the service registers with it.
BRENVO_REGISTRY_TOOL=$tool bash scripts/demo-registry.sh service
key='\Software\Quarn Solutions\Brenvo\LDAP Synchronize Server\Runtime Logging'
"$tool" set --keep "$key" 'Logging File Name' "$home/Trace/ulmetra.log"
"$tool" set --keep --dword 1 "$key" 'Management Level'
if (( ! demo_ldap )); then
  exec "$build/dirsync/service/ulmetra" "$@"
fi

# ---- --demo-ldap ----
# The demo databases (rows already there are kept; made new only in a new
# folder, as by run.sh).
brenvo_demo_setup "$build/Server/Source/core/startup/obrantis_demo_setup" "$home"
dbkey='\Software\Quarn Solutions\Brenvo'
database_file() {
  local driver file
  driver=$("$tool" get "$dbkey\\$1" Driver 2>/dev/null || echo SQLite3)
  if [ "$driver" != "SQLite3" ]; then
    echo "--demo-ldap writes its source into SQLite demo databases; \"$1\" uses $driver" >&2
    exit 2
  fi
  file=$("$tool" get "$dbkey\\$1" Database)
  case $file in /*) ;; *) file=$home/$file ;; esac
  [ -f "$file" ] || { echo "$1: $file not found" >&2; exit 2; }
  echo "$file"
}
config_db=$(database_file 'Configuration Database')
logging_db=$(database_file 'Logging Database')

# slapd and its people: two of the staff, one guest. The fixture makes its
# database in an empty folder: the previous run's (and a slapd left running
# on it) goes first, so that each run starts afresh.
slapd_dir=$home/slapd
bash tools/ldapsim/slapd-fixture.sh stop "$slapd_dir"
rm -rf "$slapd_dir"
eval "$(bash tools/ldapsim/slapd-fixture.sh start "$slapd_dir")"
trap 'bash tools/ldapsim/slapd-fixture.sh stop "$slapd_dir"' EXIT
people="ou=people,$BRENVO_TEST_LDAP_BASE_DN"
ldapadd -x -H "$BRENVO_TEST_LDAP_URI" -D "$BRENVO_TEST_LDAP_ADMIN_DN" -y "$BRENVO_TEST_LDAP_PASSWORD_FILE" >/dev/null <<LDIF
dn: $people
objectClass: organizationalUnit
ou: people

dn: uid=alice,$people
objectClass: inetOrgPerson
uid: alice
cn: Alice Archer
sn: Archer
telephoneNumber: 2101
employeeType: staff

dn: uid=bob,$people
objectClass: inetOrgPerson
uid: bob
cn: Bob Baker
sn: Baker
telephoneNumber: 2102
employeeType: staff

dn: uid=carol,$people
objectClass: inetOrgPerson
uid: carol
cn: Carol Cooper
sn: Cooper
telephoneNumber: 2103
employeeType: guest
LDIF
echo "slapd runs on $BRENVO_TEST_LDAP_URI with the people under $people"

# The source, in both databases, when missing. Its connection properties
# follow this run's slapd (its port changes with each start); the password
# is stored scrambled, as the service reads it. With the server running, the
# end of the link's start-up fetch logs the source out and in again, which
# cuts a start-up run still going: AUTO_SYNCH_RECONNECT runs it again at once.
scratch=$(mktemp)
trap 'rm -f "$scratch"; bash tools/ldapsim/slapd-fixture.sh stop "$slapd_dir"' EXIT
"$tool" --file "$scratch" --scrambled set 'Demo' 'Password' < "$BRENVO_TEST_LDAP_PASSWORD_FILE"
scrambled=$("$tool" --file "$scratch" get 'Demo' 'Password')
q() { local v=${1//\'/\'\'}; printf "'%s'" "$v"; }
ldap_port=${BRENVO_TEST_LDAP_URI##*:}
properties=(PLATFORM IP HOST_NAME 127.0.0.1 HOST_PORT "$ldap_port" USER_DN "$BRENVO_TEST_LDAP_ADMIN_DN"
  PASSWORD "$scrambled" PROTOCOL_VERSION 3 BASE_DN "$people" SEARCH_SCOPE 2 OBJECT_CLASS inetOrgPerson
  UNIQUE_PROPERTY uid AUTO_SYNCH_STARTUP YES SYNCH_TYPE_CREATE YES SYNCH_TYPE_MODIFY YES
  SYNCH_TYPE_DELETE YES AUTO_SYNCH_RECONNECT YES)
# A server running on the folder (or any program reading it) may hold a
# database's lock for a moment, as SQLite does when its last connection
# closes: wait for it as the programs do, instead of failing at once.
sql() { sqlite3 -cmd '.timeout 30000' "$@"; }
# Whether this run adds the source: a server already running loaded its
# sources before, and the messages below say what that means.
source_was_there=$(sql "$config_db" "select count(*) from Ext_Source_Header where Source_Unique_Ref = 'SRC000905'")
for db in "$config_db" "$logging_db"; do
  {
    echo "begin;"
    echo "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type,"
    echo "  Source_Active) select 'SRC000905', 'Demo LDAP people', 'R', 'LDAP', 'Y'"
    echo "  where not exists (select 1 from Ext_Source_Header where Source_Unique_Ref = 'SRC000905');"
    echo "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description,"
    echo "  Source_Table, Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type)"
    echo "  select 'SRC000905', 'MAP000905', 'Surname', '', 'sn', 'CONTACT_ITEMS', 'LAST_NAME', '', 'I'"
    echo "  where not exists (select 1 from Ext_Source_Mapping where Source_Mapping_Unique_Ref = 'MAP000905');"
    echo "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description,"
    echo "  Source_Table, Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type)"
    echo "  select 'SRC000905', 'MAP000906', 'Extension', '', 'telephoneNumber', 'CONTACT_NUMBERS', 'INTNL', '', 'I'"
    echo "  where not exists (select 1 from Ext_Source_Mapping where Source_Mapping_Unique_Ref = 'MAP000906');"
    echo "insert into Ext_Source_Rule_Header (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type,"
    echo "  BLF_Ind) select 'SRC000905', 'RUL000905', 'Staff', 'I', 'N'"
    echo "  where not exists (select 1 from Ext_Source_Rule_Header where Source_Rule_Unique_Ref = 'RUL000905');"
    echo "insert into Ext_Source_Rule_Group (Source_Unique_Ref, Source_Rule_Unique_Ref, Directory_Group_Unique_Ref,"
    echo "  Max_Records) select 'SRC000905', 'RUL000905', 'DGP000901', 0"
    echo "  where not exists (select 1 from Ext_Source_Rule_Group where Source_Rule_Unique_Ref = 'RUL000905');"
    echo "insert into Ext_Source_Rule_Items (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name,"
    echo "  Property_Value, Rule_Operator) select 'SRC000905', 'RUL000905', 1, 'employeeType', 'staff', '='"
    echo "  where not exists (select 1 from Ext_Source_Rule_Items where Source_Rule_Unique_Ref = 'RUL000905');"
    for (( i = 0; i < ${#properties[@]}; i += 2 )); do
      name=${properties[i]} value=${properties[i+1]}
      echo "delete from Ext_Source_Properties where Source_Unique_Ref = 'SRC000905' and Property_Name = $(q "$name");"
      echo "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data)"
      echo "  values ('SRC000905', $(q "$name"), $(q "$value"));"
    done
    echo "commit;"
  } | sql -bail "$db"
done
key='\Software\Quarn Solutions\Brenvo\LDAP Synchronize Server'
"$tool" set "$key\Defaults" 'Synchronization Mode' 'BOTH'
# The server link reaches the demo server of run.sh on its client port.
"$tool" set --keep "$key\CT Connection\Primary" 'Server Name' '127.0.0.1'
if server_port=$("$tool" get "$dbkey\Defaults" 'Server Port No.' 2>/dev/null); then
  "$tool" set --keep --dword "$server_port" "$key\CT Connection\Primary" 'Server Port No.'
fi
# Say where the contacts go: through the server when its client port
# answers (once the link has registered, after its start delay), straight
# into the two databases until then or without a server.
link_port=$("$tool" get "$key\CT Connection\Primary" 'Server Port No.' 2>/dev/null || echo 11868)
link_delay=$("$tool" get "$key\CT Connection\Primary" 'Automatic Server Start Delay' 2>/dev/null || echo 60000)
echo "The source SRC000905 imports 2 contacts (alice, bob: the staff; carol is a guest) into the directory group DGP000901 (\"Demo\")."
if (exec 3<>"/dev/tcp/127.0.0.1/$link_port") 2>/dev/null; then
  echo "A server answers on 127.0.0.1:$link_port: the contacts go straight into $config_db and $logging_db"
  echo "until the server link registers (after $(( link_delay / 1000 )) s), then through the server."
  if [ "$source_was_there" = 0 ]; then
    echo "The server loaded its sources before this run added SRC000905: it does not know it; the service keeps"
    echo "the source (\"Source Unknown To The Server Kept\" in $home/Log/LDAPWarnings.log) and its run goes on."
  else
    echo "The server loaded SRC000905 when it started, with an earlier run's slapd port and password: its copy"
    echo "replaces this run's when the link registers and the source cannot log in. Restart scripts/run.sh's"
    echo "server to let it read this run's."
  fi
else
  echo "No server answers on 127.0.0.1:$link_port: the contacts go straight into $config_db and $logging_db."
fi
echo "Every stop of a run before its end is written to $home/Log/LDAPWarnings.log (\"Synch Run Stopped Before Its End\")."
# The service runs as a child, so that slapd is stopped after it; Ctrl+C or
# SIGTERM of the script is handed on to it as SIGTERM.
"$build/dirsync/service/ulmetra" "$@" &
service=$!
trap 'kill -TERM "$service" 2>/dev/null || true' INT TERM
status=0
while kill -0 "$service" 2>/dev/null; do
  wait "$service" && status=0 || status=$?
done
exit "$status"
