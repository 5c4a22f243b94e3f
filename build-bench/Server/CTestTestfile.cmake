# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/Server
# Build directory: /work/wt/routing-queues/build-bench/Server
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("Source/model")
subdirs("Source/database")
subdirs("Source/routing")
subdirs("Source/telephony")
subdirs("Source/core")
