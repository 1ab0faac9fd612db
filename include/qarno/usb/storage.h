/*
 * USB mass storage: each bound interface of class 8 is a SCSI host whose
 * commands one kernel thread ("usb-storage") carries to the device, one
 * at a time, over a Bulk-Only or Control/Bulk(/Interrupt) transport.
 *
 * Locks: the record's device mutex (held by the control thread while a
 * command runs, and across a USB reset) is taken before the SCSI host
 * lock; the current command and the ABORTING, TIMED_OUT and RESETTING
 * bits change only under the host lock.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/le_field.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/usb.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_host.h>

struct Scsi_Host;
struct scsi_cmnd;
struct scsi_host_template;
struct scatterlist;
struct task_struct;
struct us_data;

/* Fixed flags: a device's quirks, from the device table and the "quirks" parameter. */
namespace us_fixed {
constexpr unsigned long SINGLE_LUN = 0x1, NEED_OVERRIDE = 0x2, SCM_MULT_TARG = 0x4, FIX_INQUIRY = 0x8,
			FIX_CAPACITY = 0x10, IGNORE_RESIDUE = 0x20, BULK32 = 0x40, NOT_LOCKABLE = 0x80, GO_SLOW = 0x100,
			NO_WP_DETECT = 0x200, MAX_SECTORS_64 = 0x400, IGNORE_DEVICE = 0x800, CAPACITY_HEURISTICS = 0x1000,
			MAX_SECTORS_MIN = 0x2000, BULK_IGNORE_TAG = 0x4000, SANE_SENSE = 0x8000, CAPACITY_OK = 0x10000,
			BAD_SENSE = 0x20000, NO_READ_DISC_INFO = 0x40000, NO_READ_CAPACITY_16 = 0x80000,
			INITIAL_READ10 = 0x100000, WRITE_CACHE = 0x200000;
constexpr int COUNT = 22;
} // namespace us_fixed

/* Dynamic flag bit numbers. */
namespace us_dyn {
constexpr int URB_ACTIVE = 0, SG_ACTIVE = 1, ABORTING = 2, DISCONNECTING = 3, RESETTING = 4, TIMED_OUT = 5,
	      SCAN_PENDING = 6, REDO_READ10 = 7, READ10_WORKED = 8;
}

/* Command sets (the interface's subclass); DEVICE in a table entry means the interface's own. */
namespace us_cmdset {
constexpr u8 RBC = 0x01, CS_8020 = 0x02, QIC = 0x03, UFI = 0x04, CS_8070 = 0x05, SCSI = 0x06, LOCKABLE = 0x07,
	     ISD200 = 0xf0, CYP_ATACB = 0xf1, DEVICE = 0xff;
}
/* Transports (the interface's protocol). */
namespace us_proto {
constexpr u8 CBI = 0x00, CB = 0x01, BULK = 0x50, VENDOR = 0xf0, DEVICE = 0xff;
}

/* Results of the transfer primitives. */
namespace us_xfer {
constexpr int GOOD = 0, SHORT = 1, STALLED = 2, LONG = 3, ERROR = 4;
}
/* Results of a transport. */
namespace us_result {
constexpr int GOOD = 0, FAILED = 1, NO_SENSE = 2, ERROR = 3;
}

/* Bulk-Only wrappers: the command block and the status. */
struct bot_cbw {
	le_field<u32> signature;
	le_field<u32> tag;
	le_field<u32> data_length;
	u8 flags;
	u8 lun;
	u8 cb_length;
	u8 cb[16];
};
static_assert(sizeof(bot_cbw) == 31);

struct bot_csw {
	le_field<u32> signature;
	le_field<u32> tag;
	le_field<u32> residue;
	u8 status;
};
static_assert(sizeof(bot_csw) == 13);

namespace bot_wire {
constexpr u32 CBW_SIGNATURE = 0x43425355, CSW_SIGNATURE = 0x53425355;
constexpr unsigned CBW_LEN = 31, CSW_LEN = 13;
constexpr u8 FLAG_IN = 0x80;
constexpr u8 PASSED = 0, FAILED = 1, PHASE_ERROR = 2;
constexpr u8 RESET_REQUEST = 0xff, GET_MAX_LUN = 0xfe;
} // namespace bot_wire

constexpr unsigned US_IO_BUF_BYTES = 64, US_FIXED_SENSE_BYTES = 18;

using transport_fn = int (*)(scsi_cmnd *cmd, us_data *us);
using reset_fn = int (*)(us_data *us);
using command_set_fn = void (*)(scsi_cmnd *cmd, us_data *us);
using extra_destructor_fn = void (*)(void *extra);

/* One device-table entry, parallel to the driver's id table. */
struct us_unusual_dev {
	const char *vendor_name;
	const char *product_name;
	u8 subclass_override; /* us_cmdset::DEVICE: the interface's own */
	u8 protocol_override; /* us_proto::DEVICE: the interface's own */
	int (*init)(us_data *us);
};

/* The storage record of one interface: the private area of its SCSI host. */
struct us_data {
	::mutex dev_mutex;
	usb_device *udev;
	usb_interface *intf;
	const us_unusual_dev *entry;
	unsigned long fixed_flags;
	unsigned long dyn_flags;
	unsigned bulk_out, bulk_in, ctrl_out, ctrl_in, intr_in;
	const char *transport_name;
	const char *protocol_name;
	u32 csw_signature;
	bool csw_signature_learnt; /* a first signature of 0 is learnt too */
	u8 subclass, protocol, max_lun, ifnum, intr_interval;
	transport_fn transport;
	reset_fn transport_reset;
	command_set_fn command_set;
	scsi_cmnd *cmd;
	unsigned tag;
	char scsi_name[32];
	urb *xfer_urb;
	usb_ctrlrequest *setup;
	usb_sg_request sg_req;
	unsigned char *io_buf;
	dma_addr_t io_dma;
	task_struct *thread;
	completion command_ready;
	completion notify;
	wait_queue_head delay_wait;
	delayed_work scan_work;
	void *extra;
	extra_destructor_fn extra_destructor;
	bool last_sector_check;
	int last_sector_failures;
};

inline Scsi_Host *storage_host(us_data *us)
{
	return reinterpret_cast<Scsi_Host *>(reinterpret_cast<char *>(us) - __builtin_offsetof(Scsi_Host, hostdata));
}
inline us_data *host_storage(Scsi_Host *host) { return static_cast<us_data *>(shost_priv(host)); }

/* The driver: registration, probe stages, resets and disconnection. */
int usb_stor_init();
void usb_stor_exit();
int usb_stor_probe1(us_data **pus, usb_interface *intf, const usb_device_id *id, const us_unusual_dev *entry);
int usb_stor_probe2(us_data *us);
void usb_stor_disconnect(usb_interface *intf);
int usb_stor_pre_reset(usb_interface *intf);
int usb_stor_post_reset(usb_interface *intf);
int usb_stor_control_thread(void *us);
extern usb_driver usb_stor_driver;
extern unsigned usb_stor_delay_use;

/* Transports. */
int usb_stor_msg_common(us_data *us, int timeout);
int usb_stor_control_msg(us_data *us, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
			 u16 size, int timeout);
int usb_stor_clear_halt(us_data *us, unsigned pipe);
int usb_stor_ctrl_transfer(us_data *us, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
			   u16 size);
int usb_stor_bulk_transfer_buf(us_data *us, unsigned pipe, void *buf, unsigned length, unsigned *act_len);
int usb_stor_bulk_transfer_sg(us_data *us, unsigned pipe, void *buf, unsigned length, int use_sg, int *residual);
int usb_stor_bulk_srb(us_data *us, unsigned pipe, scsi_cmnd *cmd);
int usb_stor_Bulk_transport(scsi_cmnd *cmd, us_data *us);
int usb_stor_CB_transport(scsi_cmnd *cmd, us_data *us);
int usb_stor_Bulk_reset(us_data *us);
int usb_stor_CB_reset(us_data *us);
int usb_stor_Bulk_max_lun(us_data *us);
void usb_stor_stop_transport(us_data *us);
int usb_stor_port_reset(us_data *us);
void usb_stor_invoke_transport(scsi_cmnd *cmd, us_data *us);
extern const unsigned char usb_stor_sense_invalidCDB[18];

/* The SCSI host and the command-set handlers. */
extern scsi_host_template usb_stor_host_template;
void usb_stor_report_device_reset(us_data *us);
void usb_stor_report_bus_reset(us_data *us);
void usb_stor_transparent_scsi_command(scsi_cmnd *cmd, us_data *us);
void usb_stor_pad12_command(scsi_cmnd *cmd, us_data *us);
void usb_stor_ufi_command(scsi_cmnd *cmd, us_data *us);
enum xfer_dir { INTO_COMMAND = 0, OUT_OF_COMMAND = 1 };
unsigned usb_stor_access_xfer_buf(unsigned char *buffer, unsigned buflen, scsi_cmnd *cmd, scatterlist **sgptr,
				  unsigned *offset, xfer_dir dir);
unsigned usb_stor_set_xfer_buf(unsigned char *buffer, unsigned buflen, scsi_cmnd *cmd);
void fill_inquiry_response(us_data *us, unsigned char *data, unsigned data_len);

/* The device table and its init operations. */
extern const usb_device_id usb_storage_usb_ids[];
extern const us_unusual_dev us_unusual_dev_list[];
extern unsigned usb_stor_swi_tru_install, usb_stor_option_zero_cd;
int usb_stor_euscsi_init(us_data *us);
int usb_stor_ucr61s2b_init(us_data *us);
int usb_stor_huawei_e220_init(us_data *us);
int sierra_ms_init(us_data *us);
int option_ms_init(us_data *us);
int usb_usual_ignore_device(usb_interface *intf);
