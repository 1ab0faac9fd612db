/* Unix-domain sends and receives of the three types, with their ancillary data. */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <asm/thread_info.h>
#include <qarno/syscalls.h>
#include "tests/net/unix/transfer_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace unixdt;

/* Two writes and the reads that follow: one read for a stream, a read a record otherwise. */
KTEST(unix_transfer, streams_join_writes_and_records_keep_their_boundaries)
{
	struct kind {
		int type;
		const char *first_read, *second_read;
	};
	static const kind kinds[] = {
		{ SOCK_STREAM, "abcdefgh", nullptr },
		{ SOCK_DGRAM, "abc", "defgh" },
		{ SOCK_SEQPACKET, "abc", "defgh" },
	};
	up u;
	for (const kind &k : kinds) {
		int sv[2];
		KT_ASSERT_EQ(pair(k.type, sv), 0);
		KT_EXPECT_EQ(send_str(sv[0], "abc"), 3);
		KT_EXPECT_EQ(send_str(sv[0], "defgh"), 5);
		KT_EXPECT_TRUE(recv(sv[1], 64).data_is(k.first_read));
		if (k.second_read)
			KT_EXPECT_TRUE(recv(sv[1], 64).data_is(k.second_read));
		KT_EXPECT_EQ(recv(sv[1], 64, MSG_DONTWAIT).n, -EAGAIN);
		close_fd(sv[0]);
		close_fd(sv[1]);
	}
}

KTEST(unix_transfer, a_short_read_of_a_datagram_is_cut_and_msg_trunc_asks_for_its_length)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	send_str(sv[0], "0123456789");
	send_str(sv[0], "0123456789");
	got g = recv(sv[1], 4);
	KT_EXPECT_TRUE(g.data_is("0123"));
	KT_EXPECT_TRUE(g.flags & MSG_TRUNC);
	g = recv(sv[1], 4, MSG_TRUNC);
	KT_EXPECT_EQ(g.n, 10);
	KT_EXPECT_TRUE(g.flags & MSG_TRUNC);
	KT_EXPECT_EQ(recv(sv[1], 4, MSG_DONTWAIT).n, -EAGAIN);
}

KTEST(unix_transfer, peeks_at_the_peek_offset_walk_the_queue_and_reads_move_it_back)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	send_str(sv[0], "0123");
	send_str(sv[0], "456789");
	/* Disabled: every peek starts at the front. */
	KT_EXPECT_TRUE(recv(sv[1], 3, MSG_PEEK).data_is("012"));
	KT_EXPECT_TRUE(recv(sv[1], 3, MSG_PEEK).data_is("012"));
	sock *sk = sk_of(sv[1]);
	KT_ASSERT_EQ(unix_set_peek_off(sk, 0), 0);
	KT_EXPECT_TRUE(recv(sv[1], 3, MSG_PEEK).data_is("012"));
	/* A stream peek stops at the end of a buffer. */
	KT_EXPECT_TRUE(recv(sv[1], 3, MSG_PEEK).data_is("3"));
	KT_EXPECT_TRUE(recv(sv[1], 3, MSG_PEEK).data_is("456"));
	KT_EXPECT_EQ(sk->peek_off, 7);
	KT_EXPECT_TRUE(recv(sv[1], 5).data_is("01234"));
	KT_EXPECT_EQ(sk->peek_off, 2);
	KT_EXPECT_TRUE(recv(sv[1], 2, MSG_PEEK).data_is("78"));

	/* Datagrams: the offset skips whole records and then starts inside one. */
	int dv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, dv), 0);
	send_str(dv[0], "abc");
	send_str(dv[0], "defgh");
	sock *dk = sk_of(dv[1]);
	unix_set_peek_off(dk, 4);
	KT_EXPECT_TRUE(recv(dv[1], 8, MSG_PEEK).data_is("efgh"));
	KT_EXPECT_EQ(dk->peek_off, 8);
	KT_EXPECT_TRUE(recv(dv[1], 8).data_is("abc"));
	KT_EXPECT_EQ(dk->peek_off, 5);

	/* An empty datagram is never skipped: a peek past its end reads it as empty. */
	KT_EXPECT_TRUE(recv(dv[1], 8).data_is("defgh"));
	send_str(dv[0], "");
	send_str(dv[0], "ij");
	unix_set_peek_off(dk, 1);
	got g = recv(dv[1], 8, MSG_PEEK | MSG_TRUNC);
	KT_EXPECT_EQ(g.n, 0);
	KT_EXPECT_FALSE(g.flags & MSG_TRUNC);
	KT_EXPECT_EQ(recv(dv[1], 8).n, 0);
	KT_EXPECT_TRUE(recv(dv[1], 8).data_is("ij"));
}

KTEST(unix_transfer, a_stream_write_after_the_peer_closed_is_epipe_with_sigpipe_unless_nosignal)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	send_str(sv[1], "left");
	close_fd(sv[1]);
	/* What was queued is still read, then end of file. */
	KT_EXPECT_TRUE(recv(sv[0], 64).data_is("left"));
	KT_EXPECT_EQ(recv(sv[0], 64).n, 0);
	KT_EXPECT_EQ(send_str(sv[0], "x", MSG_NOSIGNAL), -EPIPE);
	KT_EXPECT_FALSE(pending(SIGPIPE));
	KT_EXPECT_EQ(send_str(sv[0], "x"), -EPIPE);
	KT_EXPECT_TRUE(pending(SIGPIPE));
	flush_signals(get_current());

	/* The own send side shut: the same. */
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	KT_EXPECT_EQ(call(NR_SHUTDOWN, sv[0], SHUT_WR), 0);
	KT_EXPECT_EQ(recv(sv[1], 64).n, 0);
	KT_EXPECT_EQ(send_str(sv[0], "x"), -EPIPE);
	KT_EXPECT_TRUE(pending(SIGPIPE));
	flush_signals(get_current());
	/* The other way still works. */
	KT_EXPECT_EQ(send_str(sv[1], "back"), 4);
	KT_EXPECT_TRUE(recv(sv[0], 64).data_is("back"));

	/* A datagram to a receiver that shut its receive side: EPIPE, never a signal. */
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	KT_EXPECT_EQ(call(NR_SHUTDOWN, sv[1], SHUT_RD), 0);
	KT_EXPECT_EQ(send_str(sv[0], "x"), -EPIPE);
	KT_EXPECT_FALSE(pending(SIGPIPE));
}

KTEST(unix_transfer, a_sequenced_packet_read_after_the_peer_closed_is_end_of_file_without_blocking)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_SEQPACKET, sv), 0);
	send_str(sv[0], "last");
	close_fd(sv[0]);
	KT_EXPECT_TRUE(recv(sv[1], 64, MSG_DONTWAIT).data_is("last"));
	KT_EXPECT_EQ(recv(sv[1], 64, MSG_DONTWAIT).n, 0);
}

KTEST(unix_transfer, a_datagram_may_be_the_send_buffer_less_32_bytes)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	sock *sk = sk_of(sv[0]);
	sk->sndbuf = 8192;
	memset(dmem, 'd', sizeof(dmem));
	KT_EXPECT_EQ(send(sv[0], nullptr, 8192 - 31), -EMSGSIZE);
	KT_EXPECT_EQ(send(sv[0], nullptr, 8192 - 32), 8192 - 32);
	KT_EXPECT_EQ(recv(sv[1], sizeof(dmem)).n, 8192 - 32);
	/* Past four pages a datagram goes into page fragments: the bytes still arrive whole. */
	sk->sndbuf = 163840;
	for (size_t i = 0; i < 40000; i++)
		dmem[i] = (u8)(i * 7);
	KT_EXPECT_EQ(send(sv[0], nullptr, 40000), 40000);
	memset(dmem, 0, 40000);
	KT_EXPECT_EQ(recv(sv[1], sizeof(dmem)).n, 40000);
	bool same = true;
	for (size_t i = 0; i < 40000; i++)
		same = same && dmem[i] == (u8)(i * 7);
	KT_EXPECT_TRUE(same);
}

KTEST(unix_transfer, an_unconnected_sender_queues_eleven_datagrams_and_a_socketpair_is_not_held_back)
{
	kt_irqs_on irqs;
	up u;
	int rx = socket_of(SOCK_DGRAM), tx = socket_of(SOCK_DGRAM);
	KT_ASSERT_GE(rx, 0);
	KT_ASSERT_EQ(bind_to(rx, name("qlen")), 0);
	name to("qlen");
	extra x = to_name(&to.a, to.len);
	for (int i = 0; i < 11; i++)
		KT_EXPECT_EQ(send_str(tx, "d", MSG_DONTWAIT, x), 1);
	KT_EXPECT_EQ(send_str(tx, "d", MSG_DONTWAIT, x), -EAGAIN);
	/* One read makes room for one more. */
	KT_EXPECT_EQ(recv(rx, 8).n, 1);
	KT_EXPECT_EQ(send_str(tx, "d", MSG_DONTWAIT, x), 1);

	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	for (int i = 0; i < 30; i++)
		KT_EXPECT_EQ(send_str(sv[0], "p", MSG_DONTWAIT), 1);
}

KTEST(unix_transfer, a_datagram_to_a_socket_connected_elsewhere_is_eperm)
{
	kt_irqs_on irqs;
	up u;
	int a = socket_of(SOCK_DGRAM), b = socket_of(SOCK_DGRAM), c = socket_of(SOCK_DGRAM);
	KT_ASSERT_EQ(bind_to(a, name("da")), 0);
	KT_ASSERT_EQ(bind_to(c, name("dc")), 0);
	KT_ASSERT_EQ(connect_to(a, name("dc")), 0);
	name to("da");
	extra x = to_name(&to.a, to.len);
	KT_EXPECT_EQ(send_str(b, "x", 0, x), -EPERM);
	KT_EXPECT_EQ(send_str(c, "x", 0, x), 1);
	/* Without a name and without a peer. */
	KT_EXPECT_EQ(send_str(b, "x"), -ENOTCONN);
	/* The source name comes with the datagram. */
	got g = recv(a, 8, 0, 0, true);
	KT_EXPECT_EQ(g.n, 1);
	KT_EXPECT_EQ(g.namelen, 5);
	KT_EXPECT_MEMEQ(g.name, "\1\0\0dc", 5);
}

/* The pipe whose read end a test passes, and whether its file is still open. */
struct pipe_pair {
	int rd = -1, wr = -1;
	file *rd_file = nullptr;
	pipe_pair()
	{
		KT_ASSERT_EQ(call(NR_PIPE2, ua(FDS_AT), 0), 0);
		rd = reinterpret_cast<int *>(umem + FDS_AT)[0];
		wr = reinterpret_cast<int *>(umem + FDS_AT)[1];
		rd_file = fget(rd);
		fput(rd_file);
	}
	long count() const { return __atomic_load_n(&rd_file->f_count, __ATOMIC_RELAXED); }
};

KTEST(unix_transfer, passed_descriptors_arrive_as_new_descriptors_of_the_same_files)
{
	kt_irqs_on irqs;
	up u;
	pipe_pair p;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	extra x = fds_of(&p.rd, 1);
	KT_EXPECT_EQ(send_str(sv[0], "f", 0, x), 1);
	KT_EXPECT_EQ(p.count(), 2);
	close_fd(p.rd);
	got g = recv(sv[1], 8);
	KT_ASSERT_EQ(g.nfds, 1);
	KT_EXPECT_FALSE(g.flags & MSG_CTRUNC);
	file *f = fget(g.fds[0]);
	KT_EXPECT_EQ(f, p.rd_file);
	fput(f);
	memcpy(dmem, "via", 3);
	KT_EXPECT_EQ(call(NR_WRITE, p.wr, DBASE, 3), 3);
	KT_EXPECT_EQ(call(NR_READ, g.fds[0], DBASE + 100, 8), 3);
	KT_EXPECT_MEMEQ(dmem + 100, "via", 3);
}

KTEST(unix_transfer, descriptors_that_do_not_fit_are_closed_and_msg_ctrunc_says_so)
{
	kt_irqs_on irqs;
	up u;
	pipe_pair p;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	int three[3] = { p.rd, p.rd, p.rd };
	extra x = fds_of(three, 3);
	KT_EXPECT_EQ(send_str(sv[0], "f", 0, x), 1);
	KT_EXPECT_EQ(p.count(), 4);
	/* Room for two. */
	got g = recv(sv[1], 8, 0, 12 + 8);
	KT_EXPECT_EQ(g.nfds, 2);
	KT_EXPECT_TRUE(g.flags & MSG_CTRUNC);
	KT_EXPECT_EQ(p.count(), 3);
	/* No control buffer at all. */
	KT_EXPECT_EQ(send_str(sv[0], "f", 0, x), 1);
	g = recv(sv[1], 8, 0, 0);
	KT_EXPECT_EQ(g.n, 1);
	KT_EXPECT_TRUE(g.flags & MSG_CTRUNC);
	KT_EXPECT_EQ(p.count(), 3);
	/* A peek delivers descriptors of its own each time; the read then delivers them once more. */
	x.nfds = 1;
	KT_EXPECT_EQ(send_str(sv[0], "f", 0, x), 1);
	got a = recv(sv[1], 8, MSG_PEEK);
	got b = recv(sv[1], 8, MSG_PEEK);
	got c = recv(sv[1], 8);
	KT_EXPECT_EQ(a.nfds + b.nfds + c.nfds, 3);
	KT_EXPECT_EQ(p.count(), 6);
}

KTEST(unix_transfer, descriptors_written_before_data_end_the_first_stream_read)
{
	kt_irqs_on irqs;
	up u;
	pipe_pair p;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	extra x = fds_of(&p.rd, 1);
	KT_EXPECT_EQ(send_str(sv[0], "first", 0, x), 5);
	KT_EXPECT_EQ(send_str(sv[0], "second"), 6);
	got g = recv(sv[1], 64);
	KT_EXPECT_TRUE(g.data_is("first"));
	KT_EXPECT_EQ(g.nfds, 1);
	g = recv(sv[1], 64);
	KT_EXPECT_TRUE(g.data_is("second"));
	KT_EXPECT_EQ(g.nfds, 0);
}

KTEST(unix_transfer, a_receiver_asking_for_credentials_gets_them_from_every_sender)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	/* Queued before the receiver asked: nobody's. */
	send_str(sv[0], "early");
	passcred(sv[1], true);
	send_str(sv[0], "late");
	const cred *me = current_cred();
	ucred_rec claim = { (u32)task_tgid_vnr(get_current()), me->uid, me->gid };
	extra x;
	x.creds = &claim;
	send_str(sv[0], "claimed", 0, x);

	got g = recv(sv[1], 64);
	KT_EXPECT_TRUE(g.data_is("early"));
	KT_ASSERT_TRUE(g.has_creds);
	KT_EXPECT_EQ(g.creds.pid, 0u);
	KT_EXPECT_EQ(g.creds.uid, 65534u);
	KT_EXPECT_EQ(g.creds.gid, 65534u);
	static const char *const after[] = { "late", "claimed" };
	for (const char *what : after) {
		g = recv(sv[1], 64);
		KT_EXPECT_TRUE(g.data_is(what));
		KT_EXPECT_TRUE(g.has_creds);
		KT_EXPECT_EQ(g.creds.pid, claim.pid);
		KT_EXPECT_EQ(g.creds.uid, claim.uid);
		KT_EXPECT_EQ(g.creds.gid, claim.gid);
	}
	/* Asked for, with no room to give them. */
	send_str(sv[0], "none");
	g = recv(sv[1], 64, 0, 0);
	KT_EXPECT_TRUE(g.flags & MSG_CTRUNC);
}

namespace {

/* What a second process writes to a socket file, and what its write gave (-1 until it returns). */
struct writer_job {
	file *f;
	const char *text;
	long result;
};

int other_writer(void *arg)
{
	writer_job *j = static_cast<writer_job *>(arg);
	loff_t pos = 0;
	j->result = vfs_write(j->f, j->text, strlen(j->text), &pos);
	fput(j->f);
	do_exit(0);
}

/* Starts the second process on the socket of fd: its number. */
long start_other_writer(writer_job *job, int fd, const char *text)
{
	*job = { fget(fd), text, -1 };
	/* A kernel task, though the test task poses as a user process. */
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD;
	long nr = kernel_thread(other_writer, job, SIGCHLD);
	me->flags &= ~PF_KTHREAD;
	return nr;
}

bool reap(long nr) { return nr > 0 && sys_wait4(nr, nullptr, 0, nullptr) == nr; }

/* A second process writing text to the socket of fd, waited for: its number. */
long write_as_other_process(int fd, const char *text)
{
	static writer_job job;
	long nr = start_other_writer(&job, fd, text);
	return reap(nr) ? nr : -1;
}

} // namespace

KTEST(unix_transfer, a_stream_read_with_credentials_stops_where_another_process_wrote)
{
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	passcred(sv[1], true);
	send_str(sv[0], "mine");
	long nr = write_as_other_process(sv[0], "theirs");
	KT_ASSERT_GT(nr, 0);
	send_str(sv[0], "again");
	got g = recv(sv[1], 64);
	KT_EXPECT_TRUE(g.data_is("mine"));
	g = recv(sv[1], 64);
	KT_EXPECT_TRUE(g.data_is("theirs"));
	KT_EXPECT_EQ(g.creds.pid, (u32)nr);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("again"));
	/* Without the flag, the same writes are read at once. */
	passcred(sv[1], false);
	send_str(sv[0], "mine");
	KT_EXPECT_GT(write_as_other_process(sv[0], "theirs"), 0);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("minetheirs"));
}

KTEST(unix_transfer, passing_a_socket_four_levels_deep_works_and_five_is_etoomanyrefs)
{
	kt_irqs_on irqs;
	up u;
	/* Chain: s[i+1] receives s[i], so each receiver sits one level above what it holds. */
	int s[6][2];
	for (auto &p : s)
		KT_ASSERT_EQ(pair(SOCK_DGRAM, p), 0);
	KT_EXPECT_EQ(unix_sk(sk_of(s[0][1]))->recursion_level, 0);
	send_str(s[0][0], "plain");
	KT_EXPECT_EQ(unix_sk(sk_of(s[0][1]))->recursion_level, 1);
	for (int i = 0; i < 5; i++) {
		extra x = fds_of(&s[i][1], 1);
		long r = send_str(s[i + 1][0], "s", 0, x);
		if (i < 4) {
			KT_EXPECT_EQ(r, 1);
			KT_EXPECT_EQ(unix_sk(sk_of(s[i + 1][1]))->recursion_level, i + 2);
		} else {
			/* s[4][1] is at level 5. */
			KT_EXPECT_EQ(r, -ETOOMANYREFS);
		}
	}
	/* A stream read that empties the queue brings the level back to 0. */
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	extra x = fds_of(&s[3][1], 1);
	send_str(sv[0], "s", 0, x);
	KT_EXPECT_EQ(unix_sk(sk_of(sv[1]))->recursion_level, 5);
	got g = recv(sv[1], 8);
	KT_EXPECT_EQ(g.nfds, 1);
	KT_EXPECT_EQ(recv(sv[1], 8, MSG_DONTWAIT).n, -EAGAIN);
	KT_EXPECT_EQ(unix_sk(sk_of(sv[1]))->recursion_level, 0);
}

KTEST(unix_transfer, stream_errors_of_names_oob_and_unconnected_sockets)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	name to("nowhere");
	extra x = to_name(&to.a, to.len);
	KT_EXPECT_EQ(send_str(sv[0], "x", 0, x), -EISCONN);
	KT_EXPECT_EQ(send_str(sv[0], "x", MSG_OOB), -EOPNOTSUPP);
	KT_EXPECT_EQ(recv(sv[1], 8, MSG_OOB).n, -EOPNOTSUPP);
	int lone = socket_of(SOCK_STREAM);
	KT_EXPECT_EQ(send_str(lone, "x", 0, x), -EOPNOTSUPP);
	KT_EXPECT_EQ(send_str(lone, "x"), -ENOTCONN);
	KT_EXPECT_EQ(recv(lone, 8).n, -EINVAL);
	int seq = socket_of(SOCK_SEQPACKET);
	KT_EXPECT_EQ(send_str(seq, "x"), -ENOTCONN);
	KT_EXPECT_EQ(recv(seq, 8).n, -ENOTCONN);
}

KTEST(unix_transfer, a_datagram_to_a_connected_peer_that_died_is_econnrefused_and_ends_the_association)
{
	kt_irqs_on irqs;
	up u;
	int a = socket_of(SOCK_DGRAM), b = socket_of(SOCK_DGRAM);
	KT_ASSERT_EQ(bind_to(b, name("gone")), 0);
	KT_ASSERT_EQ(connect_to(a, name("gone")), 0);
	KT_EXPECT_EQ(send_str(a, "x"), 1);
	close_fd(b);
	KT_EXPECT_EQ(send_str(a, "x"), -ECONNREFUSED);
	KT_EXPECT_EQ(send_str(a, "x"), -ENOTCONN);
}

KTEST(unix_transfer, a_stream_peer_closing_on_unread_data_leaves_econnreset_after_the_queue)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	send_str(sv[0], "unread");
	send_str(sv[1], "queued");
	close_fd(sv[1]);
	KT_EXPECT_TRUE(recv(sv[0], 64).data_is("queued"));
	KT_EXPECT_EQ(recv(sv[0], 64).n, -ECONNRESET);
	KT_EXPECT_EQ(recv(sv[0], 64).n, 0);
}

KTEST(unix_transfer, a_sender_waits_for_room_at_a_full_receiver_and_a_reader_waits_for_data)
{
	up u;
	int rx = socket_of(SOCK_DGRAM), tx = socket_of(SOCK_DGRAM);
	KT_ASSERT_EQ(bind_to(rx, name("blk")), 0);
	KT_ASSERT_EQ(connect_to(tx, name("blk")), 0);
	for (int i = 0; i < 11; i++)
		KT_EXPECT_EQ(send_str(tx, "d", MSG_DONTWAIT), 1);
	static writer_job job;
	long nr = start_other_writer(&job, tx, "late");
	KT_ASSERT_GT(nr, 0);
	/* A tick for it to run as far as the full queue, where it sleeps. */
	local_irq_enable();
	schedule_timeout_uninterruptible(1);
	local_irq_disable();
	task_struct *sender = find_task_by_vpid((int)nr);
	KT_ASSERT_NOT_NULL(sender);
	KT_EXPECT_EQ(sender->state, (long)TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(job.result, -1);
	/* One read makes room, and wakes the sender. */
	KT_EXPECT_EQ(recv(rx, 8).n, 1);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(job.result, 4);
	for (int i = 0; i < 10; i++)
		KT_EXPECT_EQ(recv(rx, 8).n, 1);
	KT_EXPECT_TRUE(recv(rx, 8).data_is("late"));

	/* The reader sleeps on an empty stream until the other process writes. */
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	nr = start_other_writer(&job, sv[0], "wake");
	KT_ASSERT_GT(nr, 0);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("wake"));
	KT_EXPECT_TRUE(reap(nr));

	/* A peek past all that is queued sleeps until more is written, and reads only that. */
	send_str(sv[0], "abc");
	sock *sk = sk_of(sv[1]);
	KT_ASSERT_EQ(unix_set_peek_off(sk, 3), 0);
	nr = start_other_writer(&job, sv[0], "def");
	KT_ASSERT_GT(nr, 0);
	KT_EXPECT_TRUE(recv(sv[1], 64, MSG_PEEK).data_is("def"));
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(sk->peek_off, 6);
	/* Within a time limit, and nothing more coming, it ends with EAGAIN. */
	{
		kt_irqs_on irqs;
		sk->rcvtimeo = 2;
		KT_EXPECT_EQ(recv(sv[1], 64, MSG_PEEK).n, -EAGAIN);
	}
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("abcdef"));

	/* The same for datagrams: a peek past every record waits for the next one. */
	int dv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, dv), 0);
	send_str(dv[0], "abc");
	sock *dk = sk_of(dv[1]);
	KT_ASSERT_EQ(unix_set_peek_off(dk, 3), 0);
	nr = start_other_writer(&job, dv[0], "def");
	KT_ASSERT_GT(nr, 0);
	KT_EXPECT_TRUE(recv(dv[1], 64, MSG_PEEK).data_is("def"));
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(dk->peek_off, 6);
	{
		kt_irqs_on irqs;
		dk->rcvtimeo = 2;
		KT_EXPECT_EQ(recv(dv[1], 64, MSG_PEEK).n, -EAGAIN);
	}
	KT_EXPECT_TRUE(recv(dv[1], 64).data_is("abc"));
	KT_EXPECT_TRUE(recv(dv[1], 64).data_is("def"));
}

/* A signal ends a wait for data: a restart without a time limit, EINTR within one. */
KTEST(unix_transfer, a_signal_ends_a_receive_waiting_for_data)
{
	struct kind {
		int type;
		long timeo;
		int want;
	};
	static const kind kinds[] = {
		{ SOCK_STREAM, MAX_SCHEDULE_TIMEOUT, -ERESTARTSYS },
		{ SOCK_STREAM, 100, -EINTR },
		{ SOCK_DGRAM, MAX_SCHEDULE_TIMEOUT, -ERESTARTSYS },
		{ SOCK_DGRAM, 100, -EINTR },
	};
	up u;
	for (const kind &k : kinds) {
		int sv[2];
		KT_ASSERT_EQ(pair(k.type, sv), 0);
		int err;
		socket *s = sockfd_lookup(sv[1], &err);
		KT_ASSERT_NOT_NULL(s);
		s->sk->rcvtimeo = k.timeo;
		static char buf[8];
		iovec iov = { buf, sizeof(buf) };
		msghdr m = {};
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		KT_EXPECT_EQ(s->ops->recvmsg(nullptr, s, &m, sizeof(buf), 0), k.want);
		clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		fput(s->file);
		close_fd(sv[0]);
		close_fd(sv[1]);
	}
}

/* Stream data goes in buffers of at most 16,192 bytes and half the send buffer less 64. */
KTEST(unix_transfer, stream_writes_are_cut_so_that_two_buffers_fit_in_the_send_buffer)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	sock *tx = sk_of(sv[0]), *rx = sk_of(sv[1]);
	memset(dmem, 's', sizeof(dmem));
	KT_EXPECT_EQ(send(sv[0], nullptr, 40000), 40000);
	static const unsigned big[] = { 16192, 16192, 7616 };
	KT_EXPECT_EQ(skb_queue_len(&rx->receive_queue), 3u);
	int i = 0;
	skbuff *skb;
	skb_queue_walk (&rx->receive_queue, skb)
		if (i < 3)
			KT_EXPECT_EQ(skb->len, big[i++]);
	KT_EXPECT_EQ(recv(sv[1], 40000, MSG_WAITALL).n, 40000);

	/* A small send buffer: 4,032-byte buffers, and a non-blocking writer stops when it is full. */
	tx->sndbuf = 8192;
	long sent = send(sv[0], nullptr, 20000, MSG_DONTWAIT);
	KT_EXPECT_GT(sent, 0);
	KT_EXPECT_LT(sent, 20000);
	KT_EXPECT_EQ(sent % 4032, 0);
	skb_queue_walk (&rx->receive_queue, skb)
		KT_EXPECT_EQ(skb->len, 4032u);
	KT_EXPECT_EQ(send(sv[0], nullptr, 100, MSG_DONTWAIT), -EAGAIN);
	KT_EXPECT_EQ(recv(sv[1], sizeof(dmem)).n, sent);
	KT_EXPECT_EQ(send(sv[0], nullptr, 100, MSG_DONTWAIT), 100);
}
