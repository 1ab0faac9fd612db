/*
 * Host names resolved through the key service: a "dns_resolver" key whose
 * description is the name, made by the request-key program and cached on
 * the private keyring ".dns_resolver" (net/dns_resolver/).
 */
#pragma once

#include <qarno/key.h>
#include <qarno/types.h>

extern key_type key_type_dns_resolver;
extern unsigned dns_resolver_debug;

/*
 * The answer's length, the answer (NUL-terminated) in a new buffer the
 * caller frees, its expiry when asked; or a negative error.
 */
int dns_query(const char *type, const char *name, size_t namelen, const char *options, char **result,
	      s32 *expiry);

int init_dns_resolver();
void exit_dns_resolver();
