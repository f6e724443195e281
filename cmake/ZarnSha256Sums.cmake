# SPDX-License-Identifier: MIT
# Writes SHA256SUMS as sha256sum does, one "<sum>  <name>" a line, so that
# `sha256sum -c SHA256SUMS` in the files' folder checks them.
#   cmake -DOUT=SHA256SUMS -DFILES="a|b" -P ZarnSha256Sums.cmake
# or, as one of CPACK_POST_BUILD_SCRIPTS, for the packages cpack just made.
if(DEFINED CPACK_PACKAGE_FILES)
  # The packages are still in cpack's work folder; they go to this one next.
  set(FILES ${CPACK_PACKAGE_FILES})
  set(OUT ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
else()
  string(REPLACE "|" ";" FILES "${FILES}")
endif()
set(lines "")
foreach(file IN LISTS FILES)
  file(SHA256 ${file} sum)
  get_filename_component(name ${file} NAME)
  string(APPEND lines "${sum}  ${name}\n")
endforeach()
file(WRITE ${OUT} "${lines}")
