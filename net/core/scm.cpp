/*
 * Socket control messages: appending one to a reader's buffer, parsing a
 * sender's SOL_SOCKET messages (passed files, claimed credentials), and
 * installing received files as the reader's descriptors.
 *
 * A sender may claim only its own process, user and group ids unless it
 * holds the capability to claim others; the passed files are referenced
 * at parse time, so they no longer depend on the sender's table.
 */
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/namei.h>
#include <qarno/net.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

int put_cmsg(msghdr *msg, int level, int type, int len, const void *data)
{
	cmsghdr *cm = static_cast<cmsghdr *>(msg->msg_control);
	if (!cm || msg->msg_controllen < sizeof(cmsghdr)) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	u32 cmlen = CMSG_LEN(len);
	if (msg->msg_controllen < cmlen) {
		msg->msg_flags |= MSG_CTRUNC;
		cmlen = msg->msg_controllen;
	}
	cmsghdr cmhdr = { .cmsg_len = cmlen, .cmsg_level = level, .cmsg_type = type };
	if (user_write_block(cm, &cmhdr, sizeof(cmhdr)))
		return -EFAULT;
	if (user_write_block(cm + 1, data, cmlen - sizeof(cmhdr)))
		return -EFAULT;
	u32 space = CMSG_SPACE(len);
	if (space > msg->msg_controllen)
		space = msg->msg_controllen;
	msg->msg_control = reinterpret_cast<char *>(msg->msg_control) + space;
	msg->msg_controllen -= space;
	return 0;
}

void __scm_destroy(scm_cookie *scm)
{
	scm_file_list *fpl = scm->fp;
	if (!fpl)
		return;
	scm->fp = nullptr;
	for (int i = fpl->count - 1; i >= 0; i--)
		fput(fpl->fp[i]);
	kfree(fpl);
}

static void scm_release_all(scm_cookie *scm)
{
	if (scm->pid) {
		put_pid(scm->pid);
		scm->pid = nullptr;
	}
	if (scm->cred) {
		put_cred(scm->cred);
		scm->cred = nullptr;
	}
	__scm_destroy(scm);
}

static int scm_fp_copy(const cmsghdr *cmsg, scm_file_list **fplp)
{
	int num = (cmsg->cmsg_len - sizeof(cmsghdr)) / sizeof(int);
	if (num <= 0)
		return 0;
	if (num > SCM_MAX_FD)
		return -EINVAL;
	scm_file_list *fpl = *fplp;
	if (!fpl) {
		fpl = static_cast<scm_file_list *>(kmalloc(sizeof(scm_file_list), GFP_KERNEL));
		if (!fpl)
			return -ENOMEM;
		*fplp = fpl;
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
	}
	if (fpl->count + num > fpl->max)
		return -EINVAL;
	const int *fdp = reinterpret_cast<const int *>(cmsg + 1);
	for (int i = 0; i < num; i++) {
		int fd = fdp[i];
		file *f = fd < 0 ? nullptr : fget_raw(fd);
		if (!f)
			return -EBADF;
		fpl->fp[fpl->count++] = f;
	}
	return num;
}

/* Whether the caller may claim these ids: its own, or others with the capability for each. */
static bool scm_check_creds(const ucred *creds)
{
	const cred *c = current_cred();
	if (creds->pid != (u32)task_tgid_vnr(current) &&
	    !ns_capable(task_active_pid_ns(current)->user_ns, CAP_SYS_ADMIN))
		return false;
	if (creds->uid != c->uid && creds->uid != c->euid && creds->uid != c->suid && !nsown_capable(CAP_SETUID))
		return false;
	if (creds->gid != c->gid && creds->gid != c->egid && creds->gid != c->sgid && !nsown_capable(CAP_SETGID))
		return false;
	return true;
}

static int scm_set_claim(scm_cookie *p, const ucred &creds)
{
	p->creds.pid = creds.pid;
	if (!p->pid || pid_vnr(p->pid) != (pid_t)creds.pid) {
		pid *found = find_get_pid(creds.pid);
		if (!found)
			return -ESRCH;
		put_pid(p->pid);
		p->pid = found;
	}
	p->creds.uid = creds.uid;
	p->creds.gid = creds.gid;
	if (!p->cred || p->cred->euid != creds.uid || p->cred->egid != creds.gid) {
		cred *c = prepare_creds();
		if (!c)
			return -ENOMEM;
		c->uid = c->euid = creds.uid;
		c->gid = c->egid = creds.gid;
		if (p->cred)
			put_cred(p->cred);
		p->cred = c;
	}
	return 0;
}

int __scm_send(socket *sock, msghdr *msg, scm_cookie *p)
{
	int err = 0;
	const char *buf = static_cast<const char *>(msg->msg_control);
	size_t total = msg->msg_controllen;
	for (size_t at = 0; total - at >= sizeof(cmsghdr);) {
		const cmsghdr *cmsg = reinterpret_cast<const cmsghdr *>(buf + at);
		if (cmsg->cmsg_len < sizeof(cmsghdr) || cmsg->cmsg_len > total - at) {
			err = -EINVAL;
			goto error;
		}
		if (cmsg->cmsg_level == SOL_SOCKET) {
			switch (cmsg->cmsg_type) {
			case SCM_RIGHTS:
				if (!sock->ops || sock->ops->family != PF_UNIX) {
					err = -EINVAL;
					goto error;
				}
				err = scm_fp_copy(cmsg, &p->fp);
				if (err < 0)
					goto error;
				break;
			case SCM_CREDENTIALS: {
				if (cmsg->cmsg_len != CMSG_LEN(sizeof(ucred))) {
					err = -EINVAL;
					goto error;
				}
				ucred creds;
				memcpy(&creds, cmsg + 1, sizeof(creds));
				if (creds.uid == ~0u || creds.gid == ~0u) {
					err = -EINVAL;
					goto error;
				}
				if (!scm_check_creds(&creds)) {
					err = -EPERM;
					goto error;
				}
				err = scm_set_claim(p, creds);
				if (err)
					goto error;
				break;
			}
			default:
				err = -EINVAL;
				goto error;
			}
		}
		size_t next = at + CMSG_ALIGN(cmsg->cmsg_len);
		if (next > total)
			break;
		at = next;
	}
	if (p->fp && !p->fp->count) {
		kfree(p->fp);
		p->fp = nullptr;
	}
	return 0;
error:
	scm_release_all(p);
	return err;
}

scm_file_list *scm_fp_dup(scm_file_list *fpl)
{
	if (!fpl)
		return nullptr;
	size_t size = __builtin_offsetof(scm_file_list, fp) + fpl->count * sizeof(file *);
	scm_file_list *copy = static_cast<scm_file_list *>(kmalloc(size, GFP_KERNEL));
	if (!copy)
		return nullptr;
	memcpy(copy, fpl, size);
	for (int i = 0; i < fpl->count; i++)
		get_file(fpl->fp[i]);
	copy->max = copy->count;
	return copy;
}

void scm_detach_fds(msghdr *msg, scm_cookie *scm)
{
	if (!scm->fp)
		return;
	cmsghdr *cm = static_cast<cmsghdr *>(msg->msg_control);
	int fdmax = msg->msg_controllen > sizeof(cmsghdr) ? (msg->msg_controllen - sizeof(cmsghdr)) / sizeof(int) : 0;
	int fdnum = scm->fp->count;
	if (fdnum < fdmax)
		fdmax = fdnum;
	int *cmfptr = reinterpret_cast<int *>(cm + 1);
	unsigned flags = (msg->msg_flags & MSG_CMSG_CLOEXEC) ? O_CLOEXEC : 0;
	int i = 0;
	for (file **fp = scm->fp->fp; i < fdmax; i++, fp++, cmfptr++) {
		int new_fd = get_unused_fd_flags(flags);
		if (new_fd < 0)
			break;
		if (user_write_value(new_fd, cmfptr)) {
			put_unused_fd(new_fd);
			break;
		}
		fd_install(new_fd, get_file(*fp));
	}
	if (i > 0) {
		u32 cmlen = CMSG_LEN(i * sizeof(int));
		cmsghdr cmhdr = { .cmsg_len = cmlen, .cmsg_level = SOL_SOCKET, .cmsg_type = SCM_RIGHTS };
		if (!user_write_block(cm, &cmhdr, sizeof(cmhdr))) {
			u32 space = CMSG_SPACE(i * sizeof(int));
			if (space > msg->msg_controllen)
				space = msg->msg_controllen;
			msg->msg_control = reinterpret_cast<char *>(msg->msg_control) + space;
			msg->msg_controllen -= space;
		}
	}
	if (i < fdnum)
		msg->msg_flags |= MSG_CTRUNC;
	/* The installed files keep the references their descriptors took; the rest close here. */
	__scm_destroy(scm);
}
