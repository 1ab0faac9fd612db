/* What the socket system calls share with the socket objects (net/socket.cpp). */
#pragma once

#include <qarno/net.h>

/* sockfd_lookup without a file reference when the descriptor table is private: fput_light(sock->file, *fput_needed). */
socket *sockfd_lookup_light(int fd, int *err, int *fput_needed);
/* The family's sendmsg and recvmsg with the request record filled in. */
int __sock_sendmsg_nosec(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
int __sock_recvmsg_nosec(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
/* Repeated destinations of a batch: the same as sock_sendmsg and sock_recvmsg here. */
int sock_sendmsg_nosec(socket *sock, msghdr *msg, size_t size);
int sock_recvmsg_nosec(socket *sock, msghdr *msg, size_t size, int flags);
