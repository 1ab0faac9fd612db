/*
 * TCP over "lo" on the emulated processor beside a Unix stream socket
 * pair and a pipe: 4 MB in 64 KB writes from one process to another, in
 * MB per guest second and guest instructions per byte, the three figures
 * one after the other.
 */
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include "tests/emul/image/stream_bench.h"
#include "tests/ktest/irqs_on.h"

using namespace streamb;

namespace {

/* A connected TCP pair over lo as files: [0] the connecting end, [1] the accepted one. */
int tcp_pair_files(file *files[2])
{
	rtnl_lock();
	dev_open(init_net.loopback_dev);
	rtnl_unlock();
	socket *l = nullptr, *c = nullptr, *a = nullptr;
	int err = sock_create_kern(PF_INET, SOCK_STREAM, 0, &l);
	if (!err)
		err = sock_create_kern(PF_INET, SOCK_STREAM, 0, &c);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(9400);
	at.sin_addr.s_addr = in_aton("127.0.0.1");
	if (!err)
		err = kernel_bind(l, reinterpret_cast<sockaddr *>(&at), sizeof(at));
	if (!err)
		err = kernel_listen(l, 1);
	if (!err)
		err = kernel_connect(c, reinterpret_cast<sockaddr *>(&at), sizeof(at), 0);
	if (!err)
		err = kernel_accept(l, &a, 0);
	if (l)
		sock_release(l);
	if (err)
		return err;
	socket *s[2] = {c, a};
	for (int i = 0; i < 2; i++) {
		files[i] = sock_alloc_file(s[i], 0, nullptr);
		if (IS_ERR(files[i]))
			return PTR_ERR(files[i]);
	}
	return 0;
}

void report(const char *what, u32 delta)
{
	u64 insns = guest_insns(delta);
	/* MB per guest second, in hundredths (the divisor is 32 bits: the MB are whole) */
	u32 mb100 = delta ? (u32)div_u64((u64)(TOTAL >> 20) * 100 * mips_hpt_frequency, delta) : 0;
	u32 per_byte100 = (u32)div_u64(insns * 100, TOTAL);
	printk(KERN_DEFAULT "bench: %s, 64 KB writes between two processes: %u.%02u MB per guest second, %u.%02u guest instructions per byte\n",
	       what, mb100 / 100, mb100 % 100, per_byte100 / 100, per_byte100 % 100);
}

} // namespace

KTEST(bench_guest, tcp_over_lo_beside_unix_stream_and_pipe_in_64_kb_writes_between_two_processes)
{
	kt_irqs_on irqs;
	file *tp[2] = {}, *sp[2] = {}, *pp[2] = {};
	KT_ASSERT_EQ(tcp_pair_files(tp), 0);
	KT_ASSERT_EQ(unix_pair_files(SOCK_STREAM, sp), 0);
	KT_ASSERT_EQ(create_pipe_files(pp, 0), 0);
	size_t got_tcp = 0, got_unix = 0, got_pipe = 0;
	u32 tcp_delta = stream_through(tp[0], tp[1], &got_tcp);
	u32 unix_delta = stream_through(sp[0], sp[1], &got_unix);
	u32 pipe_delta = stream_through(pp[1], pp[0], &got_pipe);
	KT_EXPECT_EQ(got_tcp, TOTAL);
	KT_EXPECT_EQ(got_unix, TOTAL);
	KT_EXPECT_EQ(got_pipe, TOTAL);
	report("TCP over lo", tcp_delta);
	report("unix stream socket", unix_delta);
	report("pipe", pipe_delta);
	put_files(tp, 2);
	put_files(sp, 2);
	put_files(pp, 2);
}
