# What `cmake --install` installs (GNUInstallDirs, DESTDIR and --prefix honoured):
#   lib/        libkestrix.a, libkestrix.so.MAJOR (SONAME) with its links,
#               cmake/kestrix/ (find_package(kestrix CONFIG) -> kestrix::kestrix and
#               kestrix::kestrix_static), pkgconfig/kestrix.pc and kestrix-static.pc
#   include/kestrix/   the library's headers in their folders, and kestrix_version.h
#   bin/        kxconvert and every tool of tools/
#   share/man/  the pages of man/, by section
#   share/bash-completion/completions/   one completion per tool
#   lib/systemd/{system,user}/   the log holder's units (/lib/systemd/system under /usr)
# in three components, one per Debian package (cmake --install DIR --component NAME):
#   runtime       the shared library (libkestrix1)
#   development   headers, static library, the .so link, CMake and pkg-config files
#                 (libkestrix-dev)
#   tools         programs, manual pages, completions and units (kestrix-tools)
# Tests, benchmarks and fuzz targets are not installed. The Debian control files that
# scripts/package builds the packages with are written into DIR/debian (cmake/debian.cmake).
include(CMakePackageConfigHelpers)

set(KX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrix)

# The libraries: users get the shared one as kestrix::kestrix where it is built.
set_target_properties(kestrix PROPERTIES EXPORT_NAME kestrix_static)
if(TARGET kestrix_shared)
  set_target_properties(kestrix_shared PROPERTIES EXPORT_NAME kestrix)
endif()
install(TARGETS ${KX_LIBRARIES} EXPORT kestrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(EXPORT kestrixTargets NAMESPACE kestrix:: DESTINATION ${KX_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kestrixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kestrixConfig.cmake INSTALL_DESTINATION ${KX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kestrixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kestrixConfig.cmake ${CMAKE_BINARY_DIR}/kestrixConfigVersion.cmake
  DESTINATION ${KX_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: the prefix is found from where kestrix.pc lies, so that a tree installed with
# DESTDIR or moved elsewhere still answers with its own directories.
file(RELATIVE_PATH KX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KX_PC_TO_PREFIX "${KX_PC_TO_PREFIX}")
file(RELATIVE_PATH KX_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH KX_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
# kestrix.pc links the shared library (the static one where only that is built);
# kestrix-static.pc names libkestrix.a itself, with its dependencies in Libs.
set(KX_PC_DEPENDENCIES "-lsqlite3 -lcrypto -lacl -pthread -lrt")
set(KX_PC_NAME kestrix)
set(KX_PC_KIND "shared")
set(KX_PC_LIBS "-L\${libdir} -lkestrix")
set(KX_PC_PRIVATE "${KX_PC_DEPENDENCIES}")
if(NOT TARGET kestrix_shared)
  set(KX_PC_KIND "static")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestrix.pc.in ${CMAKE_BINARY_DIR}/kestrix.pc @ONLY)
set(KX_PC_NAME kestrix-static)
set(KX_PC_KIND "static")
set(KX_PC_LIBS "\${libdir}/libkestrix.a ${KX_PC_DEPENDENCIES}")
set(KX_PC_PRIVATE "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestrix.pc.in ${CMAKE_BINARY_DIR}/kestrix-static.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kestrix.pc ${CMAKE_BINARY_DIR}/kestrix-static.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Headers of the library's folders, each in its folder below include/kestrix.
foreach(dir IN LISTS KX_SUBSYSTEMS)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(header_dir ${header} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrix/${header_dir}
      COMPONENT development)
  endforeach()
endforeach()
install(FILES ${KX_GENERATED_DIR}/kestrix_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrix COMPONENT development)

# Tools, with their bash completion (one script for all, installed under each tool's name).
install(TARGETS ${KX_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
foreach(tool IN LISTS KX_TOOLS)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/kestrix.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${tool} COMPONENT tools)
endforeach()

# Manual pages: man/NAME.SECTION, hand-written roff; @PROJECT_VERSION@ in a page (its .TH
# line) becomes the project's version.
file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-8])
foreach(page IN LISTS man_pages)
  get_filename_component(page_name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${page_name})
  configure_file(${page} ${CMAKE_BINARY_DIR}/man/${page_name} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page_name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endforeach()

# systemd units of the log holder (kxlog -f --journal), for the system and for users. Debian
# keeps a package's system units in /lib/systemd/system; elsewhere they go under the prefix,
# which systemd searches too (/usr/local/lib/systemd/...).
set(KX_INSTALL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KX_SYSTEMD_SYSTEM_DIR /lib/systemd/system)
else()
  set(KX_SYSTEMD_SYSTEM_DIR lib/systemd/system)
endif()
foreach(scope system user)
  configure_file(${CMAKE_SOURCE_DIR}/systemd/${scope}/kestrix-log.service.in
                 ${CMAKE_BINARY_DIR}/systemd/${scope}/kestrix-log.service @ONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/systemd/system/kestrix-log.service DESTINATION ${KX_SYSTEMD_SYSTEM_DIR} COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/systemd/user/kestrix-log.service DESTINATION lib/systemd/user COMPONENT tools)

include(${CMAKE_SOURCE_DIR}/cmake/debian.cmake)
