# Sourced by the scripts that run a demo on a program folder (run.sh,
# run-console.sh, run-dirsync.sh): whether the demo set-up may make new
# databases there.
#
#   brenvo_demo_folder HOME          makes the program folder HOME; one made
#                                    here, or found empty, is new until the
#                                    demo set-up has made its databases
#   brenvo_demo_setup PROGRAM HOME   runs the demo set-up PROGRAM on HOME
#
# In a new folder the set-up makes the databases the registry names, with
# the demo rows. In a folder set up before, a database the registry names
# and that is missing is a slip in its path (or a lost file): the set-up
# refuses it (one line, exit status 78) rather than make a second database
# with the demo rows beside the real one, unless BRENVO_DEMO_NEW_DATABASES=1
# says to make it. A new folder holds the file .new-demo-folder until then,
# so that a first run stopped before its set-up still counts as new.
brenvo_demo_folder() {
  local home=$1
  if [ ! -d "$home" ] || [ -z "$(ls -A "$home" 2>/dev/null)" ]; then
    mkdir -p "$home"
    : > "$home/.new-demo-folder"
  fi
}

brenvo_demo_setup() {
  local program=$1 home=$2
  local args=()
  if [ ! -e "$home/.new-demo-folder" ] && [ "${BRENVO_DEMO_NEW_DATABASES:-}" != 1 ]; then
    args=(--existing)
  fi
  "$program" "${args[@]}" || return
  rm -f "$home/.new-demo-folder"
}
