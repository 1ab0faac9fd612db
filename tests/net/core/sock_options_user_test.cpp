/*
 * Socket options as a user program sets them: a filter program read from
 * user memory trims and drops what a Unix datagram socket receives and
 * reads back in the user's codes, a receive time-out ends a wait on the
 * clock, and time stamps arrive as control messages. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/time.h>
#include "tests/net/unix/transfer_fixture.h"

using namespace unixdt;

namespace {

constexpr u32 NR_GETSOCKOPT = 4173, NR_SETSOCKOPT = 4181;
constexpr size_t OPT_AT = 1024, INSNS_AT = 1100, LEN_AT = 2040, OUT_AT = 2048;

long setopt(int fd, int opt, const void *val, u32 len)
{
	memcpy(umem + OPT_AT, val, len);
	return call(NR_SETSOCKOPT, fd, SOL_SOCKET, opt, ua(OPT_AT), len);
}

long getopt(int fd, int opt, int *len)
{
	memcpy(umem + LEN_AT, len, 4);
	long r = call(NR_GETSOCKOPT, fd, SOL_SOCKET, opt, ua(OUT_AT), ua(LEN_AT));
	memcpy(len, umem + LEN_AT, 4);
	return r;
}

} // namespace

KTEST(net_sock_options_user, a_filter_from_user_memory_trims_and_drops_datagrams)
{
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	/* Longer than 5 bytes: keep 3; otherwise drop. */
	static const filter_insn prog[] = {
		{ 0x80, 0, 0, 0 }, { 0x25, 0, 1, 5 }, { 0x06, 0, 0, 3 }, { 0x06, 0, 0, 0 },
	};
	memcpy(umem + INSNS_AT, prog, sizeof(prog));
	u32 fprog[2] = { 4, ua(INSNS_AT) };
	KT_EXPECT_EQ(setopt(sv[1], SO_ATTACH_FILTER, fprog, 7), (long)-EINVAL);
	KT_ASSERT_EQ(setopt(sv[1], SO_ATTACH_FILTER, fprog, 8), 0l);
	/* A program pointer outside the user's memory. */
	u32 bad[2] = { 4, 0x7ff00000 };
	KT_EXPECT_EQ(setopt(sv[0], SO_ATTACH_FILTER, bad, 8), (long)-EFAULT);

	KT_EXPECT_EQ(send_str(sv[0], "abcdefgh"), 8);
	KT_EXPECT_EQ(send_str(sv[0], "xy"), 2); /* the sender cannot tell */
	KT_EXPECT_EQ(send_str(sv[0], "123456"), 6);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("abc"));
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("123"));
	KT_EXPECT_EQ(recv(sv[1], 64, MSG_DONTWAIT).n, (long)-EAGAIN);

	/* Read back: the count for length 0, then the program as given. */
	int len = 0;
	KT_EXPECT_EQ(getopt(sv[1], SO_GET_FILTER, &len), 0l);
	KT_EXPECT_EQ(len, 4);
	len = 16;
	memset(umem + OUT_AT, 0, 64);
	KT_EXPECT_EQ(getopt(sv[1], SO_GET_FILTER, &len), 0l);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_MEMEQ(umem + OUT_AT, prog, sizeof(prog));
	len = 4;
	KT_EXPECT_EQ(call(NR_GETSOCKOPT, sv[1], SOL_SOCKET, SO_GET_FILTER, ua(OUT_AT), 0x7ff00000), (long)-EFAULT);

	int zero = 0;
	KT_EXPECT_EQ(setopt(sv[1], SO_DETACH_FILTER, &zero, 4), 0l);
	KT_EXPECT_EQ(send_str(sv[0], "xy"), 2);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("xy"));
	close_fd(sv[0]);
	close_fd(sv[1]);
}

KTEST(net_sock_options_user, a_receive_time_out_ends_the_wait_and_stamps_come_with_the_data)
{
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	timeval tv = { 0, 20000 };
	KT_ASSERT_EQ(setopt(sv[1], SO_RCVTIMEO, &tv, sizeof(tv)), 0l);
	int len = 8;
	KT_EXPECT_EQ(getopt(sv[1], SO_RCVTIMEO, &len), 0l);
	KT_EXPECT_EQ(len, 8);
	KT_EXPECT_MEMEQ(umem + OUT_AT, &tv, sizeof(tv));
	unsigned long start = jiffies;
	local_irq_enable();
	long n = recv(sv[1], 64).n;
	local_irq_disable();
	KT_EXPECT_EQ(n, (long)-EAGAIN);
	KT_EXPECT_GE(jiffies - start, 20ul);
	KT_EXPECT_LT(jiffies - start, 40ul);

	int on = 1;
	KT_ASSERT_EQ(setopt(sv[1], SO_TIMESTAMPNS, &on, 4), 0l);
	timespec before;
	getnstimeofday(&before);
	KT_EXPECT_EQ(send_str(sv[0], "tick"), 4);
	KT_EXPECT_TRUE(recv(sv[1], 64).data_is("tick"));
	const u32 *h = reinterpret_cast<const u32 *>(umem + CTL_AT);
	KT_EXPECT_EQ(h[0], 20u);
	KT_EXPECT_EQ(h[1], (u32)SOL_SOCKET);
	KT_EXPECT_EQ(h[2], 35u);
	KT_EXPECT_GE((s32)h[3], before.tv_sec);
	KT_EXPECT_LE((s32)h[3], before.tv_sec + 1);
	close_fd(sv[0]);
	close_fd(sv[1]);
}
