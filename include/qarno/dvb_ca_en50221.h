/*
 * Common-interface slots: the host side of the EN 50221 link layer for a
 * controller whose driver gives register access. One thread per
 * controller ("kdvb-ca-A:D") detects modules, checks their card
 * information, negotiates the link buffer and reads fragments into each
 * slot's packet ring; the "ca" node reads and writes whole messages.
 *
 * Locks: a slot's mutex between the thread and node writes; the command
 * mutex around the node's commands.
 */
#pragma once

#include <qarno/dvbdev.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct module;
struct task_struct;

constexpr int DVB_CA_EN50221_POLL_CAM_PRESENT = 1, DVB_CA_EN50221_POLL_CAM_CHANGED = 2,
	      DVB_CA_EN50221_POLL_CAM_READY = 4;
constexpr int DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE = 1, DVB_CA_EN50221_FLAG_IRQ_FR = 2,
	      DVB_CA_EN50221_FLAG_IRQ_DA = 4;
constexpr int DVB_CA_EN50221_CAMCHANGE_REMOVED = 0, DVB_CA_EN50221_CAMCHANGE_INSERTED = 1;

/* Command interface registers and bits. */
constexpr int CTRLIF_DATA = 0, CTRLIF_COMMAND = 1, CTRLIF_STATUS = 1, CTRLIF_SIZE_LOW = 2, CTRLIF_SIZE_HIGH = 3;
constexpr u8 CMDREG_HC = 1, CMDREG_SW = 2, CMDREG_SR = 4, CMDREG_RS = 8, CMDREG_DAIE = 0x80;
constexpr u8 STATUSREG_RE = 1, STATUSREG_WE = 2, STATUSREG_FR = 0x40, STATUSREG_DA = 0x80;

constexpr int DVB_CA_SLOTSTATE_NONE = 0, DVB_CA_SLOTSTATE_UNINITIALISED = 1, DVB_CA_SLOTSTATE_RUNNING = 2,
	      DVB_CA_SLOTSTATE_INVALID = 3, DVB_CA_SLOTSTATE_WAITREADY = 4, DVB_CA_SLOTSTATE_VALIDATE = 5,
	      DVB_CA_SLOTSTATE_WAITFR = 6, DVB_CA_SLOTSTATE_LINKINIT = 7;

/* The smallest link buffer a module may offer: below it a fragment has no room past its 2-byte header. */
constexpr int DVB_CA_MIN_LINK_BUFFER = 3;
constexpr int DVB_CA_MAX_LINK_BUFFER = 512;
constexpr size_t RX_BUFFER_SIZE = 65535;
constexpr size_t HOST_LINK_BUF_SIZE = 0x200;

constexpr unsigned CA_RESET = 0x20006f80, CA_GET_CAP = 0x40106f81, CA_GET_SLOT_INFO = 0x400c6f82;

struct ca_caps {
	unsigned slot_num, slot_type, descr_num, descr_type;
};
struct ca_slot_info {
	int num, type;
	unsigned flags;
};
static_assert(sizeof(ca_caps) == 16 && sizeof(ca_slot_info) == 12);
constexpr unsigned CA_CI_LINK = 2, CA_CI_MODULE_PRESENT = 1, CA_CI_MODULE_READY = 2;

struct dvb_ca_en50221 {
	module *owner;
	int (*read_attribute_mem)(dvb_ca_en50221 *ca, int slot, int address);
	int (*write_attribute_mem)(dvb_ca_en50221 *ca, int slot, int address, u8 value);
	int (*read_cam_control)(dvb_ca_en50221 *ca, int slot, u8 address);
	int (*write_cam_control)(dvb_ca_en50221 *ca, int slot, u8 address, u8 value);
	int (*slot_reset)(dvb_ca_en50221 *ca, int slot);
	int (*slot_shutdown)(dvb_ca_en50221 *ca, int slot);
	int (*slot_ts_enable)(dvb_ca_en50221 *ca, int slot);
	int (*poll_slot_status)(dvb_ca_en50221 *ca, int slot, int open);
	void *data;
	void *priv;
};

struct dvb_ca_slot {
	int slot_state;
	mutex slot_lock;
	int camchange_count;
	int camchange_type;
	u32 config_base;
	u8 config_option;
	u8 da_irq_supported : 1;
	int link_buf_size;
	dvb_ringbuffer rx_buffer;
	unsigned long timeout;
};

struct dvb_ca_private {
	dvb_ca_en50221 *pub;
	dvb_device *dvbdev;
	u32 flags;
	unsigned slot_count;
	dvb_ca_slot *slot_info;
	wait_queue_head wait_queue;
	task_struct *thread;
	int open;
	int wakeup;
	unsigned long delay;
	int next_read_slot;
	mutex ioctl_mutex;
};

int dvb_ca_en50221_init(dvb_adapter *dvb_adapter, dvb_ca_en50221 *ca, int flags, int slot_count);
void dvb_ca_en50221_release(dvb_ca_en50221 *ca);
void dvb_ca_en50221_camchange_irq(dvb_ca_en50221 *pubca, int slot, int change_type);
void dvb_ca_en50221_camready_irq(dvb_ca_en50221 *pubca, int slot);
void dvb_ca_en50221_frda_irq(dvb_ca_en50221 *pubca, int slot);
/* One pass of the thread over every slot (the thread's loop body). */
void dvb_ca_en50221_thread_pass(dvb_ca_private *ca);

extern int dvb_ca_en50221_debug;
