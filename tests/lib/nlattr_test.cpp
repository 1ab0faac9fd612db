/* Netlink attributes: policy validation, stream bounds, parsing and appending to a socket buffer. */
#include <net/netlink.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"

namespace {

/* A stream built attribute by attribute, each at its aligned place. */
struct stream {
	alignas(4) unsigned char buf[128];
	int len;
};

nlattr *add(stream *s, u16 type, const void *payload, int n, int claimed_len = -1)
{
	nlattr *nla = reinterpret_cast<nlattr *>(s->buf + s->len);
	nla->nla_len = claimed_len < 0 ? nla_attr_size(n) : claimed_len;
	nla->nla_type = type;
	memcpy(nla_data(nla), payload, n);
	s->len += nla_total_size(n);
	return nla;
}

int validate_one(u16 kind, u16 limit, const void *payload, int n)
{
	stream s = {};
	add(&s, 1, payload, n);
	nla_policy policy[2] = { {}, { kind, limit } };
	return nla_validate(reinterpret_cast<nlattr *>(s.buf), s.len, 1, policy);
}

} // namespace

KTEST(lib_nlattr, validation_follows_the_policy_kind_and_length)
{
	static const struct {
		u16 kind, limit;
		const char *payload;
		int n;
		int want;
	} cases[] = {
		{ NLA_FLAG, 0, "", 0, 0 },
		{ NLA_FLAG, 0, "x", 1, -ERANGE },
		{ NLA_STRING, 15, "abcdefghijklmno", 16, 0 },          /* 15 characters and the NUL */
		{ NLA_STRING, 15, "abcdefghijklmnop", 16, -ERANGE },   /* 16 without a NUL */
		{ NLA_STRING, 15, "", 0, -ERANGE },
		{ NLA_NUL_STRING, 3, "abcd", 5, -EINVAL },             /* only 4 bytes are searched */
		{ NLA_NUL_STRING, 3, "ab", 3, 0 },
		{ NLA_NUL_STRING, 0, "", 0, -EINVAL },
		{ NLA_NUL_STRING, 0, "abc", 3, -EINVAL },
		{ NLA_U32, 0, "abc", 3, -ERANGE },
		{ NLA_U32, 0, "abcd", 4, 0 },
		{ NLA_U64, 0, "abcdefg", 7, -ERANGE },
		{ NLA_U8, 2, "a", 1, -ERANGE },                        /* a set length overrides the minimum */
		{ NLA_NESTED, 0, "", 0, 0 },
		{ NLA_NESTED, 0, "ab", 2, -ERANGE },
		{ NLA_BINARY, 4, "abcde", 5, -ERANGE },
		{ NLA_BINARY, 4, "abcd", 4, 0 },
		{ NLA_UNSPEC, 0, "", 0, 0 },
		/* A compat nest: a 4-byte header, then an inner attribute of length 6 needing 10 bytes. */
		{ NLA_NESTED_COMPAT, 4, "hdr", 3, -ERANGE },
		{ NLA_NESTED_COMPAT, 3, "hdr", 3, 0 },              /* shorter than its aligned header */
		{ NLA_NESTED_COMPAT, 4, "hdrx", 4, -ERANGE },
		{ NLA_NESTED_COMPAT, 4, "hdrx\x06", 6, -ERANGE },
		{ NLA_NESTED_COMPAT, 4, "hdrx\x06\0\0\0ab", 10, 0 },
		{ NLA_NESTED_COMPAT, 4, "hdrx\x0a\0\0\0ab", 10, -ERANGE },
	};
	for (const auto &c : cases) {
		int got = validate_one(c.kind, c.limit, c.payload, c.n);
		if (got != c.want)
			printk(KERN_ERR "kind %u limit %u length %d\n", c.kind, c.limit, c.n);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST(lib_nlattr, a_walk_stops_at_an_attribute_too_short_or_running_past_the_stream)
{
	nla_policy policy[3] = { {}, { NLA_U32, 0 }, { NLA_U32, 0 } };
	nlattr *tb[3];
	static const struct {
		int claimed_len;
		int stream_len;
		int leftover; /* printed by nla_parse, 0: nothing */
	} cases[] = {
		{ 3, 8, 8 },   /* below the header size */
		{ 0, 8, 8 },   /* a zero length must not loop */
		{ 12, 8, 8 },  /* runs past the stream */
		{ 8, 6, 6 },   /* the stream ends inside the attribute */
		{ 8, 2, 2 },   /* less than a header left */
	};
	for (const auto &c : cases) {
		stream s = {};
		add(&s, 2, "abcd", 4, c.claimed_len);
		s.len = c.stream_len;
		const nlattr *head = reinterpret_cast<nlattr *>(s.buf);
		KT_EXPECT_EQ(nla_validate(head, s.len, 2, policy), 0);
		KT_EXPECT_NULL(nla_find(head, s.len, 2));
		size_t mark = log_mark();
		KT_EXPECT_EQ(nla_parse(tb, 2, head, s.len, policy), 0);
		KT_EXPECT_NULL(tb[2]);
		char want[64];
		snprintf(want, sizeof(want), "netlink: %d bytes leftover after parsing attributes.\n", c.leftover);
		KT_EXPECT_TRUE(logged_since(mark, want));
	}
}

KTEST(lib_nlattr, parse_keeps_the_last_of_a_type_and_ignores_type_0_and_types_above_max)
{
	stream s = {};
	u32 one = 1, two = 2, three = 3;
	add(&s, 1, &one, 4);
	add(&s, 0, &two, 4);
	add(&s, 3, &two, 4);
	nlattr *second = add(&s, 1 | NLA_F_NESTED, &three, 4);
	nlattr *at2 = add(&s, 2, "ab", 2);
	s.buf[s.len] = 0xee;
	s.len += 2;
	nlattr *tb[3];
	tb[0] = reinterpret_cast<nlattr *>(1);
	size_t mark = log_mark();
	KT_EXPECT_EQ(nla_parse(tb, 2, reinterpret_cast<nlattr *>(s.buf), s.len, nullptr), 0);
	KT_EXPECT_NULL(tb[0]);
	KT_EXPECT_EQ(tb[1], second);
	KT_EXPECT_EQ(tb[2], at2);
	KT_EXPECT_TRUE(logged_since(mark, "netlink: 2 bytes leftover after parsing attributes.\n"));

	/* With a policy, the first invalid attribute's error comes back at once. */
	nla_policy policy[3] = { {}, { NLA_U32, 0 }, { NLA_U32, 0 } };
	KT_EXPECT_EQ(nla_parse(tb, 2, reinterpret_cast<nlattr *>(s.buf), s.len, policy), -ERANGE);
	KT_EXPECT_EQ(tb[1], second);
	KT_EXPECT_EQ(nla_find(reinterpret_cast<nlattr *>(s.buf), s.len, 1), reinterpret_cast<nlattr *>(s.buf));
	KT_EXPECT_NULL(nla_find(reinterpret_cast<nlattr *>(s.buf), s.len, 4));
}

KTEST(lib_nlattr, string_and_memory_helpers)
{
	stream s = {};
	nlattr *str = add(&s, 1, "abcdef", 7);
	nlattr *bare = add(&s, 1, "abc", 3);
	char dst[4];
	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(nla_strlcpy(dst, str, sizeof(dst)), 6u);
	KT_EXPECT_MEMEQ(dst, "abc", 4);
	KT_EXPECT_EQ(nla_strlcpy(dst, bare, sizeof(dst)), 3u);
	KT_EXPECT_STREQ(dst, "abc");

	KT_EXPECT_EQ(nla_strcmp(str, "abcdef"), 0);
	KT_EXPECT_NE(nla_strcmp(bare, "abc"), 0);
	KT_EXPECT_EQ(nla_memcmp(bare, "abc", 3), 0);
	KT_EXPECT_EQ(nla_memcmp(bare, "abcd", 4), -1);

	char out[8] = {};
	KT_EXPECT_EQ(nla_memcpy(out, str, 3), 3);
	KT_EXPECT_EQ(nla_memcpy(out, bare, 8), 3);

	nla_policy p[4] = { { NLA_U32, 0 }, { NLA_STRING, 0 }, { NLA_STRING, 10 }, { NLA_NESTED, 0 } };
	KT_EXPECT_EQ(nla_policy_len(p, 4), 8 + 16 + 8);
}

KTEST(lib_nlattr, put_appends_the_padded_attribute_or_nothing)
{
	skbuff *skb = __alloc_skb(20, GFP_KERNEL, 0, -1);
	KT_ASSERT_NOT_NULL(skb);
	/* Exactly 20 bytes of room: the data area itself is rounded up. */
	skb_reserve(skb, skb_tailroom(skb) - 20);
	memset(skb->data, 0xff, 20);
	KT_EXPECT_EQ(nla_put(skb, 7, 5, "hello"), 0);
	KT_EXPECT_EQ(skb->len, 12u);
	static const unsigned char want[12] = { 9, 0, 7, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0 };
	KT_EXPECT_MEMEQ(skb->data, want, 12);

	/* 8 bytes of room are left. */
	KT_EXPECT_EQ(nla_put(skb, 7, 5, "hello"), -EMSGSIZE);
	KT_EXPECT_NULL(nla_reserve(skb, 7, 5));
	KT_EXPECT_EQ(nla_put_nohdr(skb, 9, "123456789"), -EMSGSIZE);
	KT_EXPECT_EQ(skb->len, 12u);
	KT_EXPECT_EQ(nla_append(skb, 3, "xyz"), 0);
	KT_EXPECT_EQ(skb->len, 15u);
	KT_EXPECT_EQ(nla_put_nohdr(skb, 2, "pq"), 0);
	KT_EXPECT_EQ(skb->len, 19u);
	KT_EXPECT_MEMEQ(skb->data + 12, "xyzpq\0\0", 7);

	/* Paged data leaves no tail room. */
	skb->data_len = 1;
	KT_EXPECT_EQ(nla_append(skb, 1, "z"), -EMSGSIZE);
	kfree_skb(skb);
}
