# Checks that the source folders keep their layering: a file may include a header of its own folder
# or of a folder below it, never one above. Folders of the same level share a target and may include
# each other. The core (everything below ui/) never includes a Qt header, and io/ reaches the codecs
# only through the codec table, never a codec unit itself.
#
#   cmake -DROOT=<source tree> -P CheckLayering.cmake
#
# Prints every offending include as file:line and fails when there is one.

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayering: ROOT is not set")
endif()

# Level of each folder, from the bottom of the stack up.
set(level_platform 0)
set(level_platform/db 1)
set(level_image 2)
set(level_processing 2)
set(level_io 3)
set(level_codecs 3)
set(level_tools 4)
set(level_ui 5)
set(level_views 6)
set(level_dialogs 7)
set(level_app 8)
set(folders platform platform/db image processing io codecs tools ui views dialogs app)
set(first_qt_level 5)
# The only codec header io/ may include.
set(io_codec_interface "codecs/lmcodectable.h")

# The folder a project include names ("platform/db" before "platform"), or "" for another header.
function(folder_of_include include out)
  set(found "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}/" prefix_length)
    string(SUBSTRING "${include}" 0 ${prefix_length} prefix)
    if(prefix STREQUAL "${folder}/")
      string(LENGTH "${found}" found_length)
      string(LENGTH "${folder}" folder_length)
      if(folder_length GREATER found_length)
        set(found "${folder}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${ROOT}" "${source}")
    folder_of_include("${shown}" owner)
    if(NOT owner STREQUAL folder)
      continue()  # a file of a sub-folder with a level of its own (platform/db below platform/)
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(include "${CMAKE_MATCH_1}")
        folder_of_include("${include}" target)
        if(target STREQUAL "")
          continue()
        endif()
        if(level_${target} GREATER level_${folder})
          list(APPEND violations "${shown}: includes ${include} (${target}/ is above ${folder}/)")
        elseif(folder STREQUAL "io" AND target STREQUAL "codecs" AND NOT include STREQUAL io_codec_interface)
          list(APPEND violations "${shown}: includes ${include} (io/ reaches codecs only through ${io_codec_interface})")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]+)>" AND level_${folder} LESS first_qt_level)
        list(APPEND violations "${shown}: includes <${CMAKE_MATCH_1}> (the core is free of Qt)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering violations:\n  ${text}")
endif()
message(STATUS "Layering: every include points down the stack")
