/*
 * The numbers every SCSI layer shares: operation codes, status and sense
 * codes, the four bytes of a command's result word, the dispositions of
 * the decision functions, the requeue reasons a driver's queuecommand may
 * answer, and the length of a CDB by its operation code.
 */
#pragma once

#include <qarno/scsi_ioctl.h>

#include <qarno/dma-mapping.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/types.h>

/* Operation codes. */
constexpr u8 TEST_UNIT_READY = 0x00, REZERO_UNIT = 0x01, REQUEST_SENSE = 0x03, FORMAT_UNIT = 0x04,
	     READ_BLOCK_LIMITS = 0x05, REASSIGN_BLOCKS = 0x07, READ_6 = 0x08, WRITE_6 = 0x0a, SEEK_6 = 0x0b,
	     READ_REVERSE = 0x0f, WRITE_FILEMARKS = 0x10, SPACE = 0x11, INQUIRY = 0x12, RECOVER_BUFFERED_DATA = 0x14,
	     MODE_SELECT = 0x15, RESERVE = 0x16, RELEASE = 0x17, COPY = 0x18, ERASE = 0x19, MODE_SENSE = 0x1a,
	     START_STOP = 0x1b, RECEIVE_DIAGNOSTIC = 0x1c, SEND_DIAGNOSTIC = 0x1d, ALLOW_MEDIUM_REMOVAL = 0x1e,
	     READ_FORMAT_CAPACITIES = 0x23, SET_WINDOW = 0x24, READ_CAPACITY = 0x25, READ_10 = 0x28, WRITE_10 = 0x2a,
	     SEEK_10 = 0x2b, POSITION_TO_ELEMENT = 0x2b, WRITE_VERIFY = 0x2e, VERIFY = 0x2f, SEARCH_HIGH = 0x30,
	     SEARCH_EQUAL = 0x31, SEARCH_LOW = 0x32, SET_LIMITS = 0x33, PRE_FETCH = 0x34, READ_POSITION = 0x34,
	     SYNCHRONIZE_CACHE = 0x35, LOCK_UNLOCK_CACHE = 0x36, READ_DEFECT_DATA = 0x37, MEDIUM_SCAN = 0x38,
	     COMPARE = 0x39, COPY_VERIFY = 0x3a, WRITE_BUFFER = 0x3b, READ_BUFFER = 0x3c, UPDATE_BLOCK = 0x3d,
	     READ_LONG = 0x3e, WRITE_LONG = 0x3f, CHANGE_DEFINITION = 0x40, WRITE_SAME = 0x41, UNMAP = 0x42,
	     READ_TOC = 0x43, READ_HEADER = 0x44, GET_CONFIGURATION = 0x46, GET_EVENT_STATUS_NOTIFICATION = 0x4a,
	     LOG_SELECT = 0x4c, LOG_SENSE = 0x4d, XDWRITEREAD_10 = 0x53, MODE_SELECT_10 = 0x55, RESERVE_10 = 0x56,
	     RELEASE_10 = 0x57, MODE_SENSE_10 = 0x5a, PERSISTENT_RESERVE_IN = 0x5e, PERSISTENT_RESERVE_OUT = 0x5f,
	     VARIABLE_LENGTH_CMD = 0x7f, REPORT_LUNS = 0xa0, SECURITY_PROTOCOL_IN = 0xa2, MAINTENANCE_IN = 0xa3,
	     MAINTENANCE_OUT = 0xa4, MOVE_MEDIUM = 0xa5, EXCHANGE_MEDIUM = 0xa6, READ_12 = 0xa8, SERVICE_ACTION_OUT_12 = 0xa9,
	     WRITE_12 = 0xaa, SERVICE_ACTION_IN_12 = 0xab, WRITE_VERIFY_12 = 0xae, VERIFY_12 = 0xaf, SEARCH_HIGH_12 = 0xb0,
	     SEARCH_EQUAL_12 = 0xb1, SEARCH_LOW_12 = 0xb2, SECURITY_PROTOCOL_OUT = 0xb5, READ_ELEMENT_STATUS = 0xb8,
	     SEND_VOLUME_TAG = 0xb6, WRITE_LONG_2 = 0xea, EXTENDED_COPY = 0x83, RECEIVE_COPY_RESULTS = 0x84,
	     ACCESS_CONTROL_IN = 0x86, ACCESS_CONTROL_OUT = 0x87, READ_16 = 0x88, COMPARE_AND_WRITE = 0x89,
	     WRITE_16 = 0x8a, READ_ATTRIBUTE = 0x8c, WRITE_ATTRIBUTE = 0x8d, VERIFY_16 = 0x8f,
	     SYNCHRONIZE_CACHE_16 = 0x91, WRITE_SAME_16 = 0x93, SERVICE_ACTION_BIDIRECTIONAL = 0x9d,
	     SERVICE_ACTION_IN_16 = 0x9e, SERVICE_ACTION_OUT_16 = 0x9f, ATA_16 = 0x85, ATA_12 = 0xa1;
/* Service actions. */
constexpr u8 SAI_READ_CAPACITY_16 = 0x10, SAI_GET_LBA_STATUS = 0x12, MI_REPORT_SUPPORTED_OPERATION_CODES = 0x0c;
/* Variable-length service actions. */
constexpr u16 READ_32 = 0x09, VERIFY_32 = 0x0a, WRITE_32 = 0x0b, WRITE_SAME_32 = 0x0d;

/* SAM status codes (the status byte; bit 0 is ignored when compared). */
constexpr u8 SAM_STAT_GOOD = 0x00, SAM_STAT_CHECK_CONDITION = 0x02, SAM_STAT_CONDITION_MET = 0x04,
	     SAM_STAT_BUSY = 0x08, SAM_STAT_INTERMEDIATE = 0x10, SAM_STAT_INTERMEDIATE_CONDITION_MET = 0x14,
	     SAM_STAT_RESERVATION_CONFLICT = 0x18, SAM_STAT_COMMAND_TERMINATED = 0x22, SAM_STAT_TASK_SET_FULL = 0x28,
	     SAM_STAT_ACA_ACTIVE = 0x30, SAM_STAT_TASK_ABORTED = 0x40;
/* True for the statuses that count as good. */
inline bool scsi_status_is_good(int status)
{
	status &= 0xfe;
	return status == SAM_STAT_GOOD || status == SAM_STAT_INTERMEDIATE ||
	       status == SAM_STAT_INTERMEDIATE_CONDITION_MET || status == SAM_STAT_COMMAND_TERMINATED;
}

/* Sense keys. */
constexpr u8 NO_SENSE = 0x00, RECOVERED_ERROR = 0x01, NOT_READY = 0x02, MEDIUM_ERROR = 0x03, HARDWARE_ERROR = 0x04,
	     ILLEGAL_REQUEST = 0x05, UNIT_ATTENTION = 0x06, DATA_PROTECT = 0x07, BLANK_CHECK = 0x08,
	     COPY_ABORTED = 0x0a, ABORTED_COMMAND = 0x0b, VOLUME_OVERFLOW = 0x0d, MISCOMPARE = 0x0e;

/* Message byte. */
constexpr u8 COMMAND_COMPLETE = 0x00;

/* Host byte of the result word. */
constexpr u8 DID_OK = 0x00, DID_NO_CONNECT = 0x01, DID_BUS_BUSY = 0x02, DID_TIME_OUT = 0x03, DID_BAD_TARGET = 0x04,
	     DID_ABORT = 0x05, DID_PARITY = 0x06, DID_ERROR = 0x07, DID_RESET = 0x08, DID_BAD_INTR = 0x09,
	     DID_PASSTHROUGH = 0x0a, DID_SOFT_ERROR = 0x0b, DID_IMM_RETRY = 0x0c, DID_REQUEUE = 0x0d,
	     DID_TRANSPORT_DISRUPTED = 0x0e, DID_TRANSPORT_FAILFAST = 0x0f, DID_TARGET_FAILURE = 0x10,
	     DID_NEXUS_FAILURE = 0x11;
/* Driver byte of the result word. */
constexpr u8 DRIVER_OK = 0x00, DRIVER_ERROR = 0x04, DRIVER_TIMEOUT = 0x06, DRIVER_SENSE = 0x08;

/* Result word: status (bits 0-7), message (8-15), host (16-23), driver (24-31). */
inline constexpr u8 status_byte_of(int result) { return u8(result); }
inline constexpr u8 msg_byte(int result) { return u8(result >> 8); }
inline constexpr u8 host_byte(int result) { return u8(result >> 16); }
inline constexpr u8 driver_byte(int result) { return u8(unsigned(result) >> 24); }
inline constexpr int scsi_result(u8 driver, u8 host, u8 msg, u8 status)
{
	return int(unsigned(driver) << 24 | unsigned(host) << 16 | unsigned(msg) << 8 | status);
}

/* Dispositions. */
constexpr int NEEDS_RETRY = 0x2001, SUCCESS = 0x2002, FAILED = 0x2003, ADD_TO_MLQUEUE = 0x2006,
	      SCSI_RETURN_NOT_HANDLED = 0x2008, FAST_IO_FAIL = 0x2009, TARGET_ERROR = 0x200a;
/* Requeue reasons; also what queuecommand answers when it cannot take a command. */
constexpr int SCSI_MLQUEUE_HOST_BUSY = 0x1055, SCSI_MLQUEUE_DEVICE_BUSY = 0x1056, SCSI_MLQUEUE_EH_RETRY = 0x1057,
	      SCSI_MLQUEUE_TARGET_BUSY = 0x1058;

/* Data direction of a command: DMA_BIDIRECTIONAL, DMA_TO_DEVICE, DMA_FROM_DEVICE, DMA_NONE. */

/* Peripheral device types. */
constexpr u8 TYPE_DISK = 0x00, TYPE_TAPE = 0x01, TYPE_PRINTER = 0x02, TYPE_PROCESSOR = 0x03, TYPE_WORM = 0x04,
	     TYPE_ROM = 0x05, TYPE_SCANNER = 0x06, TYPE_MOD = 0x07, TYPE_MEDIUM_CHANGER = 0x08, TYPE_COMM = 0x09,
	     TYPE_RAID = 0x0c, TYPE_ENCLOSURE = 0x0d, TYPE_RBC = 0x0e, TYPE_OSD = 0x11, TYPE_WLUN = 0x1e,
	     TYPE_NO_LUN = 0x7f;
/* scsi_level values. */
constexpr u8 SCSI_UNKNOWN = 0, SCSI_1 = 1, SCSI_1_CCS = 2, SCSI_2 = 3, SCSI_3 = 4, SCSI_SPC_2 = 5, SCSI_SPC_3 = 6;

/* Tag messages (queue types). */
constexpr int MSG_SIMPLE_TAG = 0x20, MSG_HEAD_TAG = 0x21, MSG_ORDERED_TAG = 0x22;

/* CDB and sense sizes (the sense buffer's is the block layer's, qarno/scsi_ioctl.h). */
constexpr unsigned MAX_COMMAND_SIZE = 16, BLK_MAX_CDB = 16, SCSI_MAX_VARLEN_CDB_SIZE = 260;
/* Scatter-gather entries of one command; tables never chain. */
constexpr unsigned SCSI_MAX_SG_SEGMENTS = 128;

/* CDB length by operation code group (bits 5-7). */
extern const unsigned char scsi_command_size_tbl[8];
inline unsigned scsi_command_size(const u8 *cmnd)
{
	return cmnd[0] == VARIABLE_LENGTH_CMD ? cmnd[7] + 8u : scsi_command_size_tbl[(cmnd[0] >> 5) & 7];
}

/* Names of the peripheral device types, 17 characters wide. */
const char *scsi_device_type(unsigned type);

/* Big-endian helpers of CDBs and replies. */
inline u16 scsi_get_be16(const u8 *p) { return u16(p[0] << 8 | p[1]); }
inline u32 scsi_get_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
inline void scsi_put_be16(u8 *p, u16 v) { p[0] = u8(v >> 8), p[1] = u8(v); }
inline void scsi_put_be32(u8 *p, u32 v) { p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v); }

/* The mid layer's logging mask (module parameter scsi_logging_level). */
extern int scsi_logging_level;

/* The domain of asynchronous disk probes. */
struct async_domain;
extern async_domain scsi_sd_probe_domain;
