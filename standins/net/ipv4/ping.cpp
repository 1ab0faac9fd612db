/* Ping sockets, until they exist: the switch entry refuses every socket, and echo replies find none. */
#include <net/inet_sock.h>
#include <net/ping.h>
#include <qarno/errno.h>

static int ping_refuse_sock(sock *) { return -EPROTONOSUPPORT; }

proto ping_prot = {
	.init = ping_refuse_sock,
	.obj_size = sizeof(inet_sock),
	.name = "PING",
};

void ping_rcv(skbuff *) {}
void ping_err(skbuff *, u32) {}
void ping_init() {}
int ping_proc_init() { return 0; }
void ping_proc_exit() {}
