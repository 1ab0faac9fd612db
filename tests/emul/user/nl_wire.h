/*
 * The netlink records and numbers the test programs speak, as this
 * kernel's sockets put them on the wire: message and attribute headers,
 * the generic-netlink header and its controller.
 */
#ifndef NL_WIRE_H
#define NL_WIRE_H

#include <stdint.h>
#include <sys/socket.h>

struct sockaddr_nl {
	sa_family_t nl_family;
	unsigned short nl_pad;
	uint32_t nl_pid;
	uint32_t nl_groups;
};

struct nlmsghdr {
	uint32_t nlmsg_len;
	uint16_t nlmsg_type;
	uint16_t nlmsg_flags;
	uint32_t nlmsg_seq;
	uint32_t nlmsg_pid;
};

struct nlmsgerr {
	int error;
	struct nlmsghdr msg;
};

struct nlattr {
	uint16_t nla_len;
	uint16_t nla_type;
};

struct genlmsghdr {
	uint8_t cmd;
	uint8_t version;
	uint16_t reserved;
};

#define NLMSG_ALIGN(len) (((len) + 3U) & ~3U)
#define NLMSG_HDRLEN ((int)NLMSG_ALIGN(sizeof(struct nlmsghdr)))
#define NLMSG_LENGTH(len) ((len) + NLMSG_HDRLEN)
#define NLMSG_OK(nlh, len)                                                              \
	((len) >= (int)sizeof(struct nlmsghdr) && (nlh)->nlmsg_len >= sizeof(struct nlmsghdr) && \
	 (int)(nlh)->nlmsg_len <= (len))
#define NLA_ALIGN(len) (((len) + 3) & ~3)
#define NLA_HDRLEN ((int)NLA_ALIGN(sizeof(struct nlattr)))
#define GENL_HDRLEN ((int)NLMSG_ALIGN(sizeof(struct genlmsghdr)))

enum { NETLINK_KOBJECT_UEVENT = 15, NETLINK_GENERIC = 16 };
enum { NLM_F_REQUEST = 1, NLM_F_ACK = 4 };
enum { NLMSG_ERROR = 2 };
enum { GENL_ID_CTRL = 0x10, CTRL_CMD_GETFAMILY = 3 };
enum { CTRL_ATTR_FAMILY_ID = 1, CTRL_ATTR_FAMILY_NAME = 2 };

#endif
