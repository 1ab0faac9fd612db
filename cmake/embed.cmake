# embed(NAME FILE OUT): appends to the variable OUT the C++ definitions of
# the array NAME with FILE's bytes and of NAME_size, its length.
#
# Run as a script (cmake -DNAME=... -DIN=... -DOUT=... -P embed.cmake) it
# writes a source file with one such array.

function(embed name file out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR n "${n} / 2")
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out} "${${out}}extern const u8 ${name}[] = {\n${hex}\n};\nextern const size_t ${name}_size = ${n};\n\n" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(base ${IN} NAME)
  set(src "/* ${base}, embedded by cmake/embed.cmake: do not edit. */\n#include <qarno/types.h>\n\n")
  embed(${NAME} ${IN} src)
  file(WRITE ${OUT}.new "${src}")
  file(RENAME ${OUT}.new ${OUT})
endif()
