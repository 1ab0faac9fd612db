/* Network (big-endian) byte order on this little-endian processor. */
#pragma once

#include <qarno/types.h>

typedef u16 __be16;
typedef u32 __be32;

constexpr u16 htons(u16 x) { return __builtin_bswap16(x); }
constexpr u16 ntohs(u16 x) { return __builtin_bswap16(x); }
constexpr u32 htonl(u32 x) { return __builtin_bswap32(x); }
constexpr u32 ntohl(u32 x) { return __builtin_bswap32(x); }
