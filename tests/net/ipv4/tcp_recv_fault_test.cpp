/*
 * TCP receive into user memory that faults: an urgent byte that could
 * not be copied is still there for the next out-of-band read. Hosted only.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/uio.h>
#include "sim/usermem.h"
#include "tests/ktest/usermem_window.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
alignas(8) u8 backing[64];

} // namespace

KTEST(tcp_recv_fault, an_urgent_byte_that_cannot_be_copied_stays_unread)
{
	inett::irqs_on on;
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	sock *sk = s->sk;
	tcp_sock *tp = tcp_sk(sk);
	sk->state = TCP_ESTABLISHED;
	tp->rcv_nxt = tp->read_seq = tp->urg_ptr_seq = 1000;
	tp->urg_state = TCP_URG_VALID | 'U';
	{
		/* Every byte of the buffer faults. */
		usermem_window uw(UBASE, backing, sizeof(backing), UBASE);
		iovec v = {reinterpret_cast<void *>(UBASE), 10};
		msghdr msg = {};
		msg.msg_iov = &v;
		msg.msg_iovlen = 1;
		KT_EXPECT_EQ(sock_recvmsg(s, &msg, 10, MSG_OOB | MSG_DONTWAIT), -EFAULT);
	}
	KT_EXPECT_EQ(tp->urg_state, TCP_URG_VALID | 'U');
	char c = 0;
	KT_EXPECT_EQ(recv(s, &c, 1, MSG_OOB | MSG_DONTWAIT), 1);
	KT_EXPECT_EQ(c, 'U');
	KT_EXPECT_EQ(tp->urg_state, TCP_URG_READ);
	sk->state = TCP_CLOSE;
	sock_release(s);
}
