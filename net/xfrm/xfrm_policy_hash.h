/*
 * The policy database's hash functions: by host pair (selectors naming
 * single hosts, and flows) and by index.
 */
#pragma once

#include "xfrm_hash.h"

inline unsigned __addr_hash(const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family,
			    unsigned hmask)
{
	unsigned h = __xfrm_addr_term(d, s, family);
	return (h ^ (h >> 16)) & hmask;
}

/* The bucket of a selector, or hmask + 1 when it does not name single hosts. */
inline unsigned __sel_hash(const xfrm_flow_selector *sel, unsigned short family, unsigned hmask)
{
	if ((family == AF_INET && (sel->prefixlen_d != 32 || sel->prefixlen_s != 32)) ||
	    (family == AF_INET6 && (sel->prefixlen_d != 128 || sel->prefixlen_s != 128)))
		return hmask + 1;
	return __addr_hash(&sel->daddr, &sel->saddr, family, hmask);
}

inline unsigned idx_hash(u32 index, unsigned hmask) { return (index ^ (index >> 8)) & hmask; }
