/*
 * Socket control messages: the records that travel beside a message's
 * data in its control buffer, the parser of a sender's SOL_SOCKET messages
 * (passed files and claimed credentials) and the delivery of received
 * files into the reader's descriptor table.
 *
 * During a receive the message's control pointer and length are a cursor:
 * each appended message advances the one and shrinks the other by the
 * space it takes.
 */
#pragma once

#include <qarno/types.h>

struct cred;
struct file;
struct msghdr;
struct pid;
struct socket;

/* A control message's header in the user's buffer; its data follows. */
struct cmsghdr {
	u32 cmsg_len; /* header plus data, not padded */
	int cmsg_level;
	int cmsg_type;
};
static_assert(sizeof(cmsghdr) == 12);

constexpr u32 CMSG_ALIGN(u32 len) { return (len + 3) & ~3u; }
constexpr u32 CMSG_LEN(u32 len) { return sizeof(cmsghdr) + len; }
constexpr u32 CMSG_SPACE(u32 len) { return sizeof(cmsghdr) + CMSG_ALIGN(len); }

/* Types at level SOL_SOCKET. */
constexpr int SCM_RIGHTS = 1, SCM_CREDENTIALS = 2;

/* Claimed or reported sender credentials. */
struct ucred {
	u32 pid;
	u32 uid;
	u32 gid;
};
static_assert(sizeof(ucred) == 12);

/* Most files one message may pass. */
constexpr int SCM_MAX_FD = 253;

struct scm_file_list {
	u16 count;
	u16 max;
	file *fp[SCM_MAX_FD]; /* room for max entries */
};

/* What one send collected or one receive delivers. */
struct scm_cookie {
	::pid *pid;         /* the claimed sender, or null */
	const ::cred *cred; /* the claimed user and group as real and effective ids, or null */
	scm_file_list *fp;  /* or null */
	ucred creds;
};

/* Appends one control message to msg's buffer; truncation sets MSG_CTRUNC. 0 or -EFAULT. */
int put_cmsg(msghdr *msg, int level, int type, int len, const void *data);
/* Parses msg's control buffer (kernel memory); on an error nothing collected is kept. */
int __scm_send(socket *sock, msghdr *msg, scm_cookie *scm);
/* Releases the file list, the last file first. */
void __scm_destroy(scm_cookie *scm);
/* A copy sized to the count, each file referenced once more; null without a list or memory. */
scm_file_list *scm_fp_dup(scm_file_list *fpl);
/* Installs the passed files as the reader's descriptors, as many as fit; always releases the list. */
void scm_detach_fds(msghdr *msg, scm_cookie *scm);
