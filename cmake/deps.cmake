# The three dependencies, zlib, LZO and liblzma, built from the Debian source
# packages that scripts/setup unpacks into .deps/src (never copied into the
# tree) with the kernel's C flags, into one static library, qarno_deps, that
# both builds link; the host-ubsan configuration links the host build's
# (QARNO_DEPS_LIBRARY). The kernel's glue (lib/zlib.cpp, lib/lzo.cpp,
# lib/xz.cpp) sees their headers through source properties set here.
#
# Both builds' tests also get the generated test data of the xz tests:
# QARNO_TEST_DATA_SRCS names the generated source.
#
# Run as a script (cmake -P) this file makes that test data; see the end.

if(NOT CMAKE_SCRIPT_MODE_FILE)

set(QARNO_DEPS_SRC ${CMAKE_SOURCE_DIR}/.deps/src)
set(QARNO_DEPS_SHIM ${CMAKE_SOURCE_DIR}/cmake/deps-include)
foreach(dep zlib lzo2 xz-utils)
  if(NOT EXISTS ${QARNO_DEPS_SRC}/${dep}/.qarno-unpacked)
    message(FATAL_ERROR "the ${dep} sources are missing from ${QARNO_DEPS_SRC}: run scripts/setup")
  endif()
endforeach()

set(ZLIB_DIR ${QARNO_DEPS_SRC}/zlib)
set(LZO_DIR ${QARNO_DEPS_SRC}/lzo2)
set(XZ_DIR ${QARNO_DEPS_SRC}/xz-utils/src)

# Their warnings are not ours to fix; implicit declarations stay errors, as
# a missing prototype here is a missing C library function.
set(QARNO_DEPS_C_FLAGS ${QARNO_ARCH_FLAGS} ${QARNO_COMMON_FLAGS})
list(REMOVE_ITEM QARNO_DEPS_C_FLAGS -Wall -Wextra)
list(APPEND QARNO_DEPS_C_FLAGS -std=gnu11 -w -Werror=implicit-function-declaration)

function(qarno_dep_objects tgt)
  if(QARNO_DEPS_LIBRARY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;INCLUDES;DEFINES;OPTIONS")
  add_library(${tgt} OBJECT ${arg_SOURCES})
  target_compile_options(${tgt} PRIVATE ${QARNO_DEPS_C_FLAGS} ${arg_OPTIONS})
  target_compile_definitions(${tgt} PRIVATE ${arg_DEFINES})
  target_include_directories(${tgt} PRIVATE ${arg_INCLUDES} ${QARNO_DEPS_SHIM})
endfunction()

# zlib: inflate and deflate only, allocation always through the caller
# (Z_SOLO); no gzip wrapper (the kernel parses gzip headers itself), so no
# crc32.c.
set(ZLIB_DEFINES Z_SOLO ZLIB_CONST NO_GZIP HAVE_MEMCPY)
qarno_dep_objects(qarno_dep_zlib
  SOURCES ${ZLIB_DIR}/adler32.c ${ZLIB_DIR}/deflate.c ${ZLIB_DIR}/inffast.c
          ${ZLIB_DIR}/inflate.c ${ZLIB_DIR}/inftrees.c ${ZLIB_DIR}/trees.c ${ZLIB_DIR}/zutil.c
  INCLUDES ${ZLIB_DIR}
  DEFINES ${ZLIB_DEFINES}
  OPTIONS -include string.h)

# LZO: the LZO1X-1 compressor and the safe LZO1X decompressor. A 13-bit
# dictionary of 16-bit entries makes the compressor's work memory 16 KiB.
set(LZO_DEFINES D_BITS=13)
qarno_dep_objects(qarno_dep_lzo
  SOURCES ${LZO_DIR}/src/lzo1x_1.c ${LZO_DIR}/src/lzo1x_d2.c
  INCLUDES ${LZO_DIR}/include ${LZO_DIR}/src
  DEFINES ${LZO_DEFINES}
  OPTIONS -include ${QARNO_DEPS_SHIM}/lzo-names.h)

# liblzma: the .xz stream decoder with the LZMA2 filter and the CRC32 check
# (cmake/deps-include/config.h), no threads, no encoders.
set(LZMA_DIR ${XZ_DIR}/liblzma)
set(LZMA_INCLUDES ${XZ_DIR}/common ${LZMA_DIR}/api ${LZMA_DIR}/common ${LZMA_DIR}/check
  ${LZMA_DIR}/lz ${LZMA_DIR}/lzma ${LZMA_DIR}/rangecoder ${LZMA_DIR}/delta ${LZMA_DIR}/simple)
set(LZMA_DEFINES HAVE_CONFIG_H)
qarno_dep_objects(qarno_dep_lzma
  SOURCES
    ${LZMA_DIR}/common/common.c
    ${LZMA_DIR}/common/stream_decoder.c
    ${LZMA_DIR}/common/stream_flags_common.c
    ${LZMA_DIR}/common/stream_flags_decoder.c
    ${LZMA_DIR}/common/block_decoder.c
    ${LZMA_DIR}/common/block_header_decoder.c
    ${LZMA_DIR}/common/block_util.c
    ${LZMA_DIR}/common/filter_common.c
    ${LZMA_DIR}/common/filter_decoder.c
    ${LZMA_DIR}/common/filter_flags_decoder.c
    ${LZMA_DIR}/common/index_hash.c
    ${LZMA_DIR}/common/vli_decoder.c
    ${LZMA_DIR}/common/vli_size.c
    ${LZMA_DIR}/check/check.c
    ${LZMA_DIR}/check/crc32_fast.c
    ${LZMA_DIR}/check/crc32_table.c
    ${LZMA_DIR}/lz/lz_decoder.c
    ${LZMA_DIR}/lzma/lzma2_decoder.c
    ${LZMA_DIR}/lzma/lzma_decoder.c
  INCLUDES ${LZMA_INCLUDES}
  DEFINES ${LZMA_DEFINES})

if(QARNO_DEPS_LIBRARY)
  # A configuration that adds checks to the kernel's own code only links
  # the plain hosted build's library (built first, see the Makefile).
  add_library(qarno_deps STATIC IMPORTED)
  set_target_properties(qarno_deps PROPERTIES IMPORTED_LOCATION ${QARNO_DEPS_LIBRARY})
else()
  add_library(qarno_deps STATIC
    $<TARGET_OBJECTS:qarno_dep_zlib> $<TARGET_OBJECTS:qarno_dep_lzo> $<TARGET_OBJECTS:qarno_dep_lzma>)
  set_target_properties(qarno_deps PROPERTIES LINKER_LANGUAGE C)
endif()

# The glue is kernel code (compiled in kernel_common); only it sees the
# dependencies' headers and their configuration.
set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/zlib.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${ZLIB_DIR};${QARNO_DEPS_SHIM}"
  COMPILE_DEFINITIONS "${ZLIB_DEFINES}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/lzo.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${LZO_DIR}/include;${QARNO_DEPS_SHIM}"
  COMPILE_DEFINITIONS "${LZO_DEFINES}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/xz.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${LZMA_DIR}/api;${QARNO_DEPS_SHIM}")

# Test data of tests/lib/xz_test.cpp: a known input and its .xz streams,
# made by the xz tool at build time and embedded as arrays.
find_program(QARNO_XZ xz REQUIRED)
set(QARNO_XZ_TEST_DATA ${CMAKE_BINARY_DIR}/generated/xz_test_data.cpp)
add_custom_command(OUTPUT ${QARNO_XZ_TEST_DATA}
  COMMAND ${CMAKE_COMMAND} -DQARNO_XZ=${QARNO_XZ} -DOUT=${QARNO_XZ_TEST_DATA}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  COMMENT "Making the xz test streams"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_XZ_TEST_DATA})

else() # cmake -P: write the xz test data to OUT.

get_filename_component(dir ${OUT} DIRECTORY)
set(input ${OUT}.input)

# Lines of text with a random-letter tail: compressible, not trivially so,
# and longer than the streams' 64 KiB dictionary.
set(text "")
foreach(i RANGE 1 1500)
  math(EXPR r "(${i} * 7919) % 1000")
  string(RANDOM LENGTH 24 ALPHABET "abcdefghijklmnopqrstuvwxyz " RANDOM_SEED ${i} tail)
  string(APPEND text "${i}: qarno xz test line ${r} ${tail}\n")
endforeach()
file(WRITE ${input} "${text}")

include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

execute_process(COMMAND ${QARNO_XZ} --version OUTPUT_VARIABLE version)
string(REGEX MATCH "[0-9][^\n]*" version "${version}")
set(src "/* Generated by cmake/deps.cmake with xz ${version}: do not edit. */\n#include <qarno/types.h>\n\n")
embed(xz_test_input ${input} src)
# CRC32 is the check the kernel's decoder verifies; CRC64 (xz's default)
# is one it refuses.
foreach(check crc32 crc64)
  execute_process(COMMAND ${QARNO_XZ} -z -c -T1 --format=xz --check=${check} --lzma2=preset=6,dict=64KiB
    INPUT_FILE ${input} OUTPUT_FILE ${dir}/xz_test_${check}.xz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xz failed (${rc}) making ${dir}/xz_test_${check}.xz")
  endif()
  embed(xz_test_${check} ${dir}/xz_test_${check}.xz src)
endforeach()
file(WRITE ${OUT}.new "${src}")
file(RENAME ${OUT}.new ${OUT})

endif()
