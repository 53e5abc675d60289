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
file(GLOB VORASIN_MAN1 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${VORASIN_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
file(GLOB VORASIN_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${VORASIN_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT programs)
file(GLOB VORASIN_EXAMPLE_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.sh)
install(PROGRAMS ${VORASIN_EXAMPLE_SCRIPTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/local DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT programs)
# Sample drop files of each format, and the maker of a PCBOARD.SYS (which a BBS writes in binary).
install(FILES ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DOOR.SYS ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DORINFO1.DEF
              ${PROJECT_SOURCE_DIR}/tests/door/fixtures/CALLINFO.BBS ${PROJECT_SOURCE_DIR}/tests/door/fixtures/GENERIC.SYS
              ${PROJECT_SOURCE_DIR}/tests/door/fixtures/DOOR32.SYS
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/drop-files COMPONENT programs)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tests/e2e/fixtures/make_pcboard.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/drop-files COMPONENT programs)

# ---- The door kit ------------------------------------------------------------------------------------
# The libraries, headers, CMake package and pkg-config files are installed by kit/CMakeLists.txt.
file(GLOB VORASIN_MAN3 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.3)
install(FILES ${VORASIN_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/wall/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/wall/main.cpp
              ${PROJECT_SOURCE_DIR}/examples/wall/wall.cpp ${PROJECT_SOURCE_DIR}/examples/wall/wall.h
              ${PROJECT_SOURCE_DIR}/examples/wall/wall_test.cpp ${PROJECT_SOURCE_DIR}/examples/wall/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/wall COMPONENT programs)

# ---- Debian packages: cpack -G DEB in the build folder -----------------------------------------------
set(CPACK_PACKAGE_NAME vorasin)
set(CPACK_PACKAGE_VENDOR "The Vorasin developers")
set(CPACK_PACKAGE_CONTACT "The Vorasin developers <vorasin@localhost>")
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
Admits one caller at a time into the door that follows it, by a lock file in the
door's folder. Includes dropinfo, which shows a drop file as the door reads it,
and vpc-attach, which looks in on a headless node's console.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorasin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "vorasin (= ${PROJECT_VERSION}), libncurses-dev, libtelnet-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "cmake, g++, libgtest-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Door kit: build BBS doors on the door-support library
Static libraries, headers, a CMake package and pkg-config files for doors on the
door-support library and the virtual PC it runs on, with a test kit that runs a
whole call against a scripted caller and sysop on the virtual clock.")
include(CPack)
