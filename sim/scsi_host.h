/*
 * A SCSI host adapter whose logical units are host files: a low-level
 * driver of the hosted build, registered as a real host, for the SCSI
 * suites.
 *
 * scsi_host_add allocates and registers a host of the model's template
 * and adds each configured unit (target id, LUN) with scsi_add_device.
 * A disk unit is a host file of 512-byte (or the chosen) blocks; a CD
 * unit a host ISO image of 2048-byte blocks. Commands complete from
 * queuecommand: the unit answers INQUIRY (standard and pages 0x00 and
 * 0x80), READ CAPACITY(10) and (16), MODE SENSE(6) and (10) (caching
 * page 8 of a disk, capabilities page 0x2a of a CD, 0x3f for all),
 * READ and WRITE (6, 10, 16), SYNCHRONIZE CACHE, TEST UNIT READY, START
 * STOP UNIT and PREVENT/ALLOW MEDIUM REMOVAL (no effect), REQUEST SENSE,
 * READ TOC (by track, and the session format), READ CD of one raw sector
 * (headers, data and EDC/ECC: 2340 bytes) and GET CONFIGURATION; anything
 * else is ILLEGAL
 * REQUEST 20/00. Data moves between the command's table and the file with
 * host reads and writes.
 *
 * Switches make errors happen for real: check conditions of any sense
 * (unit attention, not ready, aborted command, medium errors; fixed
 * sense, or raw bytes as given) for the next commands of a unit, a
 * medium change (UNIT ATTENTION 28/00), commands refused as busy by
 * queuecommand, short transfers with a residual, commands held without
 * completion (what a timeout sees) until released, and held commands
 * that only a bus or host reset ends (abort, device and target reset
 * then fail, so recovery must escalate), or recovery steps refused up to
 * a chosen one. A step that succeeds ends the held commands it reaches
 * with DID_RESET and stops holding; a bus or host reset leaves UNIT
 * ATTENTION 29/00 on every unit.
 */
#pragma once

#include <qarno/types.h>

struct Scsi_Host;
struct scsi_cmnd;
struct scsi_device;

namespace sim {

enum scsi_unit_kind : u8 { SCSI_UNIT_DISK, SCSI_UNIT_CD };

struct scsi_unit_config {
	scsi_unit_kind kind;
	unsigned id, lun;
	const char *path;     /* the medium; null: none (NOT READY 3a/00) */
	unsigned block_size;  /* 0: 512 for a disk, 2048 for a CD */
	u8 ansi;              /* INQUIRY version: 2 SCSI-2, 5 SPC-3; 0: 5 */
	bool removable;       /* always for a CD */
	bool write_cache;     /* WCE in the caching page */
	const char *vendor;   /* INQUIRY names; null: "QARNO", "SIM DISK" or "SIM CD-ROM" */
	const char *model;
	u8 additional;        /* INQUIRY byte 4; 0: 91 (a 96-byte answer) */
	const u8 *raw_names;  /* when set, INQUIRY bytes 8-35 as they are */
	bool xa;              /* a CD whose sectors are mode 2 (XA) */
};

constexpr int SCSI_UNITS = 8, SCSI_LOG = 64, SCSI_HELD = 16;

struct scsi_host_config {
	int can_queue;        /* 0: 1 */
	short cmd_per_lun;    /* 0: 1 */
	unsigned short max_sectors;
	unsigned char max_cmd_len; /* 0: 16 */
	int nr_units;
	scsi_unit_config units[SCSI_UNITS];
	bool scan;            /* the host is scanned (scsi_scan_host) instead of adding each unit */
	bool report_luns;     /* LUN 0 of a target answers REPORT LUNS */
	bool no_upper_drivers; /* units are kept from upper drivers (the mid layer's own tests) */
	unsigned max_lun;     /* 0: the host's default */
};

/* A check condition waiting for a unit's next commands. */
struct scsi_fault {
	int count;            /* commands still to fail */
	u8 opcode;            /* only this operation code; 0: any */
	u8 sense[96];
	unsigned sense_len;   /* bytes copied into the command's sense buffer */
	u8 status;            /* 0: CHECK CONDITION */
	u8 host_byte;         /* non-zero: this host byte, no status */
	unsigned min_len;     /* only commands of at least this many data bytes; 0: any */
};

struct scsi_unit;
/* The status of a command answered, or -1 to let the unit answer it. */
using scsi_answer_fn = int (*)(scsi_unit *u, scsi_cmnd *cmd);

struct scsi_unit {
	scsi_unit_config cfg;
	scsi_answer_fn answer;
	void *answer_data;
	int fd;
	u64 blocks;
	scsi_device *sdev;
	scsi_fault fault;
	bool ua_pending;      /* UNIT ATTENTION at the next command */
	u8 ua_asc, ua_ascq;
	u8 last_sense[18];    /* what REQUEST SENSE answers */
};

struct scsi_seen {
	unsigned id, lun;
	u8 cdb[16];
	unsigned cmd_len;     /* CDB bytes the command carried */
	unsigned len;         /* data bytes of the command */
	unsigned room;        /* READ CD: the slab object the data lands in (a driver's kmalloc buffer) */
};

struct scsi_host_model {
	Scsi_Host *shost;
	int nr_units;
	scsi_unit units[SCSI_UNITS];
	int seen;                   /* commands that reached queuecommand */
	scsi_seen log[SCSI_LOG];    /* the first SCSI_LOG of them */
	int busy_count;             /* queuecommand refuses this many more */
	int busy_code;              /* with this answer */
	int resid_next;             /* the next data command moves this many bytes fewer */
	bool hold;                  /* commands are held, not completed */
	bool reset_needed;          /* held commands end only by a bus or host reset */
	bool report_luns;
	unsigned report_luns_cut;   /* REPORT LUNS sends this many bytes fewer than its list holds */
	bool no_upper_drivers;
	int refuse_resets;          /* recovery steps refused: 1 abort, 2 and device reset, 3 and
				       target reset, 4 and bus reset, 5 all */
	int nr_held;
	scsi_cmnd *held[SCSI_HELD];
	int aborts, device_resets, target_resets, bus_resets, host_resets;
};

/*
 * The host registered with its units, or null. Interrupts must be on.
 * A LUN not configured on a target that has units answers INQUIRY with
 * qualifier 3 (no unit here) and anything else with ILLEGAL REQUEST
 * 25/00; an id without units ends commands with DID_BAD_TARGET.
 */
scsi_host_model *scsi_host_add(const scsi_host_config &cfg);
void scsi_host_remove(scsi_host_model *m);
scsi_unit *scsi_host_unit(scsi_host_model *m, unsigned id, unsigned lun);

/* The unit's next count commands (of opcode; 0: any) fail with fixed sense key/asc/ascq. */
void scsi_unit_fail(scsi_unit *u, int count, u8 opcode, u8 key, u8 asc, u8 ascq);
/* The same with raw sense bytes of the given length. */
void scsi_unit_fail_raw(scsi_unit *u, int count, u8 opcode, const u8 *sense, unsigned len);
/* The next count commands end with this host byte. */
void scsi_unit_fail_host(scsi_unit *u, int count, u8 opcode, u8 host_byte);
/* The next count commands end with this status and no sense (BUSY, TASK SET FULL). */
void scsi_unit_fail_status(scsi_unit *u, int count, u8 opcode, u8 status);
/* New medium (null path: the same); UNIT ATTENTION 28/00 follows. */
int scsi_unit_change_medium(scsi_unit *u, const char *path);
/* For answer hooks: data in (cut to alloc and the buffer, residual set), data out, a check condition. */
int scsi_unit_reply(scsi_cmnd *cmd, const void *data, unsigned n, unsigned alloc);
unsigned scsi_unit_data_out(scsi_cmnd *cmd, void *buf, unsigned len);
int scsi_unit_check(scsi_unit *u, scsi_cmnd *cmd, u8 key, u8 asc, u8 ascq);
/* Completes every held command as it would have completed. */
void scsi_host_release(scsi_host_model *m);

} // namespace sim
