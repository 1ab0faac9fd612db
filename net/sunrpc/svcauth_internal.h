/* What the server authentication files share. */
#pragma once

#include <net/sunrpc/svcauth.h>
#include <qarno/byteorder.h>
#include <qarno/string.h>
#include <qarno/uio.h>

struct seq_file;

constexpr u32 GOLDEN_RATIO_32 = 0x9e370001;

extern svc_auth_flavour_ops svcauth_null, svcauth_unix;

/* The template of one of the server authentication caches: every other field starts empty. */
constexpr cache_detail svcauth_cache_template(const char *name, int hash_size,
					      void (*put)(cache_detail *, cache_entry_head *),
					      void (*request)(cache_detail *, cache_entry_head *, char **, int *),
					      int (*parse)(cache_detail *, char *, int),
					      int (*show)(seq_file *, cache_detail *, cache_entry_head *),
					      cache_entry_head *(*alloc)(),
					      int (*match)(cache_entry_head *, cache_entry_head *),
					      void (*init)(cache_entry_head *, cache_entry_head *),
					      void (*update)(cache_entry_head *, cache_entry_head *))
{
	cache_detail cd = {};
	cd.name = name;
	cd.hash_size = hash_size;
	cd.cache_put = put;
	cd.cache_request = request;
	cd.cache_parse = parse;
	cd.cache_show = show;
	cd.alloc = alloc;
	cd.match = match;
	cd.init = init;
	cd.update = update;
	return cd;
}

/* A namespace's copy of a cache template, registered with its /proc files into *slot; or the error. */
int cache_create_and_register(const cache_detail *tmpl, net *ns, cache_detail **slot);
/* Purges, unregisters and frees *slot's cache, and empties the slot. */
void cache_purge_and_destroy(net *ns, cache_detail **slot);
/* Drops the request's client domain and group list: the release of AUTH_NULL and AUTH_UNIX. */
int svcauth_null_release(svc_rqst *rqstp);

/* The hash of bytes: every fourth byte and a final length byte mixed in. */
u32 svcauth_mem_hash(const void *data, unsigned len);
/* The hash of a name's bytes. */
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
