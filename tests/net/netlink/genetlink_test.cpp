/*
 * Generic netlink through a socket of protocol 16: the controller's
 * description of itself and of a test family, the dispatcher's errors and
 * permission, registration rules, group ids with their announcements, and
 * a family dump that resumes where its buffer filled.
 */
#include <net/genetlink.h>
#include <qarno/capability.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include "netlink_fixture.h"

using namespace nlt;

namespace {

alignas(4) unsigned char buf[512];
alignas(4) unsigned char reply[16384];

struct fd_scope {
	int fd;
	fd_scope() : fd((int)nl_socket(NETLINK_GENERIC, SOCK_DGRAM)) {}
	~fd_scope() { nl_close(fd); }
};

/* A generic request of family, command and attributes (already laid out). */
size_t genl_request(u16 family, u8 cmd, u16 flags, const void *attrs, size_t alen)
{
	unsigned char payload[256];
	genlmsghdr g = { cmd, 1, 0 };
	memcpy(payload, &g, sizeof(g));
	memcpy(payload + GENL_HDRLEN, attrs, alen);
	return request(buf, family, flags, 77, payload, GENL_HDRLEN + alen);
}

size_t name_attr(unsigned char *at, const char *name)
{
	auto *a = reinterpret_cast<nlattr *>(at);
	a->nla_type = CTRL_ATTR_FAMILY_NAME;
	a->nla_len = (u16)(NLA_HDRLEN + strlen(name) + 1);
	memcpy(at + NLA_HDRLEN, name, strlen(name) + 1);
	return (size_t)NLA_ALIGN(a->nla_len);
}

/* The reply's error, or 0 for a family description. */
long getfamily(int fd, const char *name)
{
	unsigned char attrs[64];
	size_t n = genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, attrs, name_attr(attrs, name));
	if (nl_send(fd, buf, n) != (long)n)
		return -1000;
	long got = nl_recv(fd, reply, sizeof(reply));
	if (got < 20)
		return -1001;
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	if (h->nlmsg_type == NLMSG_ERROR)
		return *reinterpret_cast<int *>(reply + NLMSG_HDRLEN);
	return 0;
}

int test_doit(skbuff *, genl_info *) { return 0; }
int test_dumpit(skbuff *skb, netlink_callback *) { return (int)skb->len; }

genl_ops admin_ops[2] = {
	{ .cmd = 1, .internal_flags = 0, .flags = GENL_ADMIN_PERM, .policy = nullptr, .doit = test_doit,
	  .dumpit = test_dumpit, .done = nullptr, .ops_list = {} },
	{ .cmd = 2, .internal_flags = 0, .flags = 0, .policy = nullptr, .doit = test_doit, .dumpit = nullptr,
	  .done = nullptr, .ops_list = {} },
};

genl_family make_family(const char *name, unsigned id = GENL_ID_GENERATE)
{
	genl_family f = {};
	f.id = id;
	strlcpy(f.name, name, sizeof(f.name));
	f.version = 1;
	f.maxattr = 2;
	return f;
}

} // namespace

KTEST(net_genetlink, nlctrl_describes_itself_with_its_command_and_notify_group)
{
	fd_scope s;
	KT_ASSERT_GE(s.fd, 0);
	KT_ASSERT_EQ(getfamily(s.fd, "nlctrl"), 0l);
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	KT_EXPECT_EQ(h->nlmsg_type, GENL_ID_CTRL);
	KT_EXPECT_EQ(h->nlmsg_seq, 77u);
	auto *g = reinterpret_cast<genlmsghdr *>(reply + NLMSG_HDRLEN);
	KT_EXPECT_EQ(g->cmd, CTRL_CMD_NEWFAMILY);
	KT_EXPECT_EQ(g->version, 2);
	/* The attributes in their order, with the nests' contents. */
	static const unsigned char want[] = {
		11, 0, 2, 0, 'n', 'l', 'c', 't', 'r', 'l', 0, 0, /* name */
		6, 0, 1, 0, 16, 0, 0, 0,                         /* id */
		8, 0, 3, 0, 2, 0, 0, 0,                          /* version */
		8, 0, 4, 0, 0, 0, 0, 0,                          /* header size */
		8, 0, 5, 0, 7, 0, 0, 0,                          /* maximum attribute */
		24, 0, 6, 0, 20, 0, 1, 0, 8, 0, 1, 0, 3, 0, 0, 0, 8, 0, 2, 0, 0x0e, 0, 0, 0,
		28, 0, 7, 0, 24, 0, 1, 0, 8, 0, 2, 0, 16, 0, 0, 0, 11, 0, 1, 0, 'n', 'o', 't', 'i', 'f', 'y', 0, 0,
	};
	KT_EXPECT_EQ(h->nlmsg_len, (u32)(NLMSG_HDRLEN + GENL_HDRLEN + sizeof(want)));
	KT_EXPECT_MEMEQ(reply + NLMSG_HDRLEN + GENL_HDRLEN, want, sizeof(want));
}

KTEST(net_genetlink, the_dispatcher_refuses_unknown_families_commands_short_messages_and_the_unprivileged)
{
	fd_scope s;
	KT_EXPECT_EQ(getfamily(s.fd, "nosuchfamily"), (long)-ENOENT);
	/* A name over 15 characters fails the policy. */
	KT_EXPECT_EQ(getfamily(s.fd, "sixteen-chars-xx"), (long)-EINVAL);

	genl_family fam = make_family("qtest");
	KT_ASSERT_EQ(genl_register_family_with_ops(&fam, admin_ops, 2), 0);
	KT_EXPECT_EQ(admin_ops[0].flags, GENL_ADMIN_PERM | GENL_CMD_CAP_DO | GENL_CMD_CAP_DUMP);
	KT_EXPECT_EQ(admin_ops[1].flags, GENL_CMD_CAP_DO);
	static const struct {
		u16 family;
		u8 cmd;
		u16 flags;
		bool privileged;
		int err;
	} cases[] = {
		{ 1000, 1, NLM_F_REQUEST | NLM_F_ACK, true, -ENOENT },
		{ 0, 9, NLM_F_REQUEST | NLM_F_ACK, true, -EOPNOTSUPP },
		{ 0, 1, NLM_F_REQUEST | NLM_F_ACK, false, -EPERM },
		{ 0, 1, NLM_F_REQUEST | NLM_F_DUMP, false, -EPERM },
		{ 0, 2, NLM_F_REQUEST | NLM_F_DUMP, true, -EOPNOTSUPP },
		{ 0, 2, NLM_F_REQUEST | NLM_F_ACK, false, 0 },
		{ 0, 1, NLM_F_REQUEST | NLM_F_ACK, true, 0 },
	};
	for (const auto &c : cases) {
		size_t n = genl_request(c.family ? c.family : (u16)fam.id, c.cmd, c.flags, nullptr, 0);
		long sent;
		if (c.privileged) {
			sent = nl_send(s.fd, buf, n);
		} else {
			callert::without_caps nocap(CAP_NET_ADMIN);
			sent = nl_send(s.fd, buf, n);
		}
		KT_ASSERT_EQ(sent, (long)n);
		KT_ASSERT_GE(nl_recv(s.fd, reply, sizeof(reply)), 20l);
		KT_EXPECT_EQ(reinterpret_cast<nlmsg_header *>(reply)->nlmsg_type, NLMSG_ERROR);
		KT_EXPECT_EQ(*reinterpret_cast<int *>(reply + NLMSG_HDRLEN), c.err);
	}
	/* A message without its generic header. */
	size_t n = request(buf, (u16)fam.id, NLM_F_REQUEST, 1, "\x01\x01", 2);
	KT_ASSERT_EQ(nl_send(s.fd, buf, n), (long)n);
	KT_ASSERT_GE(nl_recv(s.fd, reply, sizeof(reply)), 20l);
	KT_EXPECT_EQ(*reinterpret_cast<int *>(reply + NLMSG_HDRLEN), -EINVAL);

	KT_ASSERT_EQ(getfamily(s.fd, "qtest"), 0l);
	KT_EXPECT_EQ(genl_unregister_family(&fam), 0);
	KT_EXPECT_EQ(genl_unregister_family(&fam), -ENOENT);
	KT_EXPECT_EQ(getfamily(s.fd, "qtest"), (long)-ENOENT);
}

KTEST(net_genetlink, registration_checks_ids_names_and_commands)
{
	genl_family low = make_family("qlow", 10), high = make_family("qhigh", 1024), dup = make_family("nlctrl");
	KT_EXPECT_EQ(genl_register_family(&low), -EINVAL);
	KT_EXPECT_EQ(genl_register_family(&high), -EINVAL);
	KT_EXPECT_EQ(genl_register_family(&dup), -EEXIST);
	genl_family a = make_family("qa"), b = make_family("qb", 0), c = make_family("qc", 0);
	KT_ASSERT_EQ(genl_register_family(&a), 0);
	b.id = a.id;
	KT_EXPECT_EQ(genl_register_family(&b), -EEXIST);
	b.id = 0;
	KT_ASSERT_EQ(genl_register_family(&b), 0);
	/* Ids are handed out in rotation; the search starts on the last one given, so a freed one comes back. */
	KT_EXPECT_EQ(b.id, a.id + 1);
	KT_ASSERT_EQ(genl_unregister_family(&b), 0);
	KT_ASSERT_EQ(genl_register_family(&c), 0);
	KT_EXPECT_EQ(c.id, a.id + 1);
	genl_family d = make_family("qd", 0);
	KT_ASSERT_EQ(genl_register_family(&d), 0);
	KT_EXPECT_EQ(d.id, a.id + 2);

	genl_ops none = { .cmd = 5, .internal_flags = 0, .flags = 0, .policy = nullptr, .doit = nullptr,
			  .dumpit = nullptr, .done = nullptr, .ops_list = {} };
	genl_ops one = none, again = none;
	one.doit = again.doit = test_doit;
	KT_EXPECT_EQ(genl_register_ops(&a, &none), -EINVAL);
	KT_EXPECT_EQ(genl_register_ops(&a, &one), 0);
	KT_EXPECT_EQ(genl_register_ops(&a, &again), -EEXIST);
	KT_EXPECT_EQ(genl_unregister_ops(&a, &again), -ENOENT);
	KT_EXPECT_EQ(genl_unregister_ops(&a, &one), 0);
	genl_unregister_family(&a);
	genl_unregister_family(&c);
	genl_unregister_family(&d);
}

KTEST(net_genetlink, groups_take_the_lowest_free_id_and_are_announced_on_notify)
{
	fd_scope s;
	/* Only a bound socket hears the kernel's broadcasts, which exclude port 0. */
	KT_ASSERT_EQ(nl_bind(s.fd, 0), 0l);
	KT_ASSERT_EQ(nl_setopt(s.fd, NETLINK_ADD_MEMBERSHIP, GENL_ID_CTRL), 0l);
	genl_family fam = make_family("qgroups");
	KT_ASSERT_EQ(genl_register_family(&fam), 0);
	/* The family's arrival: a description with command 1. */
	KT_ASSERT_GT(nl_recv(s.fd, reply, sizeof(reply)), 20l);
	KT_EXPECT_EQ(reinterpret_cast<genlmsghdr *>(reply + NLMSG_HDRLEN)->cmd, CTRL_CMD_NEWFAMILY);

	genl_multicast_group g1 = {}, g2 = {};
	strlcpy(g1.name, "first", sizeof(g1.name));
	strlcpy(g2.name, "second", sizeof(g2.name));
	/* Families registered at start-up hold the ids below it. */
	KT_ASSERT_EQ(genl_register_mc_group(&fam, &g1), 0);
	const u32 base = g1.id;
	KT_ASSERT_GE(base, 1u);
	KT_ASSERT_LT(base, 14u);
	long got = nl_recv(s.fd, reply, sizeof(reply));
	KT_ASSERT_GT(got, 20l);
	KT_EXPECT_EQ(reinterpret_cast<genlmsghdr *>(reply + NLMSG_HDRLEN)->cmd, CTRL_CMD_NEWMCAST_GRP);
	nlattr *tb[CTRL_ATTR_MAX + 1];
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	KT_ASSERT_EQ(nlmsg_parse(h, GENL_HDRLEN, tb, CTRL_ATTR_MAX, nullptr), 0);
	KT_ASSERT_NOT_NULL(tb[CTRL_ATTR_FAMILY_NAME]);
	KT_EXPECT_STREQ(static_cast<char *>(nla_data(tb[CTRL_ATTR_FAMILY_NAME])), "qgroups");
	KT_EXPECT_EQ(nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]), (u16)fam.id);
	KT_ASSERT_NOT_NULL(tb[CTRL_ATTR_MCAST_GROUPS]);
	/* One entry: the id, then the name. */
	const unsigned char nest[] = { 24, 0, 1, 0, 8, 0, 2, 0, (unsigned char)base, 0, 0, 0, 10, 0, 1, 0, 'f', 'i', 'r', 's', 't', 0, 0, 0 };
	KT_EXPECT_EQ(nla_len(tb[CTRL_ATTR_MCAST_GROUPS]), (int)sizeof(nest));
	KT_EXPECT_MEMEQ(nla_data(tb[CTRL_ATTR_MCAST_GROUPS]), nest, sizeof(nest));

	KT_ASSERT_EQ(genl_register_mc_group(&fam, &g2), 0);
	KT_EXPECT_EQ(g2.id, base + 1);
	KT_ASSERT_GT(nl_recv(s.fd, reply, sizeof(reply)), 20l);

	/* A listener of the first group loses it with the group; its id is given again. */
	fd_scope l;
	KT_ASSERT_EQ(nl_bind(l.fd, 0), 0l);
	KT_ASSERT_EQ(nl_setopt(l.fd, NETLINK_ADD_MEMBERSHIP, (int)base), 0l);
	KT_EXPECT_EQ(netlink_has_listeners(genl_sock(nullptr), base), 1);
	genl_unregister_mc_group(&fam, &g1);
	KT_EXPECT_EQ(netlink_has_listeners(genl_sock(nullptr), base), 0);
	KT_ASSERT_GT(nl_recv(s.fd, reply, sizeof(reply)), 20l);
	KT_EXPECT_EQ(reinterpret_cast<genlmsghdr *>(reply + NLMSG_HDRLEN)->cmd, CTRL_CMD_DELMCAST_GRP);
	KT_ASSERT_EQ(genl_register_mc_group(&fam, &g1), 0);
	KT_EXPECT_EQ(g1.id, base);
	KT_ASSERT_GT(nl_recv(s.fd, reply, sizeof(reply)), 20l);

	/* Past the first 32 ids the bitmap and the protocol's group count grow. */
	static genl_multicast_group many[40];
	for (int i = 0; i < 40; i++) {
		snprintf(many[i].name, sizeof(many[i].name), "g%d", i);
		KT_ASSERT_EQ(genl_register_mc_group(&fam, &many[i]), 0);
	}
	/* The free ids up to 15, then past notify's 16. */
	u32 want = base + 2;
	for (int i = 0; i < 40; i++, want++) {
		if (want == GENL_ID_CTRL)
			want++;
		KT_EXPECT_EQ(many[i].id, want);
	}
	const u32 top = many[39].id;
	KT_EXPECT_GT(top, 32u);
	KT_EXPECT_EQ(nl_setopt(l.fd, NETLINK_ADD_MEMBERSHIP, (int)top), 0l);
	KT_ASSERT_EQ(genl_unregister_family(&fam), 0);
	KT_EXPECT_EQ(netlink_has_listeners(genl_sock(nullptr), top), 0);
}

KTEST(net_genetlink, a_family_dump_resumes_with_the_family_that_did_not_fit)
{
	static genl_family fams[48];
	static genl_ops ops[48][4];
	for (int i = 0; i < 48; i++) {
		char name[16];
		snprintf(name, sizeof(name), "qdump%d", i);
		fams[i] = make_family(name);
		for (int j = 0; j < 4; j++)
			ops[i][j] = { .cmd = (u8)(j + 1), .internal_flags = 0, .flags = 0, .policy = nullptr,
				      .doit = test_doit, .dumpit = nullptr, .done = nullptr, .ops_list = {} };
		KT_ASSERT_EQ(genl_register_family_with_ops(&fams[i], ops[i], 4), 0);
	}
	fd_scope s;
	size_t n = genl_request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST | NLM_F_DUMP, nullptr, 0);
	KT_ASSERT_EQ(nl_send(s.fd, buf, n), (long)n);
	int seen[48] = {};
	int passes = 0, nlctrl = 0;
	bool done = false;
	while (!done) {
		long got = nl_recv(s.fd, reply, sizeof(reply));
		KT_ASSERT_GT(got, 0l);
		passes++;
		nlmsg_header *h;
		int rem;
		nlmsg_for_each_msg(h, reinterpret_cast<nlmsg_header *>(reply), (int)got, rem) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			KT_ASSERT_EQ(h->nlmsg_flags, NLM_F_MULTI);
			nlattr *tb[CTRL_ATTR_MAX + 1];
			KT_ASSERT_EQ(nlmsg_parse(h, GENL_HDRLEN, tb, CTRL_ATTR_MAX, nullptr), 0);
			const char *name = static_cast<char *>(nla_data(tb[CTRL_ATTR_FAMILY_NAME]));
			if (!strcmp(name, "nlctrl"))
				nlctrl++;
			else if (!strncmp(name, "qdump", 5))
				seen[simple_strtol(name + 5, nullptr, 10)]++;
		}
	}
	KT_EXPECT_GE(passes, 2);
	KT_EXPECT_EQ(nlctrl, 1);
	for (int i = 0; i < 48; i++)
		KT_EXPECT_EQ(seen[i], 1);
	for (auto &f : fams)
		genl_unregister_family(&f);
}
