/*
 * SCSI commands sent through a block device node: the SG_IO header of
 * user space, the older send-command request, the packet request of CD
 * drivers, and the command filter that decides which operation codes an
 * unprivileged caller may send. Disk and CD drivers pass these requests
 * from their ioctl to scsi_cmd_blk_ioctl (or scsi_cmd_ioctl).
 */
#pragma once

#include <qarno/types.h>

struct blk_queue;
struct block_device;
struct gendisk;

/* Requests. */
constexpr unsigned SCSI_IOCTL_SEND_COMMAND = 1, SG_SET_TIMEOUT = 0x2201, SG_GET_TIMEOUT = 0x2202,
		   SG_EMULATED_HOST = 0x2203, SG_GET_RESERVED_SIZE = 0x2272, SG_SET_RESERVED_SIZE = 0x2275,
		   SG_GET_VERSION_NUM = 0x2282, SG_IO = 0x2285, CDROMEJECT = 0x5309, CDROMCLOSETRAY = 0x5319,
		   CDROM_GET_CAPABILITY = 0x5331, SCSI_IOCTL_GET_IDLUN = 0x5382, SCSI_IOCTL_PROBE_HOST = 0x5385,
		   SCSI_IOCTL_GET_BUS_NUMBER = 0x5386, SCSI_IOCTL_GET_PCI = 0x5387, CDROM_SEND_PACKET = 0x5393;

constexpr int SG_VERSION_NUM = 30527;

/* Transfer directions of the header. */
constexpr int SG_DXFER_NONE = -1, SG_DXFER_TO_DEV = -2, SG_DXFER_FROM_DEV = -3, SG_DXFER_TO_FROM_DEV = -4,
	      SG_DXFER_UNKNOWN = -5;
constexpr unsigned SG_INFO_CHECK = 1;

/* SG_IO's argument, copied in and back whole. */
struct sgio_header {
	int interface_id;       /* 'S' */
	int dxfer_direction;    /* SG_DXFER_* */
	u8 cmd_len;
	u8 mx_sb_len;           /* most sense bytes to return */
	u16 iovec_count;        /* scatter entries at dxferp; 0: one flat buffer */
	unsigned dxfer_len;
	void *dxferp;
	u8 *cmdp;
	u8 *sbp;
	unsigned timeout;       /* milliseconds; 0: the queue's */
	unsigned flags;
	int pack_id;
	void *usr_ptr;
	u8 status;
	u8 masked_status;
	u8 msg_status;
	u8 sb_len_wr;
	u16 host_status;
	u16 driver_status;
	int resid;
	unsigned duration;      /* milliseconds */
	unsigned info;          /* SG_INFO_CHECK */
};
static_assert(sizeof(sgio_header) == 64 && __builtin_offsetof(sgio_header, status) == 44 &&
	      __builtin_offsetof(sgio_header, resid) == 52);

/* The send-command argument: lengths, then the command followed by the input data. */
struct scsi_ioctl_command {
	unsigned inlen;
	unsigned outlen;
	u8 data[];
};

/* Sense bytes a request carries at most. */
constexpr unsigned SCSI_SENSE_BUFFERSIZE = 96;

/* Command length by the operation code's group. */
unsigned scsi_command_size(u8 opcode);

/* 0 when the caller may send cmd on a device opened (for writing or not) so; else -EPERM. */
int blk_verify_command(const u8 *cmd, unsigned has_write_perm);
/* 0, or -ENOIOCTLCMD for a request a partition may not pass on. */
int scsi_verify_blk_ioctl(block_device *bdev, unsigned cmd);
int scsi_cmd_blk_ioctl(block_device *bdev, unsigned mode, unsigned cmd, void *arg);
int scsi_cmd_ioctl(blk_queue *q, gendisk *disk, unsigned mode, unsigned cmd, void *arg);
/* The send-command request (arg a user scsi_ioctl_command): the SCSI status, or a negative error. */
int sg_scsi_ioctl(blk_queue *q, gendisk *disk, unsigned mode, scsi_ioctl_command *arg);
