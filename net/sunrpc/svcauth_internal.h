/* What the server authentication files share. */
#pragma once

#include <net/sunrpc/svcauth.h>
#include <qarno/byteorder.h>
#include <qarno/string.h>
#include <qarno/uio.h>

constexpr u32 GOLDEN_RATIO_32 = 0x9e370001;

extern svc_auth_flavour_ops svcauth_null, svcauth_unix;

/* The hash of a name: every fourth byte and a final length byte mixed in. */
u32 svcauth_name_hash(const char *name);

/* One XDR word taken from the front of v, in host order; the caller checked the length. */
inline u32 svc_take_word(kvec *v)
{
	__be32 w;
	memcpy(&w, v->iov_base, 4);
	v->iov_base = static_cast<char *>(v->iov_base) + 4;
	v->iov_len -= 4;
	return ntohl(w);
}

/* One XDR word appended to v. */
inline void svc_put_word(kvec *v, u32 val)
{
	__be32 w = htonl(val);
	memcpy(static_cast<char *>(v->iov_base) + v->iov_len, &w, 4);
	v->iov_len += 4;
}
