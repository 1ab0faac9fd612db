/*
 * Generic netlink: families registered at run time on protocol 16, their
 * commands and multicast groups, the request dispatcher and the
 * controller family "nlctrl" that names families to user programs.
 */
#include <net/genetlink.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Held while families, operations and groups are linked or unlinked, and by genl_rcv while
// requests run. Dumps and module loading release it for a time.
constinit DEFINE_MUTEX(genl_mutex);

// Must be a power of two, since the mask is the size less one: id 35 & 15 selects chain 3.
constexpr int GENL_FAM_TAB_SIZE = 16;
constexpr unsigned GENL_FAM_TAB_MASK = GENL_FAM_TAB_SIZE - 1;
// The heads are unusable until genl_init sets them up, so no family can be registered or looked up
// before that.
constinit list_head family_ht[GENL_FAM_TAB_SIZE];

/* Group ids in use; group 0 is never handed out. */
constinit unsigned long mc_group_start = 0x1;
// Starts at the static word and moves to heap memory when the map first grows. Each word is
// counted as 32 groups.
constinit unsigned long *mc_groups = &mc_group_start;
constinit unsigned long mc_groups_longs = 1;

constinit u16 id_gen_idx = GENL_MIN_ID;

// Null until genl_pernet_init creates the socket and again after genl_pernet_exit; users that can
// run in those phases test it first.
constinit sock *genl_sk;

unsigned int genl_family_hash(unsigned int id) { return id & GENL_FAM_TAB_MASK; }
list_head *genl_family_chain(unsigned int id) { return &family_ht[genl_family_hash(id)]; }

genl_family *genl_family_find_byid(unsigned int id)
{
	list_head *chain = genl_family_chain(id);
	for (list_head *l = chain->next; l != chain; l = l->next) {
		genl_family *f = container_of(l, genl_family, family_list);
		if (f->id == id)
			return f;
	}
	return nullptr;
}

genl_family *genl_family_find_byname(const char *name)
{
	// Chains are chosen by id, so a search by name has to visit them all.
	for (auto &chain : family_ht) {
		for (list_head *l = chain.next; l != &chain; l = l->next) {
			genl_family *f = container_of(l, genl_family, family_list);
			if (strcmp(f->name, name) == 0)
				return f;
		}
	}
	return nullptr;
}

genl_ops *genl_get_cmd(u8 cmd, genl_family *family)
{
	for (list_head *l = family->ops_list.next; l != &family->ops_list; l = l->next) {
		genl_ops *ops = container_of(l, genl_ops, ops_list);
		if (ops->cmd == cmd)
			return ops;
	}
	return nullptr;
}

u16 genl_generate_id()
{
	/* The cursor stays on the id handed out, so an id freed meanwhile is found there again. */
	for (int i = 0; i <= GENL_MAX_ID - GENL_MIN_ID; i++) {
		if (!genl_family_find_byid(id_gen_idx))
			return id_gen_idx;
		id_gen_idx = id_gen_idx >= GENL_MAX_ID ? GENL_MIN_ID : (u16)(id_gen_idx + 1);
	}
	// Each id in the range was tried once and is taken. Zero can signal this because the cursor
	// stays between GENL_MIN_ID and GENL_MAX_ID.
	return 0;
}

// The controller is an ordinary family with a fixed id. Its lists and attrbuf are filled in by
// genl_register_family.
constinit genl_family genl_ctrl = {
	.id = GENL_ID_CTRL,
	.hdrsize = 0,
	.name = "nlctrl",
	.version = 0x2,
	.maxattr = CTRL_ATTR_MAX,
	.netnsok = true,
	.pre_doit = nullptr,
	.post_doit = nullptr,
	.attrbuf = nullptr,
	.ops_list = {},
	.family_list = {},
	.mcast_groups = {},
};
void genl_ctrl_event(int event, void *data);

bool mc_test(unsigned long id) { return (mc_groups[id / 32] >> (id % 32)) & 1; }

int genl_register_mc_group_locked(genl_family *family, genl_multicast_group *grp)
{
	unsigned long id;
	if (grp == nullptr || family == nullptr)
		return -EINVAL;
	// The controller's group takes the fixed number that genl_ctrl_event sends to. Other families
	// get the lowest clear bit: with bits 0, 1 and 3 set, the id is 2.
	if (family == &genl_ctrl) {
		id = GENL_ID_CTRL;
	} else {
		for (id = 0; id < mc_groups_longs * 32 && mc_test(id); id++)
			;
	}
	// With all 32 bits of one word set, the search ends at id 32, and the map grows to two words
	// for 64 groups.
	if (id >= mc_groups_longs * 32) {
		size_t nlen = (mc_groups_longs + 1) * sizeof(unsigned long);
		unsigned long *n;
		// The static first word cannot be passed to krealloc, so the first growth allocates zeroed
		// memory and copies that word. Later growths clear only the added word.
		if (mc_groups == &mc_group_start) {
			n = static_cast<unsigned long *>(kmalloc(nlen, GFP_KERNEL | __GFP_ZERO));
			if (!n)
				return -ENOMEM;
			n[0] = mc_group_start;
		} else {
			n = static_cast<unsigned long *>(krealloc(mc_groups, nlen, GFP_KERNEL));
			if (!n)
				return -ENOMEM;
			n[mc_groups_longs] = 0;
		}
		mc_groups = n;
		mc_groups_longs++;
	}
	// The socket must accept as many groups as the map covers before an id is handed out. On
	// failure the larger map stays, but no bit is claimed.
	if (genl_sk) {
		int err = netlink_change_ngroups(genl_sk, (unsigned)(mc_groups_longs * 32));
		if (err)
			return err;
	}
	grp->id = (u32)id;
	mc_groups[id / 32] |= 1UL << (id % 32);
	list_add_tail(&grp->list, &family->mcast_groups);
	grp->family = family;
	// Sent last, because the message is built from the group's id and family.
	genl_ctrl_event(CTRL_CMD_NEWMCAST_GRP, grp);
	return 0;
}

void __genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp)
{
	BUG_ON(grp->family != family);
	// Subscribers are removed before the bit is cleared; otherwise a later group given the same id
	// would inherit them.
	if (genl_sk)
		netlink_clear_multicast_users(genl_sk, grp->id);
	mc_groups[grp->id / 32] &= ~(1UL << (grp->id % 32));
	list_del(&grp->list);
	// The event reads the group's id and its family's name, so both fields are reset only
	// afterwards.
	genl_ctrl_event(CTRL_CMD_DELMCAST_GRP, grp);
	grp->id = 0;
	grp->family = nullptr;
}

void genl_unregister_mc_groups(genl_family *family)
{
	// Each call unlinks the first entry, so the loop takes the head until none is left.
	while (!list_empty(&family->mcast_groups))
		__genl_unregister_mc_group(family, container_of(family->mcast_groups.next, genl_multicast_group, list));
}

// Runs for each message with genl_mutex held by genl_rcv, and must return with it held. The
// message type selects the family, and the command in the generic header selects the operation.
int genl_rcv_msg(skbuff *skb, nlmsg_header *nlh)
{
	genl_family *family = genl_family_find_byid(nlh->nlmsg_type);
	if (!family)
		return -ENOENT;
	int hdrlen = GENL_HDRLEN + (int)family->hdrsize;
	// The length must cover the generic header and the family's own header before hdr->cmd is
	// read.
	if ((int)nlh->nlmsg_len < nlmsg_msg_size(hdrlen))
		return -EINVAL;
	auto *hdr = static_cast<genlmsghdr *>(nlmsg_data(nlh));
	genl_ops *ops = genl_get_cmd(hdr->cmd, family);
	if (!ops)
		return -EOPNOTSUPP;
	if ((ops->flags & GENL_ADMIN_PERM) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (nlh->nlmsg_flags & NLM_F_DUMP) {
		if (!ops->dumpit)
			return -EOPNOTSUPP;
		// genl_mutex is also the socket's cb_mutex, so it is released while the dump starts. It is
		// taken again because genl_rcv will unlock it.
		genl_unlock();
		netlink_dump_control c = {
			.dump = ops->dumpit,
			.done = ops->done,
			.data = nullptr,
			.module = nullptr,
			.min_dump_alloc = 0,
		};
		int err = netlink_dump_start(genl_sk, skb, nlh, &c);
		genl_lock();
		return err;
	}
	if (!ops->doit)
		return -EOPNOTSUPP;
	// The family has a single attrbuf for all its requests, which works because they run one at a
	// time under the mutex. A family with maxattr 0 has none, and its handlers see attrs as null.
	if (family->attrbuf) {
		int err = nlmsg_parse(nlh, hdrlen, family->attrbuf, (int)family->maxattr, ops->policy);
		if (err < 0)
			return err;
	}
	genl_info info = {
		.snd_seq = nlh->nlmsg_seq,
		.snd_portid = NETLINK_CB(skb)->portid,
		.nlhdr = nlh,
		.genlhdr = hdr,
		.userhdr = (unsigned char *)nlmsg_data(nlh) + GENL_HDRLEN,
		.attrs = family->attrbuf,
		.user_ptr = { nullptr, nullptr },
	};
	// A nonzero result from pre_doit ends the request: neither doit nor post_doit runs.
	if (family->pre_doit) {
		int err = family->pre_doit(ops, skb, &info);
		if (err)
			return err;
	}
	int err = ops->doit(skb, &info);
	// Runs even if doit failed, so it can undo what pre_doit set up. The result is still that of
	// doit.
	if (family->post_doit)
		family->post_doit(ops, skb, &info);
	return err;
}

void genl_rcv(skbuff *skb)
{
	genl_lock();
	netlink_rcv_skb(skb, genl_rcv_msg);
	genl_unlock();
}

/* Controller. */

/* Entry idx of a groups nest: the id, then the name. */
bool ctrl_put_group(skbuff *skb, int idx, const genl_multicast_group *grp)
{
	nlattr *nest = nla_nest_start(skb, idx);
	// On false the nest is left open; the callers then cancel the whole message.
	if (nest == nullptr || nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, grp->id) ||
	    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, grp->name))
		return false;
	nla_nest_end(skb, nest);
	return true;
}

// Describes one family for replies, dumps and events. It either adds a complete message or cancels
// what it began, so a dump that runs out of room still ends on a whole message.
int ctrl_fill_info(genl_family *family, u32 portid, u32 seq, u32 flags, skbuff *skb, u8 cmd)
{
	void *hdr = genlmsg_put(skb, portid, seq, &genl_ctrl, (int)flags, cmd);
	if (hdr == nullptr)
		return -1;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)family->id) ||
	    nla_put_u32(skb, CTRL_ATTR_VERSION, family->version) ||
	    nla_put_u32(skb, CTRL_ATTR_HDRSIZE, family->hdrsize) ||
	    nla_put_u32(skb, CTRL_ATTR_MAXATTR, family->maxattr))
		goto nla_put_failure;
	// An empty list leaves its nest out altogether. Entries in a nest are numbered from 1 by
	// position, not by command or group id.
	if (!list_empty(&family->ops_list)) {
		nlattr *nla_ops = nla_nest_start(skb, CTRL_ATTR_OPS);
		if (nla_ops == nullptr)
			goto nla_put_failure;
		int idx = 1;
		for (list_head *l = family->ops_list.next; l != &family->ops_list; l = l->next) {
			genl_ops *ops = container_of(l, genl_ops, ops_list);
			nlattr *nest = nla_nest_start(skb, idx++);
			if (nest == nullptr || nla_put_u32(skb, CTRL_ATTR_OP_ID, ops->cmd) ||
			    nla_put_u32(skb, CTRL_ATTR_OP_FLAGS, ops->flags))
				goto nla_put_failure;
			nla_nest_end(skb, nest);
		}
		nla_nest_end(skb, nla_ops);
	}
	if (!list_empty(&family->mcast_groups)) {
		nlattr *nla_grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS);
		if (nla_grps == nullptr)
			goto nla_put_failure;
		int idx = 1;
		for (list_head *l = family->mcast_groups.next; l != &family->mcast_groups; l = l->next)
			if (!ctrl_put_group(skb, idx++, container_of(l, genl_multicast_group, list)))
				goto nla_put_failure;
		nla_nest_end(skb, nla_grps);
	}
	return genlmsg_end(skb, hdr);
nla_put_failure:
	genlmsg_cancel(skb, hdr);
	return -EMSGSIZE;
}

// Names the family but carries just the one group that was added or removed, unlike
// ctrl_fill_info, which lists them all.
int ctrl_fill_mcgrp_info(genl_multicast_group *grp, u32 portid, u32 seq, u32 flags, skbuff *skb, u8 cmd)
{
	void *hdr = genlmsg_put(skb, portid, seq, &genl_ctrl, (int)flags, cmd);
	if (hdr == nullptr)
		return -1;
	// Declared without a value before the first goto, since C++ does not allow a jump past an
	// initialised variable into its scope.
	nlattr *nla_grps;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, grp->family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)grp->family->id))
		goto nla_put_failure;
	nla_grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS);
	if (nla_grps == nullptr || !ctrl_put_group(skb, 1, grp))
		goto nla_put_failure;
	nla_nest_end(skb, nla_grps);
	return genlmsg_end(skb, hdr);
nla_put_failure:
	genlmsg_cancel(skb, hdr);
	return -EMSGSIZE;
}

// Resumes from cb->args: the chain, and the place within it of the family that did not fit.
int ctrl_dumpfamily(skbuff *skb, netlink_callback *cb)
{
	int chains_to_skip = (int)cb->args[0], fams_to_skip = (int)cb->args[1];
	int i, n = 0;
	for (i = chains_to_skip; i < GENL_FAM_TAB_SIZE; i++) {
		n = 0;
		list_head *chain = &family_ht[i];
		for (list_head *l = chain->next; l != chain; l = l->next) {
			genl_family *rt = container_of(l, genl_family, family_list);
			// If the third family of a chain did not fit, n is saved as 3; the next call passes
			// over the first two and starts with the third. Saved values 0 and 1 both skip
			// nothing.
			if (++n < fams_to_skip)
				continue;
			if (ctrl_fill_info(rt, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, skb,
					   CTRL_CMD_NEWFAMILY) < 0)
				goto errout;
		}
		// The skip count belongs only to the chain where the last call stopped.
		fams_to_skip = 0;
	}
errout:
	// After a full walk i equals GENL_FAM_TAB_SIZE, so the next call adds nothing to its buffer,
	// and a length of zero ends the dump.
	cb->args[0] = i;
	cb->args[1] = n;
	return (int)skb->len;
}

/* A message of what fill writes about obj, in a buffer of the reply size. */
template <typename T>
skbuff *ctrl_build_msg(T *obj, int (*fill)(T *, u32, u32, u32, skbuff *, u8), u32 portid, int seq, u8 cmd)
{
	skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (skb == nullptr)
		return reinterpret_cast<skbuff *>(ERR_PTR(-ENOBUFS));
	int err = fill(obj, portid, (u32)seq, 0, skb, cmd);
	// Errors come back as ERR_PTR values, never as null, so callers test with IS_ERR.
	if (err < 0) {
		nlmsg_free(skb);
		return reinterpret_cast<skbuff *>(ERR_PTR(err));
	}
	return skb;
}

/* Attribute 1 the id, 2 the name of at most 15 characters. */
constexpr nla_policy ctrl_policy[CTRL_ATTR_MAX + 1] = {
	{}, { NLA_U16, 0 }, { NLA_NUL_STRING, GENL_NAMSIZ - 1 },
};

// With neither attribute present the result is -EINVAL. If both are given, the name lookup
// replaces what the id found.
int ctrl_getfamily(skbuff *, genl_info *info)
{
	genl_family *res = nullptr;
	int err = -EINVAL;
	if (info->attrs[CTRL_ATTR_FAMILY_ID]) {
		u16 id = nla_get_u16(info->attrs[CTRL_ATTR_FAMILY_ID]);
		res = genl_family_find_byid(id);
		err = -ENOENT;
	}
	if (info->attrs[CTRL_ATTR_FAMILY_NAME]) {
		const char *name = static_cast<const char *>(nla_data(info->attrs[CTRL_ATTR_FAMILY_NAME]));
		res = genl_family_find_byname(name);
		if (res == nullptr) {
			/* The name is passed to the loader as one word of its own. */
			genl_unlock();
			// The mutex is released because a loaded module registers its family through
			// genl_register_family, which takes it. The lookup is then repeated, and only its
			// outcome counts, not that of the load.
			request_module("net-pf-%d-proto-%d-family-%s", PF_NETLINK, NETLINK_GENERIC, name);
			genl_lock();
			res = genl_family_find_byname(name);
		}
		err = -ENOENT;
	}
	if (res == nullptr)
		return err;
	skbuff *msg = ctrl_build_msg(res, ctrl_fill_info, info->snd_portid, (int)info->snd_seq, CTRL_CMD_NEWFAMILY);
	if (IS_ERR(msg))
		return (int)PTR_ERR(msg);
	return genlmsg_reply(msg, info);
}

// data is a family for the family events and a group for the group events. Notification is best
// effort: with no socket yet, or if the message cannot be built, nothing is sent and the caller is
// not told.
void genl_ctrl_event(int event, void *data)
{
	if (!genl_sk)
		return;
	skbuff *msg;
	genl_family *family;
	switch (event) {
	case CTRL_CMD_NEWFAMILY:
	case CTRL_CMD_DELFAMILY:
		family = static_cast<genl_family *>(data);
		msg = ctrl_build_msg(family, ctrl_fill_info, 0, 0, (u8)event);
		break;
	case CTRL_CMD_NEWMCAST_GRP:
	case CTRL_CMD_DELMCAST_GRP:
		family = static_cast<genl_multicast_group *>(data)->family;
		msg = ctrl_build_msg(static_cast<genl_multicast_group *>(data), ctrl_fill_mcgrp_info, 0, 0, (u8)event);
		break;
	default:
		return;
	}
	if (IS_ERR(msg))
		return;
	if (family->netnsok)
		genlmsg_multicast_allns(msg, 0, GENL_ID_CTRL, GFP_ATOMIC);
	else
		genlmsg_multicast(msg, 0, GENL_ID_CTRL, GFP_KERNEL);
}

// With flags 0 there is no GENL_ADMIN_PERM check, so unprivileged programs can look families up.
// genl_register_ops adds the capability bits.
constinit genl_ops genl_ctrl_ops = {
	.cmd = CTRL_CMD_GETFAMILY,
	.internal_flags = 0,
	.flags = 0,
	.policy = ctrl_policy,
	.doit = ctrl_getfamily,
	.dumpit = ctrl_dumpfamily,
	.done = nullptr,
	.ops_list = {},
};

// Its id is set on registration to GENL_ID_CTRL, as it belongs to the controller.
constinit genl_multicast_group notify_grp = {
	.family = nullptr,
	.list = {},
	.name = "notify",
	.id = 0,
};

int genl_pernet_init(net *net)
{
	// Sharing genl_mutex as cb_mutex makes dump callbacks exclude registration, so the lists
	// ctrl_dumpfamily walks do not change under it.
	netlink_kernel_cfg cfg = {
		.groups = 0,
		.flags = NL_CFG_F_NONROOT_RECV,
		.input = genl_rcv,
		.cb_mutex = &genl_mutex,
		.bind = nullptr,
	};
	genl_sk = netlink_kernel_create(net, NETLINK_GENERIC, &cfg);
	if (!genl_sk)
		panic("GENL: Cannot initialize generic netlink\n");
	return 0;
}

void genl_pernet_exit(net *)
{
	netlink_kernel_release(genl_sk);
	// Clearing the pointer makes later controller events return early.
	genl_sk = nullptr;
}

constinit pernet_operations genl_pernet_ops = {
	.init = genl_pernet_init,
	.exit = genl_pernet_exit,
};

int genl_init()
{
	for (auto &chain : family_ht)
		INIT_LIST_HEAD(&chain);
	// The chains must be ready first, as registration searches them. The controller itself is
	// registered before the socket exists, so no event announces it. Its group comes last, when
	// the socket's group limit can be adjusted to the map.
	int err = genl_register_family_with_ops(&genl_ctrl, &genl_ctrl_ops, 1);
	if (err < 0)
		goto problem;
	err = register_pernet_subsys(&genl_pernet_ops);
	if (err)
		goto problem;
	err = genl_register_mc_group(&genl_ctrl, &notify_grp);
	if (err < 0)
		goto problem;
	return 0;
problem:
	panic("GENL: Cannot register controller: %d\n", err);
}

} // namespace

subsys_initcall(genl_init, 073);

// Not recursive. A doit handler already runs with it held, so it must not call functions that take
// it, such as genl_register_family or genl_register_ops.
void genl_lock() { mutex_lock(&genl_mutex); }
void genl_unlock() { mutex_unlock(&genl_mutex); }

// One socket serves all callers, so the namespace argument is ignored.
sock *genl_sock(net *) { return genl_sk; }

int genl_register_mc_group(genl_family *family, genl_multicast_group *grp)
{
	// The name must be non-empty and end within GENL_NAMSIZ bytes, because it is later sent as a
	// string.
	BUG_ON(grp->name[0] == '\0');
	BUG_ON(memchr(grp->name, '\0', GENL_NAMSIZ) == nullptr);
	genl_lock();
	int err = genl_register_mc_group_locked(family, grp);
	genl_unlock();
	return err;
}

void genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp)
{
	genl_lock();
	__genl_unregister_mc_group(family, grp);
	genl_unlock();
}

int genl_register_ops(genl_family *family, genl_ops *ops)
{
	if (ops->dumpit == nullptr && ops->doit == nullptr)
		return -EINVAL;
	if (genl_get_cmd(ops->cmd, family))
		return -EEXIST;
	// The capability bits are derived from the handlers, and ctrl_fill_info reports them to user
	// programs. An operation with doit and a policy but no dumpit gets GENL_CMD_CAP_DO and
	// GENL_CMD_CAP_HASPOL.
	if (ops->dumpit)
		ops->flags |= GENL_CMD_CAP_DUMP;
	if (ops->doit)
		ops->flags |= GENL_CMD_CAP_DO;
	if (ops->policy)
		ops->flags |= GENL_CMD_CAP_HASPOL;
	genl_lock();
	list_add_tail(&ops->ops_list, &family->ops_list);
	genl_unlock();
	return 0;
}

int genl_unregister_ops(genl_family *family, genl_ops *ops)
{
	genl_lock();
	for (list_head *l = family->ops_list.next; l != &family->ops_list; l = l->next) {
		// The entry is unlinked only if it is found on this family's list; otherwise the result is
		// -ENOENT and nothing changes.
		if (container_of(l, genl_ops, ops_list) == ops) {
			list_del(&ops->ops_list);
			genl_unlock();
			return 0;
		}
	}
	genl_unlock();
	return -ENOENT;
}

int genl_register_family(genl_family *family)
{
	int err = -EINVAL;
	// A fixed id must lie from GENL_MIN_ID to GENL_MAX_ID; zero passes this test.
	if (family->id && family->id < GENL_MIN_ID)
		return err;
	if (family->id > GENL_MAX_ID)
		return err;
	// Both lists start out empty here, so operations and groups can be added only after this call.
	INIT_LIST_HEAD(&family->ops_list);
	INIT_LIST_HEAD(&family->mcast_groups);
	genl_lock();
	if (genl_family_find_byname(family->name)) {
		err = -EEXIST;
		goto errout_locked;
	}
	if (family->id == GENL_ID_GENERATE) {
		u16 newid = genl_generate_id();
		if (!newid) {
			err = -ENOMEM;
			goto errout_locked;
		}
		family->id = newid;
	} else if (genl_family_find_byid(family->id)) {
		err = -EEXIST;
		goto errout_locked;
	}
	if (family->maxattr) {
		// The array is indexed by attribute type from 0 to maxattr, hence one extra slot: maxattr
		// 4 needs 5 pointers.
		family->attrbuf =
			static_cast<nlattr **>(kmalloc((family->maxattr + 1) * sizeof(nlattr *), GFP_KERNEL));
		if (family->attrbuf == nullptr) {
			err = -ENOMEM;
			goto errout_locked;
		}
	} else {
		family->attrbuf = nullptr;
	}
	// Linking is the last step under the lock, so a request never finds a family without its id or
	// attrbuf.
	list_add_tail(&family->family_list, genl_family_chain(family->id));
	genl_unlock();
	genl_ctrl_event(CTRL_CMD_NEWFAMILY, family);
	return 0;
errout_locked:
	genl_unlock();
	return err;
}

int genl_register_family_with_ops(genl_family *family, genl_ops *ops, size_t n_ops)
{
	int err = genl_register_family(family);
	if (err)
		return err;
	for (size_t i = 0; i < n_ops; ++i) {
		err = genl_register_ops(family, &ops[i]);
		if (err) {
			// Unregistering the family also drops the operations added so far, so the caller has
			// nothing to undo.
			genl_unregister_family(family);
			return err;
		}
	}
	return 0;
}

int genl_unregister_family(genl_family *family)
{
	genl_lock();
	// Groups go first, while the family's name and id can still be put in their removal events.
	genl_unregister_mc_groups(family);
	for (auto &chain : family_ht) {
		for (list_head *l = chain.next; l != &chain; l = l->next) {
			genl_family *rc = container_of(l, genl_family, family_list);
			if (rc->id != family->id || strcmp(rc->name, family->name))
				continue;
			list_del(&rc->family_list);
			// The operations are forgotten as a whole rather than unlinked one by one, so the
			// CTRL_CMD_DELFAMILY message lists none.
			INIT_LIST_HEAD(&family->ops_list);
			genl_unlock();
			// Freed only after the family is off its chain, when no new request can find it and
			// parse into this array.
			kfree(family->attrbuf);
			family->attrbuf = nullptr;
			genl_ctrl_event(CTRL_CMD_DELFAMILY, family);
			return 0;
		}
	}
	genl_unlock();
	return -ENOENT;
}

// Reserves room for the generic header and the family's own header, and fills in the former. The
// result points just past the generic header, where the family header or the attributes begin; it
// is null if the message does not fit.
void *genlmsg_put(skbuff *skb, u32 portid, u32 seq, genl_family *family, int flags, u8 cmd)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, (int)family->id, GENL_HDRLEN + (int)family->hdrsize, flags);
	if (nlh == nullptr)
		return nullptr;
	auto *hdr = static_cast<genlmsghdr *>(nlmsg_data(nlh));
	hdr->cmd = cmd;
	hdr->version = (u8)family->version;
	hdr->reserved = 0;
	return (unsigned char *)nlmsg_data(nlh) + GENL_HDRLEN;
}

int genlmsg_unicast(net *, skbuff *skb, u32 portid) { return nlmsg_unicast(genl_sk, skb, portid); }

int genlmsg_multicast_allns(skbuff *skb, u32 portid, unsigned int group, gfp_t flags)
{
	NETLINK_CB(skb)->dst_group = group;
	int err = netlink_broadcast(genl_sk, skb, portid, group, flags);
	// Errors pass through, including -ESRCH when no subscriber took the message.
	return err > 0 ? 0 : err;
}

void genl_notify(skbuff *skb, net *, u32 portid, u32 group, nlmsg_header *nlh, gfp_t flags)
{
	// A requester that set NLM_F_ECHO gets its own copy as well as the group. Without a request
	// header only the group is told.
	int report = nlh ? nlh->nlmsg_flags & NLM_F_ECHO : 0;
	nlmsg_notify(genl_sk, skb, portid, group, report, flags);
}
