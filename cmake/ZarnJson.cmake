# SPDX-License-Identifier: MIT
# nlohmann/json (Debian's nlohmann-json3-dev, MIT, header only) as the target
# nlohmann_json::nlohmann_json. The Windows cross build looks only under the
# MinGW root for packages, so there the header-only library is taken from the
# build machine's /usr/include, which is the same code.
if(CMAKE_CROSSCOMPILING)
  find_path(ZARN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  # A copy of the header path of its own: -isystem /usr/include would put the
  # build machine's C library ahead of MinGW's.
  set(ZARN_JSON_COPY ${CMAKE_BINARY_DIR}/json-include)
  file(COPY ${ZARN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${ZARN_JSON_COPY})
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ZARN_JSON_COPY}
                        INTERFACE_INCLUDE_DIRECTORIES ${ZARN_JSON_COPY})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()
