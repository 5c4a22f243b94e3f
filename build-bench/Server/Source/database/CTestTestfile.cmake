# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/Server/Source/database
# Build directory: /work/wt/routing-queues/build-bench/Server/Source/database
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/Server/Source/database/server_database_tests[1]_include.cmake")
subdirs("testing")
subdirs("postgres")
