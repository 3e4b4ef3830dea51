# The Windows SDK ZIP for hosts, one per architecture (cpack -G ZIP in a
# Windows tree; scripts/build-windows makes it): everything a host's
# programmer needs in one folder, listed in docs/bindings.md.
#
#   ZOMVARA.dll, zomvara.exe          the library and the tool
#   ZOMVARA.lib, libZOMVARA.dll.a     import libraries: Microsoft's linker, mingw's
#   ZOMVARA.def, zomvara.h            the export table and the header
#   bindings/                         Delphi, C# and Python
#   docs/host-guide.md, docs/bindings.md, LICENSE
set(zv_sdk_bin ${CMAKE_BINARY_DIR}/bin)
install(TARGETS zomvara RUNTIME DESTINATION . COMPONENT sdk ARCHIVE DESTINATION . COMPONENT sdk)
install(TARGETS zomvara_cli RUNTIME DESTINATION . COMPONENT sdk)
install(FILES ${zv_sdk_bin}/ZOMVARA.lib ${PROJECT_SOURCE_DIR}/interface-library/ZOMVARA.def
              ${PROJECT_SOURCE_DIR}/interface-library/include/zomvara.h ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT sdk)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/docs/bindings.md
  DESTINATION docs COMPONENT sdk)
# The bindings as a host takes them: no test hosts, nothing a build left.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION bindings COMPONENT sdk
  PATTERN tests EXCLUDE PATTERN build EXCLUDE PATTERN "*.egg-info" EXCLUDE
  PATTERN __pycache__ EXCLUDE)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(zv_sdk_arch win32)
else()
  set(zv_sdk_arch win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ZOMVARA)
set(CPACK_PACKAGE_VENDOR "ZOMVARA")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ZOMVARA-sdk-${PROJECT_VERSION}-${zv_sdk_arch})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sdk)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Unpacked, the SDK is one folder named as the ZIP.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
# The debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
