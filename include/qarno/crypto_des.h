/* The generic DES cipher's sizes and key schedule, for other DES users (a weak-key test among them). */
#pragma once

#include <qarno/types.h>

constexpr unsigned DES_KEY_SIZE = 8, DES_BLOCK_SIZE = 8, DES_EXPKEY_WORDS = 32;
constexpr unsigned DES3_EDE_KEY_SIZE = 24, DES3_EDE_BLOCK_SIZE = 8, DES3_EDE_EXPKEY_WORDS = 96;

/* The DES key schedule of the 8-byte key k into DES_EXPKEY_WORDS words; 0 when k is one of the 16 weak or semi-weak keys. */
unsigned long des_ekey(u32 *pe, const u8 *k);
