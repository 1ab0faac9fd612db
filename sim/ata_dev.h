/*
 * An ATA or ATAPI device behind a SATA link, for the ATA suites: a
 * taskfile in, a taskfile out, data moved whole in the direction the
 * command asks (the caller says whether by PIO or DMA; the model counts
 * both). IDENTIFY data come from a table built from the configuration;
 * the media are kernel memory of the configured size.
 *
 * Commands answered: IDENTIFY DEVICE and IDENTIFY PACKET DEVICE (the
 * other one aborts), READ/WRITE (PIO, multiple, DMA, their LBA48 forms,
 * FUA and first-party DMA), READ VERIFY, FLUSH CACHE (EXT), SET FEATURES
 * (the transfer mode is kept, write cache, SATA features, spin-up), SET
 * MULTIPLE MODE, INITIALIZE DEVICE PARAMETERS, READ NATIVE MAX ADDRESS
 * (EXT), SET MAX ADDRESS (EXT), CHECK POWER MODE, SLEEP, STANDBY and
 * IDLE IMMEDIATE (with UNLOAD FEATURE it answers 0xC4 in LBA low, as
 * ATA-8 has it), READ LOG EXT of the NCQ error log when the test gives
 * one; the rest aborts (ERR, ABRT). A CD drive takes PACKET commands
 * whose CDB the host hands over: TEST UNIT READY, REQUEST SENSE (fixed
 * format) and INQUIRY; others, and any but the last two while unit
 * attentions are pending, end in CHECK CONDITION (ERR, the sense key in
 * the error register's high bits), each UNIT ATTENTION cleared by the
 * REQUEST SENSE that reports it.
 *
 * The link: SStatus, SError, SControl as the SATA standard lays them out.
 * Writing DET 1 to SControl starts a COMRESET, DET 0 after it brings the
 * link up at the fastest generation SControl's SPD field and the device
 * allow (SStatus DET 3, SPD), with PHYRDY_CHG in SError; DET 4 takes the
 * PHY offline. IPM and SPM are kept as written.
 *
 * Switches make errors happen: abort (ABRT) the next n commands, or every
 * command with one opcode; an uncorrectable sector (UNC, with the failing
 * LBA in the result); an interface CRC error (ICRC, ABRT) on the next n
 * data commands; hold the next command without an answer (a timeout),
 * until released; drop the link (SStatus DET 0, PHYRDY_CHG), which also
 * ends a held command without answer.
 *
 * A port multiplier (ata_pmp_model) sits on a host link of its own (an
 * ata_model whose link registers only are used) and fans out to devices
 * of their own. Its control port (15) answers READ and WRITE PORT
 * MULTIPLIER: on the general registers, and with a fan-out port's number
 * on that port's SStatus, SError and SControl. The error register (32)
 * reads as one bit a fan-out port whose SError holds a bit of the error
 * enable register (33). With notification enabled (features enable, bit
 * 3), a PHY change on a fan-out port sets the control port's bit (15) in
 * the host link's SNotification, which is cleared by writing ones. Reads
 * or writes of a general register, or a fan-out port's SControl, can be
 * made to abort.
 */
#pragma once

#include <qarno/libata.h>
#include <qarno/types.h>

struct ata_taskfile;
struct scatterlist;

namespace sim {

struct ata_model_config {
	bool atapi;              /* a CD drive (IDENTIFY PACKET DEVICE; data commands abort) */
	u64 sectors;             /* media size; 0: 2048 */
	u64 native_sectors;      /* above sectors: a host protected area; 0: none */
	const char *model;       /* null: "QARNO SIM DISK" or "QARNO SIM CD-ROM" */
	const char *serial;      /* null: "QS0001" */
	const char *firmware;    /* null: "1.0" */
	bool lba48;
	bool ncq;                /* queue depth 32 */
	bool no_lba;             /* a CHS-only drive: 16 heads, 63 sectors */
	u8 udma_mask;            /* word 88; 0: 0x7f (UDMA 0-6) */
	u8 sata_gen;             /* highest generation the device speaks; 0: 2 (3.0 Gbps) */
	u16 major;               /* word 80; 0: ATA-8 (0x01f0) */
	u8 multi;                /* word 47/59 multiple count; 0: 16 */
	bool no_device;          /* an empty link: COMRESET never brings it up */
	u16 sata_words;          /* nonzero: words 76 and 78 both read this (0xffff: an older device
				    leaving them unset) */
};

struct ata_model {
	ata_model_config cfg;
	u16 id[256];
	u8 *media;
	u64 max_lba;             /* the current size, lowered or raised by SET MAX */
	u8 xfer_mode;            /* what SET FEATURES 0x03 last set */
	u8 multi_count;
	bool sleeping;
	bool write_cache;
	/* link registers */
	u32 sstatus, serror, scontrol;
	/* switches */
	unsigned abort_next;
	int abort_opcode;        /* -1: none */
	u64 unc_lba;             /* ~0: none */
	unsigned crc_next;
	bool hold_next;
	int hold_opcode;         /* -1: none; else every command with it is held */
	bool held;               /* a command is held */
	const u8 *ncq_log;       /* READ LOG EXT of page 10h gives these 512 bytes; null: aborted */
	unsigned unit_attentions; /* a CD drive reports this many UNIT ATTENTIONs */
	u8 sense_key;            /* of the last CHECK CONDITION, until REQUEST SENSE */
	const u8 *cdb;           /* of the next PACKET command, set by the host */
	/* what it saw */
	u8 cmds[64];
	unsigned n_cmds;
	ata_taskfile last_tf;    /* of the last command, as loaded */
	unsigned pio_bytes, dma_bytes;
};

/* A model with its IDENTIFY data and zeroed media; the link starts down (SStatus 0). */
ata_model *ata_model_create(const ata_model_config &cfg);
void ata_model_destroy(ata_model *m);

/*
 * Runs one command: tf in (the registers as loaded), tf out (status and
 * error in command and feature, the address registers as a device leaves
 * them). Data go between the media and the list; dma says how they move.
 * Returns false when the command is held (no answer until released).
 */
bool ata_model_exec(ata_model *m, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma);

/* The link registers by SCR number (0 SStatus, 1 SError, 2 SControl); -EINVAL for another. */
int ata_model_scr_read(ata_model *m, unsigned reg, u32 *val);
int ata_model_scr_write(ata_model *m, unsigned reg, u32 val);
void ata_model_link_drop(ata_model *m);

/* Number of times cmd was seen. */
unsigned ata_model_count(const ata_model *m, u8 cmd);

struct ata_pmp_config {
	u16 vendor, devid;
	u8 nr_ports;             /* GSCR 2 */
	u32 revision;            /* GSCR 1 */
	u32 features;            /* GSCR 64 */
};

struct ata_pmp_model {
	ata_pmp_config cfg;
	ata_model *phy;          /* the host link's registers */
	u32 sntf;                /* the host link's SNotification */
	u32 gscr[256];
	ata_model *port[SATA_PMP_MAX_PORTS]; /* each fan-out port's device, an empty one by default */
	int abort_read, abort_write; /* -1: none; else reads or writes of this general register abort */
	int abort_port;          /* -1: none; else this fan-out port's SControl aborts (it cannot be reset) */
	/* plugged into plug_port when notification is next turned on: a device arriving as recovery ends */
	ata_model *plug;
	unsigned plug_port;
	struct write {
		u8 port;
		u16 reg;
		u32 val;
	} writes[64];            /* what was written, in order */
	unsigned n_writes;
};

/* A multiplier with empty fan-out ports; the host link starts down. */
ata_pmp_model *ata_pmp_create(const ata_pmp_config &cfg);
void ata_pmp_destroy(ata_pmp_model *p);
/* Puts a device (or, null, an empty port) on a fan-out port, the old one destroyed; the port's PHY changes. */
/* The host link's registers, SNotification (4) included. */
int ata_pmp_scr_read(ata_pmp_model *p, unsigned reg, u32 *val);
int ata_pmp_scr_write(ata_pmp_model *p, unsigned reg, u32 val);
void ata_pmp_plug(ata_pmp_model *p, unsigned port, ata_model *m);
/* A command for port pmp (15 the control port) of the multiplier. */
bool ata_pmp_exec(ata_pmp_model *p, unsigned pmp, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma);
/* Times register reg of port (15: the general registers) was written. */
unsigned ata_pmp_writes(const ata_pmp_model *p, unsigned port, unsigned reg);

} // namespace sim
