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

} // namespace sim
