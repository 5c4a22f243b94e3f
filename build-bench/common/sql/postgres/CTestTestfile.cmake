# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/common/sql/postgres
# Build directory: /work/wt/routing-queues/build-bench/common/sql/postgres
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/common/sql/postgres/common_sql_postgres_tests[1]_include.cmake")
