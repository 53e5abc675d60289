# cmake --install and the Debian packages: the programs with their manual pages, the documentation (its
# folders as in the source tree, so that every link in it resolves: the door kit's reference and the
# example door included), and sample drop files go into the package vorasin; the door kit (libraries,
# headers, CMake package, pkg-config files, the test kit and its manual page; see also kit/) into vorasin-dev, which
# depends on vorasin for its documentation.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ---- Programs, manual pages, documentation -----------------------------------------------------------
install(TARGETS vorasin dropinfo vpc-attach RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
# Programs are installed stripped; the build folder keeps the ones with symbols for debugging.
if(CMAKE_STRIP)
  foreach(program vorasin dropinfo vpc-attach)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")"
            COMPONENT programs)
  endforeach()
endif()
# Manual pages, the changelog and the copyright file as Debian has them: the pages and the changelog
# compressed (gzip -n: no name or time in the file, so that two builds give the same bytes).
find_program(VORASIN_GZIP gzip REQUIRED)
set(VORASIN_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging/gz)
file(MAKE_DIRECTORY ${VORASIN_PACKAGING_DIR})
set(VORASIN_COMPRESSED)
function(vorasin_gzip source output)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output} COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
                     COMMAND ${VORASIN_GZIP} -9nf ${plain} DEPENDS ${source} VERBATIM)
  set(VORASIN_COMPRESSED ${VORASIN_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
file(GLOB VORASIN_MAN1 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
file(GLOB VORASIN_MAN3 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.3)
foreach(page ${VORASIN_MAN1} ${VORASIN_MAN3})
  get_filename_component(name ${page} NAME)
  vorasin_gzip(${page} ${VORASIN_PACKAGING_DIR}/${name}.gz)
endforeach()
list(TRANSFORM VORASIN_MAN1 REPLACE "^.*/([^/]*)$" "${VORASIN_PACKAGING_DIR}/\\1.gz")
list(TRANSFORM VORASIN_MAN3 REPLACE "^.*/([^/]*)$" "${VORASIN_PACKAGING_DIR}/\\1.gz")

# Who the packages name as their maintainer, and in the changelog: set it for packages of your own, as
# -DVORASIN_PACKAGE_MAINTAINER="Name <address>". Debian's tools' DEBFULLNAME and DEBEMAIL give the default.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "The Vorasin developers <vorasin@example.org>")
endif()
set(VORASIN_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING "The packages' maintainer, as Name <address>")
if(NOT VORASIN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "VORASIN_PACKAGE_MAINTAINER must read Name <user@host.domain>, not \"${VORASIN_PACKAGE_MAINTAINER}\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
vorasin_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${VORASIN_PACKAGING_DIR}/changelog.gz)
add_custom_target(vorasin_packaging ALL DEPENDS ${VORASIN_COMPRESSED})

install(FILES ${VORASIN_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
foreach(component programs development)
  if(component STREQUAL "programs")
    set(docdir ${CMAKE_INSTALL_DOCDIR})
  else()
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorasin-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VORASIN_PACKAGING_DIR}/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
file(GLOB VORASIN_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${VORASIN_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT programs)
file(GLOB VORASIN_EXAMPLE_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.sh)
install(PROGRAMS ${VORASIN_EXAMPLE_SCRIPTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/local ${PROJECT_SOURCE_DIR}/examples/systemd
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT programs)
# Sample drop files of each format, and the maker of a PCBOARD.SYS (which a BBS writes in binary).
install(FILES ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DOOR.SYS ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DORINFO1.DEF
              ${PROJECT_SOURCE_DIR}/tests/door/fixtures/CALLINFO.BBS ${PROJECT_SOURCE_DIR}/tests/door/fixtures/GENERIC.SYS
              ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DOOR32.SYS
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/drop-files COMPONENT programs)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/drop-files/make_pcboard.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/drop-files COMPONENT programs)

# ---- The door kit ------------------------------------------------------------------------------------
# The libraries, headers, CMake package and pkg-config files are installed by kit/CMakeLists.txt.
install(FILES ${VORASIN_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/wall/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/wall/main.cpp
              ${PROJECT_SOURCE_DIR}/examples/wall/wall.cpp ${PROJECT_SOURCE_DIR}/examples/wall/wall.h
              ${PROJECT_SOURCE_DIR}/examples/wall/wall_test.cpp ${PROJECT_SOURCE_DIR}/examples/wall/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/wall COMPONENT programs)

# ---- Debian packages: cpack -G DEB in the build folder -----------------------------------------------
set(CPACK_PACKAGE_NAME vorasin)
set(CPACK_PACKAGE_VENDOR "The Vorasin developers")
set(CPACK_PACKAGE_CONTACT "${VORASIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vorasin)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "Lock door for multi-node BBSs, on a virtual PC
Admits one caller at a time into the door that follows it, by a lock file
in the door's folder, and removes the lock when the door ends. Includes
dropinfo, which shows a drop file as the door reads it, and vpc-attach,
which looks in on a headless node's console.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorasin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "vorasin (= ${PROJECT_VERSION}), libncurses-dev, libtelnet-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "cmake, g++, libgtest-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Door kit: build BBS doors on the door-support library
Static libraries, headers, a CMake package and pkg-config files for doors
on the door-support library and the virtual PC it runs on, with a test kit
that runs a whole call against a scripted caller and sysop on the virtual
clock.")
include(CPack)
