/*
 * Socket descriptors as the socket tests hold them (sockfd::): closing one
 * (its last reference goes at once, not at the next return to user mode)
 * and finding its socket record. Hosted and on the emulated board.
 */
#pragma once

#include <net/sock.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/net.h>
#include <qarno/syscalls.h>

namespace sockfd {

inline void close(int fd)
{
	sys_close((unsigned)fd);
	flush_delayed_fput();
}

template <typename... Fds> void close_all(Fds... fds) { (close(fds), ...); }

/* The socket record of an open descriptor (the descriptor keeps it). */
inline socket *sock_of(int fd)
{
	int err;
	socket *s = sockfd_lookup(fd, &err);
	if (s)
		fput(s->file);
	return s;
}

} // namespace sockfd
