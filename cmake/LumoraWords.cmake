# The localized words of the library: lumora_add_word_table(<target>) adds the word table unit to
# <target> together with the English word table, which the build generates from the plain resource
# LUMORA_WORDS_FILE (see LumoraWordsGenerate.cmake), so the English texts can be replaced without
# touching code. The function may be called from any directory, not only the target's own.

set(_lumora_words_root "${CMAKE_CURRENT_LIST_DIR}/..")
set(_lumora_words_generator "${CMAKE_CURRENT_LIST_DIR}/LumoraWordsGenerate.cmake")
set(LUMORA_WORDS_FILE "${_lumora_words_root}/resources/words/english.txt")

function(lumora_add_word_table target)
  set(table "${CMAKE_CURRENT_BINARY_DIR}/generated/lmwords_english.cpp")
  add_custom_command(
    OUTPUT "${table}"
    COMMAND "${CMAKE_COMMAND}" "-DWORDS_FILE=${LUMORA_WORDS_FILE}" "-DOUTPUT_FILE=${table}"
            -P "${_lumora_words_generator}"
    DEPENDS "${LUMORA_WORDS_FILE}" "${_lumora_words_generator}"
    COMMENT "Generating the English word table"
    VERBATIM)
  # A custom command's rule reaches only targets of its own directory; this target carries it to
  # <target> wherever that was created.
  add_custom_target(${target}_english_words DEPENDS "${table}")
  add_dependencies(${target} ${target}_english_words)
  target_sources(${target} PRIVATE
    "${table}"
    "${_lumora_words_root}/image/lmwords.cpp"
    "${_lumora_words_root}/image/lmwords_locale.cpp"
    "${_lumora_words_root}/image/lmwords_translations.cpp")
endfunction()
