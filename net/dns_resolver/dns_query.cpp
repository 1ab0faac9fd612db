/*
 * dns_query: asks the key service for a "dns_resolver" key named by the
 * host name, under the resolver's own credentials, so that every answer
 * is cached on its keyring and shared by all callers.
 */
#include <qarno/cred.h>
#include <qarno/dns_resolver.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

// Builds the key description, "type:name" or the bare name, requests the key and copies its result
// into a new buffer. On success it returns the text's length without the NUL, and the caller must
// free *result. A recorded lookup error or a failed key request comes back as a negative number,
// and *expiry is then left alone.
int dns_query(const char *type, const char *name, size_t namelen, const char *options, char **result,
	      s32 *expiry)
{
	dns_kenter("%s,%*.*s,%zu,%s", type, (int)namelen, (int)namelen, name, namelen, options);
	if (!name || namelen == 0 || !result)
		return -EINVAL;
	size_t typelen = 0;
	if (type) {
		typelen = strlen(type);
		if (typelen < 1)
			return -EINVAL;
		// For type "a" and name "host" typelen is 2, so 2 + 4 + 1 bytes hold "a:host" and its NUL.
		typelen++; /* the colon */
	}
	if (namelen < 3)
		return -EINVAL;

	char *desc = static_cast<char *>(kmalloc(typelen + namelen + 1, GFP_KERNEL));
	if (!desc)
		return -ENOMEM;
	char *p = desc;
	if (type) {
		memcpy(p, type, typelen - 1);
		p += typelen - 1;
		*p++ = ':';
	}
	memcpy(p, name, namelen);
	p[namelen] = 0;
	if (!options)
		options = "";
	dns_kdebug("call request_key(,%s,%s)", desc, options);

	const cred *saved = override_creds(dns_resolver_cache);
	key *rkey = request_key(&key_type_dns_resolver, desc, options);
	revert_creds(saved);
	kfree(desc);
	if (IS_ERR(rkey)) {
		dns_kleave(" = %d", (int)PTR_ERR(rkey));
		return PTR_ERR(rkey);
	}

	int ret;
	down_read(&rkey->sem);
	rkey->perm |= KEY_OWNER_VIEW;
	ret = key_validate(rkey);
	// The recorded error is tested before the payload, which a failed key doesn't have.
	if (ret == 0)
		ret = static_cast<long>(rkey->type_data.x[0]);
	if (ret == 0) {
		const user_key_payload *upayload = static_cast<const user_key_payload *>(rkey->payload);
		size_t len = upayload->datalen;
		*result = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		if (!*result) {
			ret = -ENOMEM;
		} else {
			// The extra byte is the NUL that dns_resolver_instantiate stored.
			memcpy(*result, upayload->data, len + 1);
			if (expiry)
				*expiry = rkey->expiry;
			ret = len;
		}
	}
	up_read(&rkey->sem);
	key_put(rkey);
	dns_kleave(" = %d", ret);
	return ret;
}
