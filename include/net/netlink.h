/*
 * Netlink attributes: the type-length-value stream that carries a netlink
 * message's parameters, its validation against a per-message policy, and
 * appending attributes to an outgoing socket buffer. Attributes are in
 * host byte order; the routines keep no state.
 */
#pragma once

#include <qarno/skbuff.h>
#include <qarno/types.h>

struct nlattr {
	u16 nla_len;  /* header plus payload, without padding */
	u16 nla_type; /* the low 14 bits; the top two are flags */
};
static_assert(sizeof(nlattr) == 4);

constexpr u16 NLA_F_NESTED = 1 << 15, NLA_F_NET_BYTEORDER = 1 << 14;
constexpr u16 NLA_TYPE_MASK = (u16)~(NLA_F_NESTED | NLA_F_NET_BYTEORDER);
constexpr int NLA_ALIGNTO = 4;
constexpr int NLA_ALIGN(int len) { return (len + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1); }
constexpr int NLA_HDRLEN = NLA_ALIGN(sizeof(nlattr));

/* Policy kinds. */
enum {
	NLA_UNSPEC, NLA_U8, NLA_U16, NLA_U32, NLA_U64, NLA_STRING, NLA_FLAG, NLA_MSECS, NLA_NESTED,
	NLA_NESTED_COMPAT, NLA_NUL_STRING, NLA_BINARY, NLA_S8, NLA_S16, NLA_S32, NLA_S64,
	NLA_TYPE_MAX = NLA_S64,
};

/* One per attribute type of a message; len 0: the kind's minimum. */
struct nla_policy {
	u16 type;
	u16 len;
};

constexpr int nla_attr_size(int payload) { return NLA_HDRLEN + payload; }
constexpr int nla_total_size(int payload) { return NLA_ALIGN(nla_attr_size(payload)); }
constexpr int nla_padlen(int payload) { return nla_total_size(payload) - nla_attr_size(payload); }
inline int nla_type(const nlattr *nla) { return nla->nla_type & NLA_TYPE_MASK; }
inline void *nla_data(const nlattr *nla) { return (char *)nla + NLA_HDRLEN; }
inline int nla_len(const nlattr *nla) { return nla->nla_len - NLA_HDRLEN; }

/* Whether an attribute header and its whole length fit in the remaining bytes. */
inline bool nla_ok(const nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

inline nlattr *nla_next(const nlattr *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return (nlattr *)((char *)nla + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = head, rem = len; nla_ok(pos, rem); pos = nla_next(pos, &(rem)))

/* 0, or the first error: -ERANGE for a length outside the policy, -EINVAL for a missing terminator. */
int nla_validate(const nlattr *head, int len, int maxtype, const nla_policy *policy);
/* Fills tb[0..maxtype] (the last of a type wins); 0 or the first validation error. */
int nla_parse(nlattr **tb, int maxtype, const nlattr *head, int len, const nla_policy *policy);
nlattr *nla_find(const nlattr *head, int len, int attrtype);
int nla_policy_len(const nla_policy *p, int n);
size_t nla_strlcpy(char *dst, const nlattr *nla, size_t dstsize);
int nla_memcpy(void *dest, const nlattr *src, int count);
int nla_memcmp(const nlattr *nla, const void *data, size_t size);
int nla_strcmp(const nlattr *nla, const char *str);

/* The __ forms expect the caller to have checked the tail room. */
nlattr *__nla_reserve(skbuff *skb, int attrtype, int attrlen);
nlattr *nla_reserve(skbuff *skb, int attrtype, int attrlen);
void *__nla_reserve_nohdr(skbuff *skb, int attrlen);
void *nla_reserve_nohdr(skbuff *skb, int attrlen);
void __nla_put(skbuff *skb, int attrtype, int attrlen, const void *data);
/* 0, or -EMSGSIZE with nothing appended. */
int nla_put(skbuff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_nohdr(skbuff *skb, int attrlen, const void *data);
int nla_put_nohdr(skbuff *skb, int attrlen, const void *data);
/* Appends exactly attrlen bytes, no padding; 0 or -EMSGSIZE. */
int nla_append(skbuff *skb, int attrlen, const void *data);
