/*
 * Character classes over Latin-1: one table of class bits indexed by the
 * unsigned character. Callers pass a char value; it is taken as unsigned,
 * so bytes 0x80-0xff classify as Latin-1 whatever the signedness of char.
 */
#pragma once

#include <qarno/types.h>

enum : u8 {
	CT_UPPER = 0x01,
	CT_LOWER = 0x02,
	CT_DIGIT = 0x04,
	CT_CNTRL = 0x08,
	CT_PUNCT = 0x10,
	CT_SPACE = 0x20, /* 0x09-0x0d, 0x20, 0xa0 */
	CT_XALPHA = 0x40, /* a-f, A-F */
	CT_HARDSP = 0x80, /* 0x20, 0xa0 */
};

extern const u8 _ctype[256];

inline u8 ctype_bits(int c) { return _ctype[(u8)c]; }

inline bool isalnum(int c) { return ctype_bits(c) & (CT_UPPER | CT_LOWER | CT_DIGIT); }
inline bool isalpha(int c) { return ctype_bits(c) & (CT_UPPER | CT_LOWER); }
inline bool iscntrl(int c) { return ctype_bits(c) & CT_CNTRL; }
inline bool isdigit(int c) { return ctype_bits(c) & CT_DIGIT; }
inline bool isgraph(int c) { return ctype_bits(c) & (CT_PUNCT | CT_UPPER | CT_LOWER | CT_DIGIT); }
inline bool islower(int c) { return ctype_bits(c) & CT_LOWER; }
inline bool isprint(int c) { return ctype_bits(c) & (CT_PUNCT | CT_UPPER | CT_LOWER | CT_DIGIT | CT_HARDSP); }
inline bool ispunct(int c) { return ctype_bits(c) & CT_PUNCT; }
inline bool isspace(int c) { return ctype_bits(c) & CT_SPACE; }
inline bool isupper(int c) { return ctype_bits(c) & CT_UPPER; }
inline bool isxdigit(int c) { return ctype_bits(c) & (CT_DIGIT | CT_XALPHA); }
inline bool isascii(int c) { return (unsigned)c <= 0x7f; }
inline int toascii(int c) { return c & 0x7f; }

/* Folding: the upper class (Latin-1 capitals included) lowers by 32. */
inline unsigned char tolower(int c)
{
	u8 u = (u8)c;
	return isupper(u) ? u + 32 : u;
}

/* Inverse of tolower; 0xdf and 0xff have no Latin-1 capital and stay. */
inline unsigned char toupper(int c)
{
	u8 u = (u8)c;
	return islower(u) && u != 0xdf && u != 0xff ? u - 32 : u;
}

/* Forces a letter to lower case whatever its class: for hex digits and the like. */
inline unsigned char _tolower(int c) { return (u8)(c | 0x20); }
