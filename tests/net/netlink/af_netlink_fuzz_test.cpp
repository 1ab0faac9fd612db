/*
 * Generated request buffers against a model of the parsing rules: messages
 * with honest, short, overlong and unaligned lengths, control and service
 * types, with and without REQUEST and ACK, and attribute streams with
 * bad lengths, unknown types and nests. The model says which messages are
 * answered, with what error and how much of the request comes back; the
 * replies the test protocol's kernel socket sends must match one for one.
 */
#include <qarno/ktest.h>
#include "netlink_fixture.h"
#include "tests/ktest/fuzz.h"

using namespace nlt;

namespace {

alignas(4) unsigned char buf[1024];
alignas(4) unsigned char reply[2048];

u16 get16(const unsigned char *p) { return (u16)(p[0] | p[1] << 8); }
u32 get32(const unsigned char *p) { return (u32)(p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24); }
int align4(int n) { return (n + 3) & ~3; }

/* An attribute stream's verdict under the test policy; *nest the last attribute 3 (or -1). */
int model_attrs(const unsigned char *p, int len, bool nested, int *nest_at, int *nest_len)
{
	*nest_at = -1;
	int off = 0;
	while (len - off >= 4) {
		int alen = get16(p + off), type = get16(p + off + 2) & 0x3fff;
		if (alen < 4 || alen > len - off)
			break;
		int plen = alen - 4;
		const unsigned char *d = p + off + 4;
		if (nested) {
			if (type == 1 && plen < 2)
				return -ERANGE;
		} else if (type == 1) {
			if (plen < 4)
				return -ERANGE;
		} else if (type == 2) {
			int n = plen < 9 ? plen : 9;
			bool nul = false;
			for (int i = 0; i < n; i++)
				nul |= d[i] == 0;
			if (!n || !nul)
				return -EINVAL;
			int slen = d[plen - 1] == 0 ? plen - 1 : plen;
			if (slen > 8)
				return -ERANGE;
		} else if (type == 3) {
			if (plen != 0 && plen < 4)
				return -ERANGE;
			*nest_at = off + 4;
			*nest_len = plen;
		}
		off += align4(alen);
	}
	return 0;
}

int model_parse(const unsigned char *msg, int mlen)
{
	if (mlen < 20)
		return -EINVAL;
	int at, nlen;
	int err = model_attrs(msg + 20, mlen - 20, false, &at, &nlen);
	if (err || at < 0)
		return err;
	int unused, unused_len;
	return model_attrs(msg + 20 + at, nlen, true, &unused, &unused_len);
}

struct expected {
	u32 seq;
	int error;
	int copied; /* bytes of the request sent back */
	int offset; /* where the request lies in buf */
};

/* The replies the receive loop owes for a buffer of len bytes. */
int model(const unsigned char *b, int len, expected *out)
{
	int n = 0, off = 0;
	while (len - off >= 16) {
		const unsigned char *m = b + off;
		int mlen = (int)get32(m);
		u16 type = get16(m + 4), flags = get16(m + 6);
		if (mlen < 16 || mlen > len - off)
			break;
		int err = 0;
		if ((flags & NLM_F_REQUEST) && type >= 16) {
			switch (type) {
			case T_OK: err = 0; break;
			case T_FAIL: err = -EINVAL; break;
			case T_PARSE: err = model_parse(m, mlen); break;
			default: err = -EOPNOTSUPP; break;
			}
		}
		if ((flags & NLM_F_ACK) || err)
			out[n++] = { get32(m + 8), err, err ? mlen : 16, off };
		int step = align4(mlen);
		off += step < len - off ? step : len - off;
	}
	return n;
}

void put16(unsigned char *p, unsigned v) { p[0] = (u8)v, p[1] = (u8)(v >> 8); }

/* Attributes at p, at most room bytes: sometimes honest, sometimes not. */
int gen_attrs(fuzz_rng &r, unsigned char *p, int room, bool nested)
{
	int off = 0, count = (int)r.below(5);
	for (int i = 0; i < count && room - off >= 4; i++) {
		int plen = (int)r.below(14);
		if (4 + plen > room - off)
			plen = room - off - 4;
		unsigned type = nested ? 1 + r.below(2) : r.below(5);
		if (r.one_in(6))
			type |= NLA_F_NESTED;
		for (int j = 0; j < plen; j++)
			p[off + 4 + j] = r.one_in(3) ? 0 : (u8)('a' + r.below(26));
		if (!nested && (type & 0x3fff) == 3 && r.one_in(2)) {
			int inner = room - off - 4 < 40 ? room - off - 4 : 40;
			plen = gen_attrs(r, p + off + 4, inner, true);
		}
		int alen = 4 + plen;
		if (r.one_in(8))
			alen = (int)r.below(8);
		else if (r.one_in(8))
			alen += 1 + (int)r.below(6);
		put16(p + off, (unsigned)alen);
		put16(p + off + 2, type);
		off += align4(4 + plen);
	}
	return off;
}

} // namespace

KTEST(net_netlink_fuzz, generated_request_buffers_are_answered_as_the_rules_say)
{
	test_protocol prot;
	int fd = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_GE(fd, 0);
	KT_ASSERT_EQ(nl_bind(fd, 0), 0l);
	fuzz_rng r(0x6e6c6b31);
	static const u16 types[] = { NLMSG_NOOP, NLMSG_DONE, T_OK, T_FAIL, T_PARSE, T_PARSE, T_PARSE, 40 };
	fuzz_quiet quiet;
	for (int round = 0; round < 400; round++) {
		memset(buf, 0, sizeof(buf));
		int len = 0, msgs = 1 + (int)r.below(4);
		for (int i = 0; i < msgs && len + 16 <= 900; i++) {
			unsigned char *m = buf + len;
			u16 type = types[r.below(sizeof(types) / sizeof(types[0]))];
			u16 flags = (u16)((r.one_in(6) ? 0 : NLM_F_REQUEST) | (r.one_in(2) ? NLM_F_ACK : 0));
			int plen = 0;
			if (type == T_PARSE) {
				plen = 4 + gen_attrs(r, m + 20, 200, false);
				if (r.one_in(10))
					plen = (int)r.below(4);
			} else {
				plen = (int)r.below(12);
			}
			int mlen = 16 + plen;
			if (r.one_in(10))
				mlen = (int)r.below(16);
			else if (r.one_in(10))
				mlen += 1 + (int)r.below(600);
			else if (r.one_in(8))
				mlen -= (int)r.below((u32)plen + 1);
			put16(m, (unsigned)mlen);
			put16(m + 2, (unsigned)(mlen >> 16));
			put16(m + 4, type);
			put16(m + 6, flags);
			m[8] = (u8)round;
			m[9] = (u8)i;
			len += align4(16 + plen);
		}
		if (r.one_in(5))
			len -= (int)r.below(8);
		expected want[8];
		int n = model(buf, len, want);
		KT_ASSERT_EQ(nl_send(fd, buf, (size_t)len), (long)len);
		for (int i = 0; i < n; i++) {
			long got = nl_recv(fd, reply, sizeof(reply));
			FUZZ_EXPECT_EQ(got, (long)align4(20 + want[i].copied), "round %d reply %d: %s\n", round, i,
				       fuzz_show(buf, (size_t)len));
			auto *h = reinterpret_cast<nlmsg_header *>(reply);
			FUZZ_EXPECT_EQ(h->nlmsg_seq, want[i].seq, "round %d reply %d\n", round, i);
			FUZZ_EXPECT_EQ(*reinterpret_cast<int *>(reply + 16), want[i].error, "round %d reply %d: %s\n", round,
				       i, fuzz_show(buf + want[i].offset, (size_t)want[i].copied));
			FUZZ_EXPECT_EQ(memcmp(reply + 20, buf + want[i].offset, (size_t)want[i].copied), 0,
				       "round %d reply %d\n", round, i);
		}
		FUZZ_EXPECT_EQ(nl_recv(fd, reply, sizeof(reply)), (long)-EAGAIN, "round %d: a reply too many\n", round);
	}
	nl_close(fd);
}
