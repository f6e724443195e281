# SPDX-License-Identifier: MIT
# GoogleTest: the installed package, or, when ZARN_GTEST_SOURCE_DIR names a
# source tree (the Windows cross build sets it), built from it with the
# project's compiler. Either way the targets are GTest::gtest, GTest::gtest_main,
# GTest::gmock and GTest::gmock_main.
set(ZARN_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build with the project (empty: find_package)")
if(ZARN_GTEST_SOURCE_DIR)
  if(NOT EXISTS "${ZARN_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "ZARN_GTEST_SOURCE_DIR=${ZARN_GTEST_SOURCE_DIR} holds no GoogleTest sources "
                        "(on Debian: apt-get install googletest)")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${ZARN_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
