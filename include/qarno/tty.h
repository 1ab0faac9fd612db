/*
 * Terminals: the open-terminal record, terminal ports and the tty core's
 * services for drivers, disciplines and the rest of the system.
 *
 * Lock order: tty_mutex, the per-tty lock (tty_lock), ldisc_mutex,
 * termios_mutex; atomic_write_lock is taken without the tty lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/termios.h>
#include <qarno/tty_driver.h>
#include <qarno/tty_flip.h>
#include <qarno/tty_ldisc.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct attribute_group;
struct device;
struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct pid;
struct task_struct;

constexpr u32 TTY_MAGIC = 0x5401;
constexpr u32 TTY_MAGIC_FREED = 0xdeaddead;

/* tty_struct.flags bits, each changed atomically. */
enum : unsigned {
	TTY_THROTTLED = 0,
	TTY_IO_ERROR = 1,
	TTY_OTHER_CLOSED = 2,
	TTY_EXCLUSIVE = 3,
	TTY_DO_WRITE_WAKEUP = 5,
	TTY_PUSH = 6,
	TTY_CLOSING = 7,
	TTY_LDISC = 9,
	TTY_LDISC_CHANGING = 10,
	TTY_LDISC_OPEN = 11,
	TTY_HW_COOK_OUT = 14,
	TTY_HW_COOK_IN = 15,
	TTY_PTY_LOCK = 16,
	TTY_NO_WRITE_SPLIT = 17,
	TTY_HUPPED = 18,
	TTY_HUPPING = 21,
};

struct tty_struct {
	u32 magic;            /* TTY_MAGIC while alive, 0 after cleanup, TTY_MAGIC_FREED once freed */
	int kref;
	device *dev;          /* the node's device, referenced; may be null */
	tty_driver *driver;
	const tty_operations *ops;
	int index;
	mutex ldisc_mutex;    /* discipline changes */
	tty_ldisc *ldisc;
	mutex atomic_write_lock; /* one writer at a time */
	mutex legacy_mutex;   /* the per-tty lock */
	mutex termios_mutex;  /* termios and winsize */
	ktermios termios;
	ktermios termios_locked;
	void *termiox;        /* always null */
	char name[64];
	pid *pgrp;            /* foreground process group, referenced */
	pid *session;         /* referenced */
	unsigned long flags;  /* TTY_* bits */
	int count;            /* files open on this tty */
	::winsize winsize;
	unsigned int stopped : 1;
	unsigned int hw_stopped : 1;
	unsigned int flow_stopped : 1;
	unsigned int packet : 1;
	unsigned int warned : 1; /* the alternate-speed warning was given */
	u8 ctrl_status;       /* pending packet-mode events, TIOCPKT_* */
	unsigned int receive_room; /* bytes the discipline can take now */
	tty_struct *link;     /* the other side of a pseudo-terminal */
	fasync_struct *fasync;
	int alt_speed;        /* for the 38400 substitution */
	wait_queue_head write_wait;
	wait_queue_head read_wait;
	work_item hangup_work; /* also the final release */
	void *disc_data;
	void *driver_data;
	list_head tty_files;  /* of tty_file_private */
	unsigned int closing : 1;
	u16 minimum_to_wake;
	u8 *write_buf;
	int write_cnt;
	work_item SAK_work;
	tty_port *port;
};

/* The private data of each open terminal file. */
struct tty_file_private {
	tty_struct *tty;
	::file *file;
	list_head list;
};

/* tty_port.flags bits. */
enum : unsigned long {
	ASYNC_HUP_NOTIFY = 0x1,
	ASYNC_CHECK_CD = 0x02000000,  /* carrier loss hangs up; carrier wakes openers */
	ASYNC_CTS_FLOW = 0x04000000,  /* CTS stops and starts output */
	ASYNC_CLOSING = 0x08000000,
	ASYNC_NORMAL_ACTIVE = 0x20000000,
	ASYNC_SUSPENDED = 0x40000000,
	ASYNC_INITIALIZED = 0x80000000,
};

/* tty_port.iflags bits. */
enum : unsigned {
	TTYP_FLUSHING = 1,
	TTYP_FLUSHPENDING = 2,
};

struct tty_port_operations {
	int (*carrier_raised)(tty_port *port);
	void (*dtr_rts)(tty_port *port, int raise);
	void (*shutdown)(tty_port *port);
	void (*drop)(tty_port *port);
	int (*activate)(tty_port *port, tty_struct *tty);
	void (*destruct)(tty_port *port);
};

struct tty_port {
	tty_bufhead buf;
	tty_struct *tty;      /* the tty that has the port open, referenced */
	tty_struct *itty;     /* the tty the flip buffers feed */
	const tty_port_operations *ops;
	int blocked_open;     /* openers waiting for carrier */
	int count;            /* opens of the port */
	wait_queue_head open_wait;
	wait_queue_head close_wait;
	wait_queue_head delta_msr_wait;
	unsigned long flags;  /* ASYNC_* */
	unsigned long iflags; /* TTYP_* bits */
	unsigned int console : 1;
	unsigned int low_latency : 1;
	::mutex mutex;        /* activate and shutdown */
	::mutex buf_mutex;    /* the transmit page */
	u8 *xmit_buf;
	unsigned int close_delay;   /* ticks */
	unsigned int closing_wait;  /* ticks; ASYNC_CLOSING_WAIT_NONE: do not wait */
	int drain_delay;            /* hardware FIFO size in characters */
	int kref;
};

constexpr unsigned ASYNC_CLOSING_WAIT_NONE = 65535;

/* Guards the driver list, the ttys tables, opens and releases and controlling-tty changes. */
extern mutex tty_mutex;
extern struct device_class *tty_class;

/* tty core: records and services for drivers and disciplines. */
tty_struct *alloc_tty_struct();
int initialize_tty_struct(tty_struct *tty, tty_driver *driver, int idx);
void deinitialize_tty_struct(tty_struct *tty);
void free_tty_struct(tty_struct *tty);
tty_struct *tty_init_dev(tty_driver *driver, int idx);
void release_tty(tty_struct *tty, int idx);
void tty_free_termios(tty_struct *tty);
tty_struct *tty_kref_get(tty_struct *tty);
void tty_kref_put(tty_struct *tty);
u32 tty_devnum(tty_struct *tty);
void tty_driver_remove_tty(tty_driver *driver, tty_struct *tty);
int tty_put_char(tty_struct *tty, u8 c);
void tty_wakeup(tty_struct *tty);
void stop_tty(tty_struct *tty);
void start_tty(tty_struct *tty);
tty_struct *tty_pair_get_tty(tty_struct *tty);
tty_struct *tty_pair_get_pty(tty_struct *tty);
/* Copies the name into buf (at least 64 bytes) and returns buf. */
char *tty_name(tty_struct *tty, char *buf);
int tty_paranoia_check(tty_struct *tty, inode *inode, const char *routine);
void tty_write_message(tty_struct *tty, char *msg);
int tty_write_lock(tty_struct *tty, int ndelay);
void tty_write_unlock(tty_struct *tty);
int tty_alloc_file(file *file);
void tty_add_file(tty_struct *tty, file *file);
void tty_free_file(file *file);
/* The tty of an open terminal file. */
tty_struct *file_tty(file *file);

/* Hang-up, SAK, controlling terminals, generic ioctls. */
int tty_check_change(tty_struct *tty);
tty_struct *get_current_tty();
void __proc_set_tty(task_struct *tsk, tty_struct *tty);
void proc_clear_tty(task_struct *p);
void session_clear_tty(pid *session);
pid *tty_get_pgrp(tty_struct *tty);
void disassociate_ctty(int on_exit);
void no_tty();
void tty_hangup(tty_struct *tty);
void tty_vhangup(tty_struct *tty);
/* Hangs up the calling task's controlling terminal, if it has one. */
void tty_vhangup_self();
int tty_hung_up_p(file *filp);
void do_SAK(tty_struct *tty);
void __do_SAK(tty_struct *tty);
long tty_ioctl(file *file, unsigned int cmd, unsigned long arg);

/* Settings. */
speed_t tty_termios_baud_rate(ktermios *termios);
speed_t tty_termios_input_baud_rate(ktermios *termios);
void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud);
void tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud);
speed_t tty_get_baud_rate(tty_struct *tty);
void tty_termios_copy_hw(ktermios *new_termios, ktermios *old);
int tty_termios_hw_change(ktermios *a, ktermios *b);
int tty_init_termios(tty_struct *tty);
int tty_set_termios(tty_struct *tty, ktermios *new_termios);
int tty_mode_ioctl(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
int tty_do_resize(tty_struct *tty, winsize *ws);
int tty_chars_in_buffer(tty_struct *tty);
int tty_write_room(tty_struct *tty);
void tty_driver_flush_buffer(tty_struct *tty);
void tty_throttle(tty_struct *tty);
void tty_unthrottle(tty_struct *tty);
void tty_wait_until_sent(tty_struct *tty, long timeout);
int tty_perform_flush(tty_struct *tty, unsigned long arg);

/* Ports. */
void tty_port_init(tty_port *port);
void tty_port_link_device(tty_port *port, tty_driver *driver, unsigned index);
device *tty_port_register_device(tty_port *port, tty_driver *driver, unsigned index, device *parent);
device *tty_port_register_device_attr(tty_port *port, tty_driver *driver, unsigned index, device *parent,
				      void *drvdata, const attribute_group **attr_grp);
int tty_port_install(tty_port *port, tty_driver *driver, tty_struct *tty);
tty_struct *tty_port_tty_get(tty_port *port);
void tty_port_tty_set(tty_port *port, tty_struct *tty);
int tty_port_carrier_raised(tty_port *port);
void tty_port_raise_dtr_rts(tty_port *port);
void tty_port_lower_dtr_rts(tty_port *port);
int tty_port_alloc_xmit_buf(tty_port *port);
void tty_port_free_xmit_buf(tty_port *port);
void tty_port_destroy(tty_port *port);
void tty_port_put(tty_port *port);
int tty_port_open(tty_port *port, tty_struct *tty, file *filp);
int tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *filp);
int tty_port_close_start(tty_port *port, tty_struct *tty, file *filp);
void tty_port_close_end(tty_port *port, tty_struct *tty);
void tty_port_close(tty_port *port, tty_struct *tty, file *filp);
void tty_port_hangup(tty_port *port);

/* File operations. */
extern const file_operations tty_fops;
extern const file_operations console_fops;
extern const file_operations hung_up_tty_fops;
void tty_default_fops(file_operations *fops);
int tty_open(inode *inode, file *filp);
int tty_release(inode *inode, file *filp);

/* The per-tty lock: the tty's legacy mutex, holding a reference while locked. */
void tty_lock(tty_struct *tty);
void tty_unlock(tty_struct *tty);
void tty_lock_pair(tty_struct *tty, tty_struct *tty2);
void tty_unlock_pair(tty_struct *tty, tty_struct *tty2);

/* Start-up. */
void console_init();
/* /dev/tty and /dev/console; called by the memory devices' start-up. */
int tty_init();
