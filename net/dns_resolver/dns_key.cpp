/*
 * The "dns_resolver" key type: the request-key program's answer is the
 * result text, then options each led by '#', then a NUL. The only option,
 * "dnserror=N", marks a failed lookup, kept as an error key so that asking
 * again fails at once until the key expires.
 */
#include <qarno/cred.h>
#include <qarno/dns_resolver.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

// Parses lookup answers into keys and sets up the credentials under which they are cached.
// Instantiation leaves a key in one of two forms: an error number in type_data.x[0] and no
// payload, or zero there and the result text as a user_key_payload. Code that reads a key must
// therefore test the number first, as dns_resolver_read does. init_dns_resolver has to succeed
// before a query, since it creates dns_resolver_cache.
unsigned dns_resolver_debug;
kernel_param_named("dns_resolver.debug", dns_resolver_debug, param_ops_uint, 0644);

const cred *dns_resolver_cache;

namespace {

constexpr unsigned long DNS_ERRORNO_MAX = 511;
constexpr char DNS_ERRORNO_OPTION[] = "dnserror";

long &recorded_error(key *k) { return reinterpret_cast<long &>(k->type_data.x[0]); }
long recorded_error(const key *k) { return static_cast<long>(k->type_data.x[0]); }

/* One option of length optlen at opt; 0, or -EINVAL with its warning. */
int parse_option(key *k, const char *opt, size_t optlen)
{
	const char *eq = static_cast<const char *>(memchr(opt, '=', optlen));
	size_t namelen = eq ? (size_t)(eq - opt) : optlen;
	// Without '=' the value is empty and the option is refused; "dnserror=6" gives namelen 8 and
	// vlen 1.
	const char *val = eq ? eq + 1 : opt + optlen;
	size_t vlen = opt + optlen - val;
	dns_kdebug("option '%*.*s' val '%*.*s'", (int)namelen, (int)namelen, opt, (int)vlen, (int)vlen, val);
	if (namelen == sizeof(DNS_ERRORNO_OPTION) - 1 && memcmp(opt, DNS_ERRORNO_OPTION, namelen) == 0) {
		dns_kdebug("dns error number option");
		char num[12];
		unsigned long derrno;
		// The value ends at the next '#' or at the end of the data, so it is copied to get a NUL
		// of its own; num holds at most 11 characters and that NUL.
		if (vlen > 0 && vlen < sizeof(num)) {
			memcpy(num, val, vlen);
			num[vlen] = 0;
			if (kstrtoul(num, 10, &derrno) == 0 && derrno >= 1 && derrno <= DNS_ERRORNO_MAX) {
				dns_kdebug("dns error no. = %lu", derrno);
				// Stored negative, so that readers can return it as it is. If the option comes
				// twice, the last one stands.
				recorded_error(k) = -(long)derrno;
				return 0;
			}
		}
	}
	printk(KERN_WARNING "Option '%*.*s' to dns_resolver key %d: bad/missing value\n", (int)namelen, (int)namelen,
	       opt, k->serial);
	return -EINVAL;
}

} // namespace

int dns_resolver_instantiate(key *k, key_prep *prep)
{
	const char *data = static_cast<const char *>(prep->data);
	size_t datalen = prep->datalen;
	dns_kenter("%%%d,%s,'%*.*s',%zu", k->serial, k->description, (int)datalen, (int)datalen, data, datalen);
	if (datalen <= 1 || !data || data[datalen - 1] != '\0')
		return -EINVAL;
	datalen--;

	const char *hash = static_cast<const char *>(memchr(data, '#', datalen));
	size_t result_len = hash ? (size_t)(hash - data) : datalen;
	recorded_error(k) = 0;
	if (!hash) {
		dns_kdebug("no options");
	} else {
		const char *opt = hash + 1, *end = data + datalen;
		dns_kdebug("options: '%s'", opt);
		for (;;) {
			const char *next = static_cast<const char *>(memchr(opt, '#', end - opt));
			size_t optlen = (next ? next : end) - opt;
			// Catches a '#' at the very end as well as two in a row.
			if (optlen == 0) {
				printk(KERN_WARNING "Empty option to dns_resolver key %d\n", k->serial);
				return -EINVAL;
			}
			int ret = parse_option(k, opt, optlen);
			if (ret < 0)
				return ret;
			if (!next)
				break;
			opt = next + 1;
		}
	}

	if (recorded_error(k)) {
		dns_kleave(" = 0 [h_error %ld]", recorded_error(k));
		return 0;
	}
	dns_kdebug("store result");
	if (key_payload_reserve(k, result_len) < 0)
		return -EINVAL;
	user_key_payload *upayload = static_cast<user_key_payload *>(
		kmalloc(sizeof(user_key_payload) + result_len + 1, GFP_KERNEL));
	if (!upayload) {
		dns_kleave(" = -ENOMEM");
		return -ENOMEM;
	}
	upayload->datalen = result_len;
	memcpy(upayload->data, data, result_len);
	// datalen leaves this NUL out, but dns_query copies it along with the text.
	upayload->data[result_len] = 0;
	// Published last, so that a reader under RCU finds the payload filled in.
	rcu_assign_pointer(k->payload, static_cast<void *>(upayload));
	dns_kleave(" = 0");
	return 0;
}

/* Names match ignoring case and one trailing dot on either side. */
int dns_resolver_match(const key *k, const void *description)
{
	const char *src = k->description, *dsp = static_cast<const char *>(description);
	int ret = 0;
	dns_kenter("%s,%s", src, dsp);
	if (src && dsp) {
		if (strcasecmp(src, dsp) == 0) {
			ret = 1;
		} else {
			size_t slen = strlen(src), dlen = strlen(dsp);
			// The lengths are tested first so that the index of the last character can't wrap on
			// an empty string.
			if (slen > 0 && dlen > 0) {
				if (src[slen - 1] == '.')
					slen--;
				if (dsp[dlen - 1] == '.')
					dlen--;
				// "Host.example." and "host.example" both come to 12 characters here and match.
				ret = slen == dlen && strncasecmp(src, dsp, slen) == 0;
			}
		}
	}
	dns_kleave(" = %d", ret);
	return ret;
}

void dns_resolver_describe(const key *k, seq_file *m)
{
	seq_puts(m, k->description);
	// A negative key holds no answer, so only its description is shown.
	if (key_flag(k, KEY_FLAG_INSTANTIATED) && !key_flag(k, KEY_FLAG_NEGATIVE)) {
		long err = recorded_error(k);
		if (err)
			seq_printf(m, ": %ld", err);
		else
			seq_printf(m, ": %u", k->datalen);
	}
}

long dns_resolver_read(const key *k, char *buffer, size_t buflen)
{
	long err = recorded_error(k);
	return err ? err : user_read(k, buffer, buflen);
}

// user_revoke and user_destroy can be used here because the payload is a user_key_payload.
constinit key_type key_type_dns_resolver = {
	.name = "dns_resolver",
	.def_datalen = 0,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = dns_resolver_instantiate,
	.update = nullptr,
	.match = dns_resolver_match,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = dns_resolver_describe,
	.read = dns_resolver_read,
	.request_key = nullptr,
	.link = {},
};

int init_dns_resolver()
{
	cred *c = prepare_kernel_cred(nullptr);
	if (!c)
		return -ENOMEM;
	key *keyring = keyring_alloc(".dns_resolver", 0, 0, c,
				     KEY_POSSESSOR_VIEW | KEY_POSSESSOR_READ | KEY_POSSESSOR_WRITE |
					     KEY_POSSESSOR_SEARCH | KEY_POSSESSOR_LINK | KEY_OWNER_VIEW |
					     KEY_OWNER_READ,
				     KEY_ALLOC_NOT_IN_QUOTA, nullptr);
	if (IS_ERR(keyring)) {
		put_cred(c);
		return PTR_ERR(keyring);
	}
	int ret = register_key_type(&key_type_dns_resolver);
	if (ret < 0) {
		key_put(keyring);
		put_cred(c);
		return ret;
	}
	key_set_flag(keyring, KEY_FLAG_ROOT_CAN_CLEAR);
	c->thread_keyring = keyring;
	// Keys that request_key constructs under these credentials are linked to the thread keyring,
	// which is how answers come to be cached.
	c->jit_keyring = KEY_DEST_THREAD_KEYRING;
	dns_resolver_cache = c;
	dns_kdebug("DNS resolver keyring: %d\n", key_serial(keyring));
	return 0;
}
device_initcall(init_dns_resolver, 725);

void exit_dns_resolver()
{
	key_revoke(dns_resolver_cache->thread_keyring);
	unregister_key_type(&key_type_dns_resolver);
	// The credentials have owned the keyring's reference since init, so dropping them releases it
	// too.
	put_cred(dns_resolver_cache);
	dns_resolver_cache = nullptr;
}
