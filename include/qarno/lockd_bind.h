/*
 * What the NFS client asks of the network lock manager's client
 * (fs/lockd/clntlock.cpp, clntproc.cpp).
 */
#pragma once

#include <qarno/net.h>
#include <qarno/types.h>

struct file_lock;
struct net;
struct nlm_host;

struct nlmclnt_initdata {
	const char *hostname;
	const sockaddr *address;
	size_t addrlen;
	unsigned short protocol;       /* 17 or 6 */
	u32 nfs_version;
	int noresvport;
	::net *net;
};

/* The host record of the server's lock manager, or an error pointer. */
nlm_host *nlmclnt_init(const nlmclnt_initdata *nlm_init);
void nlmclnt_done(nlm_host *host);
/* F_GETLK, F_SETLK(W) or an unlock through the server's lock manager: 0 or a negative error. */
int nlmclnt_proc(nlm_host *host, int cmd, file_lock *fl);
