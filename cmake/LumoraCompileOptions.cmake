# Compile options shared by every project target: warnings, sanitizers and the include root.
add_library(lumora_options INTERFACE)
target_include_directories(lumora_options INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_options(lumora_options INTERFACE -Wall -Wextra)
option(LUMORA_WERROR "Treat warnings as errors (CI builds with it)" OFF)
if(LUMORA_WERROR)
  target_compile_options(lumora_options INTERFACE -Werror)
endif()

if(LUMORA_SANITIZE)
  target_compile_options(lumora_options INTERFACE
    -fsanitize=${LUMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(lumora_options INTERFACE -fsanitize=${LUMORA_SANITIZE})
endif()

# lumora_target_defaults(<target>): what every project library and program links to.
function(lumora_target_defaults target)
  target_link_libraries(${target} PUBLIC lumora_options)
endfunction()
