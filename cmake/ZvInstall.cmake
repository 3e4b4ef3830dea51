# What `cmake --install` puts beside the targets (their own rules live where
# they are defined): the CMake package, zomvara.pc, example settings, the
# register's schemas, the socket service's systemd unit and its user, and the
# desk tools' launcher. Then the Debian packages (cpack -G DEB).
#
# Components, one per Debian package:
#   lib   libzomvara2        the shared library
#   dev   libzomvara-dev     header, pkg-config file, CMake package
#   tools zomvara-tools      zomvara, zomvara-encoder-sim, schemas, examples, service unit
#   desk  zomvara-desk-demo  EncoderDemo, CardMaker, the stand-in libTelvoro
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zomvara)
set(ZV_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zomvara)
set(ZV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

# ---- For hosts: CMake package and pkg-config ------------------------------
install(EXPORT zomvaraTargets NAMESPACE zomvara:: FILE zomvaraTargets.cmake
  DESTINATION ${ZV_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${ZV_PACKAGING}/zomvaraConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zomvaraConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zomvaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zomvaraConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zomvaraConfigVersion.cmake
  DESTINATION ${ZV_INSTALL_CMAKEDIR} COMPONENT dev)

# The .pc file finds its prefix from its own place, so the tree can be moved.
set(zv_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZV_PC_TO_PREFIX /${zv_pc_dir} /)
string(REGEX REPLACE "/$" "" ZV_PC_TO_PREFIX "${ZV_PC_TO_PREFIX}")
configure_file(${ZV_PACKAGING}/zomvara.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zomvara.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zomvara.pc DESTINATION ${zv_pc_dir} COMPONENT dev)

# ---- The socket service (the example settings come with cli/) ---------------
if(NOT WIN32)
  # The unit names the installed zomvara by its absolute path, known only
  # when installing (cmake --install --prefix, or the package's /usr).
  install(CODE "
    set(ZV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    foreach(unit serve api)
      configure_file(\"${ZV_PACKAGING}/zomvara-\${unit}@.service.in\"
        \"${CMAKE_CURRENT_BINARY_DIR}/unit/zomvara-\${unit}@.service\" @ONLY)
    endforeach()"
    COMPONENT tools)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/unit/zomvara-serve@.service
    ${CMAKE_CURRENT_BINARY_DIR}/unit/zomvara-api@.service
    DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES ${ZV_PACKAGING}/zomvara.sysusers DESTINATION lib/sysusers.d
    RENAME zomvara.conf COMPONENT tools)
endif()

# ---- The desk tools' launcher ----------------------------------------------
if(ZV_QT AND NOT WIN32)
  file(RELATIVE_PATH ZV_BIN_TO_DESK /${CMAKE_INSTALL_BINDIR} /${ZV_INSTALL_DESKDIR})
  configure_file(${ZV_PACKAGING}/zomvara-desk.in ${CMAKE_CURRENT_BINARY_DIR}/zomvara-desk @ONLY)
  install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/zomvara-desk DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT desk)
  # Manual pages are installed compressed, as Debian has them.
  execute_process(COMMAND gzip -9nc ${ZV_PACKAGING}/zomvara-desk.1
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/zomvara-desk.1.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZV_PACKAGING}/zomvara-desk.1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zomvara-desk.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desk)
endif()

# ---- Each package's changelog and copyright ----------------------------------
# copyright is the machine-readable Debian file: every file Apache-2.0.
execute_process(COMMAND gzip -9nc ${ZV_PACKAGING}/changelog
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZV_PACKAGING}/changelog)
foreach(zv_pair lib:libzomvara2 dev:libzomvara-dev tools:zomvara-tools desk:zomvara-desk-demo)
  string(REPLACE ":" ";" zv_pair ${zv_pair})
  list(GET zv_pair 0 zv_component)
  list(GET zv_pair 1 zv_package)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${ZV_PACKAGING}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${zv_package} COMPONENT ${zv_component})
endforeach()

# ---- Debian packages ---------------------------------------------------------
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/ZvDebian.cmake)
endif()
