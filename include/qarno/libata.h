/*
 * The ATA library's records: a host driver describes its controller as one
 * ata_host of ata_ports; a port has a host link (and maybe a slave link or
 * port-multiplier links), a link up to two ata_devices; commands travel in
 * the port's 32 ata_queued_cmd blocks carrying an ata_taskfile. The library
 * calls the driver through ata_port_operations, whose empty slots are filled
 * from the tables it inherits when the host starts.
 *
 * Locks: [H] the host lock (interrupts masked; every port's lock points at
 * it), [E] owned by the port's error handler, [a] atomic bit operations,
 * [I] set at allocation or registration, then read-only.
 */
#pragma once

#include <qarno/ata.h>
#include <qarno/completion.h>
#include <qarno/device.h>
#include <qarno/interrupt.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/scatterlist.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

/* Declares the shared vocabulary of an ATA host library: flag words, the records for hosts, ports,
   links, devices and commands, the table of driver callbacks, and the entry points that work on
   them. A host points at its ports; each port embeds its host link and command blocks, and each
   link embeds its devices, while back pointers such as dev->link->ap->host lead up again. A SCSI
   request is translated into a taskfile in one of the port's command blocks, handed to the driver
   through qc_prep and qc_issue, and finished by ata_qc_complete. Failures are gathered in a link's
   eh_info under the host lock and dealt with later in the error thread, which keeps its own
   eh_context. The inline predicates at the end answer the common questions about class, tag and
   link from these records alone. */
struct Scsi_Host;
struct scsi_cmnd;
struct scsi_device;
struct scsi_host_template;
struct scsi_transport_template;
struct task_struct;
struct pci_dev;
struct platform_device;

/* Far above any slot number, so ata_tag_valid rejects it and __ata_qc_from_tag turns it into a
   null pointer. Zero could not mean "none", because tag 0 is a real command block. */
constexpr unsigned ATA_TAG_POISON = 0xfafbfcfd;
constexpr unsigned ATA_EH_DESC_LEN = 80;
/* Second dimension of cmd_timeout_idx: each device keeps this many separate positions in the
   escalating timeouts. */
constexpr unsigned ATA_EH_CMD_TIMEOUT_TABLE_SIZE = 6;
constexpr unsigned ATA_ERING_SIZE = 32;

/* Outcome bits of a command (err_mask). */
constexpr unsigned AC_ERR_DEV = 0x1;
/* The causes are single bits so that one command can gather several: a device error together with
   a timeout is 0x1 | 0x4 = 0x5, and a mask of 0 means no error. */
constexpr unsigned AC_ERR_HSM = 0x2;
constexpr unsigned AC_ERR_TIMEOUT = 0x4;
constexpr unsigned AC_ERR_MEDIA = 0x8;
constexpr unsigned AC_ERR_ATA_BUS = 0x10;
constexpr unsigned AC_ERR_HOST_BUS = 0x20;
constexpr unsigned AC_ERR_SYSTEM = 0x40;
constexpr unsigned AC_ERR_INVALID = 0x80;
constexpr unsigned AC_ERR_OTHER = 0x100;
constexpr unsigned AC_ERR_NODEV_HINT = 0x200;
constexpr unsigned AC_ERR_NCQ = 0x400;

/* Command-block flags. */
constexpr unsigned long ATA_QCFLAG_ACTIVE = 0x1;
constexpr unsigned long ATA_QCFLAG_DMAMAP = 0x2;
constexpr unsigned long ATA_QCFLAG_IO = 0x8;
constexpr unsigned long ATA_QCFLAG_RESULT_TF = 0x10;
constexpr unsigned long ATA_QCFLAG_CLEAR_EXCL = 0x20;
constexpr unsigned long ATA_QCFLAG_QUIET = 0x40;
constexpr unsigned long ATA_QCFLAG_RETRY = 0x80;
constexpr unsigned long ATA_QCFLAG_FAILED = 0x10000;
constexpr unsigned long ATA_QCFLAG_SENSE_VALID = 0x20000;
constexpr unsigned long ATA_QCFLAG_EH_SCHEDULED = 0x40000;

/* Port flags (static capabilities). */
constexpr unsigned long ATA_FLAG_SLAVE_POSS = 0x1;
constexpr unsigned long ATA_FLAG_SATA = 0x2;
constexpr unsigned long ATA_FLAG_NO_ATAPI = 0x40;
constexpr unsigned long ATA_FLAG_PIO_DMA = 0x80;
constexpr unsigned long ATA_FLAG_PIO_LBA48 = 0x100;
constexpr unsigned long ATA_FLAG_PIO_POLLING = 0x200;
constexpr unsigned long ATA_FLAG_NCQ = 0x400;
constexpr unsigned long ATA_FLAG_NO_POWEROFF_SPINDOWN = 0x800;
constexpr unsigned long ATA_FLAG_NO_HIBERNATE_SPINDOWN = 0x1000;
constexpr unsigned long ATA_FLAG_FPDMA_AA = 0x4000;
constexpr unsigned long ATA_FLAG_IGN_SIMPLEX = 0x8000;
constexpr unsigned long ATA_FLAG_NO_IORDY = 0x10000;
constexpr unsigned long ATA_FLAG_AN = 0x40000;
/* States what the controller can do and is what sata_pmp_supported tests. Whether a multiplier is
   really there is a separate question, answered by nr_pmp_links. */
constexpr unsigned long ATA_FLAG_PMP = 0x80000;
constexpr unsigned long ATA_FLAG_EM = 0x200000;
constexpr unsigned long ATA_FLAG_SW_ACTIVITY = 0x400000;
constexpr unsigned long ATA_FLAG_NO_DIPM = 0x800000;

/* Port state flags. */
constexpr unsigned long ATA_PFLAG_EH_PENDING = 0x1;
/* Kept apart from EH_PENDING so that a new request can be recorded while a run is still going on;
   both together read 0x3. */
constexpr unsigned long ATA_PFLAG_EH_IN_PROGRESS = 0x2;
constexpr unsigned long ATA_PFLAG_FROZEN = 0x4;
constexpr unsigned long ATA_PFLAG_RECOVERED = 0x8;
constexpr unsigned long ATA_PFLAG_LOADING = 0x10;
constexpr unsigned long ATA_PFLAG_SCSI_HOTPLUG = 0x40;
constexpr unsigned long ATA_PFLAG_INITIALIZING = 0x80;
constexpr unsigned long ATA_PFLAG_RESETTING = 0x100;
constexpr unsigned long ATA_PFLAG_UNLOADING = 0x200;
constexpr unsigned long ATA_PFLAG_UNLOADED = 0x400;
constexpr unsigned long ATA_PFLAG_SUSPENDED = 0x20000;
constexpr unsigned long ATA_PFLAG_PM_PENDING = 0x40000;
constexpr unsigned long ATA_PFLAG_PIO32 = 0x100000;
constexpr unsigned long ATA_PFLAG_PIO32CHANGE = 0x200000;

/* Host flags. */
constexpr unsigned long ATA_HOST_SIMPLEX = 0x1;
constexpr unsigned long ATA_HOST_STARTED = 0x2;
constexpr unsigned long ATA_HOST_PARALLEL_SCAN = 0x4;
constexpr unsigned long ATA_HOST_IGNORE_ATA = 0x8;

/* Link flags. */
constexpr unsigned ATA_LFLAG_NO_HRST = 0x2;
constexpr unsigned ATA_LFLAG_NO_SRST = 0x4;
constexpr unsigned ATA_LFLAG_ASSUME_ATA = 0x8;
constexpr unsigned ATA_LFLAG_ASSUME_SEMB = 0x10;
/* A mask for asking whether either class is assumed, 0x8 | 0x10 = 0x18. Setting the whole mask
   would name two classes at once. */
constexpr unsigned ATA_LFLAG_ASSUME_CLASS = ATA_LFLAG_ASSUME_ATA | ATA_LFLAG_ASSUME_SEMB;
constexpr unsigned ATA_LFLAG_NO_RETRY = 0x20;
constexpr unsigned ATA_LFLAG_DISABLED = 0x40;
constexpr unsigned ATA_LFLAG_SW_ACTIVITY = 0x80;
constexpr unsigned ATA_LFLAG_NO_LPM = 0x100;
constexpr unsigned ATA_LFLAG_RST_ONCE = 0x200;

/* Device flags. */
constexpr unsigned long ATA_DFLAG_LBA = 0x1;
constexpr unsigned long ATA_DFLAG_LBA48 = 0x2;
constexpr unsigned long ATA_DFLAG_CDB_INTR = 0x4;
constexpr unsigned long ATA_DFLAG_NCQ = 0x8;
constexpr unsigned long ATA_DFLAG_FLUSH_EXT = 0x10;
constexpr unsigned long ATA_DFLAG_AN = 0x80;
constexpr unsigned long ATA_DFLAG_DMADIR = 0x400;
/* Covers bits 0 to 11. Clearing it from 0x100b (LBA, LBA48, NCQ and PIO) leaves 0x1000, so PIO
   stays while the configured features go. A new flag's position therefore decides whether it is
   dropped along with them. */
constexpr unsigned long ATA_DFLAG_CFG_MASK = 0xfff;
constexpr unsigned long ATA_DFLAG_PIO = 0x1000;
constexpr unsigned long ATA_DFLAG_NCQ_OFF = 0x2000;
constexpr unsigned long ATA_DFLAG_SLEEPING = 0x8000;
constexpr unsigned long ATA_DFLAG_DUBIOUS_XFER = 0x10000;
constexpr unsigned long ATA_DFLAG_NO_UNLOAD = 0x20000;
constexpr unsigned long ATA_DFLAG_UNLOCK_HPA = 0x40000;
/* Covers bits 0 to 23: 0x1000003 with these bits cleared becomes 0x1000000, which drops LBA and
   LBA48 but keeps a detach request. */
constexpr unsigned long ATA_DFLAG_INIT_MASK = 0xffffff;
/* The first bit beyond ATA_DFLAG_INIT_MASK. Were it any lower, initialising the device record
   again would lose a detach that is still pending. */
constexpr unsigned long ATA_DFLAG_DETACH = 0x1000000;
constexpr unsigned long ATA_DFLAG_DETACHED = 0x2000000;
constexpr unsigned long ATA_DFLAG_DA = 0x4000000;
constexpr unsigned long ATA_DFLAG_DEVSLP = 0x8000000;

/* Quirk bits. */
constexpr unsigned ATA_HORKAGE_DIAGNOSTIC = 0x1;
constexpr unsigned ATA_HORKAGE_NODMA = 0x2;
constexpr unsigned ATA_HORKAGE_NONCQ = 0x4;
constexpr unsigned ATA_HORKAGE_MAX_SEC_128 = 0x8;
constexpr unsigned ATA_HORKAGE_BROKEN_HPA = 0x10;
constexpr unsigned ATA_HORKAGE_DISABLE = 0x20;
constexpr unsigned ATA_HORKAGE_HPA_SIZE = 0x40;
constexpr unsigned ATA_HORKAGE_IVB = 0x100;
constexpr unsigned ATA_HORKAGE_STUCK_ERR = 0x200;
constexpr unsigned ATA_HORKAGE_BRIDGE_OK = 0x400;
constexpr unsigned ATA_HORKAGE_ATAPI_MOD16_DMA = 0x800;
constexpr unsigned ATA_HORKAGE_FIRMWARE_WARN = 0x1000;
constexpr unsigned ATA_HORKAGE_1_5_GBPS = 0x2000;
constexpr unsigned ATA_HORKAGE_NOSETXFER = 0x4000;
constexpr unsigned ATA_HORKAGE_BROKEN_FPDMA_AA = 0x8000;
constexpr unsigned ATA_HORKAGE_DUMP_ID = 0x10000;
constexpr unsigned ATA_HORKAGE_MAX_SEC_LBA48 = 0x20000;

/* Error-handling actions and info flags. */
constexpr unsigned ATA_EH_REVALIDATE = 0x1;
constexpr unsigned ATA_EH_SOFTRESET = 0x2;
constexpr unsigned ATA_EH_HARDRESET = 0x4;
/* For testing whether any reset is wanted: action & 0x6 is non-zero for a soft reset, a hard reset
   or both. */
constexpr unsigned ATA_EH_RESET = ATA_EH_SOFTRESET | ATA_EH_HARDRESET;
constexpr unsigned ATA_EH_ENABLE_LINK = 0x8;
constexpr unsigned ATA_EH_PARK = 0x20;
constexpr unsigned ATA_EHI_HOTPLUGGED = 0x1;
constexpr unsigned ATA_EHI_NO_AUTOPSY = 0x4;
constexpr unsigned ATA_EHI_QUIET = 0x8;
constexpr unsigned ATA_EHI_NO_RECOVERY = 0x10;
constexpr unsigned ATA_EHI_DID_SOFTRESET = 0x10000;
/* A bit of its own next to DID_SOFTRESET, so one run can record that both kinds of reset took
   place. */
constexpr unsigned ATA_EHI_DID_HARDRESET = 0x20000;
constexpr unsigned ATA_EHI_PRINTINFO = 0x40000;
constexpr unsigned ATA_EHI_SETMODE = 0x80000;
constexpr unsigned ATA_EHI_POST_SETMODE = 0x100000;

/* Message classes (msg_enable). */
constexpr unsigned ATA_MSG_DRV = 0x1;
constexpr unsigned ATA_MSG_INFO = 0x2;
constexpr unsigned ATA_MSG_PROBE = 0x4;
constexpr unsigned ATA_MSG_WARN = 0x8;
constexpr unsigned ATA_MSG_MALLOC = 0x10;
constexpr unsigned ATA_MSG_CTL = 0x20;
constexpr unsigned ATA_MSG_INTR = 0x40;
constexpr unsigned ATA_MSG_ERR = 0x80;

/* Link power-management policies. */
enum : unsigned {
	/* Zero, so a link whose fields have just been cleared by ata_link_init reads as having no
	   known policy. The values after it rise with the power saved. */
	ATA_LPM_UNKNOWN = 0,
	ATA_LPM_MAX_POWER = 1,
	ATA_LPM_MED_POWER = 2,
	ATA_LPM_MIN_POWER = 3,
};

/* Answers of qc_defer. */
constexpr int ATA_DEFER_LINK = 1;
/* Zero is left to mean that the command may be issued now. LINK says that only this link has to
   wait, PORT that the whole port is busy. */
constexpr int ATA_DEFER_PORT = 2;

/* Speed-down requests; QUIET may be added to any. */
enum : unsigned {
	ATA_DNXFER_PIO = 0,
	ATA_DNXFER_DMA = 1,
	ATA_DNXFER_40C = 2,
	ATA_DNXFER_FORCE_PIO = 3,
	ATA_DNXFER_FORCE_PIO0 = 4,
	/* The top bit sits clear of the small request numbers, so it can be ORed in and masked off
	   again: 0x80000001 is ATA_DNXFER_DMA without the message. The value does not fit a signed
	   int, hence the unsigned enumeration. */
	ATA_DNXFER_QUIET = 0x80000000u,
};

/* Field selection of ata_timing_merge. */
constexpr unsigned ATA_TIMING_SETUP = 0x1, ATA_TIMING_ACT8B = 0x2, ATA_TIMING_REC8B = 0x4,
		   ATA_TIMING_CYC8B = 0x8, ATA_TIMING_8BIT = 0xe, ATA_TIMING_ACTIVE = 0x10,
		   ATA_TIMING_RECOVER = 0x20, ATA_TIMING_DMACK_HOLD = 0x40, ATA_TIMING_CYCLE = 0x80,
		   ATA_TIMING_UDMA = 0x100, ATA_TIMING_ALL = 0x1ff;

/* Iteration modes. */
enum ata_link_iter_mode : int {
	/* ata_for_each_link builds these names by pasting its mode argument onto ATA_LITER_, so
	   renaming one breaks loops that never spell out the full name. */
	ATA_LITER_EDGE = 0,
	ATA_LITER_HOST_FIRST = 1,
	ATA_LITER_PMP_FIRST = 2,
};
enum ata_dev_iter_mode : int {
	/* Pasted together by ata_for_each_dev in the same way. The ENABLED modes pass over devices
	   whose class is not an enabled one; the ALL modes visit empty positions too, which probing
	   needs. */
	ATA_DITER_ENABLED = 0,
	ATA_DITER_ENABLED_REVERSE = 1,
	ATA_DITER_ALL = 2,
	ATA_DITER_ALL_REVERSE = 3,
};

struct ata_host;
struct ata_port;
struct ata_link;
struct ata_device;
struct ata_queued_cmd;
struct ata_port_operations;

/* Names the lock a host's ports share; one processor, no preemption: holding it is masking interrupts. */
struct ata_host_lock {
	/* Carries no state. What the ports share is the address of the lock object, which their lock
	   pointers hold. */
	int unused;
};

/* The ATA register image of a command; hob_* are the previous-content bytes of LBA48 commands. */
struct ata_taskfile {
	unsigned long flags; /* ATA_TFLAG_* */
	u8 protocol;         /* ATA_PROT_* */
	u8 ctl;
	u8 hob_feature;
	u8 hob_nsect;
	/* A 48-bit address is spread over six bytes, lowest first, with the upper three in the hob
	   fields. Sector 0x123456789abc gives lbal 0xbc, lbam 0x9a, lbah 0x78, hob_lbal 0x56, hob_lbam
	   0x34 and hob_lbah 0x12. */
	u8 hob_lbal;
	u8 hob_lbam;
	u8 hob_lbah;
	/* For NCQ reads and writes the ATA standard moves the sector count into the feature pair,
	   because nsect then carries the tag in bits 3 to 7. */
	u8 feature;
	/* A count of 0 stands for the maximum: 256 sectors in a 28-bit command, 65536 in a 48-bit one,
	   where hob_nsect supplies the high byte. So 256 sectors in a 48-bit command are nsect 0 and
	   hob_nsect 1. */
	u8 nsect;
	u8 lbal;
	u8 lbam;
	u8 lbah;
	u8 device;
	u8 command; /* status on read-back */
};
/* Fixes the layout: 4 bytes of flags and 14 single bytes end at offset 18, and the 4-byte
   alignment pads the record to 20. It holds only where unsigned long is 32 bits wide, so a build
   with a wider long stops here. */
static_assert(sizeof(ata_taskfile) == 20 && __builtin_offsetof(ata_taskfile, protocol) == 4 &&
	      __builtin_offsetof(ata_taskfile, ctl) == 5 && __builtin_offsetof(ata_taskfile, hob_feature) == 6 &&
	      __builtin_offsetof(ata_taskfile, hob_lbah) == 10 && __builtin_offsetof(ata_taskfile, feature) == 11 &&
	      __builtin_offsetof(ata_taskfile, nsect) == 12 && __builtin_offsetof(ata_taskfile, lbah) == 15 &&
	      __builtin_offsetof(ata_taskfile, device) == 16 && __builtin_offsetof(ata_taskfile, command) == 17);

/* Taskfile register addresses of a taskfile-interface port; 0 = absent. */
struct ata_ioports {
	void *cmd_addr;
	void *data_addr;
	/* In the standard layout error and feature are one register, as are status and command, and
	   alternate status and control: the first of each pair is what a read returns, the second what
	   a write sets. They have separate pointers because some controllers place them apart. */
	void *error_addr;
	void *feature_addr;
	void *nsect_addr;
	void *lbal_addr;
	void *lbam_addr;
	void *lbah_addr;
	void *device_addr;
	void *status_addr;
	void *command_addr;
	void *altstatus_addr;
	void *ctl_addr;
	/* Base of the channel's bus-master block, to which ATA_DMA_CMD, ATA_DMA_STATUS and
	   ATA_DMA_TABLE_OFS are added. */
	void *bmdma_addr;
	void *scr_addr;
};
static_assert(sizeof(ata_ioports) == 15 * sizeof(void *) &&
	      __builtin_offsetof(ata_ioports, status_addr) == 9 * sizeof(void *) &&
	      __builtin_offsetof(ata_ioports, ctl_addr) == 12 * sizeof(void *) &&
	      __builtin_offsetof(ata_ioports, scr_addr) == 14 * sizeof(void *));

/* One bus-master DMA table entry (SFF-8038i), little-endian on the bus. */
struct ata_bmdma_prd {
	u32 addr;
	/* The low 16 bits are the byte count, where 0 means 64 KB, and the top bit is ATA_PRD_EOT. A
	   last entry of 512 bytes is 0x80000200 before conversion to little-endian. */
	u32 flags_len;
};
static_assert(sizeof(ata_bmdma_prd) == 8);

/* A link holds two of these: eh_info collects what interrupts and other contexts report under the
   host lock, and eh_context.i is the handler's own copy. Events that arrive during a run therefore
   do not change the one being worked on. */
struct ata_eh_info {
	ata_device *dev;   /* the device concerned, or none for the whole link */
	u32 serror;
	unsigned err_mask; /* AC_ERR_* */
	unsigned action;   /* ATA_EH_* */
	/* Actions for a single device, indexed by devno. Only those in ATA_EH_PERDEV_MASK make sense
	   here; a reset concerns the whole link and belongs in action. */
	unsigned dev_action[ATA_MAX_DEVICES];
	unsigned flags;    /* ATA_EHI_* */
	unsigned probe_mask;
	char desc[ATA_EH_DESC_LEN];
	/* How much of desc is in use, so that further pieces can be appended without measuring the
	   text again. */
	int desc_len;
};

struct ata_eh_context {
	ata_eh_info i;
	int tries[ATA_MAX_DEVICES];
	/* How far each device has moved up the timeouts for each group of commands:
	   ata_internal_cmd_timeout reads the position and ata_internal_cmd_timed_out advances it. */
	int cmd_timeout_idx[ATA_MAX_DEVICES][ATA_EH_CMD_TIMEOUT_TABLE_SIZE];
	/* One class code per devno, the same shape that the reset callbacks fill in through their
	   classes argument. */
	unsigned classes[ATA_MAX_DEVICES];
	unsigned did_probe_mask;
	unsigned unloaded_mask;
	unsigned saved_ncq_enabled;
	u8 saved_xfer_mode[ATA_MAX_DEVICES];
	/* The ATA_EH_* intervals are in milliseconds, so they need converting before they are compared
	   with this. As jiffies wrap, the comparison has to be the wrap-aware kind. */
	unsigned long last_reset; /* jiffies */
};

struct ata_ering_entry {
	unsigned eflags;
	unsigned err_mask;
	u64 timestamp;
};
struct ata_ering {
	int cursor;
	ata_ering_entry ring[ATA_ERING_SIZE];
};

/* The order of the fields matters. What lies from n_sectors up to ering is wiped whenever the
   record is initialised again, so a new field that has to survive belongs above n_sectors. The
   error history comes after the wiped part, so it survives and can still count against the device
   after a reset. */
struct ata_device {
	ata_link *link;             /* [I] */
	unsigned devno;             /* [I] 0 or 1 */
	unsigned horkage;           /* [H] ATA_HORKAGE_* */
	unsigned long flags;        /* [H] ATA_DFLAG_*; bits 24 and up survive ata_dev_init */
	scsi_device *sdev;
	void *private_data;
	device tdev;                /* transport object */
	/* ata_dev_init clears from here up to ering */
	u64 n_sectors;              /* 512-byte sectors */
	/* Larger than n_sectors when a host protected area hides the end of the disk. */
	u64 n_native_sectors;       /* 0 until read */
	unsigned class_;            /* ATA_DEV_*; "class" in the records' own words */
	unsigned long unpark_deadline;
	u8 pio_mode;
	u8 dma_mode;                /* XFER_NONE: none */
	u8 xfer_mode;
	unsigned xfer_shift;        /* ATA_SHIFT_* of the mode in use */
	unsigned multi_count;       /* sectors per multiple block, 0 = off */
	unsigned max_sectors;
	unsigned cdb_len;
	/* Bit n allows mode n of its family: a udma_mask of 0x3f allows UDMA modes 0 to 5, and
	   clearing its top bit to 0x1f steps down to mode 4. The same holds for the two masks beside
	   it. */
	unsigned long pio_mask;
	unsigned long mwdma_mask;
	unsigned long udma_mask;
	u16 cylinders;
	u16 heads;
	u16 sectors;
	/* A device is either a disk or the like, or a port multiplier, so the two views share storage
	   and class_ tells which one is valid. Writing one destroys the other. */
	union {
		u16 id[ATA_ID_WORDS];             /* IDENTIFY data, host order */
		u32 gscr[SATA_PMP_GSCR_DWORDS];   /* port multiplier's registers */
	};
	u8 devslp_timing[ATA_LOG_DEVSLP_SIZE];
	/* Lies in the wiped region, so the count starts again from 0 when the device is initialised. */
	int spdn_cnt;
	/* ata_dev_init clears up to here */
	ata_ering ering;
};
static_assert(sizeof(ata_device::id) == ATA_SECT_SIZE && sizeof(ata_device::gscr) == ATA_SECT_SIZE &&
	      sizeof(ata_device::devslp_timing) == 8);

/* The region from active_tag up to device, both error-handling records included, is wiped on
   initialisation; ap, pmp and tdev lie outside it. Zeroed memory alone does not describe an idle
   link, since 0 is a valid active_tag: idle is ATA_TAG_POISON with sactive 0. */
struct ata_link {
	ata_port *ap;                  /* [I] */
	/* ata_dev_num adds devno to this. The second device on a shared host link is 0 + 1 = 1, and
	   the device on a slave link is 1 + 0 = 1, so it has the same number either way. */
	int pmp;                       /* [I] 0 host link, 1 slave link, 0-14 PMP links */
	::device tdev;                 /* transport object */
	/* ata_link_init clears from here up to device */
	unsigned active_tag;           /* [H] non-NCQ command in flight, ATA_TAG_POISON when none */
	/* Bit n stands for tag n, so tags 0 and 5 in flight read 0x21. Queued and unqueued commands
	   may not be mixed on a link, so a valid active_tag and a non-zero sactive are alternatives,
	   and ata_link_active accepts either. */
	u32 sactive;                   /* [H] NCQ commands in flight */
	unsigned flags;                /* ATA_LFLAG_* */
	u32 saved_scontrol;
	unsigned hw_sata_spd_limit;    /* bit g-1: generation g allowed */
	/* The limit in force, which can be lowered after errors while hw_sata_spd_limit keeps what the
	   hardware allows. The highest set bit names the fastest generation still allowed: 0x7 is the
	   third, 0x3 the second. */
	unsigned sata_spd_limit;
	unsigned sata_spd;             /* 1, 2, 3; 0 not determined */
	unsigned lpm_policy;
	ata_eh_info eh_info;           /* [H] */
	ata_eh_context eh_context;     /* [E] */
	/* Two records exist on every link, even where only one device can be attached.
	   ata_link_max_devices gives the number that is meaningful. */
	ata_device device[ATA_MAX_DEVICES];
};

struct ata_port_stats {
	unsigned long unhandled_irq;
	unsigned long idle_irq;
	unsigned long rw_reqbuf;
};

/* One command from allocation to completion. The blocks are embedded in the port and reused, so a
   pointer to one is good only while its tag is held; after it is freed the same address may
   describe another command. */
struct ata_queued_cmd {
	ata_port *ap;
	ata_device *dev;
	scsi_cmnd *scsicmd;                  /* none for internal commands */
	void (*scsidone)(scsi_cmnd *cmd);
	ata_taskfile tf;
	u8 cdb[ATAPI_CDB_LEN];
	unsigned long flags;                 /* ATA_QCFLAG_* */
	/* While the block is in use this is also its index in ap->qcmd, which is how __ata_qc_from_tag
	   finds it, and the number of its bit in qc_allocated and qc_active. */
	unsigned tag;                        /* ATA_TAG_POISON when free */
	unsigned n_elem;
	/* DMA mapping may merge neighbouring entries, for example 8 into 5, leaving n_elem at 5.
	   Unmapping has to be given the original count, so it is kept here. */
	unsigned orig_n_elem;
	int dma_dir;                         /* dma_data_direction */
	unsigned sect_size;
	unsigned nbytes;
	unsigned extrabytes;
	/* Bytes of the whole command already moved by programmed I/O. cursg and cursg_ofs hold the
	   matching place in the scatter list, so the three have to advance together. */
	unsigned curbytes;
	/* An entry inside the block that sg can point at when the transfer is a single buffer. A block
	   used that way points into itself and cannot simply be copied. */
	scatterlist sgent;
	scatterlist *sg;
	scatterlist *cursg;
	unsigned cursg_ofs;
	unsigned err_mask;                   /* AC_ERR_* */
	/* The registers read back after the command, through qc_fill_rtf. They are kept apart from tf
	   so that the command as issued is still there for a retry or a report. */
	ata_taskfile result_tf;
	/* Run when the command finishes. ata_scsi_qc_complete and ata_qc_complete_internal have this
	   signature: one answers the SCSI layer, the other serves a caller waiting in
	   ata_exec_internal_sg. */
	void (*complete_fn)(ata_queued_cmd *qc);
	void *private_data;
	void *lldd_task;
};

struct ata_port {
	Scsi_Host *scsi_host;
	ata_port_operations *ops;
	ata_host_lock *lock;
	unsigned long flags;             /* ATA_FLAG_*; owned by EH once running */
	unsigned long pflags;            /* [H] ATA_PFLAG_* */
	int print_id;                    /* -1 until registered */
	unsigned port_no;
	ata_ioports ioaddr;
	u8 ctl;
	/* The device-control value last written, next to ctl as the value normally wanted; comparing
	   against it lets a write that changes nothing be skipped. */
	u8 last_ctl;
	/* The delayed work leads only to the port, so the link that ata_sff_queue_pio_task was given
	   is left here for it. */
	ata_link *sff_pio_task_link;
	delayed_work sff_pio_task;
	ata_bmdma_prd *bmdma_prd;
	/* What the bus-master engine is given; bmdma_prd is the processor's pointer to the same table.
	   The two are not interchangeable. */
	unsigned bmdma_prd_dma;          /* bus address of bmdma_prd */
	unsigned long pio_mask;
	unsigned long mwdma_mask;
	unsigned long udma_mask;
	unsigned cbl;                    /* ATA_CBL_* */
	ata_queued_cmd qcmd[ATA_MAX_QUEUE];
	unsigned long qc_allocated;      /* [a] */
	/* Bit n is set while tag n is issued. A block is allocated before it is issued, so a tag can
	   be set in qc_allocated and still be clear here. */
	unsigned long qc_active;         /* [H] */
	int nr_active_links;             /* [H] */
	ata_link link;
	/* Unlike link, which is always part of the port, this is a pointer and may be null. pmp_link
	   is likewise separate, an array whose length is nr_pmp_links. */
	ata_link *slave_link;
	int nr_pmp_links;
	ata_link *pmp_link;
	ata_link *excl_link;
	ata_port_stats stats;
	ata_host *host;
	device *dev;
	device tdev;
	mutex scsi_scan_mutex;
	delayed_work hotplug_task;
	work_item scsi_rescan_task;
	unsigned hsm_task_state;
	u32 msg_enable;
	list_head eh_done_q;
	wait_queue_head eh_wait_q;
	int eh_tries;
	completion park_req_pending;
	pm_message_t pm_mesg;
	/* Points at storage outside the port, where the outcome of a power request is left; that
	   storage has to outlive the request. */
	int *pm_result;
	unsigned target_lpm_policy;
	timer_list fastdrain_timer;
	/* A count kept between ticks of fastdrain_timer, so that a tick can tell whether commands have
	   finished since the one before. */
	unsigned long fastdrain_cnt;
	int em_message_type;
	void *private_data;
	/* It starts on a 32-byte boundary and its 512 bytes fill whole 32-byte blocks. With cache
	   lines of up to that size, cache maintenance for a device transfer therefore does not reach
	   the neighbouring fields. The port's own allocation has to honour the alignment as well. */
	u8 sector_buf[ATA_SECT_SIZE] __attribute__((aligned(32)));
};

struct ata_host {
	ata_host_lock lock;
	device *dev;
	void *const *iomap;
	unsigned n_ports;
	void *private_data;
	ata_port_operations *ops;
	unsigned long flags;      /* ATA_HOST_* */
	mutex eh_mutex;
	/* Names the thread inside eh_mutex, so that a helper about to sleep can tell whether its
	   caller holds the mutex and has to give it up meanwhile. */
	task_struct *eh_owner;
	/* On a simplex host only one channel may use DMA at a time; this is the port that has claimed
	   it. */
	ata_port *simplex_claimed;
	/* A flexible array, so sizeof(ata_host) leaves it out and the allocation has to add it. Two
	   ports need three pointers, with ports[2] null, and a loop may stop either at n_ports or at
	   the null. */
	ata_port *ports[];        /* n_ports + 1; the last stays null */
};

using ata_prereset_fn_t = int (*)(ata_link *link, unsigned long deadline);
using ata_reset_fn_t = int (*)(ata_link *link, unsigned *classes, unsigned long deadline);
using ata_postreset_fn_t = void (*)(ata_link *link, unsigned *classes);

/*
 * The host driver's operations, 59 slots then inherits. An empty slot is
 * skipped or falls back where its caller says so; qc_prep, qc_issue and
 * qc_fill_rtf must be present on ports that run commands, scr_write
 * whenever scr_read is. The qc_* slots run under the host lock; resets,
 * mode setting and the error handler in the port's error-handling thread.
 * A slot holding an error-encoded pointer stops inheritance and ends empty.
 */
struct ata_port_operations {
	int (*qc_defer)(ata_queued_cmd *qc);
	int (*check_atapi_dma)(ata_queued_cmd *qc);
	void (*qc_prep)(ata_queued_cmd *qc);
	/* Returns an AC_ERR_* mask rather than an errno: 0 when the hardware took the command,
	   otherwise the reason it failed. */
	unsigned (*qc_issue)(ata_queued_cmd *qc);
	bool (*qc_fill_rtf)(ata_queued_cmd *qc);
	int (*cable_detect)(ata_port *ap);
	/* Takes and returns all transfer families packed into one word, as ata_pack_xfermask builds
	   it. A filter takes modes away by clearing bits. */
	unsigned long (*mode_filter)(ata_device *dev, unsigned long xfer_mask);
	void (*set_piomode)(ata_port *ap, ata_device *dev);
	void (*set_dmamode)(ata_port *ap, ata_device *dev);
	int (*set_mode)(ata_link *link, ata_device **r_failed_dev);
	/* Fills id using the taskfile its caller prepared, and returns an AC_ERR_* mask.
	   ata_do_dev_read_id has this signature, so a driver's version can call it and then correct
	   the words. */
	unsigned (*read_id)(ata_device *dev, ata_taskfile *tf, u16 *id);
	void (*dev_config)(ata_device *dev);
	/* Stops the port from raising interrupts or making progress until thaw; the error handler
	   relies on this to work on the port undisturbed. */
	void (*freeze)(ata_port *ap);
	void (*thaw)(ata_port *ap);
	ata_prereset_fn_t prereset;
	/* The deadline is an absolute time in jiffies, not a length. It can be passed down unchanged
	   through every wait of a reset, and the total stays bounded however many waits there are. */
	ata_reset_fn_t softreset;
	ata_reset_fn_t hardreset;
	ata_postreset_fn_t postreset;
	/* The four pmp_ slots repeat the reset steps for links behind a port multiplier, where the
	   host's own link needs different handling. */
	ata_prereset_fn_t pmp_prereset;
	ata_reset_fn_t pmp_softreset;
	ata_reset_fn_t pmp_hardreset;
	ata_postreset_fn_t pmp_postreset;
	void (*error_handler)(ata_port *ap);
	void (*lost_interrupt)(ata_port *ap);
	void (*post_internal_cmd)(ata_queued_cmd *qc);
	void (*sched_eh)(ata_port *ap);
	void (*end_eh)(ata_port *ap);
	int (*scr_read)(ata_link *link, unsigned sc_reg, u32 *val);
	int (*scr_write)(ata_link *link, unsigned sc_reg, u32 val);
	void (*pmp_attach)(ata_port *ap);
	void (*pmp_detach)(ata_port *ap);
	int (*set_lpm)(ata_link *link, unsigned policy, unsigned hints);
	int (*port_suspend)(ata_port *ap, pm_message_t mesg);
	int (*port_resume)(ata_port *ap);
	int (*port_start)(ata_port *ap);
	void (*port_stop)(ata_port *ap);
	void (*host_stop)(ata_host *host);
	void (*sff_dev_select)(ata_port *ap, unsigned device);
	void (*sff_set_devctl)(ata_port *ap, u8 ctl);
	/* Reading the status register also acknowledges the device's interrupt, while the alternate
	   status shows the same bits without that effect. Code that only wants to look has to use
	   sff_check_altstatus, or it can swallow an interrupt. */
	u8 (*sff_check_status)(ata_port *ap);
	u8 (*sff_check_altstatus)(ata_port *ap);
	void (*sff_tf_load)(ata_port *ap, const ata_taskfile *tf);
	void (*sff_tf_read)(ata_port *ap, ata_taskfile *tf);
	void (*sff_exec_command)(ata_port *ap, const ata_taskfile *tf);
	unsigned (*sff_data_xfer)(ata_device *dev, unsigned char *buf, unsigned buflen, int rw);
	void (*sff_irq_on)(ata_port *ap);
	bool (*sff_irq_check)(ata_port *ap);
	void (*sff_irq_clear)(ata_port *ap);
	void (*sff_drain_fifo)(ata_queued_cmd *qc);
	void (*bmdma_setup)(ata_queued_cmd *qc);
	void (*bmdma_start)(ata_queued_cmd *qc);
	void (*bmdma_stop)(ata_queued_cmd *qc);
	u8 (*bmdma_status)(ata_port *ap);
	long (*em_show)(ata_port *ap, char *buf);
	long (*em_store)(ata_port *ap, const char *message, unsigned long size);
	long (*sw_activity_show)(ata_device *dev, char *buf);
	long (*sw_activity_store)(ata_device *dev, unsigned val);
	void (*phy_reset)(ata_port *ap);
	void (*eng_timeout)(ata_port *ap);
	/* The next table to take empty slots from. The nearest table in the chain that fills a slot
	   wins, so a driver sets only what differs. Filling happens in place, which is why
	   ata_finalize_port_ops takes a table that is not const. */
	const ata_port_operations *inherits;
};
constexpr unsigned ATA_PORT_OPS_SLOTS = 59;
/* Host drivers are built against this order: every slot in its place. */
#define ATA_OPS_SLOT(name, n) (__builtin_offsetof(ata_port_operations, name) == (n) * sizeof(void *))
/* The size check catches an added or removed slot: 59 functions and inherits make 60 pointers. The
   offsets catch a swap, which the compiler would otherwise accept for neighbours with equal
   signatures such as freeze and thaw. As the slots are all pointers in a row, the table can also
   be walked as an array up to inherits. */
static_assert(sizeof(ata_port_operations) == (ATA_PORT_OPS_SLOTS + 1) * sizeof(void *) &&
	      ATA_OPS_SLOT(qc_defer, 0) && ATA_OPS_SLOT(check_atapi_dma, 1) && ATA_OPS_SLOT(qc_prep, 2) &&
	      ATA_OPS_SLOT(qc_issue, 3) && ATA_OPS_SLOT(qc_fill_rtf, 4) && ATA_OPS_SLOT(cable_detect, 5) &&
	      ATA_OPS_SLOT(mode_filter, 6) && ATA_OPS_SLOT(set_piomode, 7) && ATA_OPS_SLOT(set_dmamode, 8) &&
	      ATA_OPS_SLOT(set_mode, 9) && ATA_OPS_SLOT(read_id, 10) && ATA_OPS_SLOT(dev_config, 11) &&
	      ATA_OPS_SLOT(freeze, 12) && ATA_OPS_SLOT(thaw, 13) && ATA_OPS_SLOT(prereset, 14) &&
	      ATA_OPS_SLOT(softreset, 15) && ATA_OPS_SLOT(hardreset, 16) && ATA_OPS_SLOT(postreset, 17) &&
	      ATA_OPS_SLOT(pmp_prereset, 18) && ATA_OPS_SLOT(pmp_softreset, 19) && ATA_OPS_SLOT(pmp_hardreset, 20) &&
	      ATA_OPS_SLOT(pmp_postreset, 21) && ATA_OPS_SLOT(error_handler, 22) && ATA_OPS_SLOT(lost_interrupt, 23) &&
	      ATA_OPS_SLOT(post_internal_cmd, 24) && ATA_OPS_SLOT(sched_eh, 25) && ATA_OPS_SLOT(end_eh, 26) &&
	      ATA_OPS_SLOT(scr_read, 27) && ATA_OPS_SLOT(scr_write, 28) && ATA_OPS_SLOT(pmp_attach, 29) &&
	      ATA_OPS_SLOT(pmp_detach, 30) && ATA_OPS_SLOT(set_lpm, 31) && ATA_OPS_SLOT(port_suspend, 32) &&
	      ATA_OPS_SLOT(port_resume, 33) && ATA_OPS_SLOT(port_start, 34) && ATA_OPS_SLOT(port_stop, 35) &&
	      ATA_OPS_SLOT(host_stop, 36) && ATA_OPS_SLOT(sff_dev_select, 37) && ATA_OPS_SLOT(sff_set_devctl, 38) &&
	      ATA_OPS_SLOT(sff_check_status, 39) && ATA_OPS_SLOT(sff_check_altstatus, 40) &&
	      ATA_OPS_SLOT(sff_tf_load, 41) && ATA_OPS_SLOT(sff_tf_read, 42) && ATA_OPS_SLOT(sff_exec_command, 43) &&
	      ATA_OPS_SLOT(sff_data_xfer, 44) && ATA_OPS_SLOT(sff_irq_on, 45) && ATA_OPS_SLOT(sff_irq_check, 46) &&
	      ATA_OPS_SLOT(sff_irq_clear, 47) && ATA_OPS_SLOT(sff_drain_fifo, 48) && ATA_OPS_SLOT(bmdma_setup, 49) &&
	      ATA_OPS_SLOT(bmdma_start, 50) && ATA_OPS_SLOT(bmdma_stop, 51) && ATA_OPS_SLOT(bmdma_status, 52) &&
	      ATA_OPS_SLOT(em_show, 53) && ATA_OPS_SLOT(em_store, 54) && ATA_OPS_SLOT(sw_activity_show, 55) &&
	      ATA_OPS_SLOT(sw_activity_store, 56) && ATA_OPS_SLOT(phy_reset, 57) && ATA_OPS_SLOT(eng_timeout, 58) &&
	      ATA_OPS_SLOT(inherits, 59));
#undef ATA_OPS_SLOT

/* A template for one port, from which its masks, flags, operations and private data are taken.
   ata_host_alloc_pinfo receives an array of pointers to these, so several ports may share one
   record. */
struct ata_port_info {
	unsigned long flags;       /* ATA_FLAG_* */
	unsigned long link_flags;  /* ATA_LFLAG_* */
	unsigned long pio_mask;
	unsigned long mwdma_mask;
	unsigned long udma_mask;
	ata_port_operations *port_ops;
	void *private_data;
};

/* One transfer mode's bus timing: nanoseconds in the table, clock counts once computed. */
struct ata_timing {
	unsigned short mode;
	unsigned short setup;
	unsigned short act8b;
	unsigned short rec8b;
	unsigned short cyc8b;
	unsigned short active;
	unsigned short recover;
	unsigned short dmack_hold;
	unsigned short cycle;
	unsigned short udma;
};
static_assert(sizeof(ata_timing) == 20 && __builtin_offsetof(ata_timing, setup) == 2 &&
	      __builtin_offsetof(ata_timing, cyc8b) == 8 && __builtin_offsetof(ata_timing, active) == 10 &&
	      __builtin_offsetof(ata_timing, dmack_hold) == 14 && __builtin_offsetof(ata_timing, udma) == 18);

/* Describes a test for pci_test_config_bits: read width bytes at reg, apply mask, compare with
   val. With mask and val both 0x80, a byte 0x93 passes and 0x13 fails. A bit set in val but not in
   mask would make the test fail for any input. */
struct pci_bits {
	unsigned reg;
	unsigned width; /* 1, 2 or 4 bytes */
	unsigned long mask;
	unsigned long val;
};

/* SATA link debounce timing: interval, duration, timeout in milliseconds. */
extern const unsigned long sata_deb_timing_normal[3];
extern const unsigned long sata_deb_timing_hotplug[3];
extern const unsigned long sata_deb_timing_long[3];

/* The library's tables. */
extern const ata_port_operations ata_base_port_ops;
extern const ata_port_operations sata_port_ops;
extern const ata_port_operations sata_pmp_port_ops;
extern const ata_port_operations ata_sff_port_ops;
extern const ata_port_operations ata_bmdma_port_ops;
extern const ata_port_operations ata_bmdma32_port_ops;
/* ata_is_dummy_port compares against the address of this table, so a port given a copy of it would
   not be recognised as a dummy. */
extern ata_port_operations ata_dummy_port_ops;
extern const ata_port_info ata_dummy_port_info;

/*
 * Taskfile-interface (SFF) controllers and their SFF-8038i bus-master DMA
 * engine. Register access runs under the host lock or in the error handler
 * with the port frozen.
 */
enum : unsigned { HSM_ST_IDLE = 0, HSM_ST_FIRST = 1, HSM_ST = 2, HSM_ST_LAST = 3, HSM_ST_ERR = 4 };
/* Bus-master register block of a channel. */
constexpr unsigned ATA_DMA_CMD = 0, ATA_DMA_STATUS = 2, ATA_DMA_TABLE_OFS = 4;
/* The direction is seen from memory, so a disk read starts the engine with 0x01 | 0x08 = 0x09 and
   a disk write with 0x01. */
constexpr u8 ATA_DMA_START = 0x01, ATA_DMA_WR = 0x08; /* WR: the engine writes memory */
/* ERR and INTR are cleared by writing 1 to them. Writing back a status of 0x64 clears the
   interrupt bit and keeps the two capability bits 0x60; writing 0 would clear nothing and lose the
   capabilities. */
constexpr u8 ATA_DMA_ACTIVE = 0x01, ATA_DMA_ERR = 0x02, ATA_DMA_INTR = 0x04;
constexpr u8 ATA_DMA_DEV0_CAP = 0x20, ATA_DMA_DEV1_CAP = 0x40, ATA_DMA_SIMPLEX = 0x80;
/* Marks the last table entry. Without it the engine would go on and take whatever follows in
   memory as further entries. */
constexpr u32 ATA_PRD_EOT = 0x80000000u;
/* 256 entries of 8 bytes make a table of 2048 bytes for each port. */
constexpr unsigned ATA_PRD_SZ = sizeof(ata_bmdma_prd), ATA_PRD_TBL_SZ = 256 * ATA_PRD_SZ;
/* In the PCI IDE layout the control register lies 2 bytes into its four-byte region, not at the
   start. */
constexpr unsigned ATA_PCI_CTL_OFS = 2;

extern workqueue *ata_sff_wq;
/* Works from cmd_addr, which has to be set first: the command-block registers follow one another
   from data at offset 0 to status and command at 7. Control, alternate status and bus-master
   addresses lie outside that block and come from the caller. */
void ata_sff_std_ports(ata_ioports *ioaddr);
void ata_sff_port_init(ata_port *ap);
int ata_sff_init();
void ata_sff_exit();
u8 ata_sff_check_status(ata_port *ap);
/* A device is allowed 400 ns to raise busy after a command or a selection. Status read sooner may
   still show the previous state and look like completion. */
void ata_sff_pause(ata_port *ap);
void ata_sff_dma_pause(ata_port *ap);
void ata_sff_dev_select(ata_port *ap, unsigned device);
/* Loads everything except the command itself. For 48-bit commands the hob bytes go first: each
   register keeps its last two values, and the later write pushes the earlier one into the high
   position. */
void ata_sff_tf_load(ata_port *ap, const ata_taskfile *tf);
/* Reading the hob bytes back needs the HOB bit in device control, which then has to be cleared
   again, or later reads would keep returning the high bytes. */
void ata_sff_tf_read(ata_port *ap, ata_taskfile *tf);
/* The write to the command register is what starts the device, so it has to come after
   ata_sff_tf_load. */
void ata_sff_exec_command(ata_port *ap, const ata_taskfile *tf);
bool ata_sff_qc_fill_rtf(ata_queued_cmd *qc);
/* The data register is 16 bits wide, so an odd length cannot be moved exactly: 5 bytes take three
   words, 6 bytes on the cable. The number of bytes moved is therefore returned. */
unsigned ata_sff_data_xfer(ata_device *dev, unsigned char *buf, unsigned buflen, int rw);
unsigned ata_sff_data_xfer32(ata_device *dev, unsigned char *buf, unsigned buflen, int rw);
unsigned ata_sff_data_xfer_noirq(ata_device *dev, unsigned char *buf, unsigned buflen, int rw);
void ata_sff_irq_on(ata_port *ap);
void ata_sff_freeze(ata_port *ap);
void ata_sff_thaw(ata_port *ap);
int ata_sff_check_ready(ata_link *link);
int ata_sff_wait_ready(ata_link *link, unsigned long deadline);
/* Two limits: once tmout_pat has passed, a message says that the device is slow, and the wait goes
   on until tmout. */
int ata_sff_busy_sleep(ata_port *ap, unsigned long tmout_pat, unsigned long tmout);
void ata_sff_queue_work(work_item *work);
void ata_sff_queue_delayed_work(delayed_work *dwork, unsigned long delay);
void ata_sff_queue_pio_task(ata_link *link, unsigned long delay);
void ata_sff_flush_pio_task(ata_port *ap);
unsigned ata_sff_qc_issue(ata_queued_cmd *qc);
/* Advances the port's hsm_task_state by one step. A two-block PIO write goes from HSM_ST_FIRST,
   sending the first block, to HSM_ST for the second, to HSM_ST_LAST for the final status, and back
   to idle; trouble leads to HSM_ST_ERR. in_wq tells whether the call comes from the work queue or
   from the interrupt handler, whose locking differs. */
int ata_sff_hsm_move(ata_port *ap, ata_queued_cmd *qc, u8 status, int in_wq);
unsigned ata_sff_port_intr(ata_port *ap, ata_queued_cmd *qc);
/* dev_instance is the ata_host, as one line can serve all its ports. The line may be shared with
   other hardware, so the result has to say whether any port had something to handle. */
irqreturn_t ata_sff_interrupt(int irq, void *dev_instance);
void ata_sff_lost_interrupt(ata_port *ap);
unsigned ata_sff_dev_classify(ata_device *dev, int present, u8 *r_err);
/* Bit n of devmask stands for device n, so 0x3 waits for both and 0x1 for the first alone. */
int ata_sff_wait_after_reset(ata_link *link, unsigned devmask, unsigned long deadline);
int ata_sff_softreset(ata_link *link, unsigned *classes, unsigned long deadline);
int sata_sff_hardreset(ata_link *link, unsigned *classes, unsigned long deadline);
int ata_sff_prereset(ata_link *link, unsigned long deadline);
void ata_sff_postreset(ata_link *link, unsigned *classes);
void ata_sff_drain_fifo(ata_queued_cmd *qc);
void ata_sff_error_handler(ata_port *ap);
/* A table entry may not cross a 64 KB boundary, so segments are split there: 0x20 bytes at 0xfff0
   become 0x10 bytes at 0xfff0 and 0x10 at 0x10000. */
void ata_bmdma_qc_prep(ata_queued_cmd *qc);
/* For controllers that do not take a length of 0 as 64 KB; such a segment is given as two smaller
   entries instead. */
void ata_bmdma_dumb_qc_prep(ata_queued_cmd *qc);
unsigned ata_bmdma_qc_issue(ata_queued_cmd *qc);
unsigned ata_bmdma_port_intr(ata_port *ap, ata_queued_cmd *qc);
irqreturn_t ata_bmdma_interrupt(int irq, void *dev_instance);
void ata_bmdma_error_handler(ata_port *ap);
void ata_bmdma_post_internal_cmd(ata_queued_cmd *qc);
void ata_bmdma_irq_clear(ata_port *ap);
/* The table address and the direction have to be in place before ata_bmdma_start sets the start
   bit, and ata_bmdma_stop has to follow before the engine is used again. */
void ata_bmdma_setup(ata_queued_cmd *qc);
void ata_bmdma_start(ata_queued_cmd *qc);
void ata_bmdma_stop(ata_queued_cmd *qc);
u8 ata_bmdma_status(ata_port *ap);
int ata_bmdma_port_start(ata_port *ap);
int ata_bmdma_port_start32(ata_port *ap);
int ata_pci_bmdma_clear_simplex(pci_dev *pdev);
void ata_pci_bmdma_init(ata_host *host);
int ata_pci_bmdma_prepare_host(pci_dev *pdev, const ata_port_info *const *ppi, ata_host **r_host);
int ata_pci_bmdma_init_one(pci_dev *pdev, const ata_port_info *const *ppi, scsi_host_template *sht,
			   void *host_priv, int hflags);
int ata_pci_sff_init_host(ata_host *host);
int ata_pci_sff_prepare_host(pci_dev *pdev, const ata_port_info *const *ppi, ata_host **r_host);
/* Separate from ata_pci_sff_prepare_host so that a driver can adjust the host in between;
   ata_pci_sff_init_one is for drivers with nothing to adjust. */
int ata_pci_sff_activate_host(ata_host *host, irq_handler_t irq_handler, scsi_host_template *sht);
int ata_pci_sff_init_one(pci_dev *pdev, const ata_port_info *const *ppi, scsi_host_template *sht,
			 void *host_priv, int hflag);

/* Predicates. */
constexpr bool ata_class_enabled(unsigned c)
{
	return c == ATA_DEV_ATA || c == ATA_DEV_ATAPI || c == ATA_DEV_PMP || c == ATA_DEV_SEMB;
}
constexpr bool ata_class_disabled(unsigned c)
{
	return c == ATA_DEV_ATA_UNSUP || c == ATA_DEV_ATAPI_UNSUP || c == ATA_DEV_PMP_UNSUP ||
	       c == ATA_DEV_SEMB_UNSUP;
}
/* Defined as whatever the other two leave over, so exactly one of the three holds for any value,
   and a code added to neither list counts as absent. */
constexpr bool ata_class_absent(unsigned c) { return !ata_class_enabled(c) && !ata_class_disabled(c); }
inline bool ata_dev_enabled(const ata_device *dev) { return ata_class_enabled(dev->class_); }
inline bool ata_dev_disabled(const ata_device *dev) { return ata_class_disabled(dev->class_); }
inline bool ata_dev_absent(const ata_device *dev) { return ata_class_absent(dev->class_); }
/* The argument is unsigned, so a negative number passed by mistake becomes huge and is rejected
   along with ATA_TAG_POISON. */
constexpr bool ata_tag_valid(unsigned tag) { return tag < ATA_MAX_QUEUE; }
constexpr bool ata_tag_internal(unsigned tag) { return tag == ATA_TAG_INTERNAL; }
/* Decided by address, not by pmp, since slave link and multiplier link can both carry the number
   1. An unset slave_link is null and matches no real link. */
inline bool ata_is_host_link(const ata_link *link)
{
	return link == &link->ap->link || link == link->ap->slave_link;
}
/* Only a host link on a port with master and slave positions holds two devices; a link behind a
   multiplier holds one even when the port has ATA_FLAG_SLAVE_POSS. */
inline unsigned ata_link_max_devices(const ata_link *link)
{
	if (ata_is_host_link(link) && (link->ap->flags & ATA_FLAG_SLAVE_POSS))
		return 2;
	return 1;
}
inline bool sata_pmp_attached(const ata_port *ap) { return ap->nr_pmp_links != 0; }
inline bool sata_pmp_supported(const ata_port *ap) { return ap->flags & ATA_FLAG_PMP; }
inline bool ata_is_dummy_port(const ata_port *ap) { return ap->ops == &ata_dummy_port_ops; }
inline bool ata_link_active(const ata_link *link) { return ata_tag_valid(link->active_tag) || link->sactive; }
/* The low four bits are the detection state: 3 means that a device is present and communication is
   established, 1 only that something is there. So 0x123 is online and 0x121 is not. */
inline bool ata_sstatus_online(u32 sstatus) { return (sstatus & 0xf) == 0x3; }
/* Checks the range and nothing else: the block comes back whether or not a command is using it, so
   the caller has to know its state. */
inline ata_queued_cmd *__ata_qc_from_tag(ata_port *ap, unsigned tag)
{
	return ata_tag_valid(tag) ? &ap->qcmd[tag] : nullptr;
}
ata_queued_cmd *ata_qc_from_tag(ata_port *ap, unsigned tag);

/* Operations tables. */
void ata_finalize_port_ops(ata_port_operations *ops);

/* Messages, parameters and the force option. */
int ata_port_printk(const ata_port *ap, const char *level, const char *fmt, ...) __printf(3, 4);
int ata_link_printk(const ata_link *link, const char *level, const char *fmt, ...) __printf(3, 4);
int ata_dev_printk(const ata_device *dev, const char *level, const char *fmt, ...) __printf(3, 4);
#define ata_port_err(ap, fmt, ...) ata_port_printk(ap, KERN_ERR, fmt, ##__VA_ARGS__)
#define ata_port_warn(ap, fmt, ...) ata_port_printk(ap, KERN_WARNING, fmt, ##__VA_ARGS__)
#define ata_port_notice(ap, fmt, ...) ata_port_printk(ap, KERN_NOTICE, fmt, ##__VA_ARGS__)
#define ata_port_info(ap, fmt, ...) ata_port_printk(ap, KERN_INFO, fmt, ##__VA_ARGS__)
#define ata_port_dbg(ap, fmt, ...) ata_port_printk(ap, KERN_DEBUG, fmt, ##__VA_ARGS__)
#define ata_link_err(l, fmt, ...) ata_link_printk(l, KERN_ERR, fmt, ##__VA_ARGS__)
#define ata_link_warn(l, fmt, ...) ata_link_printk(l, KERN_WARNING, fmt, ##__VA_ARGS__)
#define ata_link_notice(l, fmt, ...) ata_link_printk(l, KERN_NOTICE, fmt, ##__VA_ARGS__)
#define ata_link_info(l, fmt, ...) ata_link_printk(l, KERN_INFO, fmt, ##__VA_ARGS__)
#define ata_link_dbg(l, fmt, ...) ata_link_printk(l, KERN_DEBUG, fmt, ##__VA_ARGS__)
#define ata_dev_err(d, fmt, ...) ata_dev_printk(d, KERN_ERR, fmt, ##__VA_ARGS__)
#define ata_dev_warn(d, fmt, ...) ata_dev_printk(d, KERN_WARNING, fmt, ##__VA_ARGS__)
#define ata_dev_notice(d, fmt, ...) ata_dev_printk(d, KERN_NOTICE, fmt, ##__VA_ARGS__)
#define ata_dev_info(d, fmt, ...) ata_dev_printk(d, KERN_INFO, fmt, ##__VA_ARGS__)
#define ata_dev_dbg(d, fmt, ...) ata_dev_printk(d, KERN_DEBUG, fmt, ##__VA_ARGS__)
int ata_ratelimit();
void ata_print_version(const device *dev, const char *version);
/* True when the configuration bits match, commonly used to see whether firmware has enabled a
   channel. */
int pci_test_config_bits(pci_dev *pdev, const pci_bits *bits);

/* libata.* parameters. */
extern int atapi_enabled;
extern int atapi_dmadir;
extern int atapi_passthru16;
extern int libata_fua;
extern int libata_noacpi;
extern int libata_allow_tpm;
extern int libata_dma_mask;
extern int ata_ignore_hpa;
extern int ata_probe_timeout;
extern int atapi_an;
/* Bits of libata_dma_mask, one for each kind of device allowed to use DMA: 1 | 2 = 3 allows disks
   and ATAPI devices but not CompactFlash. */
constexpr int ATA_DMA_MASK_ATA = 1, ATA_DMA_MASK_ATAPI = 2, ATA_DMA_MASK_CFA = 4;

/* One parsed libata.force entry. */
struct ata_force_param {
	const char *name;
	unsigned cbl;
	int spd_limit;
	unsigned long xfer_mask;
	/* Two masks, because an entry may have to add a quirk or remove one: forcing NCQ off sets
	   ATA_HORKAGE_NONCQ here, and forcing it on puts the same bit in horkage_off. */
	unsigned horkage_on;
	unsigned horkage_off;
	unsigned lflags;
};
/* One parameter and the ports and devices it applies to. device is compared with the number from
   ata_dev_num, so port 1 and device 1 mean the second device of the port whose print_id is 1. */
struct ata_force_ent {
	int port;   /* -1 every port, else a print_id */
	int device; /* -1 every device or link */
	ata_force_param param;
};
extern ata_force_ent *ata_force_tbl;
extern int ata_force_tbl_size;
int ata_parse_force_param(const char *text);
void ata_force_cbl(ata_port *ap);
void ata_force_link_limits(ata_link *link);
void ata_force_xfermask(ata_device *dev);
void ata_force_horkage(ata_device *dev);

/* Transfer modes and timing. */
unsigned long ata_pack_xfermask(unsigned long pio_mask, unsigned long mwdma_mask, unsigned long udma_mask);
void ata_unpack_xfermask(unsigned long xfer_mask, unsigned long *pio_mask, unsigned long *mwdma_mask,
			 unsigned long *udma_mask);
/* Picks the highest set bit. This gives the fastest mode because the families are packed in
   ascending order, PIO lowest and UDMA highest. */
u8 ata_xfer_mask2mode(unsigned long xfer_mask);
unsigned long ata_xfer_mode2mask(u8 xfer_mode);
int ata_xfer_mode2shift(unsigned long xfer_mode);
const char *ata_mode_string(unsigned long xfer_mask);
unsigned long ata_id_xfermask(const u16 *id);
unsigned ata_pio_need_iordy(const ata_device *dev);
const ata_timing *ata_timing_find_mode(u8 xfer_mode);
/* what selects the fields to merge into m: ATA_TIMING_8BIT is 0x2 | 0x4 | 0x8 = 0xe, the three
   8-bit timings, and ATA_TIMING_ALL is 0x1ff, the nine fields after mode. Merging matters when two
   devices on one cable share registers and need the slower value of each. */
void ata_timing_merge(const ata_timing *a, const ata_timing *b, ata_timing *m, unsigned what);
/* T and UT are the clock periods for ordinary and UDMA timing. Counts round up, as the table gives
   minimum times: 70 ns on a 30 ns clock needs 3 clocks, and 2 would be too short. */
int ata_timing_compute(ata_device *dev, unsigned short speed, ata_timing *t, int T, int UT);
u8 ata_timing_cycle2mode(unsigned xfer_shift, int cycle);
int ata_down_xfermask_limit(ata_device *dev, unsigned sel);
int ata_do_set_mode(ata_link *link, ata_device **r_failed_dev);
ata_device *ata_dev_pair(ata_device *adev);
/* The ata_cable_ functions have the signature of the cable_detect slot, so a driver whose cable
   type is fixed can use one directly. */
int ata_cable_40wire(ata_port *ap);
int ata_cable_80wire(ata_port *ap);
int ata_cable_unknown(ata_port *ap);
int ata_cable_ignore(ata_port *ap);
int ata_cable_sata(ata_port *ap);

/* Taskfile and IDENTIFY routines. */
void ata_tf_init(ata_device *dev, ata_taskfile *tf);
/* fis needs room for the 20 bytes of a register frame. Its second byte holds the multiplier port
   in the low four bits and the command marker in bit 7, so a command for port 2 has 0x82 there;
   with is_cmd 0 the frame updates device control instead. */
void ata_tf_to_fis(const ata_taskfile *tf, u8 pmp, int is_cmd, u8 *fis);
void ata_tf_from_fis(const u8 *fis, ata_taskfile *tf);
/* May refuse: 28-bit commands reach 2^28 sectors and carry at most 256, 48-bit ones at most 65536,
   and a range that fits no form the device supports has no taskfile. The result has to be checked
   before the command is issued. */
int ata_build_rw_tf(ata_taskfile *tf, ata_device *dev, u64 block, u32 n_block, unsigned tf_flags, unsigned tag);
u64 ata_tf_read_block(const ata_taskfile *tf, ata_device *dev);
u64 ata_tf_to_lba48(const ata_taskfile *tf);
/* The 28-bit form takes its top four bits from the device register: device 0xe1, lbah 0x23, lbam
   0x45 and lbal 0x67 give 0x1234567. */
u64 ata_tf_to_lba(const ata_taskfile *tf);
/* Judges by the signature a device leaves after reset: lbam and lbah of 0x00 and 0x00 mean a disk,
   0x14 and 0xeb an ATAPI device, 0x69 and 0x96 a port multiplier, 0x3c and 0xc3 an enclosure
   bridge. */
unsigned ata_dev_classify(const ata_taskfile *tf);
/* IDENTIFY strings hold two characters a word, high byte first: 0x4142 is "AB". As whole words are
   copied, len has to be even; the result is padded with spaces and not terminated. */
void ata_id_string(const u16 *id, unsigned char *s, unsigned ofs, unsigned len);
/* The same text cut at its trailing spaces and terminated, so len has to include room for the
   terminating zero. */
void ata_id_c_string(const u16 *id, unsigned char *s, unsigned ofs, unsigned len);
u64 ata_id_n_sectors(const u16 *id);
int atapi_cmd_type(u8 opcode);

/* Command issue, completion and internal commands (host lock held unless said). */
ata_queued_cmd *ata_qc_new_init(ata_device *dev);
void ata_sg_init(ata_queued_cmd *qc, scatterlist *sg, unsigned n_elem);
/* Returns nothing: when preparing or issuing fails, the reason goes into err_mask and the command
   ends through the completion path. The caller must not expect the block to be its own afterwards. */
void ata_qc_issue(ata_queued_cmd *qc);
void ata_qc_complete(ata_queued_cmd *qc);
void __ata_qc_complete(ata_queued_cmd *qc); /* finishing only: no error-handling decisions */
/* qc_active is the set of tags the controller still has. What differs from the port's own set has
   finished: 0x7 before and 0x5 now completes tag 1. A bit that appears only in the argument names
   a command that was never outstanding and is an error. */
int ata_qc_complete_multiple(ata_port *ap, u32 qc_active);
void ata_qc_free(ata_queued_cmd *qc);
void ata_sg_clean(ata_queued_cmd *qc);
int atapi_check_dma(ata_queued_cmd *qc);
/* Keeps queued and unqueued commands apart: an NCQ command waits while active_tag is valid, any
   other command waits while the link has anything in flight. */
int ata_std_qc_defer(ata_queued_cmd *qc);
void ata_noop_qc_prep(ata_queued_cmd *qc);
unsigned ata_dummy_qc_issue(ata_queued_cmd *qc);
void ata_dummy_error_handler(ata_port *ap);
/* Process context, without the host lock; sleeps. timeout in ms, 0 = default. */
unsigned ata_exec_internal_sg(ata_device *dev, ata_taskfile *tf, const u8 *cdb, int dma_dir,
			      scatterlist *sgl, unsigned n_elem, unsigned long timeout);
/* Wraps buf in a scatter list of one entry and passes it to ata_exec_internal_sg. The result is an
   AC_ERR_* mask, not an errno. */
unsigned ata_exec_internal(ata_device *dev, ata_taskfile *tf, const u8 *cdb, int dma_dir, void *buf,
			   unsigned buflen, unsigned long timeout);
void ata_qc_complete_internal(ata_queued_cmd *qc);
unsigned ata_do_simple_cmd(ata_device *dev, u8 cmd);
/* enable is the SET FEATURES subcommand, not a yes or no: turning a SATA feature on and off takes
   the two codes 0x10 and 0x90. */
unsigned ata_dev_set_feature(ata_device *dev, u8 enable, u8 feature);

/* Device identification and configuration (error-handling thread or synchronous probe). */
constexpr unsigned ATA_READID_POSTRESET = 0x1;
/* p_class is read and written: the class passed in decides which IDENTIFY command is tried, and
   the answer may show that the device is of another kind. */
int ata_dev_read_id(ata_device *dev, unsigned *p_class, unsigned flags, u16 *id);
unsigned ata_do_dev_read_id(ata_device *dev, ata_taskfile *tf, u16 *id);
int ata_dev_reread_id(ata_device *dev, unsigned readid_flags);
/* Reads the identity again and compares it with the stored one, so that a disk swapped during a
   reset is not taken for the old one. Then the device is configured anew. */
int ata_dev_revalidate(ata_device *dev, unsigned new_class, unsigned readid_flags);
/* Works from dev->id, so the IDENTIFY data has to be read first. */
int ata_dev_configure(ata_device *dev);

/* SATA link control and waits. */
int sata_scr_valid(ata_link *link);
int sata_scr_read(ata_link *link, int reg, u32 *val);
int sata_scr_write(ata_link *link, int reg, u32 val);
/* Reads the register back after writing, which forces a posted write out to the controller before
   any delay begins to count. */
int sata_scr_write_flush(ata_link *link, int reg, u32 val);
int sata_set_spd(ata_link *link);
int sata_down_spd_limit(ata_link *link, u32 spd_limit);
int sata_link_init_spd(ata_link *link);
const char *sata_spd_string(unsigned spd);
/* Samples the link state every params[0] ms until it has held for params[1] ms, giving up after
   params[2] ms or at the deadline, whichever is sooner. With 5, 100 and 2000, a link that flickers
   at 60 ms has to stay steady for another 100 ms. */
int sata_link_debounce(ata_link *link, const unsigned long *params, unsigned long deadline);
int sata_link_resume(ata_link *link, const unsigned long *params, unsigned long deadline);
int sata_link_hardreset(ata_link *link, const unsigned long *timing, unsigned long deadline, bool *online,
			int (*check_ready)(ata_link *));
int sata_std_hardreset(ata_link *link, unsigned *classes, unsigned long deadline);
int ata_std_prereset(ata_link *link, unsigned long deadline);
void ata_std_postreset(ata_link *link, unsigned *classes);
/* check_ready is called repeatedly: a positive result ends the wait, 0 means still busy, and a
   negative one ends it with that error. */
int ata_wait_ready(ata_link *link, unsigned long deadline, int (*check_ready)(ata_link *link));
int ata_wait_after_reset(ata_link *link, unsigned long deadline, int (*check_ready)(ata_link *link));
/* val is the value to get away from, not the one to reach: the wait goes on while the masked
   register equals it. The last value read comes back, so after a timeout the caller has to test it
   again. */
u32 ata_wait_register(ata_port *ap, void *reg, u32 mask, u32 val, unsigned long interval, unsigned long timeout);
/* Takes the port so that an error handler can give up the host's eh_mutex while it sleeps, which
   lets the handlers of other ports run. */
void ata_msleep(ata_port *ap, unsigned msecs);
bool ata_phys_link_online(ata_link *link);
/* Not the opposite of ata_phys_link_online: when the status register cannot be read, both are
   false. Code has to ask the question whose positive answer it needs. */
bool ata_phys_link_offline(ata_link *link);
bool ata_link_online(ata_link *link);
bool ata_link_offline(ata_link *link);
ata_link *ata_dev_phys_link(ata_device *dev);
int sata_link_scr_lpm(ata_link *link, unsigned policy, bool spm_wakeup);

/* Host and port lifecycle. */
ata_host *ata_host_alloc(device *dev, int max_ports);
ata_host *ata_host_alloc_pinfo(device *dev, const ata_port_info *const *ppi, int n_ports);
ata_port *ata_port_alloc(ata_host *host);
void ata_host_init(ata_host *host, device *dev, ata_port_operations *ops);
int ata_host_start(ata_host *host);
int ata_host_register(ata_host *host, scsi_host_template *sht);
/* Joins the steps in their required order: start the host, which fills the operation tables,
   request the interrupt, then register the ports. An interrupt taken before the tables are filled
   would find empty slots. */
int ata_host_activate(ata_host *host, int irq, irq_handler_t irq_handler, unsigned long irq_flags,
		      scsi_host_template *sht);
int ata_port_probe(ata_port *ap);
int __ata_port_probe(ata_port *ap);
void ata_host_detach(ata_host *host);
void ata_pci_remove_one(pci_dev *pdev);
int ata_platform_remove_one(platform_device *pdev);
void ata_link_init(ata_port *ap, ata_link *link, int pmp);
void ata_dev_init(ata_device *dev);
/* Gives the second position a link of its own with its own status registers. Afterwards
   ata_is_host_link holds for both links. */
int ata_slave_link_init(ata_port *ap);
ata_link *ata_link_next(ata_link *link, ata_port *ap, ata_link_iter_mode mode);
ata_device *ata_dev_next(ata_device *dev, ata_link *link, ata_dev_iter_mode mode);
extern unsigned ata_print_id; /* the next port number; from 1, never reused */

/* mode is given bare, as in ata_for_each_link(link, ap, EDGE). A null cursor starts the walk and a
   null result ends it, so the cursor is null after a full pass. ap is evaluated at every step and
   should have no side effects. */
#define ata_for_each_link(link, ap, mode) \
	for ((link) = ata_link_next(nullptr, (ap), ATA_LITER_##mode); (link); \
	     (link) = ata_link_next((link), (ap), ATA_LITER_##mode))
/* Usually nested in ata_for_each_link with that loop's cursor as link. A break then leaves only
   the inner loop. */
#define ata_for_each_dev(dev, link, mode) \
	for ((dev) = ata_dev_next(nullptr, (link), ATA_DITER_##mode); (dev); \
	     (dev) = ata_dev_next((dev), (link), ATA_DITER_##mode))

/* The device's number in messages and the force option: link number plus devno. */
inline unsigned ata_dev_num(const ata_device *dev) { return dev->link->pmp + dev->devno; }

/* Transport class (sysfs objects of ports, links and devices). */
extern scsi_transport_template *ata_scsi_transport_template;
int libata_transport_init();
void libata_transport_exit();
scsi_transport_template *ata_attach_transport();
void ata_release_transport(scsi_transport_template *t);
/* Adds the port's tdev below parent; ata_tport_delete undoes it and has to come before the port's
   memory goes, since tdev is embedded there. */
int ata_tport_add(device *parent, ata_port *ap);
void ata_tport_delete(ata_port *ap);
int ata_tlink_add(ata_link *link);
void ata_tlink_delete(ata_link *link);
int ata_tdev_add(ata_device *dev);
void ata_tdev_delete(ata_device *dev);

/* Start-up. */
int ata_init();
void ata_exit();

/* Port-multiplier entry points the core and error handling call. */
int sata_pmp_scr_read(ata_link *link, int reg, u32 *val);
int sata_pmp_scr_write(ata_link *link, int reg, u32 val);
void sata_pmp_error_handler(ata_port *ap);
int sata_pmp_qc_defer_cmd_switch(ata_queued_cmd *qc);
int sata_pmp_attach(ata_device *dev);
int sata_pmp_set_lpm(ata_link *link, unsigned policy, unsigned hints);

/* Port set-up and the SCSI side of ports, across the library's files. */
void ata_sff_port_init(ata_port *ap);
int ata_scsi_add_hosts(ata_host *host, scsi_host_template *sht);
void ata_scsi_scan_host(ata_port *ap, int sync);
void ata_scsi_hotplug(work_item *work);
void ata_scsi_dev_rescan(work_item *work);

/* SCSI translation: commands of the port's SCSI host become ATA commands or are answered here. */
int ata_scsi_queuecmd(Scsi_Host *shost, scsi_cmnd *cmd);
int ata_sas_queuecmd(scsi_cmnd *cmd, ata_port *ap);
ata_device *ata_scsi_find_dev(ata_port *ap, const scsi_device *sdev);
/* Answers from what the library already knows, such as the stored IDENTIFY words, without sending
   the device a command. */
void ata_scsi_simulate(ata_device *dev, scsi_cmnd *cmd);
void ata_scsi_qc_complete(ata_queued_cmd *qc);
void ata_gen_passthru_sense(ata_queued_cmd *qc);
void ata_to_sense_error(unsigned id, u8 drv_stat, u8 drv_err, u8 *sk, u8 *asc, u8 *ascq, int verbose);
unsigned ata_msense_caching(const u16 *id, u8 *buf, bool changeable);
/* A 16-byte read or write keeps its address in bytes 2 to 9 and its length in bytes 10 to 13,
   highest byte first: bytes 00 00 01 00 are 256 blocks. */
void scsi_16_lba_len(const u8 *cdb, u64 *plba, u32 *plen);

/* Ports as SCSI hosts: the host template's operations, scanning and detach. */
int ata_scsi_slave_config(scsi_device *sdev);
void ata_scsi_slave_destroy(scsi_device *sdev);
int ata_scsi_change_queue_depth(scsi_device *sdev, int queue_depth, int reason);
int __ata_change_queue_depth(ata_port *ap, scsi_device *sdev, int queue_depth, int reason);
struct block_device;
/* Fills geom with heads, sectors and cylinders for old partition tools, using 255 heads and 63
   sectors: 16065 sectors a cylinder, so a capacity of 16065000 gives 1000 cylinders. */
int ata_std_bios_param(scsi_device *sdev, block_device *bdev, u64 capacity, int geom[]);
void ata_scsi_unlock_native_capacity(scsi_device *sdev);
int ata_scsi_user_scan(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun);
int ata_scsi_dev_config(scsi_device *sdev, ata_device *dev);
int ata_scsi_offline_dev(ata_device *dev);
void ata_scsi_media_change_notify(ata_device *dev);
struct request;
int atapi_drain_needed(request *rq);

/* Device ioctls, attributes and the entry points of SAS hosts. */
struct device_attribute;
int ata_scsi_ioctl(scsi_device *sdev, int cmd, void *arg);
int ata_sas_scsi_ioctl(ata_port *ap, scsi_device *sdev, int cmd, void *arg);
extern device_attribute *ata_common_sdev_attrs[];
extern device_attribute dev_attr_unload_heads;
extern device_attribute dev_attr_link_power_management_policy;
extern device_attribute dev_attr_em_message;
extern device_attribute dev_attr_em_message_type;
extern device_attribute dev_attr_sw_activity;
ata_port *ata_sas_port_alloc(ata_host *host, const ata_port_info *port_info, Scsi_Host *shost);
int ata_sas_port_init(ata_port *ap);
int ata_sas_port_start(ata_port *ap);
void ata_sas_port_stop(ata_port *ap);
void ata_sas_port_destroy(ata_port *ap);
void ata_sas_async_probe(ata_port *ap);
int ata_sas_sync_probe(ata_port *ap);
int ata_sas_slave_configure(scsi_device *sdev, ata_port *ap);

/*
 * Error handling. Scheduling runs in interrupt or timer context with the
 * host lock held and never sleeps; the handler runs in the SCSI host's
 * error thread owning the host's eh_mutex, which it gives up while it
 * sleeps for long.
 */
constexpr unsigned ATA_EH_PERDEV_MASK = ATA_EH_REVALIDATE | ATA_EH_PARK;
/* 0x1 | 0x6 | 0x8 = 0xf. Parking (0x20) is left out, so asking for a full recovery does not also
   unload the heads. */
constexpr unsigned ATA_EH_ALL_ACTIONS = ATA_EH_REVALIDATE | ATA_EH_RESET | ATA_EH_ENABLE_LINK;
constexpr int ATA_EH_MAX_TRIES = 5;
constexpr unsigned ATA_EH_DEV_TRIES = 3;
constexpr unsigned ATA_EH_PMP_TRIES = 5;
constexpr unsigned ATA_EH_PMP_LINK_TRIES = 3;
constexpr unsigned long ATA_EH_FASTDRAIN_INTERVAL = 3000; /* ms */
constexpr unsigned long ATA_EH_PRERESET_TIMEOUT = 10000;  /* ms */
constexpr unsigned long ATA_EH_RESET_COOL_DOWN = 5000;    /* ms */
constexpr unsigned long ATA_EH_PROBE_TRIAL_INTERVAL = 60000; /* ms */
constexpr int ATA_EH_PROBE_TRIALS = 2;
constexpr int ATA_EH_UA_TRIES = 5;
constexpr unsigned long ATA_INTERNAL_CMD_TIMEOUT_DEFAULT = 5000; /* ms */

/* Error-ring entry flags. */
constexpr unsigned ATA_EFLAG_IS_IO = 0x1;
constexpr unsigned ATA_EFLAG_DUBIOUS_XFER = 0x2;
/* The top bit is free of the other flags and marks an entry as old, so it can stay in the ring
   without being counted again. */
constexpr unsigned ATA_EFLAG_OLD_ER = 0x80000000u;

/* Error categories of the speed-down verdict. */
enum : int {
	ATA_ECAT_NONE = 0,
	ATA_ECAT_ATA_BUS = 1,
	ATA_ECAT_TOUT_HSM = 2,
	ATA_ECAT_UNK_DEV = 3,
	ATA_ECAT_DUBIOUS_NONE = 4,
	ATA_ECAT_DUBIOUS_ATA_BUS = 5,
	ATA_ECAT_DUBIOUS_TOUT_HSM = 6,
	ATA_ECAT_DUBIOUS_UNK_DEV = 7,
	ATA_ECAT_NR = 8,
	/* Added to a plain category to get its dubious counterpart: ATA_ECAT_TOUT_HSM 2 + 4 = 6. This
	   works only while both groups keep the same order. */
	ATA_ECAT_DUBIOUS_BASE = ATA_ECAT_DUBIOUS_NONE,
};

/* Speed-down verdict bits. */
constexpr unsigned ATA_EH_SPDN_NCQ_OFF = 0x1;
/* The verdict is a set, so one evaluation can ask for NCQ off and a lower speed together: 0x1 |
   0x2 = 0x3. */
constexpr unsigned ATA_EH_SPDN_SPEED_DOWN = 0x2;
constexpr unsigned ATA_EH_SPDN_FALLBACK_TO_PIO = 0x4;
constexpr unsigned ATA_EH_SPDN_KEEP_ERRORS = 0x8;

/* Requesting error handling and stopping commands (host lock held). */
void ata_port_schedule_eh(ata_port *ap);
void ata_std_sched_eh(ata_port *ap);
void ata_std_end_eh(ata_port *ap);
void ata_qc_schedule_eh(ata_queued_cmd *qc);
int ata_link_abort(ata_link *link);
int ata_port_abort(ata_port *ap);
/* Goes further than ata_port_abort: the port is also frozen, so the hardware cannot touch memory
   of the commands being given up. Like the abort functions it returns the number of commands
   aborted. */
int ata_port_freeze(ata_port *ap);
int sata_async_notification(ata_port *ap);
void ata_eh_fastdrain_timerfn(unsigned long arg);
/* These two take the host lock themselves. */
void ata_eh_freeze_port(ata_port *ap);
void ata_eh_thaw_port(ata_port *ap);

/* Running error handling (error thread). */
void ata_scsi_error(Scsi_Host *host);
/* The first half of ata_scsi_error: it sorts out the commands, and ata_scsi_port_error_handler
   then works on the port. */
void ata_scsi_cmd_error_handler(Scsi_Host *host, ata_port *ap, list_head *eh_work_q);
void ata_scsi_port_error_handler(Scsi_Host *host, ata_port *ap);
void ata_std_error_handler(ata_port *ap);
/* Runs the phases in order: autopsy, report, recovery, finish. The report needs the causes the
   autopsy found, and commands are completed or retried only once the device is usable again. */
void ata_do_eh(ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
	       ata_postreset_fn_t postreset);
void ata_port_wait_eh(ata_port *ap);
void ata_eh_acquire(ata_port *ap);
void ata_eh_release(ata_port *ap);
void ata_eh_qc_complete(ata_queued_cmd *qc);
/* The counterpart of ata_eh_qc_complete: a failed command leaves error handling through one or the
   other, here to be sent again. */
void ata_eh_qc_retry(ata_queued_cmd *qc);
void ata_eh_finish(ata_port *ap);

/* Bookkeeping and descriptions. */
void ata_eh_about_to_do(ata_link *link, ata_device *dev, unsigned action);
void ata_eh_done(ata_link *link, ata_device *dev, unsigned action);
void __ata_ehi_push_desc(ata_eh_info *ehi, const char *fmt, ...) __printf(2, 3);
/* Separates the new piece from text already in desc, which __ata_ehi_push_desc leaves to the
   caller. */
void ata_ehi_push_desc(ata_eh_info *ehi, const char *fmt, ...) __printf(2, 3);
void ata_ehi_clear_desc(ata_eh_info *ehi);
void ata_port_desc(ata_port *ap, const char *fmt, ...) __printf(2, 3);
void ata_port_pbar_desc(ata_port *ap, int bar, long long offset, const char *name);
/* Internal-command timeouts in ms, escalating within one run. */
unsigned long ata_internal_cmd_timeout(ata_device *dev, u8 cmd);
void ata_internal_cmd_timed_out(ata_device *dev, u8 cmd);

/* Autopsy, speed-down and the report. */
void ata_eh_autopsy(ata_port *ap);
/* After a failed NCQ command the device aborts everything queued, and the registers do not say
   which tag was at fault. The device's log does, so only that command is blamed and the others can
   be retried. */
void ata_eh_analyze_ncq_error(ata_link *link);
unsigned atapi_eh_request_sense(ata_device *dev, u8 *sense_buf, u8 dfl_sense_key);
unsigned atapi_eh_tur(ata_device *dev, u8 *r_sense_key);
/* buf has to hold sectors * 512 bytes; the result is an AC_ERR_* mask. */
unsigned ata_read_log_page(ata_device *dev, u8 log, u8 page, void *buf, unsigned sectors);
int ata_ering_map(ata_ering *ering, int (*map_fn)(ata_ering_entry *ent, void *arg), void *arg);
void ata_eh_link_report(ata_link *link);
void ata_eh_report(ata_port *ap);
const char *ata_get_cmd_descript(u8 command);

/* The reset sequence. */
int ata_eh_reset(ata_link *link, int classify, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
		 ata_reset_fn_t hardreset, ata_postreset_fn_t postreset);

/* Recovery, probing and attachment. */
int ata_eh_recover(ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
		   ata_postreset_fn_t postreset, ata_link **r_failed_link);
int ata_set_mode(ata_link *link, ata_device **r_failed_dev);
void ata_dev_disable(ata_device *dev);
void ata_eh_detach_dev(ata_device *dev);
int ata_eh_schedule_probe(ata_device *dev);
void ata_eh_park_issue_cmd(ata_device *dev, int park);
int ata_link_nr_enabled(ata_link *link);
