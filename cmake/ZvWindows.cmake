# Windows builds (mingw-w64 cross compilers): what the Debian host offers
# for Linux only is stood in for here.
#
# Header-only libraries live in /usr/include, which a cross compiler must not
# search as a whole (glibc's headers would shadow mingw's). A folder of links
# to just those libraries stands in.
set(zv_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${zv_host_headers})
foreach(entry nlohmann asio asio.hpp CLI boost)
  if(NOT EXISTS ${zv_host_headers}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${zv_host_headers}/${entry} SYMBOLIC)
  endif()
endforeach()
foreach(target nlohmann_json::nlohmann_json CLI11::CLI11 zv::asio Boost::headers)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${zv_host_headers}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${zv_host_headers})
endforeach()
set_property(TARGET zv::asio PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

# Windows 7 and later.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)

# The runtime of the compiler goes inside every binary: ZOMVARA.dll then
# needs nothing beside it but Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

# Programs and ZOMVARA.dll side by side in bin/, where Windows finds the DLL.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# zv_version_resource(target "description"): a VERSIONINFO resource
# (version, product name, description) in the target's file, so Windows shows
# them in its properties.
enable_language(RC)
function(zv_version_resource target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZV_RC_FILETYPE VFT_DLL)
    set(ZV_RC_FILENAME ${name}.dll)
  else()
    set(ZV_RC_FILETYPE VFT_APP)
    set(ZV_RC_FILENAME ${name}.exe)
  endif()
  set(ZV_RC_NAME ${name})
  set(ZV_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
