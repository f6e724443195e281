# SPDX-License-Identifier: MIT
# The project's warning flags, as the INTERFACE target zarn_warnings that
# zarn_link_warnings() links into every target defined under the source tree,
# so code built from elsewhere (GoogleTest's sources) keeps its own flags.
add_library(zarn_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(zarn_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${ZARN_WERROR}>:-Werror>)
elseif(MSVC)
  target_compile_options(zarn_warnings INTERFACE /W4 /permissive- $<$<BOOL:${ZARN_WERROR}>:/WX>)
endif()

# The sanitizers stay on everything: a library built without them would hide
# its faults from the tests that call it.
if(ZARN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Links zarn_warnings into each compiled target of DIR and the folders below
# it; called once, at the end of the top-level CMakeLists.txt, so no target
# can be added without the warnings.
function(zarn_link_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE zarn_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE ours)
    if(ours)
      zarn_link_warnings(${subdir})
    endif()
  endforeach()
endfunction()
