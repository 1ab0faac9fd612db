/* Core dumps: the settings, and what a format's core writer is handed. */
#pragma once

#include <qarno/completion.h>
#include <qarno/types.h>

struct file;
struct ptregs;
struct siginfo;

constexpr int CORENAME_MAX_SIZE = 128;
extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern unsigned int core_pipe_limit;
extern int suid_dumpable; /* set-id programs: 0 not dumped, 1 dumped, 2 dumped readable by root only */

struct coredump_params {
	::siginfo *siginfo;
	ptregs *regs;
	::file *file;
	unsigned long limit;    /* bytes; RLIM_INFINITY for a pipe */
	unsigned long mm_flags; /* the address space's flags as the dump began */
};

/* Writes count bytes at the file position: true only when all were written. */
bool dump_write(::file *f, const void *addr, int nr);
/* Moves the file position on by off (zeros into a pipe): false on failure. */
bool dump_seek(::file *f, loff_t off);

/* The name being built from core_pattern: a growing buffer. */
struct core_name {
	char *corename;
	int used, size;
};
/* The expanded pattern in a fresh buffer (the caller frees it): 0 or -ENOMEM. */
int format_corename(core_name *cn, long signr);
extern int call_count;

/*
 * A dump in progress, recorded in the address space: the other users
 * count themselves in on their way out and wait on the list until the
 * dump is over (their registers are read from their frames meanwhile).
 */
struct task_struct;
struct core_thread {
	task_struct *task; /* NULL once released */
	core_thread *next;
};
struct core_state {
	int nr_threads; /* still to arrive */
	core_thread dumper;
	completion startup;
};
/* The exit path's side: waits while a dump of mm runs. */
void coredump_rendezvous(struct mm_struct *mm);
