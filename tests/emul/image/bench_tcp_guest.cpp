/*
 * TCP over "lo" on the emulated processor beside the Unix-socket and
 * pipe figures of bench_unix_guest.cpp: 4 MB in 64 KB writes from one
 * process to another through a connected pair of TCP sockets, in MB per
 * guest second and guest instructions per byte.
 */
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include "tests/emul/image/stream_bench.h"

namespace {

/* A client and the server end it connected to over lo, as files: [0] writes, [1] reads. */
int tcp_pair_files(file *files[2])
{
	rtnl_lock();
	int err = dev_open(init_net.loopback_dev);
	rtnl_unlock();
	socket *l = nullptr, *c = nullptr, *a = nullptr;
	if (err || (err = sock_create_kern(PF_INET, SOCK_STREAM, 0, &l)) || (err = sock_create_kern(PF_INET, SOCK_STREAM, 0, &c)))
		return err;
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(9100);
	at.sin_addr.s_addr = in_aton("127.0.0.1");
	if ((err = kernel_bind(l, reinterpret_cast<sockaddr *>(&at), sizeof(at))) || (err = kernel_listen(l, 1)))
		return err;
	err = kernel_connect(c, reinterpret_cast<sockaddr *>(&at), sizeof(at), O_NONBLOCK);
	if (err && err != -EINPROGRESS)
		return err;
	if ((err = kernel_accept(l, &a, 0)))
		return err;
	sock_release(l);
	socket *ends[2] = {c, a};
	for (int i = 0; i < 2; i++) {
		files[i] = sock_alloc_file(ends[i], 0, nullptr);
		if (IS_ERR(files[i]))
			return PTR_ERR(files[i]);
	}
	return 0;
}

} // namespace

KTEST(bench_guest, tcp_throughput_over_lo_in_64_kb_writes_between_two_processes)
{
	local_irq_enable();
	file *tp[2];
	KT_ASSERT_EQ(tcp_pair_files(tp), 0);
	size_t got;
	u32 delta = streamb::stream_through(tp[0], tp[1], &got);
	KT_EXPECT_EQ(got, streamb::TOTAL);
	KT_EXPECT_NE(delta, 0u);
	if (delta) {
		u64 centi_mb = div_u64((u64)streamb::TOTAL * mips_hpt_frequency * 100, delta) >> 20;
		u64 centi_insns = div_u64(streamb::guest_insns(delta) * 100, streamb::TOTAL);
		printk(KERN_DEFAULT "bench: tcp over lo, 64 KB writes between two processes: %u.%02u MB per guest second, "
				    "%u.%02u guest instructions per byte\n",
		       (u32)(centi_mb / 100), (u32)(centi_mb % 100), (u32)(centi_insns / 100), (u32)(centi_insns % 100));
	}
	streamb::put_files(tp, 2);
	local_irq_disable();
}
