/*
 * Message queues through ipc(2): keys and identifiers, the permission
 * and owner checks, type selection, the size and capacity limits, the
 * status records in both layouts, and senders and receivers that sleep
 * and are woken by real tasks.
 */
#include <qarno/time.h>
#include "ipc_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace ipct;

namespace {

constexpr u32 MSG = UB + 0x100, BUF = UB + 0x1000, DS = UB + 0x2000;
constexpr s32 KEY = 0x1234;

long queue() { return msgget(IPC_PRIVATE, 0600); }

long send(int id, s32 type, const char *text, int flg = IPC_NOWAIT)
{
	put_msg(MSG, type, text, strlen(text));
	return msgsnd(id, MSG, (u32)strlen(text), flg);
}

msqid64_ds stat64(int id)
{
	memset(&at<msqid64_ds>(DS), 0xa5, sizeof(msqid64_ds));
	KT_EXPECT_EQ(msgctl(id, IPC_STAT | IPC_64, DS), 0);
	return at<msqid64_ds>(DS);
}

/* The queue's capacity set by IPC_SET: the result. */
long set_qbytes(int id, u32 qbytes)
{
	msqid64_ds ds = stat64(id);
	ds.msg_qbytes = qbytes;
	at<msqid64_ds>(DS) = ds;
	return msgctl(id, IPC_SET | IPC_64, DS);
}

} // namespace

KTEST(ipc_msg, keys_and_identifiers)
{
	fixture f;
	KT_EXPECT_EQ(msgget(KEY, 0600), -ENOENT);
	long a = msgget(KEY, IPC_CREAT | 0600);
	KT_ASSERT_GE(a, 0);
	KT_EXPECT_EQ(msgget(KEY, IPC_CREAT | 0600), a);
	KT_EXPECT_EQ(msgget(KEY, 0), a);
	KT_EXPECT_EQ(msgget(KEY, IPC_CREAT | IPC_EXCL | 0600), -EEXIST);

	/* The freed slot comes back with the next sequence: the old identifier is stale, a free slot invalid. */
	KT_EXPECT_EQ(msgctl((int)a, IPC_RMID, 0), 0);
	long b = msgget(KEY, IPC_CREAT | 0600);
	KT_EXPECT_EQ(b, a + IPCMNI);
	KT_EXPECT_EQ(msgctl((int)a, IPC_STAT | IPC_64, DS), -EIDRM);
	KT_EXPECT_EQ(msgctl((int)(b % IPCMNI) + 100, IPC_STAT | IPC_64, DS), -EINVAL);
	put_msg(MSG, 1, "", 0);
	KT_EXPECT_EQ(msgsnd((int)a, MSG, 0, 0), -EIDRM);
	KT_EXPECT_EQ(msgrcv((int)a, BUF, 16, 0, 0), -EIDRM);

	/* The private key always makes a new queue, IPC_EXCL or not; each takes the next sequence. */
	long p1 = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
	long p2 = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
	KT_EXPECT_EQ(p1 / IPCMNI, b / IPCMNI + 1);
	KT_EXPECT_EQ(p2 / IPCMNI, b / IPCMNI + 2);
	KT_EXPECT_NE(p1 % IPCMNI, p2 % IPCMNI);
	KT_EXPECT_EQ(msgctl((int)b, IPC_RMID, 0), 0);
	KT_EXPECT_EQ(msgctl((int)b, IPC_RMID, 0), -EINVAL);

	/* The sequence wraps after 65535. */
	msg_ids(&init_ipc_ns)->seq = 65535;
	long w = queue();
	KT_EXPECT_EQ(w / IPCMNI, 65535);
	msgctl((int)w, IPC_RMID, 0);
	long z = queue();
	KT_EXPECT_EQ(z, w % IPCMNI);
}

/* Who may get, send and receive on a queue of mode made by root, owner group 50. */
struct perm_case {
	u16 mode;
	u32 uid, gid;
	bool ipc_owner;
	int get_flags;
	long get, snd, rcv;
};
constexpr perm_case perm_cases[] = {
	{ 0600, 1000, 1000, false, 0, 0, -EACCES, -EACCES },       /* asking nothing always passes */
	{ 0600, 1000, 1000, false, 0400, -EACCES, -EACCES, -EACCES },
	{ 0604, 1000, 1000, false, 0004, 0, -EACCES, -ENOMSG },     /* others read */
	{ 0602, 1000, 1000, false, 0200, 0, 0, -EACCES },           /* others write */
	{ 0640, 1000, 50, false, 0040, 0, -EACCES, -ENOMSG },       /* the group reads */
	{ 0460, 1000, 50, false, 0060, 0, 0, 0 },                   /* the group: even when the owner may not */
	{ 0006, 0, 0, false, 0600, -EACCES, -EACCES, -EACCES },     /* the owner's bits, not the others' */
	{ 0600, 1000, 1000, true, 0600, 0, 0, 0 },                 /* CAP_IPC_OWNER passes everything */
};

KTEST(ipc_msg, permission_table)
{
	for (const perm_case &c : perm_cases) {
		fixture f;
		long id = msgget(KEY, IPC_CREAT | c.mode);
		KT_ASSERT_GE(id, 0);
		at<msqid64_ds>(DS) = {};
		at<msqid64_ds>(DS).msg_perm = { 0, 0, 50, 0, 0, c.mode, 0, 0, 0, 0 };
		at<msqid64_ds>(DS).msg_qbytes = 16384;
		KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), 0);
		fixture::become(c.uid, c.gid);
		if (c.ipc_owner)
			test_cred().cap_effective.cap[0] = 1u << CAP_IPC_OWNER;
		put_msg(MSG, 1, "", 0);
		KT_EXPECT_EQ(msgget(KEY, c.get_flags), c.get ? c.get : id);
		KT_EXPECT_EQ(msgsnd((int)id, MSG, 0, IPC_NOWAIT), c.snd);
		KT_EXPECT_EQ(msgrcv((int)id, BUF, 16, 0, IPC_NOWAIT), c.rcv);
	}
}

KTEST(ipc_msg, owner_rule_for_set_and_remove)
{
	fixture f;
	long id = queue();
	KT_ASSERT_GE(id, 0);
	at<msqid64_ds>(DS) = {};
	at<msqid64_ds>(DS).msg_perm = { 0, 1000, 1000, 0, 0, 0666, 0, 0, 0, 0 };
	at<msqid64_ds>(DS).msg_qbytes = 16384;
	/* root hands the queue to 1000: the owner may now change it, another user may not. */
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), 0);
	fixture::become(2000, 2000);
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), -EPERM);
	KT_EXPECT_EQ(msgctl((int)id, IPC_RMID, 0), -EPERM);
	fixture::become(1000, 1000);
	at<msqid64_ds>(DS).msg_perm.mode = 0640;
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), 0);
	msqid64_ds ds = stat64((int)id);
	KT_EXPECT_EQ(ds.msg_perm.uid, 1000u);
	KT_EXPECT_EQ(ds.msg_perm.cuid, 0u);
	KT_EXPECT_EQ(ds.msg_perm.mode, 0640u);
	/* Raising the capacity above msgmnb needs CAP_SYS_RESOURCE. */
	at<msqid64_ds>(DS).msg_qbytes = 16385;
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), -EPERM);
	/* An identity that cannot be mapped. */
	at<msqid64_ds>(DS).msg_qbytes = 100;
	at<msqid64_ds>(DS).msg_perm.uid = 0xffffffff;
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET | IPC_64, DS), -EINVAL);
	KT_EXPECT_EQ(msgctl((int)id, IPC_RMID, 0), 0);
}

/* A queue holding types 7, 3, 5, 3 with texts "a" to "d": what a receive of type (and flags) takes. */
struct select_case {
	s32 type;
	int flags;
	long result;
	char text;
};
constexpr select_case select_cases[] = {
	{ 0, 0, 1, 'a' },           { 3, 0, 1, 'b' },   { 5, 0, 1, 'c' },          { -5, 0, 1, 'b' },
	{ -7, 0, 1, 'b' },          { -2, 0, -ENOMSG }, { 3, MSG_EXCEPT, 1, 'a' }, { 7, MSG_EXCEPT, 1, 'b' },
	{ 4, 0, -ENOMSG },          { 0, MSG_COPY, -ENOSYS },
};

KTEST(ipc_msg, type_selection)
{
	for (const select_case &c : select_cases) {
		fixture f;
		long id = queue();
		send((int)id, 7, "a");
		send((int)id, 3, "b");
		send((int)id, 5, "c");
		send((int)id, 3, "d");
		KT_EXPECT_EQ(msgrcv((int)id, BUF, 16, c.type, c.flags | IPC_NOWAIT), c.result);
		if (c.result == 1) {
			KT_EXPECT_EQ(at<char>(BUF + 4), c.text);
			KT_EXPECT_EQ(stat64((int)id).msg_qnum, 3u);
		} else {
			KT_EXPECT_EQ(stat64((int)id).msg_qnum, 4u);
		}
	}
}

KTEST(ipc_msg, short_buffers_and_sizes)
{
	fixture f;
	long id = queue();
	const char *text = "0123456789abcdefghij";
	KT_EXPECT_EQ(send((int)id, 9, text), 0);
	KT_EXPECT_EQ(msgrcv((int)id, BUF, 10, 0, IPC_NOWAIT), -E2BIG);
	KT_EXPECT_EQ(stat64((int)id).msg_qnum, 1u);
	memset(&at<char>(BUF), '.', 32);
	KT_EXPECT_EQ(msgrcv((int)id, BUF, 10, 0, IPC_NOWAIT | MSG_NOERROR), 10);
	KT_EXPECT_EQ(at<s32>(BUF), 9);
	KT_EXPECT_EQ(memcmp(&at<char>(BUF + 4), "0123456789.", 11), 0);
	KT_EXPECT_EQ(stat64((int)id).msg_qnum, 0u);
	KT_EXPECT_EQ(stat64((int)id).msg_cbytes, 0u);

	/* msgmax is the largest message; a text over several blocks comes back whole. */
	for (u32 i = 0; i < 8192; i++)
		at<u8>(MSG + 4 + i) = (u8)(i * 7 + i / 4096);
	at<s32>(MSG) = 1;
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 8192, IPC_NOWAIT), 0);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 8193, IPC_NOWAIT), -EINVAL);
	at<s32>(MSG) = 0;
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 1, IPC_NOWAIT), -EINVAL);
	at<s32>(MSG) = -1;
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 1, IPC_NOWAIT), -EINVAL);
	KT_EXPECT_EQ(msgrcv((int)id, UB + 0x4000, 8192, 1, IPC_NOWAIT), 8192);
	KT_EXPECT_EQ(memcmp(&at<u8>(UB + 0x4004), &at<u8>(MSG + 4), 8192), 0);
	/* Faults: the message, the type word, the buffer (the message stays). */
	KT_EXPECT_EQ(msgsnd((int)id, BAD, 1, IPC_NOWAIT), -EFAULT);
	at<s32>(UB + WINDOW - 8) = 1;
	KT_EXPECT_EQ(msgsnd((int)id, UB + WINDOW - 8, 16, IPC_NOWAIT), -EFAULT);
	KT_EXPECT_EQ(send((int)id, 2, "x"), 0);
	KT_EXPECT_EQ(msgrcv((int)id, BAD, 16, 0, IPC_NOWAIT), -EFAULT);
	KT_EXPECT_EQ(msgrcv((int)id, BUF, (u32)-1, 0, IPC_NOWAIT), -EINVAL);
	KT_EXPECT_EQ(msgrcv(-1, BUF, 16, 0, IPC_NOWAIT), -EINVAL);
}

KTEST(ipc_msg, capacity_counts_bytes_and_messages)
{
	fixture f;
	long id = queue();
	/* Zero-length messages: the byte capacity bounds their number too. */
	at<s32>(MSG) = 1;
	int sent = 0;
	while (sent < 20000 && sys_msgsnd((int)id, reinterpret_cast<void *>(MSG), 0, IPC_NOWAIT) == 0)
		sent++;
	KT_EXPECT_EQ(sent, 16384);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 0, IPC_NOWAIT), -EAGAIN);
	KT_EXPECT_EQ(stat64((int)id).msg_qnum, 16384u);
	msgctl((int)id, IPC_RMID, 0);

	id = queue();
	KT_EXPECT_EQ(set_qbytes((int)id, 100), 0);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 60, IPC_NOWAIT), 0);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 40, IPC_NOWAIT), 0);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 1, IPC_NOWAIT), -EAGAIN);
	KT_EXPECT_EQ(stat64((int)id).msg_cbytes, 100u);
}

KTEST(ipc_msg, status_records)
{
	fixture f;
	long id = msgget(KEY, IPC_CREAT | 0640);
	u32 t = (u32)get_seconds();
	send((int)id, 4, "hello");
	send((int)id, 4, "abc");
	msqid64_ds n = stat64((int)id);
	KT_EXPECT_EQ(n.msg_perm.key, KEY);
	KT_EXPECT_EQ(n.msg_perm.mode, 0640u);
	KT_EXPECT_EQ(n.msg_perm.seq, (u16)(id / IPCMNI));
	KT_EXPECT_EQ(n.msg_perm.uid, 0u);
	KT_EXPECT_EQ(n.msg_cbytes, 8u);
	KT_EXPECT_EQ(n.msg_qnum, 2u);
	KT_EXPECT_EQ(n.msg_qbytes, 16384u);
	KT_EXPECT_EQ(n.msg_lspid, 1);
	KT_EXPECT_EQ(n.msg_lrpid, 0);
	KT_EXPECT_EQ(n.msg_stime, t);
	KT_EXPECT_EQ(n.msg_rtime, 0u);
	KT_EXPECT_EQ(n.msg_ctime, t);
	KT_EXPECT_EQ(n.unused1 | n.unused2 | n.unused3 | n.unused4 | n.unused5, 0u);

	/* The old record: 16-bit counts capped at 65535, the full words beside them. */
	memset(&at<msqid_ds>(DS), 0xa5, sizeof(msqid_ds));
	KT_EXPECT_EQ(msgctl((int)id, IPC_STAT, DS), 0);
	msqid_ds o = at<msqid_ds>(DS);
	KT_EXPECT_EQ(o.msg_perm.key, KEY);
	KT_EXPECT_EQ(o.msg_perm.mode, 0640u);
	KT_EXPECT_EQ(o.msg_first | o.msg_last, 0u);
	KT_EXPECT_EQ(o.msg_cbytes, 8u);
	KT_EXPECT_EQ(o.msg_lcbytes, 8u);
	KT_EXPECT_EQ(o.msg_qnum, 2u);
	KT_EXPECT_EQ(o.msg_qbytes, 16384u);
	KT_EXPECT_EQ(o.msg_lqbytes, 16384u);
	KT_EXPECT_EQ(o.msg_lspid, 1);
	/* In the old IPC_SET a 16-bit capacity of 0 takes the full word. */
	o.msg_qbytes = 0;
	o.msg_lqbytes = 70000;
	at<msqid_ds>(DS) = o;
	KT_EXPECT_EQ(msgctl((int)id, IPC_SET, DS), 0);
	KT_EXPECT_EQ(stat64((int)id).msg_qbytes, 70000u);
	KT_EXPECT_EQ(msgctl((int)id, IPC_STAT, DS), 0);
	KT_EXPECT_EQ(at<msqid_ds>(DS).msg_qbytes, 65535u);

	/* MSG_STAT takes a slot and gives the identifier; a NULL buffer faults. */
	KT_EXPECT_EQ(msgctl((int)(id % IPCMNI), MSG_STAT | IPC_64, DS), id);
	KT_EXPECT_EQ(msgctl((int)id, IPC_STAT | IPC_64, 0), -EFAULT);
	KT_EXPECT_EQ(msgctl((int)id, IPC_STAT | IPC_64, BAD), -EFAULT);
	KT_EXPECT_EQ(msgctl((int)id, 99, DS), -EINVAL);
	KT_EXPECT_EQ(msgctl(-1, IPC_STAT, DS), -EINVAL);
}

KTEST(ipc_msg, info_commands)
{
	fixture f;
	/* With no queue the highest slot in use reads as 0. */
	KT_EXPECT_EQ(msgctl(0, MSG_INFO, DS), 0);
	KT_EXPECT_EQ(at<msginfo>(DS).msgpool, 0);
	long a = queue(), b = queue();
	send((int)b, 1, "12345");
	long top = (a > b ? a : b) % IPCMNI;
	KT_EXPECT_EQ(msgctl(0, IPC_INFO, DS), top);
	msginfo i = at<msginfo>(DS);
	KT_EXPECT_EQ(i.msgpool, 256);
	KT_EXPECT_EQ(i.msgmap, 16384);
	KT_EXPECT_EQ(i.msgmax, 8192);
	KT_EXPECT_EQ(i.msgmnb, 16384);
	KT_EXPECT_EQ(i.msgmni, init_ipc_ns.msg_ctlmni);
	KT_EXPECT_EQ(i.msgssz, 16);
	KT_EXPECT_EQ(i.msgtql, 16384);
	KT_EXPECT_EQ(i.msgseg, 16384u);
	KT_EXPECT_EQ(msgctl(0, MSG_INFO, DS), top);
	i = at<msginfo>(DS);
	KT_EXPECT_EQ(i.msgpool, 2);
	KT_EXPECT_EQ(i.msgmap, 1);
	KT_EXPECT_EQ(i.msgtql, 5);
	KT_EXPECT_EQ(msgctl(0, IPC_INFO, 0), -EFAULT);
}

namespace {

/* The threads' side: kernel buffers, the calls themselves. */
struct rcv_arg {
	int id;
	long type;
	long size;
	int flags;
	char buf[64];
};
long receiver(void *p)
{
	auto *a = static_cast<rcv_arg *>(p);
	return sys_msgrcv(a->id, a->buf, (size_t)a->size, a->type, a->flags);
}
struct snd_arg {
	int id;
	s32 type;
	char text[60];
	size_t size;
};
long sender(void *p)
{
	auto *a = static_cast<snd_arg *>(p);
	return sys_msgsnd(a->id, &a->type, a->size, 0);
}

} // namespace

KTEST(ipc_msg, sleeping_receivers_take_messages_directly)
{
	fixture f;
	long id = queue();
	static rcv_arg want3 = { 0, 3, 16, 0, {} }, small = { 0, 0, 2, 0, {} }, any = { 0, 0, 16, 0, {} };
	want3.id = small.id = any.id = (int)id;
	sleept::thread *t3 = sleept::spawn(receiver, &want3);
	sleept::thread *ts = sleept::spawn(receiver, &small);
	sleept::thread *ta = sleept::spawn(receiver, &any);
	KT_EXPECT_FALSE(t3->done || ts->done || ta->done);
	/* Type 5 passes the type-3 receiver; the 2-byte one leaves with E2BIG; the next takes it. */
	KT_EXPECT_EQ(send((int)id, 5, "five"), 0);
	msqid64_ds ds = stat64((int)id);
	KT_EXPECT_EQ(ds.msg_qnum, 0u);
	KT_EXPECT_EQ(ds.msg_cbytes, 0u);
	KT_EXPECT_EQ(ds.msg_lrpid, ta->task->pid);
	sleept::settle();
	KT_EXPECT_TRUE(ts->done);
	KT_EXPECT_EQ(ts->result, -E2BIG);
	KT_EXPECT_TRUE(ta->done);
	KT_EXPECT_EQ(ta->result, 4);
	KT_EXPECT_EQ(*reinterpret_cast<s32 *>(any.buf), 5);
	KT_EXPECT_EQ(memcmp(any.buf + 4, "five", 4), 0);
	KT_EXPECT_FALSE(t3->done);
	KT_EXPECT_EQ(send((int)id, 3, "three"), 0);
	sleept::settle();
	KT_EXPECT_EQ(t3->result, 5);
	KT_EXPECT_EQ(stat64((int)id).msg_qnum, 0u);
}

KTEST(ipc_msg, full_queue_sleeps_until_space)
{
	fixture f;
	long id = queue();
	KT_EXPECT_EQ(set_qbytes((int)id, 10), 0);
	KT_EXPECT_EQ(send((int)id, 1, "12345678"), 0);
	static snd_arg s = { 0, 2, "abcd", 4 };
	s.id = (int)id;
	sleept::thread *t = sleept::spawn(sender, &s);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(stat64((int)id).msg_qnum, 1u);
	KT_EXPECT_EQ(msgrcv((int)id, BUF, 16, 1, IPC_NOWAIT), 8);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_EQ(msgrcv((int)id, BUF, 16, 0, IPC_NOWAIT), 4);
	KT_EXPECT_EQ(at<s32>(BUF), 2);
}

KTEST(ipc_msg, removal_and_signals_wake_sleepers)
{
	fixture f;
	long id = queue();
	KT_EXPECT_EQ(set_qbytes((int)id, 4), 0);
	send((int)id, 1, "full");
	static rcv_arg r = { 0, 9, 16, 0, {} }, r2 = { 0, 9, 16, 0, {} };
	static snd_arg s = { 0, 2, "x", 1 };
	r.id = r2.id = s.id = (int)id;
	sleept::thread *tr = sleept::spawn(receiver, &r);
	sleept::thread *tr2 = sleept::spawn(receiver, &r2);
	sleept::thread *ts = sleept::spawn(sender, &s);
	/* A signal ends one receiver's sleep for a restart; the others stay. */
	sleept::signal(tr2);
	sleept::settle();
	KT_EXPECT_TRUE(tr2->done);
	KT_EXPECT_EQ(tr2->result, -ERESTARTNOHAND);
	KT_EXPECT_FALSE(tr->done || ts->done);
	KT_EXPECT_EQ(msgctl((int)id, IPC_RMID, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(tr->done && ts->done);
	KT_EXPECT_EQ(tr->result, -EIDRM);
	KT_EXPECT_EQ(ts->result, -EIDRM);
	KT_EXPECT_EQ(init_ipc_ns.msg_hdrs, 0);
	KT_EXPECT_EQ(init_ipc_ns.msg_bytes, 0);
}
