# add_zv_test(name SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...] [NO_MAIN]
#             [ENVIRONMENT VAR=value ...])
# NO_MAIN: the sources bring their own main() (otherwise gtest_main links in).
# ENVIRONMENT: variables set for every test case of the executable.
# One GoogleTest executable; each test case runs as its own CTest test, in a
# process of its own, so the library state and the current directory of one
# case never leak into another.
find_package(GTest REQUIRED)
include(GoogleTest)

function(add_zv_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock zv_test_support)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
  # A list-valued property does not survive the discovery script (a second
  # label would become a property name), so a file included after the
  # discovered tests sets labels and environment on all of them.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(props "")
  if(ARG_LABELS)
    string(APPEND props "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==])\n")
  endif()
  if(ARG_ENVIRONMENT)
    string(APPEND props "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
  endif()
  file(WRITE ${props_file} "if(DEFINED ${name}_TESTS)\n${props}endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
