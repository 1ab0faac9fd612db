/*
 * TCP option reads into user memory that faults: a value that cannot be
 * written leaves the caller's length as it was. Hosted only.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/tcp_sockopt.h>
#include "sim/usermem.h"
#include "tests/ktest/usermem_window.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

/* The length word at the window's start, the value right after it where every byte faults. */
constexpr unsigned long UBASE = 0x10000000, ULEN = UBASE, UVAL = UBASE + 8;
alignas(8) u8 backing[16];

} // namespace

KTEST(tcp_sockopt_fault, a_value_that_faults_leaves_the_length_unwritten)
{
	inett::irqs_on on;
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	static const int names[] = { TCP_NODELAY, TCP_INFO, TCP_CONGESTION, TCP_COOKIE_TRANSACTIONS };
	for (int name : names) {
		int asked = 1000, ret;
		memcpy(backing, &asked, sizeof(asked));
		{
			usermem_window uw(UBASE, backing, sizeof(backing), UVAL);
			ret = tcp_getsockopt(s->sk, SOL_TCP, name, reinterpret_cast<char *>(UVAL),
					     reinterpret_cast<int *>(ULEN));
		}
		KT_EXPECT_EQ(ret, -EFAULT);
		int len;
		memcpy(&len, backing, sizeof(len));
		KT_EXPECT_EQ(len, 1000);
	}
	sock_release(s);
}
