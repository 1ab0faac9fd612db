/* The single-byte character sets as the host's codecs give them (tests/vectors/nls-tables). */
#pragma once

#include <qarno/types.h>

namespace nls_test {

struct host_charset {
	const char *name;
	int unit[256];  /* 0: no character */
	int lower[256]; /* the byte of the lower-case form, or -1 */
	int upper[256];
};

extern const host_charset host_charsets[];
extern const unsigned host_charset_count;

} // namespace nls_test
