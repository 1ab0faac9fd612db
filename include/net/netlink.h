/*
 * Netlink messages and attributes: the type-length-value stream that
 * carries a netlink message's parameters, its validation against a
 * per-message policy, and building messages and attributes in an
 * outgoing socket buffer. Attributes are in host byte order; the routines
 * keep no state.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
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

/* Typed attributes. */
inline int nla_put_u8(skbuff *skb, int type, u8 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_u16(skbuff *skb, int type, u16 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_u32(skbuff *skb, int type, u32 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_u64(skbuff *skb, int type, u64 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_s32(skbuff *skb, int type, s32 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_be16(skbuff *skb, int type, __be16 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_be32(skbuff *skb, int type, __be32 v) { return nla_put(skb, type, sizeof(v), &v); }
inline int nla_put_string(skbuff *skb, int type, const char *str) { return nla_put(skb, type, (int)strlen(str) + 1, str); }
inline int nla_put_flag(skbuff *skb, int type) { return nla_put(skb, type, 0, nullptr); }
inline u8 nla_get_u8(const nlattr *nla) { return *(const u8 *)nla_data(nla); }
inline u16 nla_get_u16(const nlattr *nla) { return *(const u16 *)nla_data(nla); }
inline u32 nla_get_u32(const nlattr *nla) { return *(const u32 *)nla_data(nla); }
inline s32 nla_get_s32(const nlattr *nla) { return *(const s32 *)nla_data(nla); }
inline __be16 nla_get_be16(const nlattr *nla) { return *(const __be16 *)nla_data(nla); }
inline __be32 nla_get_be32(const nlattr *nla) { return *(const __be32 *)nla_data(nla); }
inline u64 nla_get_u64(const nlattr *nla)
{
	u64 v;
	nla_memcpy(&v, nla, sizeof(v));
	return v;
}
inline int nla_get_flag(const nlattr *nla) { return nla != nullptr; }

/* Nests: an attribute whose payload is attributes, its length set when closed. */
inline nlattr *nla_nest_start(skbuff *skb, int attrtype)
{
	nlattr *start = (nlattr *)skb->tail;
	if (nla_put(skb, attrtype, 0, nullptr) < 0)
		return nullptr;
	return start;
}
inline int nla_nest_end(skbuff *skb, nlattr *start)
{
	start->nla_len = (u16)(skb->tail - (unsigned char *)start);
	return (int)skb->len;
}
inline void nla_nest_cancel(skbuff *skb, nlattr *start)
{
	if (start)
		skb_trim(skb, (unsigned int)((unsigned char *)start - skb->data));
}
inline int nla_parse_nested(nlattr **tb, int maxtype, const nlattr *nla, const nla_policy *policy)
{
	return nla_parse(tb, maxtype, (const nlattr *)nla_data(nla), nla_len(nla), policy);
}
#define nla_for_each_nested(pos, nla, rem) \
	nla_for_each_attr(pos, (nlattr *)nla_data(nla), nla_len(nla), rem)

/* Messages. */
constexpr int nlmsg_msg_size(int payload) { return NLMSG_HDRLEN + payload; }
constexpr int nlmsg_total_size(int payload) { return NLMSG_ALIGN(nlmsg_msg_size(payload)); }
constexpr int nlmsg_padlen(int payload) { return nlmsg_total_size(payload) - nlmsg_msg_size(payload); }
inline void *nlmsg_data(const nlmsg_header *nlh) { return (unsigned char *)nlh + NLMSG_HDRLEN; }
inline int nlmsg_len(const nlmsg_header *nlh) { return (int)nlh->nlmsg_len - NLMSG_HDRLEN; }
inline nlattr *nlmsg_attrdata(const nlmsg_header *nlh, int hdrlen)
{
	return (nlattr *)((unsigned char *)nlmsg_data(nlh) + NLMSG_ALIGN(hdrlen));
}
inline int nlmsg_attrlen(const nlmsg_header *nlh, int hdrlen) { return nlmsg_len(nlh) - NLMSG_ALIGN(hdrlen); }
/* Whether a header and the whole message it announces fit in remaining bytes. */
inline bool nlmsg_ok(const nlmsg_header *nlh, int remaining)
{
	return remaining >= (int)sizeof(nlmsg_header) && nlh->nlmsg_len >= sizeof(nlmsg_header) &&
	       (int)nlh->nlmsg_len <= remaining;
}
inline nlmsg_header *nlmsg_next(const nlmsg_header *nlh, int *remaining)
{
	int totlen = NLMSG_ALIGN((int)nlh->nlmsg_len);
	*remaining -= totlen;
	return (nlmsg_header *)((unsigned char *)nlh + totlen);
}
inline nlmsg_header *nlmsg_hdr(const skbuff *skb) { return (nlmsg_header *)skb->data; }
/* The attributes behind a fixed header of hdrlen bytes into tb; -EINVAL when the message is shorter. */
inline int nlmsg_parse(const nlmsg_header *nlh, int hdrlen, nlattr **tb, int maxtype, const nla_policy *policy)
{
	if ((int)nlh->nlmsg_len < nlmsg_msg_size(hdrlen))
		return -EINVAL;
	return nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), policy);
}
inline nlattr *nlmsg_find_attr(const nlmsg_header *nlh, int hdrlen, int attrtype)
{
	return nla_find(nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), attrtype);
}
inline int nlmsg_validate(const nlmsg_header *nlh, int hdrlen, int maxtype, const nla_policy *policy)
{
	if ((int)nlh->nlmsg_len < nlmsg_msg_size(hdrlen))
		return -EINVAL;
	return nla_validate(nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), maxtype, policy);
}
#define nlmsg_for_each_msg(pos, head, len, rem) \
	for (pos = head, rem = len; nlmsg_ok(pos, rem); pos = nlmsg_next(pos, &(rem)))

/* Appends a header and room for payload bytes (alignment zeroed); the caller checked the tail room. */
nlmsg_header *__nlmsg_put(skbuff *skb, u32 portid, u32 seq, int type, int len, int flags);
/* The same, or null when the tail room is short. */
inline nlmsg_header *nlmsg_put(skbuff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	if (skb_tailroom(skb) < nlmsg_total_size(payload))
		return nullptr;
	return __nlmsg_put(skb, portid, seq, type, payload, flags);
}
inline nlmsg_header *nlmsg_put_answer(skbuff *skb, netlink_callback *cb, int type, int payload, int flags)
{
	return nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, type, payload, flags);
}
/* A buffer for a message of payload bytes (a page's worth when 0 is asked as NLMSG_GOODSIZE). */
constexpr int NLMSG_GOODSIZE = 3904;
constexpr int NLMSG_DEFAULT_SIZE = NLMSG_GOODSIZE - NLMSG_HDRLEN;
inline skbuff *nlmsg_new(size_t payload, gfp_t flags) { return alloc_skb(nlmsg_total_size((int)payload), flags); }
/* Closes the message begun at nlh: its length is what was appended since. */
inline int nlmsg_end(skbuff *skb, nlmsg_header *nlh)
{
	nlh->nlmsg_len = (u32)(skb->tail - (unsigned char *)nlh);
	return (int)skb->len;
}
/* Removes everything from mark on. */
inline void nlmsg_trim(skbuff *skb, const void *mark)
{
	if (mark)
		skb_trim(skb, (unsigned int)((const unsigned char *)mark - skb->data));
}
inline void nlmsg_cancel(skbuff *skb, nlmsg_header *nlh) { nlmsg_trim(skb, nlh); }
inline void nlmsg_free(skbuff *skb) { kfree_skb(skb); }
inline int nlmsg_unicast(sock *sk, skbuff *skb, u32 portid)
{
	int err = netlink_unicast(sk, skb, portid, 1 /* MSG_DONTWAIT */);
	return err > 0 ? 0 : err;
}
inline int nlmsg_multicast(sock *sk, skbuff *skb, u32 portid, unsigned int group, gfp_t flags)
{
	NETLINK_CB(skb)->dst_group = group;
	return netlink_broadcast(sk, skb, portid, group, flags);
}
/* A dump's messages carry NLM_F_DUMP_INTR once the data changed under it. */
inline void nl_dump_check_consistent(netlink_callback *cb, nlmsg_header *nlh)
{
	if (cb->prev_seq && cb->seq != cb->prev_seq)
		nlh->nlmsg_flags |= NLM_F_DUMP_INTR;
	cb->prev_seq = cb->seq;
}
