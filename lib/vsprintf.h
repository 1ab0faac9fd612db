/*
 * Inside the formatter: the conversion record and the printers that the
 * pointer extensions (pointer.cpp) share with vsnprintf (vsprintf.cpp).
 * Every printer takes the write position and the buffer end and returns the
 * new position; characters at or past end are counted, not stored.
 */
#pragma once

#include <qarno/types.h>

enum format_type : u8 {
	FMT_LITERAL,
	FMT_WIDTH, /* '*' width: the caller fetches it, then decodes on */
	FMT_PRECISION, /* '*' precision: likewise */
	FMT_CHAR,
	FMT_STR,
	FMT_PTR,
	FMT_PERCENT,
	FMT_INVALID,
	FMT_LONG_LONG,
	FMT_ULONG,
	FMT_LONG,
	FMT_UBYTE,
	FMT_BYTE,
	FMT_USHORT,
	FMT_SHORT,
	FMT_UINT,
	FMT_INT,
	FMT_NRCHARS,
	FMT_SIZE,
	FMT_PTRDIFF,
};
static_assert(FMT_PTRDIFF == 19, "the numbering is fixed");

enum : u8 {
	ZEROPAD = 0x01,
	SIGN = 0x02, /* signed conversion */
	PLUS = 0x04,
	SPACE = 0x08,
	LEFT = 0x10,
	SMALL = 0x20, /* must be 0x20: OR-ed into a capital letter lowers it */
	SPECIAL = 0x40, /* '#': 0x or 0 prefix */
};

constexpr u8 QUALIFIER_NONE = 0xff;

/* One conversion, produced by format_decode and consumed by the printers. */
struct format_spec {
	u8 type; /* format_type */
	u8 flags; /* ZEROPAD ... SPECIAL */
	u8 base; /* 8, 10 or 16 */
	u8 qualifier; /* 'h', 'H' (hh), 'l', 'L' (ll or L), 'z', 'Z', 't' or QUALIFIER_NONE */
	s16 field_width; /* -1: none */
	s16 precision; /* -1: none */
};
static_assert(sizeof(format_spec) == 8, "the record is passed by value in registers");
static_assert(__builtin_offsetof(format_spec, qualifier) == 3);
static_assert(__builtin_offsetof(format_spec, field_width) == 4);
static_assert(__builtin_offsetof(format_spec, precision) == 6);

inline char *put(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

inline char *put_repeat(char *buf, char *end, char c, int n)
{
	while (n-- > 0)
		buf = put(buf, end, c);
	return buf;
}

/* Digits of x < 10^8, least significant first, no leading zeros; returns the end. */
char *put_dec_trunc8(char *buf, u32 x);

/* num in spec.base with spec's flags, width and precision. */
char *number(char *buf, char *end, u64 num, format_spec spec);

/* s (an address below 4096 prints "(null)") with spec's width, precision and LEFT. */
char *string(char *buf, char *end, const char *s, format_spec spec);

/* fmt points just after the 'p'; the caller skips the letters and digits that follow. */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, format_spec spec);

/*
 * The printers pointer() dispatches to, each given the same position in the
 * format and returning the new buffer position.
 */
struct resource;
char *symbol_string(const char *fmt, char *buf, char *end, const void *ptr, format_spec spec);
char *resource_string(const char *fmt, char *buf, char *end, const resource *res, format_spec spec);
char *mac_address_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec);
char *ip4_addr_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec);
char *ip6_addr_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec);
char *uuid_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec);
char *hex_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec);
