# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/Server/Source/database/testing
# Build directory: /work/wt/routing-queues/build-bench/Server/Source/database/testing
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
