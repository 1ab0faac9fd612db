/*
 * The SCSI generic device /dev/sg<n> as user programs see it: the request
 * records written to it and read back (sg_io_hdr, and the older
 * sg_header), the answers of its ioctls and their numbers.
 */
#pragma once

#include <qarno/scsi/scsi_ioctl.h>

#include <qarno/scsi_ioctl.h>
#include <qarno/types.h>

constexpr int SG_MAJOR = 21, SG_MAX_DEVS = 32768, SG_MAX_QUEUE = 16;
constexpr int SG_DRIVER_VERSION_NUM = 30534;
constexpr const char *SG_VERSION_STR = "3.5.34", *SG_VERSION_DATE = "20061027";
constexpr int SG_DEF_RESERVED_SIZE = 32768, SG_SCATTER_SZ = 32768, SG_MAX_SENSE = 16;
constexpr int SG_DEFAULT_TIMEOUT_USER = 6000; /* hundredths of a second */

/* The request record: the layout the block device's SG_IO takes too. */
using sg_io_hdr = sgio_header;

constexpr unsigned SG_FLAG_DIRECT_IO = 1, SG_FLAG_MMAP_IO = 4;
constexpr unsigned SG_INFO_OK_MASK = 1, SG_INFO_DIRECT_IO = 2;

/* The older request record; a write carries the CDB and data after it. */
struct sg_header {
	int pack_len;
	int reply_len;  /* header included; negative: an sg_io_hdr follows instead */
	int pack_id;
	int result;     /* 0, EBUSY or EIO */
	unsigned twelve_byte : 1;
	unsigned target_status : 5;
	unsigned host_status : 8;
	unsigned driver_status : 8;
	unsigned other_flags : 10;
	u8 sense_buffer[SG_MAX_SENSE];
};
static_assert(sizeof(sg_header) == 36 && __builtin_offsetof(sg_header, sense_buffer) == 20);

struct sg_id_record {
	int host_no;
	int channel;
	int scsi_id;
	int lun;
	int scsi_type;
	short h_cmd_per_lun;
	short d_queue_depth;
	int unused[2];
};
static_assert(sizeof(sg_id_record) == 32 && __builtin_offsetof(sg_id_record, d_queue_depth) == 22);

/* One row of SG_GET_REQUEST_TABLE's answer. */
struct sg_req_info {
	char req_state;  /* 1 in flight, 2 finished and waiting, 3 being read */
	char orphan;
	char sg_io_owned;
	char problem;
	int pack_id;
	u32 usr_ptr;
	unsigned duration;
	int unused;
};
static_assert(sizeof(sg_req_info) == 20 && __builtin_offsetof(sg_req_info, usr_ptr) == 8);

constexpr unsigned SG_GET_TRANSFORM = 0x2205, SG_GET_COMMAND_Q = 0x2270, SG_SET_COMMAND_Q = 0x2271,
		   SG_GET_SCSI_ID = 0x2276, SG_SET_FORCE_LOW_DMA = 0x2279, SG_GET_LOW_DMA = 0x227A,
		   SG_SET_FORCE_PACK_ID = 0x227B, SG_GET_PACK_ID = 0x227C, SG_GET_NUM_WAITING = 0x227D,
		   SG_SET_DEBUG = 0x227E, SG_GET_SG_TABLESIZE = 0x227F, SG_NEXT_CMD_LEN = 0x2283,
		   SG_GET_REQUEST_TABLE = 0x2286, SG_SET_KEEP_ORPHAN = 0x2287,
		   SG_GET_KEEP_ORPHAN = 0x2288, SG_GET_ACCESS_COUNT = 0x2289;
constexpr unsigned BLKSECTGET = 0x20001267, BLKTRACESETUP = 0xC0481273, BLKTRACESTART = 0x20001274,
		   BLKTRACESTOP = 0x20001275, BLKTRACETEARDOWN = 0x20001276;
/* SG_SCSI_RESET and its kinds come with the mid layer's ioctls. */
