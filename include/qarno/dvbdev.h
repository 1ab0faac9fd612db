/*
 * Digital-TV adapters and their device nodes on major 212: a receiver
 * driver registers one adapter per tuner path, then one device per
 * function (frontend, demux, DVR, CA, net...). The 256 minors are shared
 * by all adapters; nodes are dvb/adapterN/<kind><id>. Also the ring
 * buffer of the device nodes and the fixed-point logarithms exported to
 * drivers.
 *
 * Locks: [R] dvbdev_register_lock (adapters, ids, minors handed out),
 * [M] minor_rwsem for the minor table, dvbdev_mutex around every open.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct device;
struct file;
struct file_operations;
struct inode;
struct module;

constexpr unsigned DVB_MAJOR = 212;
constexpr int DVB_MAX_ADAPTERS = 8;
constexpr int MAX_DVB_MINORS = 256;
constexpr int DVB_UNSET = -1;

enum : int {
	DVB_DEVICE_VIDEO = 0,
	DVB_DEVICE_AUDIO = 1,
	DVB_DEVICE_SEC = 2,
	DVB_DEVICE_FRONTEND = 3,
	DVB_DEVICE_DEMUX = 4,
	DVB_DEVICE_DVR = 5,
	DVB_DEVICE_CA = 6,
	DVB_DEVICE_NET = 7,
	DVB_DEVICE_OSD = 8,
};

struct dvb_device;

struct dvb_adapter {
	int num;
	list_head list_link;      /* in dvb_adapter_list [R] */
	list_head device_list;    /* dvb_device, registration order [R] */
	const char *name;
	u8 proposed_mac[6];
	void *priv;
	device *dev;              /* parent of the class devices */
	module *owner;
	int mfe_shared;
	dvb_device *mfe_dvbdev;
	mutex mfe_lock;
};

struct dvb_device {
	list_head list_link;      /* in the adapter's device_list */
	const file_operations *fops; /* a registered device's own copy */
	dvb_adapter *adapter;
	int type;
	int minor;
	u32 id;
	/* Opens left of each kind, counted down by dvb_generic_open; the template sets the limits. */
	int readers;
	int writers;
	int users;
	wait_queue_head wait_queue;
	int (*kernel_ioctl)(file *f, unsigned cmd, void *arg);
	void *priv;
};

/* The kind names of node names and uevents, by type. */
extern const char *const dvb_device_names[9];

/* The adapter number, or -ENFILE. adapter_nums: eight preferences, the first outside 0-7 ends them. */
int dvb_register_adapter(dvb_adapter *adap, const char *name, module *owner, device *parent, const s16 *adapter_nums);
int dvb_unregister_adapter(dvb_adapter *adap);
/* 0, or -ENFILE/-EINVAL/-ENOMEM with *pdvbdev null; a class-device failure leaves it registered. */
int dvb_register_device(dvb_adapter *adap, dvb_device **pdvbdev, const dvb_device *tmpl, void *priv, int type);
void dvb_unregister_device(dvb_device *dvbdev);

int dvb_generic_open(inode *i, file *f);
int dvb_generic_release(inode *i, file *f);
long dvb_generic_ioctl(file *f, unsigned cmd, unsigned long arg);
/* Copies the argument in (and out for read directions) around func; -ENOIOCTLCMD becomes -ENOTTY. */
long dvb_usercopy(file *f, unsigned cmd, unsigned long arg, int (*func)(file *f, unsigned cmd, void *arg));

/* The size field, the direction bits (1 none, 2 read, 4 write, 6 both) of a command. */
constexpr unsigned dvb_ioc_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }
constexpr unsigned dvb_ioc_dir(unsigned cmd) { return cmd >> 29; }
constexpr unsigned DVB_IOC_NONE = 1, DVB_IOC_READ = 2, DVB_IOC_WRITE = 4;
constexpr unsigned dvb_io(unsigned type, unsigned nr) { return (DVB_IOC_NONE << 29) | (type << 8) | nr; }
constexpr unsigned dvb_ior(unsigned type, unsigned nr, unsigned size) { return (DVB_IOC_READ << 29) | (size << 16) | (type << 8) | nr; }
constexpr unsigned dvb_iow(unsigned type, unsigned nr, unsigned size) { return (DVB_IOC_WRITE << 29) | (size << 16) | (type << 8) | nr; }
constexpr unsigned dvb_iowr(unsigned type, unsigned nr, unsigned size)
{
	return ((DVB_IOC_READ | DVB_IOC_WRITE) << 29) | (size << 16) | (type << 8) | nr;
}

extern int dvbdev_debug;

/* Byte ring of the DVB nodes; one byte always stays empty. Packet mode: 3-byte headers (length high, low, status). */
struct dvb_ringbuffer {
	u8 *data;
	ssize_t size;
	ssize_t pread;
	ssize_t pwrite;
	int error;
	wait_queue_head queue;
	int lock;                 /* the spin lock of its users: nothing to take on this processor */
	int may_wait;             /* 0 makes a sleeping reader give up with -EINTR */
};

constexpr u8 PKT_READY = 0, PKT_DISPOSED = 1;

void dvb_ringbuffer_init(dvb_ringbuffer *rbuf, void *data, size_t len);
int dvb_ringbuffer_empty(dvb_ringbuffer *rbuf);
ssize_t dvb_ringbuffer_free(dvb_ringbuffer *rbuf);
ssize_t dvb_ringbuffer_avail(dvb_ringbuffer *rbuf);
void dvb_ringbuffer_flush(dvb_ringbuffer *rbuf);
void dvb_ringbuffer_reset(dvb_ringbuffer *rbuf);
void dvb_ringbuffer_flush_spinlock_wakeup(dvb_ringbuffer *rbuf);
void dvb_ringbuffer_read(dvb_ringbuffer *rbuf, u8 *buf, size_t len);
ssize_t dvb_ringbuffer_read_user(dvb_ringbuffer *rbuf, u8 *buf, size_t len);
ssize_t dvb_ringbuffer_write(dvb_ringbuffer *rbuf, const u8 *buf, size_t len);
ssize_t dvb_ringbuffer_pkt_write(dvb_ringbuffer *rbuf, const u8 *buf, size_t len);
ssize_t dvb_ringbuffer_pkt_read(dvb_ringbuffer *rbuf, size_t idx, int offset, u8 *buf, size_t len);
ssize_t dvb_ringbuffer_pkt_read_user(dvb_ringbuffer *rbuf, size_t idx, int offset, u8 *buf, size_t len);
void dvb_ringbuffer_pkt_dispose(dvb_ringbuffer *rbuf, size_t idx);
ssize_t dvb_ringbuffer_pkt_next(dvb_ringbuffer *rbuf, size_t idx, size_t *pktlen);

/* log2(value) and log10(value) in 8.24 fixed point; 0 warns and gives 0. */
u32 intlog2(u32 value);
u32 intlog10(u32 value);
extern const u16 dvb_logtable[256];
