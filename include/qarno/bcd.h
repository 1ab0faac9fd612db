/* Binary-coded decimal: two decimal digits in one byte, tens in the high nibble. */
#pragma once

#include <qarno/types.h>

unsigned _bcd2bin(u8 val);
u8 _bin2bcd(unsigned val);

inline unsigned bcd2bin(u8 val) { return _bcd2bin(val); }
inline u8 bin2bcd(unsigned val) { return _bin2bcd(val); }
