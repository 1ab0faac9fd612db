/* Netlink attributes: validation, parsing, lookup and appending. */
#include <net/netlink.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

/* By kind, in enum order. */
constexpr u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = { 0, 1, 2, 4, 8, 0, 0, 8, NLA_HDRLEN, 0, 0, 0, 1, 2, 4, 8 };

// Checks one attribute against the policy entry of its type. Types outside 1 to maxtype pass
// unchecked, so unknown attributes are not an error. The meaning of pt->len depends on the kind:
// an upper limit for strings and binary data, a minimum for most others.
int validate_nla(const nlattr *nla, int maxtype, const nla_policy *policy)
{
	int attrlen = nla_len(nla), type = nla_type(nla), minlen = 0;
	if (type <= 0 || type > maxtype)
		return 0;
	const nla_policy *pt = &policy[type];
	// Also keeps the index into nla_attr_minlen within the table.
	BUG_ON(pt->type > NLA_TYPE_MAX);
	const char *buf = static_cast<const char *>(nla_data(nla));

	switch (pt->type) {
	case NLA_FLAG:
		if (attrlen > 0)
			return -ERANGE;
		break;
	case NLA_NUL_STRING:
		// The NUL must lie within the first len + 1 bytes, or anywhere in the payload when len is
		// 0. With len 15 and a 20-byte payload, 16 bytes are searched.
		minlen = pt->len ? min(attrlen, pt->len + 1) : attrlen;
		if (!minlen || !memchr(buf, '\0', minlen))
			return -EINVAL;
		[[fallthrough]];
	case NLA_STRING:
		if (attrlen < 1)
			return -ERANGE;
		if (pt->len) {
			// A closing NUL does not count towards the limit: "eth0" with its NUL is 5 bytes and
			// passes a len of 4.
			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				return -ERANGE;
		}
		break;
	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			return -ERANGE;
		break;
	case NLA_NESTED_COMPAT: {
		// A fixed structure, padded to alignment, then a nested attribute. With len 6 the nested
		// part starts at 8: payloads of 6 or 7 bytes hold the structure alone, and 8 to 11 are
		// refused because the inner header would be cut off.
		int hdr = NLA_ALIGN(pt->len);
		if (attrlen < pt->len)
			return -ERANGE;
		if (attrlen < hdr)
			break;
		if (attrlen < hdr + NLA_HDRLEN)
			return -ERANGE;
		const nlattr *inner = reinterpret_cast<const nlattr *>(buf + hdr);
		if (attrlen < hdr + inner->nla_len)
			return -ERANGE;
		break;
	}
	case NLA_NESTED:
		// An empty nest is valid; a non-empty one must reach the minimum below.
		if (attrlen == 0)
			break;
		[[fallthrough]];
	default:
		// An explicit len replaces the table's size. Only a minimum is enforced, so a longer
		// payload passes.
		if (pt->len)
			minlen = pt->len;
		else if (pt->type != NLA_UNSPEC)
			minlen = nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			return -ERANGE;
	}
	return 0;
}

} // namespace

// Stops at the first bad attribute. Nested contents are not descended into.
int nla_validate(const nlattr *head, int len, int maxtype, const nla_policy *policy)
{
	const nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int err = validate_nla(nla, maxtype, policy);
		if (err < 0)
			return err;
	}
	return 0;
}

// Adds up header, payload and padding per entry, so a 4-byte integer counts 8. Entries with
// neither a len nor a table size add nothing.
int nla_policy_len(const nla_policy *p, int n)
{
	int len = 0;
	for (int i = 0; i < n; i++, p++) {
		BUG_ON(p->type > NLA_TYPE_MAX);
		if (p->len)
			len += nla_total_size(p->len);
		else if (nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}

// tb needs maxtype + 1 slots. Its entries point into the message and live only as long as it does.
// On an error, the slots found so far stay filled.
int nla_parse(nlattr **tb, int maxtype, const nlattr *head, int len, const nla_policy *policy)
{
	memset(tb, 0, sizeof(nlattr *) * (maxtype + 1));
	const nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		if (type > 0 && type <= maxtype) {
			if (policy) {
				int err = validate_nla(nla, maxtype, policy);
				if (err < 0)
					return err;
			}
			// A repeated type overwrites the earlier one, so the last wins; nla_find returns the
			// first.
			tb[type] = const_cast<nlattr *>(nla);
		}
	}
	if (unlikely(rem > 0))
		printk(KERN_WARNING "netlink: %d bytes leftover after parsing attributes.\n", rem);
	return 0;
}

nlattr *nla_find(const nlattr *head, int len, int attrtype)
{
	const nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return const_cast<nlattr *>(nla);
	return nullptr;
}

// The payload need not end in a NUL. Returns the length without one closing NUL, so a result of
// dstsize or more means truncation: "eth0" into 4 bytes stores "eth" and returns 4.
size_t nla_strlcpy(char *dst, const nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = static_cast<const char *>(nla_data(nla));
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = srclen >= dstsize ? dstsize - 1 : srclen;
		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}

// Copies no more than the payload holds; the rest of dest stays untouched, so the caller must
// check the returned count.
int nla_memcpy(void *dest, const nlattr *src, int count)
{
	int minlen = min(count, nla_len(src));
	memcpy(dest, nla_data(src), minlen);
	return minlen;
}

// Lengths are compared first, so the sign is not an alphabetical order.
int nla_memcmp(const nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const nlattr *nla, const char *str)
{
	// The NUL is part of the comparison: a 2-byte payload "lo" does not equal the string "lo".
	int len = strlen(str) + 1;
	int d = nla_len(nla) - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}

// The caller must have checked the tailroom. For attrlen 5 it takes 12 bytes: nla_len is 9 and the
// 3 padding bytes are zeroed, so no old memory is sent. The payload is left for the caller to
// fill.
nlattr *__nla_reserve(skbuff *skb, int attrtype, int attrlen)
{
	nlattr *nla = reinterpret_cast<nlattr *>(skb_put(skb, nla_total_size(attrlen)));
	nla->nla_type = attrtype;
	nla->nla_len = nla_attr_size(attrlen);
	memset(reinterpret_cast<char *>(nla) + nla->nla_len, 0, nla_padlen(attrlen));
	return nla;
}

nlattr *nla_reserve(skbuff *skb, int attrtype, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

void *__nla_reserve_nohdr(skbuff *skb, int attrlen)
{
	void *start = skb_put(skb, NLA_ALIGN(attrlen));
	memset(start, 0, NLA_ALIGN(attrlen));
	return start;
}

void *nla_reserve_nohdr(skbuff *skb, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void __nla_put(skbuff *skb, int attrtype, int attrlen, const void *data)
{
	nlattr *nla = __nla_reserve(skb, attrtype, attrlen);
	memcpy(nla_data(nla), data, attrlen);
}

int nla_put(skbuff *skb, int attrtype, int attrlen, const void *data)
{
	// Checked before anything is added, so on -EMSGSIZE the buffer is unchanged.
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

void __nla_put_nohdr(skbuff *skb, int attrlen, const void *data)
{
	memcpy(__nla_reserve_nohdr(skb, attrlen), data, attrlen);
}

int nla_put_nohdr(skbuff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

// Demands room for the aligned length but adds only attrlen bytes and no padding.
int nla_append(skbuff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}
