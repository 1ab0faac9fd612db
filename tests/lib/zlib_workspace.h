/*
 * The compressor's workspace for the zlib tests, one for every file that
 * needs it: large enough for windowBits 15 with memLevel 9, plus a guard.
 */
#pragma once

#include <qarno/types.h>

constexpr size_t ZLIB_TEST_GUARD = 64;
alignas(8) inline u8 zlib_test_deflate_ws[400 * 1024 + ZLIB_TEST_GUARD];
