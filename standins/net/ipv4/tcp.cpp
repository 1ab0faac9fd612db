/*
 * What TCP still lacks: no splice of received data, no /proc/net/tcp,
 * no listening.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/tcp.h>
#include <qarno/errno.h>

ssize_t tcp_splice_read(socket *, loff_t *, pipe_info *, size_t, unsigned int) { return -EINVAL; }
int tcp4_proc_init() { return 0; }
void tcp4_proc_exit() {}
