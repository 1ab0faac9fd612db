/*
 * signalfd: a task's own pending signals of a chosen set, read as fixed
 * 128-byte records instead of through handlers, and pollable.
 */
#pragma once

#include <qarno/types.h>

struct sighand;
struct sigset_t;

constexpr unsigned SFD_CLOEXEC = 0x80000, SFD_NONBLOCK = 0x80;

/* The record a read returns, little-endian; fields the signal's class does not fill are 0. */
struct signalfd_siginfo {
	u32 ssi_signo;
	s32 ssi_errno;
	s32 ssi_code;
	u32 ssi_pid;
	u32 ssi_uid;
	s32 ssi_fd;
	u32 ssi_tid;
	u32 ssi_band;
	u32 ssi_overrun;
	u32 ssi_trapno;
	s32 ssi_status;
	s32 ssi_int;
	u64 ssi_ptr;
	u64 ssi_utime;
	u64 ssi_stime;
	u64 ssi_addr;
	u16 ssi_addr_lsb;
	u8 pad[46];
};
static_assert(sizeof(signalfd_siginfo) == 128);
static_assert(__builtin_offsetof(signalfd_siginfo, ssi_errno) == 4 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_code) == 8 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_fd) == 20 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_trapno) == 36 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_int) == 44 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_ptr) == 48 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_utime) == 56 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_stime) == 64 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_addr) == 72 &&
	      __builtin_offsetof(signalfd_siginfo, ssi_addr_lsb) == 80);

/* A signal-handler table goes away: its signalfd pollers unhook themselves. */
void signalfd_cleanup(sighand *sh);

long sys_signalfd4(int ufd, const sigset_t *user_mask, size_t sizemask, int flags);
long sys_signalfd(int ufd, const sigset_t *user_mask, size_t sizemask);
