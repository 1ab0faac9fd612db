/* The Latin-1 character-class table behind <qarno/ctype.h>. */
#include <qarno/ctype.h>

namespace {
// Gives every byte value a set of class bits that can be tested with a mask; the short names keep
// the table's rows readable.
constexpr u8 U = CT_UPPER, L = CT_LOWER, D = CT_DIGIT, C = CT_CNTRL, P = CT_PUNCT, S = CT_SPACE,
	     X = CT_XALPHA, SP = CT_HARDSP;
}

// The index is the byte as an unsigned value: a negative char would read before the table. Classes
// combine, so 0x09-0x0d are both control and space, while the digits carry D without X, and a
// hex-digit test must accept either bit. Only 0x20 and 0xa0 carry SP. Bytes 0x80-0x9f belong to no
// class. Among the Latin-1 letters, 0xd7 and 0xf7 are punctuation, and 0xdf is lower case although
// it ends an upper-case row.
constinit const u8 _ctype[256] = {
	C, C, C, C, C, C, C, C,                                  /* 0x00-0x07 */
	C, C | S, C | S, C | S, C | S, C | S, C, C,              /* 0x08-0x0f */
	C, C, C, C, C, C, C, C,                                  /* 0x10-0x17 */
	C, C, C, C, C, C, C, C,                                  /* 0x18-0x1f */
	S | SP, P, P, P, P, P, P, P,                             /* 0x20-0x27 */
	P, P, P, P, P, P, P, P,                                  /* 0x28-0x2f */
	D, D, D, D, D, D, D, D,                                  /* 0x30-0x37 */
	D, D, P, P, P, P, P, P,                                  /* 0x38-0x3f */
	P, U | X, U | X, U | X, U | X, U | X, U | X, U,          /* 0x40-0x47 */
	U, U, U, U, U, U, U, U,                                  /* 0x48-0x4f */
	U, U, U, U, U, U, U, U,                                  /* 0x50-0x57 */
	U, U, U, P, P, P, P, P,                                  /* 0x58-0x5f */
	P, L | X, L | X, L | X, L | X, L | X, L | X, L,          /* 0x60-0x67 */
	L, L, L, L, L, L, L, L,                                  /* 0x68-0x6f */
	L, L, L, L, L, L, L, L,                                  /* 0x70-0x77 */
	L, L, L, P, P, P, P, C,                                  /* 0x78-0x7f */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          /* 0x80-0x8f */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          /* 0x90-0x9f */
	S | SP, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,     /* 0xa0-0xaf */
	P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,          /* 0xb0-0xbf */
	U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,          /* 0xc0-0xcf */
	U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L,          /* 0xd0-0xdf */
	L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,          /* 0xe0-0xef */
	L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L,          /* 0xf0-0xff */
};
