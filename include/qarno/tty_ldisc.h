/*
 * Line disciplines: the operations a discipline registers under its
 * number, and the per-tty instance with its users count.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/wait.h>

struct file;
struct inode;
struct ktermios;
struct module;
struct poll_table;
struct seq_operations;
struct tty_struct;

constexpr int TTY_LDISC_MAGIC = 0x5403;

struct tty_ldisc_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(tty_struct *tty);
	void (*close)(tty_struct *tty);
	void (*flush_buffer)(tty_struct *tty);
	long (*chars_in_buffer)(tty_struct *tty);
	long (*read)(tty_struct *tty, file *file, u8 *buf, unsigned long nr);
	long (*write)(tty_struct *tty, file *file, const u8 *buf, unsigned long nr);
	int (*ioctl)(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(tty_struct *tty, ktermios *old);
	unsigned int (*poll)(tty_struct *tty, file *file, poll_table *wait);
	int (*hangup)(tty_struct *tty);
	/* Called from the flip-buffer work; fp holds one flag byte per byte (0: normal). */
	void (*receive_buf)(tty_struct *tty, const u8 *cp, const char *fp, int count);
	void (*write_wakeup)(tty_struct *tty);
	void (*dcd_change)(tty_struct *tty, unsigned int status);
	module *owner;
	int refcount;  /* instances made from these operations */
};

struct tty_ldisc {
	tty_ldisc_ops *ops;
	int users;      /* atomic: the tty's own reference plus one per holder */
	wait_queue_head wq_idle;
};

/* N_TTY's operations. */
extern tty_ldisc_ops tty_ldisc_N_TTY;
/* Copies N_TTY's operations into ops for another discipline, without owner, count or flags. */
void n_tty_inherit_ops(tty_ldisc_ops *ops);

int tty_register_ldisc(int disc, tty_ldisc_ops *new_ldisc);
int tty_unregister_ldisc(int disc);
/* Registers N_TTY as discipline 0, at boot. */
void tty_ldisc_begin();

tty_ldisc *tty_ldisc_ref(tty_struct *tty);
tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty);
void tty_ldisc_deref(tty_ldisc *ld);
void tty_ldisc_enable(tty_struct *tty);
void tty_ldisc_flush(tty_struct *tty);
int tty_set_ldisc(tty_struct *tty, int ldisc);
int tty_ldisc_init(tty_struct *tty);
void tty_ldisc_deinit(tty_struct *tty);
int tty_ldisc_setup(tty_struct *tty, tty_struct *o_tty);
void tty_ldisc_hangup(tty_struct *tty);
void tty_ldisc_release(tty_struct *tty, tty_struct *o_tty);

/* The listing of /proc/tty/ldiscs: "%-10s %2d\n" per registered discipline. */
extern const seq_operations tty_ldiscs_seq_ops;
int proc_tty_ldiscs_open(inode *inode, file *file);
