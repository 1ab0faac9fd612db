/*
 * System V message queues: typed messages kept in send order, receivers
 * selecting by type, senders sleeping while the queue is full, and a
 * message handed straight to a receiver already waiting for it.
 */
#include <qarno/compiler.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include "msg.h"
#include "util.h"

/* A message: this header and the first text, then segments of a next pointer and text, 4096 bytes each. */
struct msg_msgseg {
	msg_msgseg *next;
};
struct msg_msg {
	list_head m_list;
	long m_type;
	int m_ts;
	msg_msgseg *next;
	void *security;
};
static_assert(sizeof(msg_msg) == 24 && sizeof(msg_msgseg) == 4);
constexpr int DATALEN_MSG = (int)PAGE_SIZE - (int)sizeof(msg_msg);
constexpr int DATALEN_SEG = (int)PAGE_SIZE - (int)sizeof(msg_msgseg);

struct msg_queue {
	ipc_object_perm q_perm;
	u32 q_stime, q_rtime, q_ctime;
	unsigned long q_cbytes, q_qnum, q_qbytes;
	int q_lspid, q_lrpid;
	list_head q_messages, q_receivers, q_senders;
};

/* Search modes of a receiver. */
constexpr int SEARCH_ANY = 1, SEARCH_EQUAL = 2, SEARCH_NOTEQUAL = 3, SEARCH_LESSEQUAL = 4;

struct msg_receiver {
	list_head r_list;
	task_struct *r_tsk;
	int r_mode;
	long r_msgtype;
	long r_maxsize;
	/* The message handed over, an error, or NULL while the hand-over is under way. */
	msg_msg *volatile r_msg;
};

struct msg_sender {
	list_head list;
	task_struct *tsk;
};

/* Limits record constants. */
constexpr int MSGPOOL = 256, MSGMAP = 16384, MSGTQL = 16384, MSGSSZ = 16, MSGSEG = 16384;

static u32 now() { return (u32)get_seconds(); }
static int my_tgid() { return get_current()->tgid; }

static void free_msg(msg_msg *msg)
{
	msg_msgseg *seg = msg->next;
	kfree(msg);
	while (seg) {
		msg_msgseg *next = seg->next;
		kfree(seg);
		seg = next;
	}
}

static msg_msg *load_msg(const void *src, int len)
{
	int alen = len < DATALEN_MSG ? len : DATALEN_MSG;
	auto *msg = static_cast<msg_msg *>(kmalloc(sizeof(msg_msg) + alen, GFP_KERNEL));
	if (!msg)
		return ERR_PTR<msg_msg>(-ENOMEM);
	msg->next = nullptr;
	msg->security = nullptr;
	if (user_read_block(msg + 1, src, alen)) {
		free_msg(msg);
		return ERR_PTR<msg_msg>(-EFAULT);
	}
	len -= alen;
	src = static_cast<const char *>(src) + alen;
	msg_msgseg **pseg = &msg->next;
	while (len > 0) {
		alen = len < DATALEN_SEG ? len : DATALEN_SEG;
		auto *seg = static_cast<msg_msgseg *>(kmalloc(sizeof(msg_msgseg) + alen, GFP_KERNEL));
		if (!seg) {
			free_msg(msg);
			return ERR_PTR<msg_msg>(-ENOMEM);
		}
		*pseg = seg;
		seg->next = nullptr;
		if (user_read_block(seg + 1, src, alen)) {
			free_msg(msg);
			return ERR_PTR<msg_msg>(-EFAULT);
		}
		pseg = &seg->next;
		len -= alen;
		src = static_cast<const char *>(src) + alen;
	}
	return msg;
}

/* Receiving a copy that leaves the message queued is not supported. */
msg_msg *copy_msg(msg_msg *, msg_msg *) { return ERR_PTR<msg_msg>(-ENOSYS); }

/* Non-zero when a byte could not be stored. */
static int store_msg(void *dest, msg_msg *msg, int len)
{
	int alen = len < DATALEN_MSG ? len : DATALEN_MSG;
	if (user_write_block(dest, msg + 1, alen))
		return -1;
	len -= alen;
	dest = static_cast<char *>(dest) + alen;
	for (msg_msgseg *seg = msg->next; seg && len > 0; seg = seg->next) {
		alen = len < DATALEN_SEG ? len : DATALEN_SEG;
		if (user_write_block(dest, seg + 1, alen))
			return -1;
		len -= alen;
		dest = static_cast<char *>(dest) + alen;
	}
	return 0;
}

static msg_queue *msg_lock_check(ipc_namespace *ns, int id)
{
	ipc_object_perm *ipcp = ipc_lock_check(msg_ids(ns), id);
	if (IS_ERR(ipcp))
		return reinterpret_cast<msg_queue *>(ipcp);
	return container_of(ipcp, msg_queue, q_perm);
}

static int newque(ipc_namespace *ns, ipc_params *params)
{
	auto *msq = static_cast<msg_queue *>(ipc_rcu_alloc(sizeof(msg_queue)));
	if (!msq)
		return -ENOMEM;
	msq->q_perm.mode = (u16)(params->flg & 0777);
	msq->q_perm.key = params->key;
	int id = ipc_addid(msg_ids(ns), &msq->q_perm, ns->msg_ctlmni);
	if (id < 0) {
		ipc_rcu_putref(msq);
		return id;
	}
	msq->q_stime = msq->q_rtime = 0;
	msq->q_ctime = now();
	msq->q_cbytes = msq->q_qnum = 0;
	msq->q_qbytes = (unsigned long)ns->msg_ctlmnb;
	msq->q_lspid = msq->q_lrpid = 0;
	INIT_LIST_HEAD(&msq->q_messages);
	INIT_LIST_HEAD(&msq->q_receivers);
	INIT_LIST_HEAD(&msq->q_senders);
	return msq->q_perm.id;
}

static void ss_add(msg_queue *msq, msg_sender *mss)
{
	mss->tsk = get_current();
	get_current()->state = TASK_INTERRUPTIBLE;
	list_add_tail(&mss->list, &msq->q_senders);
}

static void ss_del(msg_sender *mss)
{
	if (mss->list.next)
		list_del(&mss->list);
}

/* Wakes every sender; kill clears their entries first, so each sees the queue is gone. */
static void ss_wakeup(list_head *h, bool kill)
{
	msg_sender *mss, *t;
	list_for_each_entry_safe(mss, t, h, list) {
		if (kill)
			mss->list.next = nullptr;
		wake_up_process(mss->tsk);
	}
}

/* Every receiver leaves with res in its slot. */
static void expunge_all(msg_queue *msq, long res)
{
	msg_receiver *msr, *t;
	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		msr->r_msg = nullptr;
		wake_up_process(msr->r_tsk);
		msr->r_msg = ERR_PTR<msg_msg>(res);
	}
}

/* Called with the table's semaphore held for writing. */
static void freeque(ipc_namespace *ns, msg_queue *msq)
{
	expunge_all(msq, -EIDRM);
	ss_wakeup(&msq->q_senders, true);
	ipc_rmid(msg_ids(ns), &msq->q_perm);
	msg_msg *msg, *t;
	list_for_each_entry_safe(msg, t, &msq->q_messages, m_list) {
		ns->msg_hdrs--;
		free_msg(msg);
	}
	ns->msg_bytes -= (int)msq->q_cbytes;
	ipc_rcu_putref(msq);
}

static int msg_security(ipc_object_perm *, int) { return 0; }

static const ipc_ops msg_ops = { newque, msg_security, nullptr };

long sys_msgget(s32 key, int msgflg)
{
	ipc_params params = { key, msgflg, 0 };
	ipc_namespace *ns = current_ipc_ns();
	return ipcget(ns, msg_ids(ns), &msg_ops, &params);
}

static int testmsg(msg_msg *msg, long type, int mode)
{
	switch (mode) {
	case SEARCH_ANY:
		return 1;
	case SEARCH_LESSEQUAL:
		return msg->m_type <= type;
	case SEARCH_EQUAL:
		return msg->m_type == type;
	case SEARCH_NOTEQUAL:
		return msg->m_type != type;
	}
	return 0;
}

/* A waiting receiver that wants msg takes it: 1. Receivers whose buffer is too small leave with -E2BIG. */
static int pipelined_send(msg_queue *msq, msg_msg *msg)
{
	msg_receiver *msr, *t;
	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		if (!testmsg(msg, msr->r_msgtype, msr->r_mode))
			continue;
		list_del(&msr->r_list);
		if (msr->r_maxsize < msg->m_ts) {
			msr->r_msg = nullptr;
			wake_up_process(msr->r_tsk);
			msr->r_msg = ERR_PTR<msg_msg>(-E2BIG);
			continue;
		}
		msr->r_msg = nullptr;
		msq->q_lrpid = msr->r_tsk->pid;
		msq->q_rtime = now();
		wake_up_process(msr->r_tsk);
		msr->r_msg = msg;
		return 1;
	}
	return 0;
}

long do_msgsnd(int msqid, long mtype, const void *mtext, size_t msgsz, int msgflg)
{
	ipc_namespace *ns = current_ipc_ns();
	if (msgsz > (size_t)ns->msg_ctlmax || (long)msgsz < 0 || msqid < 0)
		return -EINVAL;
	if (mtype < 1)
		return -EINVAL;
	msg_msg *msg = load_msg(mtext, (int)msgsz);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = mtype;
	msg->m_ts = (int)msgsz;

	long err;
	msg_queue *msq = msg_lock_check(ns, msqid);
	if (IS_ERR(msq)) {
		err = PTR_ERR(msq);
		goto out_free;
	}
	for (;;) {
		msg_sender s;
		if (ipcperms(ns, &msq->q_perm, S_IWUGO)) {
			err = -EACCES;
			goto out_free;
		}
		if (msgsz + msq->q_cbytes <= msq->q_qbytes && 1 + msq->q_qnum <= msq->q_qbytes)
			break;
		if (msgflg & IPC_NOWAIT) {
			err = -EAGAIN;
			goto out_free;
		}
		ss_add(msq, &s);
		ipc_rcu_getref(msq);
		schedule();
		bool gone = msq->q_perm.deleted;
		ipc_rcu_putref(msq);
		if (gone) {
			err = -EIDRM;
			goto out_free;
		}
		ss_del(&s);
		if (signal_pending(get_current())) {
			err = -ERESTARTNOHAND;
			goto out_free;
		}
	}
	msq->q_lspid = my_tgid();
	msq->q_stime = now();
	if (!pipelined_send(msq, msg)) {
		list_add_tail(&msg->m_list, &msq->q_messages);
		msq->q_cbytes += msgsz;
		msq->q_qnum++;
		ns->msg_bytes += (int)msgsz;
		ns->msg_hdrs++;
	}
	return 0;

out_free:
	free_msg(msg);
	return err;
}

long sys_msgsnd(int msqid, void *msgp, size_t msgsz, int msgflg)
{
	s32 mtype;
	if (user_read_value(mtype, static_cast<s32 *>(msgp)))
		return -EFAULT;
	return do_msgsnd(msqid, mtype, static_cast<char *>(msgp) + sizeof(s32), msgsz, msgflg);
}

static int convert_mode(long *msgtyp, int msgflg)
{
	if (*msgtyp == 0)
		return SEARCH_ANY;
	if (*msgtyp < 0) {
		/* The most negative type stays negative and so matches nothing. */
		*msgtyp = (long)(0ul - (unsigned long)*msgtyp);
		return SEARCH_LESSEQUAL;
	}
	return (msgflg & MSG_EXCEPT) ? SEARCH_NOTEQUAL : SEARCH_EQUAL;
}

/* The first suitable message; for SEARCH_LESSEQUAL the first of the lowest type. */
static msg_msg *find_msg(msg_queue *msq, long msgtyp, int mode)
{
	msg_msg *msg, *found = nullptr;
	list_for_each_entry(msg, &msq->q_messages, m_list) {
		if (!testmsg(msg, msgtyp, mode))
			continue;
		found = msg;
		if (mode != SEARCH_LESSEQUAL || msg->m_type == 1)
			break;
		msgtyp = msg->m_type - 1;
	}
	return found ? found : ERR_PTR<msg_msg>(-EAGAIN);
}

static void take_msg(ipc_namespace *ns, msg_queue *msq, msg_msg *msg)
{
	list_del(&msg->m_list);
	msq->q_qnum--;
	msq->q_rtime = now();
	msq->q_lrpid = my_tgid();
	msq->q_cbytes -= msg->m_ts;
	ns->msg_bytes -= msg->m_ts;
	ns->msg_hdrs--;
	ss_wakeup(&msq->q_senders, false);
}

long do_msgrcv(int msqid, void *buf, long bufsz, long msgtyp, int msgflg,
	       long (*msg_handler)(void *, msg_msg *, size_t))
{
	ipc_namespace *ns = current_ipc_ns();
	if (msqid < 0 || bufsz < 0)
		return -EINVAL;
	if (msgflg & MSG_COPY)
		return PTR_ERR(copy_msg(nullptr, nullptr));
	int mode = convert_mode(&msgtyp, msgflg);
	msg_queue *msq = msg_lock_check(ns, msqid);
	if (IS_ERR(msq))
		return PTR_ERR(msq);

	msg_msg *msg;
	for (;;) {
		msg_receiver msr_d;
		if (ipcperms(ns, &msq->q_perm, S_IRUGO))
			return -EACCES;
		msg = find_msg(msq, msgtyp, mode);
		if (!IS_ERR(msg)) {
			if (bufsz < msg->m_ts && !(msgflg & MSG_NOERROR))
				return -E2BIG;
			take_msg(ns, msq, msg);
			break;
		}
		if (msgflg & IPC_NOWAIT)
			return -ENOMSG;
		list_add_tail(&msr_d.r_list, &msq->q_receivers);
		msr_d.r_tsk = get_current();
		msr_d.r_msgtype = msgtyp;
		msr_d.r_mode = mode;
		msr_d.r_maxsize = (msgflg & MSG_NOERROR) ? 0x7fffffff : bufsz;
		msr_d.r_msg = ERR_PTR<msg_msg>(-EAGAIN);
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();

		/* A hand-over may still be under way: its result is ours without the queue, which may be gone. */
		msg = msr_d.r_msg;
		while (!msg) {
			cpu_relax();
			msg = msr_d.r_msg;
		}
		if (msg != ERR_PTR<msg_msg>(-EAGAIN))
			break;
		list_del(&msr_d.r_list);
		if (signal_pending(get_current()))
			return -ERESTARTNOHAND;
	}
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	bufsz = msg_handler(buf, msg, (size_t)bufsz);
	free_msg(msg);
	return bufsz;
}

static long do_msg_fill(void *dest, msg_msg *msg, size_t bufsz)
{
	s32 type = (s32)msg->m_type;
	if (user_write_value(type, static_cast<s32 *>(dest)))
		return -EFAULT;
	size_t msgsz = bufsz > (size_t)msg->m_ts ? (size_t)msg->m_ts : bufsz;
	if (store_msg(static_cast<char *>(dest) + sizeof(s32), msg, (int)msgsz))
		return -EFAULT;
	return (long)msgsz;
}

long sys_msgrcv(int msqid, void *msgp, size_t msgsz, long msgtyp, int msgflg)
{
	return do_msgrcv(msqid, msgp, (long)msgsz, msgtyp, msgflg, do_msg_fill);
}

static long copy_msqid_to_user(void *buf, msqid64_ds *in, int version)
{
	if (version == IPC_64)
		return user_write_block(buf, in, sizeof(*in)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	msqid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->msg_perm, &out.msg_perm);
	out.msg_stime = in->msg_stime;
	out.msg_rtime = in->msg_rtime;
	out.msg_ctime = in->msg_ctime;
	out.msg_lcbytes = in->msg_cbytes;
	out.msg_cbytes = (u16)(in->msg_cbytes > 0xffff ? 0xffff : in->msg_cbytes);
	out.msg_lqbytes = in->msg_qbytes;
	out.msg_qbytes = (u16)(in->msg_qbytes > 0xffff ? 0xffff : in->msg_qbytes);
	out.msg_qnum = (u16)(in->msg_qnum > 0xffff ? 0xffff : in->msg_qnum);
	out.msg_lspid = in->msg_lspid;
	out.msg_lrpid = in->msg_lrpid;
	return user_write_block(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

static long copy_msqid_from_user(msqid64_ds *out, void *buf, int version)
{
	if (version == IPC_64)
		return user_read_block(out, buf, sizeof(*out)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	msqid_ds in;
	if (user_read_block(&in, buf, sizeof(in)))
		return -EFAULT;
	out->msg_perm.uid = in.msg_perm.uid;
	out->msg_perm.gid = in.msg_perm.gid;
	out->msg_perm.mode = in.msg_perm.mode;
	out->msg_qbytes = in.msg_qbytes ? in.msg_qbytes : in.msg_lqbytes;
	return 0;
}

static void fill_msqid64(msg_queue *msq, msqid64_ds *out)
{
	memset(out, 0, sizeof(*out));
	kernel_to_ipc64_perm(&msq->q_perm, &out->msg_perm);
	out->msg_stime = msq->q_stime;
	out->msg_rtime = msq->q_rtime;
	out->msg_ctime = msq->q_ctime;
	out->msg_cbytes = msq->q_cbytes;
	out->msg_qnum = msq->q_qnum;
	out->msg_qbytes = msq->q_qbytes;
	out->msg_lspid = msq->q_lspid;
	out->msg_lrpid = msq->q_lrpid;
}

static long msgctl_info(ipc_namespace *ns, int cmd, void *buf)
{
	if (!buf)
		return -EFAULT;
	msginfo info = {};
	info.msgmni = ns->msg_ctlmni;
	info.msgmax = ns->msg_ctlmax;
	info.msgmnb = ns->msg_ctlmnb;
	info.msgssz = MSGSSZ;
	info.msgseg = MSGSEG;
	down_read(&msg_ids(ns)->rw_mutex);
	if (cmd == MSG_INFO) {
		info.msgpool = msg_ids(ns)->in_use;
		info.msgmap = ns->msg_hdrs;
		info.msgtql = ns->msg_bytes;
	} else {
		info.msgmap = MSGMAP;
		info.msgpool = MSGPOOL;
		info.msgtql = MSGTQL;
	}
	int max_id = ipc_get_maxid(msg_ids(ns));
	up_read(&msg_ids(ns)->rw_mutex);
	if (user_write_block(buf, &info, sizeof(info)))
		return -EFAULT;
	return max_id < 0 ? 0 : max_id;
}

static long msgctl_stat(ipc_namespace *ns, int msqid, int cmd, int version, void *buf)
{
	if (!buf)
		return -EFAULT;
	ipc_object_perm *ipcp = cmd == MSG_STAT ? ipc_lock(msg_ids(ns), msqid) : ipc_lock_check(msg_ids(ns), msqid);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	msg_queue *msq = container_of(ipcp, msg_queue, q_perm);
	if (ipcperms(ns, ipcp, S_IRUGO))
		return -EACCES;
	msqid64_ds tbuf;
	fill_msqid64(msq, &tbuf);
	long success = cmd == MSG_STAT ? ipcp->id : 0;
	long err = copy_msqid_to_user(buf, &tbuf, version);
	return err ? err : success;
}

/* IPC_SET and IPC_RMID: the owner's commands. */
static long msgctl_down(ipc_namespace *ns, int msqid, int cmd, int version, void *buf)
{
	msqid64_ds msqid64 = {};
	if (cmd == IPC_SET) {
		long err = copy_msqid_from_user(&msqid64, buf, version);
		if (err)
			return err;
	}
	ipc_ids *ids = msg_ids(ns);
	ipc_object_perm *ipcp = ipcctl_pre_down(ns, ids, msqid, cmd, &msqid64.msg_perm, (int)msqid64.msg_qbytes);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	msg_queue *msq = container_of(ipcp, msg_queue, q_perm);
	long err = 0;
	if (cmd == IPC_RMID) {
		freeque(ns, msq);
	} else if (msqid64.msg_qbytes > (u32)ns->msg_ctlmnb && !capable(CAP_SYS_RESOURCE)) {
		err = -EPERM;
	} else if (!(err = ipc_update_perm(&msqid64.msg_perm, ipcp))) {
		msq->q_qbytes = msqid64.msg_qbytes;
		msq->q_ctime = now();
		/* Receivers search again and senders look at the space again, under the new rules. */
		expunge_all(msq, -EAGAIN);
		ss_wakeup(&msq->q_senders, false);
	}
	up_write(&ids->rw_mutex);
	return err;
}

long sys_msgctl(int msqid, int cmd, void *buf)
{
	if (msqid < 0 || cmd < 0)
		return -EINVAL;
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	switch (cmd) {
	case IPC_INFO:
	case MSG_INFO:
		return msgctl_info(ns, cmd, buf);
	case IPC_STAT:
	case MSG_STAT:
		return msgctl_stat(ns, msqid, cmd, version, buf);
	case IPC_SET:
	case IPC_RMID:
		return msgctl_down(ns, msqid, cmd, version, buf);
	}
	return -EINVAL;
}

static int sysvipc_msg_proc_show(seq_file *s, void *it)
{
	auto *msq = static_cast<msg_queue *>(it);
	return seq_printf(s, "%10d %10d  %4o  %10lu %10lu %5u %5u %5u %5u %5u %5u %10lu %10lu %10lu\n",
			  msq->q_perm.key, msq->q_perm.id, msq->q_perm.mode, msq->q_cbytes, msq->q_qnum,
			  (unsigned)msq->q_lspid, (unsigned)msq->q_lrpid, msq->q_perm.uid, msq->q_perm.gid,
			  msq->q_perm.cuid, msq->q_perm.cgid, (unsigned long)msq->q_stime, (unsigned long)msq->q_rtime,
			  (unsigned long)msq->q_ctime);
}

static void msg_init_ns(ipc_namespace *ns)
{
	ns->msg_ctlmax = MSGMAX;
	ns->msg_ctlmnb = MSGMNB;
	recompute_msgmni(ns);
	ns->msg_bytes = ns->msg_hdrs = 0;
	ipc_init_ids(msg_ids(ns));
}

void msg_init()
{
	ipc_namespace *ns = &init_ipc_ns;
	msg_init_ns(ns);
	pr_info("msgmni has been set to %d\n", ns->msg_ctlmni);
	ipc_init_proc_interface("sysvipc/msg",
				"       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid      stime      rtime      ctime\n",
				IPC_MSG_IDS, sysvipc_msg_proc_show);
}
