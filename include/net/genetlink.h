/*
 * Generic netlink (net/netlink/genetlink.cpp): message families defined
 * at run time on netlink protocol 16, each with a name, an id that is its
 * message type, commands and multicast groups, found by name through the
 * controller family "nlctrl".
 */
#pragma once

#include <net/netlink.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct genl_info;
struct genl_ops;

constexpr int GENL_NAMSIZ = 16;
constexpr u16 GENL_MIN_ID = NLMSG_MIN_TYPE, GENL_MAX_ID = 1023;
constexpr u16 GENL_ID_GENERATE = 0, GENL_ID_CTRL = NLMSG_MIN_TYPE;

/* The generic header behind the netlink header. */
struct genlmsghdr {
	u8 cmd;
	u8 version;
	u16 reserved;
};
static_assert(sizeof(genlmsghdr) == 4);
constexpr int GENL_HDRLEN = NLMSG_ALIGN(sizeof(genlmsghdr));

/* genl_ops::flags: the first is the family's to set, the others registration's. */
constexpr u32 GENL_ADMIN_PERM = 0x01, GENL_CMD_CAP_DO = 0x02, GENL_CMD_CAP_DUMP = 0x04, GENL_CMD_CAP_HASPOL = 0x08;

/* The controller's commands and attributes. */
enum {
	CTRL_CMD_UNSPEC, CTRL_CMD_NEWFAMILY, CTRL_CMD_DELFAMILY, CTRL_CMD_GETFAMILY, CTRL_CMD_NEWOPS,
	CTRL_CMD_DELOPS, CTRL_CMD_GETOPS, CTRL_CMD_NEWMCAST_GRP, CTRL_CMD_DELMCAST_GRP, CTRL_CMD_GETMCAST_GRP,
};
enum {
	CTRL_ATTR_UNSPEC, CTRL_ATTR_FAMILY_ID, CTRL_ATTR_FAMILY_NAME, CTRL_ATTR_VERSION, CTRL_ATTR_HDRSIZE,
	CTRL_ATTR_MAXATTR, CTRL_ATTR_OPS, CTRL_ATTR_MCAST_GROUPS,
	CTRL_ATTR_MAX = CTRL_ATTR_MCAST_GROUPS,
};
enum { CTRL_ATTR_OP_UNSPEC, CTRL_ATTR_OP_ID, CTRL_ATTR_OP_FLAGS };
enum { CTRL_ATTR_MCAST_GRP_UNSPEC, CTRL_ATTR_MCAST_GRP_NAME, CTRL_ATTR_MCAST_GRP_ID };

struct genl_family {
	unsigned int id; /* GENL_ID_GENERATE asks for one */
	unsigned int hdrsize;
	char name[GENL_NAMSIZ];
	unsigned int version;
	unsigned int maxattr;
	bool netnsok;
	int (*pre_doit)(genl_ops *ops, skbuff *skb, genl_info *info);
	void (*post_doit)(genl_ops *ops, skbuff *skb, genl_info *info);
	nlattr **attrbuf; /* maxattr + 1 entries, shared by the family's requests under genl_mutex */
	list_head ops_list;
	list_head family_list;
	list_head mcast_groups;
};

struct genl_ops {
	u8 cmd;
	u8 internal_flags;
	unsigned int flags;
	const nla_policy *policy;
	int (*doit)(skbuff *skb, genl_info *info);
	int (*dumpit)(skbuff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	list_head ops_list;
};

struct genl_multicast_group {
	genl_family *family;
	list_head list;
	char name[GENL_NAMSIZ];
	u32 id;
};

/* What a doit sees of its request. */
struct genl_info {
	u32 snd_seq;
	u32 snd_portid;
	nlmsg_header *nlhdr;
	genlmsghdr *genlhdr;
	void *userhdr;
	nlattr **attrs;
	void *user_ptr[2];
};

int genl_register_family(genl_family *family);
int genl_register_family_with_ops(genl_family *family, genl_ops *ops, size_t n_ops);
int genl_unregister_family(genl_family *family);
int genl_register_ops(genl_family *family, genl_ops *ops);
int genl_unregister_ops(genl_family *family, genl_ops *ops);
int genl_register_mc_group(genl_family *family, genl_multicast_group *grp);
void genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp);
void genl_lock();
void genl_unlock();

/* Starts a message of family; the place of its own header, or null when the tail room is short. */
void *genlmsg_put(skbuff *skb, u32 portid, u32 seq, genl_family *family, int flags, u8 cmd);
inline void *genlmsg_put_reply(skbuff *skb, genl_info *info, genl_family *family, int flags, u8 cmd)
{
	return genlmsg_put(skb, info->snd_portid, info->snd_seq, family, flags, cmd);
}
inline int genlmsg_end(skbuff *skb, void *hdr)
{
	return nlmsg_end(skb, (nlmsg_header *)((unsigned char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
inline void genlmsg_cancel(skbuff *skb, void *hdr)
{
	if (hdr)
		nlmsg_cancel(skb, (nlmsg_header *)((unsigned char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
inline void *genlmsg_data(const genlmsghdr *gnlh) { return (unsigned char *)gnlh + GENL_HDRLEN; }
inline int genlmsg_len(const genlmsghdr *gnlh)
{
	const nlmsg_header *nlh = (const nlmsg_header *)((const unsigned char *)gnlh - NLMSG_HDRLEN);
	return (int)nlh->nlmsg_len - GENL_HDRLEN - NLMSG_HDRLEN;
}
constexpr int genlmsg_msg_size(int payload) { return GENL_HDRLEN + payload; }
constexpr int genlmsg_total_size(int payload) { return NLMSG_ALIGN(genlmsg_msg_size(payload)); }
inline skbuff *genlmsg_new(size_t payload, gfp_t flags) { return nlmsg_new(genlmsg_total_size((int)payload), flags); }

/* The generic kernel socket of net. */
sock *genl_sock(net *net);
/* Unicast to the requester, without waiting; 0 or an error. */
int genlmsg_unicast(net *net, skbuff *skb, u32 portid);
inline int genlmsg_reply(skbuff *skb, genl_info *info) { return genlmsg_unicast(nullptr, skb, info->snd_portid); }
int genlmsg_multicast_allns(skbuff *skb, u32 portid, unsigned int group, gfp_t flags);
inline int genlmsg_multicast(skbuff *skb, u32 portid, unsigned int group, gfp_t flags)
{
	return genlmsg_multicast_allns(skb, portid, group, flags);
}
void genl_notify(skbuff *skb, net *net, u32 portid, u32 group, nlmsg_header *nlh, gfp_t flags);
