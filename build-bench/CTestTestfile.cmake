# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues
# Build directory: /work/wt/routing-queues/build-bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("common")
subdirs("console")
subdirs("Server")
subdirs("tools")
subdirs("bench")
