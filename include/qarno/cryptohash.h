/*
 * The MD5 and SHA-1 block compression functions and half MD4. None keeps
 * state, pads or counts length: the caller owns the state words, adds the
 * padding and the length field, and clears any workspace that held secret
 * data. Any context.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned MD5_DIGEST_WORDS = 4;
constexpr unsigned MD5_MESSAGE_BYTES = 64;
constexpr unsigned SHA_DIGEST_WORDS = 5;
constexpr unsigned SHA_MESSAGE_BYTES = 64;
constexpr unsigned SHA_WORKSPACE_WORDS = 16;

/*
 * One MD5 block (RFC 1321). The block is sixteen little-endian words, which
 * on this processor is the memory order of the 64 message bytes.
 */
void md5_transform(u32 hash[MD5_DIGEST_WORDS], const u32 in[16]);

/* The SHA-1 initial state. Not exported. */
void sha_init(u32 buf[SHA_DIGEST_WORDS]);
/*
 * One SHA-1 block (FIPS 180): data is 64 bytes at any alignment, read as
 * big-endian words. The caller's workspace holds the last sixteen schedule
 * words afterwards.
 */
void sha_transform(u32 digest[SHA_DIGEST_WORDS], const void *data, u32 workspace[SHA_WORKSPACE_WORDS]);

/* Three rounds of MD4 over eight input words; returns the new buf[1]. */
u32 half_md4_transform(u32 buf[4], const u32 in[8]);
