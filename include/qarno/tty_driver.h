/*
 * Terminal drivers: the record a driver describes its family of numbered
 * lines with, and its operations table. Any operation may be null.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/termios.h>
#include <qarno/types.h>

struct cdev;
struct attribute_group;
struct device;
struct file;
struct file_operations;
struct inode;
struct module;
struct proc_dir_entry;
struct seq_file;
struct tty_driver;
struct tty_port;
struct tty_struct;
struct serial_icounter_struct;

struct tty_operations {
	tty_struct *(*lookup)(tty_driver *driver, inode *inode, int idx);
	int (*install)(tty_driver *driver, tty_struct *tty);
	void (*remove)(tty_driver *driver, tty_struct *tty);
	int (*open)(tty_struct *tty, file *filp);
	void (*close)(tty_struct *tty, file *filp);
	void (*shutdown)(tty_struct *tty);
	void (*cleanup)(tty_struct *tty);
	int (*write)(tty_struct *tty, const u8 *buf, int count);
	int (*put_char)(tty_struct *tty, u8 ch);
	void (*flush_chars)(tty_struct *tty);
	int (*write_room)(tty_struct *tty);
	int (*chars_in_buffer)(tty_struct *tty);
	int (*ioctl)(tty_struct *tty, unsigned int cmd, unsigned long arg);
	void *reserved0; /* never filled */
	void (*set_termios)(tty_struct *tty, ktermios *old);
	void (*throttle)(tty_struct *tty);
	void (*unthrottle)(tty_struct *tty);
	void (*stop)(tty_struct *tty);
	void (*start)(tty_struct *tty);
	void (*hangup)(tty_struct *tty);
	int (*break_ctl)(tty_struct *tty, int state);
	void (*flush_buffer)(tty_struct *tty);
	void (*set_ldisc)(tty_struct *tty);
	void (*wait_until_sent)(tty_struct *tty, int timeout);
	void (*send_xchar)(tty_struct *tty, char ch);
	int (*tiocmget)(tty_struct *tty);
	int (*tiocmset)(tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(tty_struct *tty, winsize *ws);
	void *reserved1; /* never filled */
	int (*get_icount)(tty_struct *tty, serial_icounter_struct *icount);
	const file_operations *proc_fops; /* the driver's /proc/tty/driver file; may be null */
};

constexpr u32 TTY_DRIVER_MAGIC = 0x5402;

/* Driver flags. */
enum : unsigned long {
	TTY_DRIVER_INSTALLED = 0x01,
	TTY_DRIVER_RESET_TERMIOS = 0x02,
	TTY_DRIVER_REAL_RAW = 0x04,
	TTY_DRIVER_DYNAMIC_DEV = 0x08,
	TTY_DRIVER_DEVPTS_MEM = 0x10,
	TTY_DRIVER_HARDWARE_BREAK = 0x20,
	TTY_DRIVER_DYNAMIC_ALLOC = 0x40,
	TTY_DRIVER_UNNUMBERED_NODE = 0x80,
};

/* Driver types and pseudo-terminal subtypes. */
enum : s16 {
	TTY_DRIVER_TYPE_SYSTEM = 1,
	TTY_DRIVER_TYPE_CONSOLE = 2,
	TTY_DRIVER_TYPE_SERIAL = 3,
	TTY_DRIVER_TYPE_PTY = 4,
	PTY_TYPE_MASTER = 1,
	PTY_TYPE_SLAVE = 2,
	SERIAL_TYPE_NORMAL = 1,
};

struct tty_driver {
	u32 magic;                 /* TTY_DRIVER_MAGIC */
	int kref;
	cdev *cdevs;               /* one per line, or one for all with DYNAMIC_ALLOC */
	module *owner;
	const char *driver_name;   /* in /proc/tty */
	const char *name;          /* base of the node names, e.g. "ttyS" */
	int name_base;             /* added to the line in node names */
	int major;                 /* 0: allocate one at registration */
	int minor_start;
	unsigned int num;          /* number of lines */
	s16 type;
	s16 subtype;
	ktermios init_termios;
	unsigned long flags;       /* TTY_DRIVER_* */
	proc_dir_entry *proc_entry;
	tty_driver *other;         /* a pseudo-terminal's peer driver */
	tty_struct **ttys;
	tty_port **ports;
	ktermios **termios;        /* saved at release, filled lazily */
	void *driver_state;
	const tty_operations *ops;
	list_head tty_drivers;
};

/* Null or an error pointer (-EINVAL, -ENOMEM) on failure. */
tty_driver *__tty_alloc_driver(unsigned int lines, module *owner, unsigned long flags);
inline tty_driver *tty_alloc_driver(unsigned int lines, unsigned long flags) { return __tty_alloc_driver(lines, nullptr, flags); }
/* The old form: null on failure. */
tty_driver *alloc_tty_driver(unsigned int lines);
void tty_set_operations(tty_driver *driver, const tty_operations *op);
int tty_register_driver(tty_driver *driver);
int tty_unregister_driver(tty_driver *driver);
void tty_driver_kref_put(tty_driver *driver);
void put_tty_driver(tty_driver *driver);
tty_driver *tty_driver_kref_get(tty_driver *driver);

device *tty_register_device(tty_driver *driver, unsigned int index, device *parent);
device *tty_register_device_attr(tty_driver *driver, unsigned int index, device *parent, void *drvdata,
				 const attribute_group **attr_grp);
void tty_unregister_device(tty_driver *driver, unsigned int index);
/* The node name of a line into p (64 bytes). */
void tty_line_name(tty_driver *driver, int index, char *p);
int tty_standard_install(tty_driver *driver, tty_struct *tty);
/* The driver that serves device number device, its line stored through index; null without one. */
tty_driver *tty_lookup_driver_by_number(u32 device, int *index);

/* The driver's file in /proc/tty/driver, when its operations have one. */
void proc_tty_register_driver(tty_driver *driver);
void proc_tty_unregister_driver(tty_driver *driver);

/* The global driver list (newest first), guarded by tty_mutex. */
extern list_head tty_drivers;
