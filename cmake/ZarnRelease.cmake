# SPDX-License-Identifier: MIT
# What a release needs from the build: the build's date, flags that make two
# builds of one commit byte-identical, the man pages, the licence and the
# Debian package (cpack, or the "package" target).

# The build's date: SOURCE_DATE_EPOCH as given, else the commit's time. CMake's
# string(TIMESTAMP) takes it from the environment set here, CPack from
# packaging/cpack-options.cmake; a tool run at build time gets it through
# ZARN_DATED (below), since this environment ends with the configure step.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ZARN_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE ZARN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET TIMEOUT 30)
  endif()
  if(NOT ZARN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP ZARN_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${ZARN_SOURCE_DATE_EPOCH})
endif()
# A command prefix for build-time tools that date what they write (a stripped
# PE file's header, the zip's entries): the same date as the configure step.
set(ZARN_DATED ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZARN_SOURCE_DATE_EPOCH})
string(TIMESTAMP ZARN_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZARN_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

# No build folder, source folder or link time in the binaries.
option(ZARN_REPRODUCIBLE "Map the source and build folders out of the binaries (release builds)" OFF)
if(ZARN_REPRODUCIBLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
if(MINGW)
  # A PE header's link time would differ in every build.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

set(ZARN_PACKAGE zarn-delay-demo)
set(ZARN_APP_ID org.zarndelaydemo.ZarnDelayDemo)
set(ZARN_MAINTAINER "the Zarn Delay Demo authors <authors@zarndelaydemo.org>")
set(ZARN_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${ZARN_PACKAGE})
find_program(ZARN_GZIP gzip)

# A gzip -9n copy of FILE as OUT, made at build time by target TARGET.
function(zarn_gzip target file out)
  if(ZARN_GZIP)
    add_custom_command(OUTPUT ${out}
      COMMAND ${ZARN_GZIP} -9n -c ${file} > ${out}
      DEPENDS ${file}
      COMMENT "gzip ${out}")
  endif()
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# Installs docs/man/PAGE with the project's version in its title line,
# compressed as Debian wants man pages.
function(zarn_install_man page)
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${src} -DOUT=${out} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/ZarnManPage.cmake
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/ZarnManPage.cmake
    COMMENT "man page ${page}")
  if(ZARN_GZIP)
    zarn_gzip(man-${page} ${out} ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    add_custom_target(man-${page} ALL DEPENDS ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()

if(NOT UNIX)
  return()
endif()

# The desktop entry, its metainfo and the icon under the program's id.
set(zarn_pkg ${PROJECT_SOURCE_DIR}/packaging)
configure_file(${zarn_pkg}/${ZARN_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${ZARN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${zarn_pkg}/${ZARN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${ZARN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/zarn-delay-demo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${ZARN_APP_ID}.svg)

# The licence in Debian's machine-readable form, and a Debian changelog that
# points to CHANGELOG.md.
install(FILES ${zarn_pkg}/copyright DESTINATION ${ZARN_DOCDIR})
configure_file(${zarn_pkg}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
zarn_gzip(zarn-changelog ${PROJECT_BINARY_DIR}/packaging/changelog
          ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${ZARN_DOCDIR})

# cmake --build --preset release --target package
#   -> build-dist/zarn-delay-demo_<version>_amd64.deb and its SHA256SUMS
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZARN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Zarn Delay Demo authors")
set(CPACK_PACKAGE_CONTACT ${ZARN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for a two-line audio delay on an FPGA board")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Zarn Delay Demo drives a two-line audio delay on an FPGA board over an RS-232"
  "link: it sets up the board's codecs and audio processor, and three sliders set"
  "both delay times and the wet level. zarn-board-sim plays the board on a"
  "pseudo-terminal and prints what the program sends.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# cpack runs outside this configure: hand it the build's date.
configure_file(${zarn_pkg}/cpack-options.cmake.in ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZarnSha256Sums.cmake)
include(CPack)
