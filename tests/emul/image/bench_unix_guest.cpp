/*
 * Unix-domain sockets beside pipes on the emulated processor, in guest
 * instructions: 4 MB in 64 KB writes from one process to another, and a
 * 1-byte round trip between two processes, each through a stream socket
 * pair (a datagram pair for the round trip) and through pipes, printed
 * one after the other.
 */
#include <net/af_unix.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/net.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/emul/image/stream_bench.h"

using namespace streamb;

namespace {

constexpr u32 ROUNDS = 300;

struct echo_job {
	file *in, *out;
};

int echo_side(void *arg)
{
	echo_job *j = static_cast<echo_job *>(arg);
	for (u32 i = 0; i < ROUNDS; i++) {
		char c;
		loff_t pos = 0;
		if (vfs_read(j->in, &c, 1, &pos) != 1 || vfs_write(j->out, &c, 1, &pos) != 1)
			break;
	}
	do_exit(0);
}

/* A byte to the other process and back, ROUNDS times; the Count advance, or 0 when a byte went missing. */
u32 round_trips(file *to, file *from, file *their_in, file *their_out)
{
	static echo_job job;
	job = { their_in, their_out };
	int nr = kernel_thread(echo_side, &job, SIGCHLD);
	if (nr <= 0)
		return 0;
	bool all = true;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS && all; i++) {
		char c = 'r';
		loff_t pos = 0;
		all = vfs_write(to, &c, 1, &pos) == 1 && vfs_read(from, &c, 1, &pos) == 1 && c == 'r';
	}
	u32 delta = read_c0_count() - start;
	sys_wait4(nr, nullptr, 0, nullptr);
	return all ? delta : 0;
}

} // namespace

KTEST(bench_guest, unix_stream_socket_and_pipe_throughput_in_64_kb_writes_between_two_processes)
{
	file *sp[2] = {}, *pp[2] = {};
	KT_ASSERT_EQ(unix_pair_files(SOCK_STREAM, sp), 0);
	KT_ASSERT_EQ(create_pipe_files(pp, 0), 0);
	size_t got_unix = 0, got_pipe = 0;
	u32 unix_delta = stream_through(sp[0], sp[1], &got_unix);
	u32 pipe_delta = stream_through(pp[1], pp[0], &got_pipe);
	KT_EXPECT_EQ(got_unix, TOTAL);
	KT_EXPECT_EQ(got_pipe, TOTAL);
	printk(KERN_DEFAULT "bench: unix stream socket, 64 KB writes between two processes: %u guest instructions per KB\n",
	       (u32)div_u64(guest_insns(unix_delta), TOTAL >> 10));
	printk(KERN_DEFAULT "bench: pipe, 64 KB writes between two processes: %u guest instructions per KB\n",
	       (u32)div_u64(guest_insns(pipe_delta), TOTAL >> 10));
	put_files(sp, 2);
	put_files(pp, 2);
}

KTEST(bench_guest, unix_datagram_and_pipe_round_trip_of_one_byte_between_two_processes)
{
	file *dp[2] = {}, *p1[2] = {}, *p2[2] = {};
	KT_ASSERT_EQ(unix_pair_files(SOCK_DGRAM, dp), 0);
	KT_ASSERT_EQ(create_pipe_files(p1, 0), 0);
	KT_ASSERT_EQ(create_pipe_files(p2, 0), 0);
	u32 unix_delta = round_trips(dp[0], dp[0], dp[1], dp[1]);
	u32 pipe_delta = round_trips(p1[1], p2[0], p1[0], p2[1]);
	KT_EXPECT_NE(unix_delta, 0u);
	KT_EXPECT_NE(pipe_delta, 0u);
	printk(KERN_DEFAULT "bench: unix datagram socket, 1-byte round trip between two processes: %u guest instructions\n",
	       (u32)div_u64(guest_insns(unix_delta), ROUNDS));
	printk(KERN_DEFAULT "bench: pipe, 1-byte round trip between two processes: %u guest instructions\n",
	       (u32)div_u64(guest_insns(pipe_delta), ROUNDS));
	put_files(dp, 2);
	put_files(p1, 2);
	put_files(p2, 2);
}
