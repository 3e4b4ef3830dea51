# Warnings and sanitizers for every target of the project: zv_target_defaults(target)
add_library(zv_warnings INTERFACE)
add_library(zv::warnings ALIAS zv_warnings)
target_compile_options(zv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${ZV_WERROR}>:-Werror>)

add_library(zv_sanitize INTERFACE)
add_library(zv::sanitize ALIAS zv_sanitize)
if(ZV_SANITIZE)
  target_compile_options(zv_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zv_sanitize INTERFACE -fsanitize=address,undefined)
elseif(ZV_TSAN)
  target_compile_options(zv_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zv_sanitize INTERFACE -fsanitize=thread)
endif()

function(zv_target_defaults target)
  target_link_libraries(${target} PRIVATE zv::warnings zv::sanitize)
endfunction()
