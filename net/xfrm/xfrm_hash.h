/*
 * The state database's three hash functions. Addresses are hashed as
 * stored words converted to host order; IPv6 keeps only the last two
 * words of each address.
 */
#pragma once

#include <net/xfrm.h>
#include <qarno/byteorder.h>
#include <qarno/net.h>

inline unsigned __xfrm_addr_term(const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family)
{
	switch (family) {
	case AF_INET:
		return ntohl(d->a4 + s->a4);
	case AF_INET6:
		return ntohl(d->a6[2] ^ d->a6[3] ^ s->a6[2] ^ s->a6[3]);
	}
	return 0;
}

inline unsigned __xfrm_dst_hash(const xfrm_address_t *d, const xfrm_address_t *s, u32 reqid,
				unsigned short family, unsigned hmask)
{
	unsigned h = family ^ reqid;
	h ^= __xfrm_addr_term(d, s, family);
	return (h ^ (h >> 16)) & hmask;
}

inline unsigned __xfrm_src_hash(const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family,
				unsigned hmask)
{
	unsigned h = family;
	h ^= __xfrm_addr_term(d, s, family);
	return (h ^ (h >> 16)) & hmask;
}

inline unsigned __xfrm_spi_hash(const xfrm_address_t *d, __be32 spi, u8 proto, unsigned short family,
				unsigned hmask)
{
	unsigned h = spi ^ proto;
	switch (family) {
	case AF_INET:
		h ^= ntohl(d->a4);
		break;
	case AF_INET6:
		h ^= ntohl(d->a6[2] ^ d->a6[3]);
		break;
	}
	return (h ^ (h >> 10) ^ (h >> 20)) & hmask;
}
