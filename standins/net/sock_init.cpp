/* The socket layer's start-up, until it exists: only the socket-buffer caches. */
#include <qarno/init.h>
#include <qarno/skbuff.h>

static int sock_init()
{
	skb_init();
	return 0;
}
core_initcall(sock_init, 009);
