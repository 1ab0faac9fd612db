/*
 * Character sets of names on disk: tables registered by name, each
 * converting its characters to and from UTF-16 units, with case maps of
 * its single-byte characters; and conversions between UTF-8, UTF-32 and
 * UTF-16.
 */
#pragma once

#include <qarno/types.h>

struct module;

using unicode_t = u32;

struct nls_charset_table {
	const char *charset;
	const char *alias; /* or null */
	/* The character of a unit into out: its length, -ENAMETOOLONG without room, -EINVAL without one. */
	int (*uni2char)(u16 uni, u8 *out, int boundlen);
	/* One character from raw: the bytes used, or -EINVAL. */
	int (*char2uni)(const u8 *raw, int boundlen, u16 *uni);
	const u8 *charset2lower; /* 0: no mapping, the byte stays */
	const u8 *charset2upper;
	module *owner;
	nls_charset_table *next;
};

inline u8 nls_tolower(const nls_charset_table *t, u8 c) { return t->charset2lower[c] ? t->charset2lower[c] : c; }
inline u8 nls_toupper(const nls_charset_table *t, u8 c) { return t->charset2upper[c] ? t->charset2upper[c] : c; }

/* 0, or -EBUSY when the table is linked or listed already. */
int register_nls(nls_charset_table *nls);
/* 0, or -EINVAL when the table is not listed. */
int unregister_nls(nls_charset_table *nls);
/* The table of that name or alias with its module held, asking the loader for "nls_NAME" once; or null. */
nls_charset_table *load_nls(const char *charset);
void unload_nls(nls_charset_table *nls);
/* "utf8", or the built-in Latin-1 table. */
nls_charset_table *load_nls_default();

enum utf16_endian { UTF16_HOST_ENDIAN = 0, UTF16_LITTLE_ENDIAN = 1, UTF16_BIG_ENDIAN = 2 };

/* The length of the sequence decoded into *pu, or -1 (overlong, surrogate, beyond U+10FFFF, cut short). */
int utf8_to_utf32(const u8 *s, int len, unicode_t *pu);
/* Bytes written, or -1; 0 without a buffer. */
int utf32_to_utf8(unicode_t u, u8 *s, int maxlen);
/* Units written (stopping at a 0 byte, or before a pair that does not fit), or -EINVAL. */
int utf8s_to_utf16s(const u8 *s, int len, utf16_endian endian, u16 *pwcs, int maxlen);
/* Bytes written; lone and unpaired surrogates and values that do not fit are dropped. */
int utf16s_to_utf8s(const u16 *pwcs, int len, utf16_endian endian, u8 *s, int maxlen);
