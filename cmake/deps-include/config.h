/* liblzma's configuration in the kernel: the .xz decoder with the LZMA2
 * filter and the CRC32 check, single-threaded. Unaligned access goes through
 * memcpy in both builds, so they run the same code. */
#ifndef QARNO_DEPS_CONFIG_H
#define QARNO_DEPS_CONFIG_H

#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE___BUILTIN_BSWAPXX 1
#define HAVE___BUILTIN_ASSUME_ALIGNED 1
#define HAVE_VISIBILITY 0
#define SIZEOF_SIZE_T __SIZEOF_SIZE_T__

#define HAVE_DECODER_LZMA2 1
#define HAVE_CHECK_CRC32 1

#define NDEBUG 1

#endif
