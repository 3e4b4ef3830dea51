# Warnings and sanitizers for every target of the project: zv_target_defaults(target)
add_library(zv_warnings INTERFACE)
add_library(zv::warnings ALIAS zv_warnings)
target_compile_options(zv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${ZV_WERROR}>:-Werror>)

add_library(zv_sanitize INTERFACE)
add_library(zv::sanitize ALIAS zv_sanitize)
if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang (libFuzzer): configure with CXX=clang++ CC=clang")
  endif()
  # Every target, the library above all, carries the fuzzer's coverage
  # instrumentation and the sanitizers: what the targets explore is the
  # library's code, not only their own few lines.
  target_compile_options(zv_sanitize INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zv_sanitize INTERFACE -fsanitize=address,undefined)
elseif(ZV_SANITIZE)
  target_compile_options(zv_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zv_sanitize INTERFACE -fsanitize=address,undefined)
elseif(ZV_TSAN)
  # -Wno-tsan: GCC warns that it does not model atomic_thread_fence, which
  # Asio's headers use; the service's own shared state is what we check.
  target_compile_options(zv_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(zv_sanitize INTERFACE -fsanitize=thread)
endif()

function(zv_target_defaults target)
  target_link_libraries(${target} PRIVATE zv::warnings zv::sanitize)
endfunction()
