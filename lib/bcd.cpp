#include <qarno/bcd.h>

unsigned _bcd2bin(u8 val) { return (val & 0x0f) + (val >> 4) * 10; }

/* Values above 99 keep only the low 8 bits of the packed form. */
u8 _bin2bcd(unsigned val) { return (u8)(((val / 10) << 4) + val % 10); }
