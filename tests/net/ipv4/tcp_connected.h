/*
 * A connection the kernel opened to the tests' scripted peer, waited for
 * until established, closed at the end of its scope.
 */
#pragma once

#include "tests/net/ipv4/tcp_fixture.h"

namespace tcpt {

struct connected {
	endpoint ep;
	socket *s = nullptr;
	explicit connected(wire &w, u32 peer_window = 65535)
	{
		ep.rcv_buf = peer_window;
		ep.attach();
		ep.listen();
		s = tcp_socket();
		if (!s || connect(s, PEER, PEER_PORT) != -EINPROGRESS)
			return;
		for (int i = 0; i < 100 && state(s) != TCP_ESTABLISHED; i++)
			w.pass(1);
	}
	~connected()
	{
		if (s)
			close(s);
		ep.detach();
	}
	bool ok() const { return s && s->sk->state == TCP_ESTABLISHED; }
};

} // namespace tcpt
