/*
 * The system calls whose owners have not built them yet: each returns
 * -ENOSYS. Replace one by deleting its line here and its declaration in
 * qarno/syscalls.h, which the real handler's prototype takes the place of.
 */
#include <qarno/errno.h>
#include <qarno/syscalls.h>

#define STANDIN(name) \
	long name() { return -ENOSYS; }

STANDIN(sys_socketcall)
STANDIN(sys_accept)
STANDIN(sys_bind)
STANDIN(sys_connect)
STANDIN(sys_getpeername)
STANDIN(sys_getsockname)
STANDIN(sys_getsockopt)
STANDIN(sys_listen)
STANDIN(sys_recv)
STANDIN(sys_recvfrom)
STANDIN(sys_recvmsg)
STANDIN(sys_send)
STANDIN(sys_sendmsg)
STANDIN(sys_sendto)
STANDIN(sys_setsockopt)
STANDIN(sys_shutdown)
STANDIN(sys_socket)
STANDIN(sys_socketpair)
STANDIN(sys_accept4)
STANDIN(sys_recvmmsg)
STANDIN(sys_sendmmsg)
