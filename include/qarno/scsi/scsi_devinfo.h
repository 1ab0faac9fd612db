/*
 * Quirk flags of the device list: a word per vendor and model of an
 * INQUIRY answer that changes how the unit is scanned and driven. The
 * values appear in the built-in table, on the command line and in /proc.
 */
#pragma once

#include <qarno/types.h>

struct scsi_device;

constexpr unsigned BLIST_LUN0_ONLY = 0x1, BLIST_ALL_LUNS = 0x2, BLIST_BAD_HANDSHAKE = 0x4,
		   BLIST_UNLOCK_KEY = 0x8, BLIST_ONE_LUN_AT_A_TIME = 0x10, BLIST_NO_TAGS = 0x20,
		   BLIST_SPARSE_LUNS = 0x40, BLIST_LUNS_BELOW_5 = 0x80, BLIST_AS_CDROM = 0x100,
		   BLIST_LUNS_PAST_7 = 0x200, BLIST_INQUIRY_36 = 0x400, BLIST_INQUIRY_58 = 0x800,
		   BLIST_NO_START_ON_ADD = 0x1000, BLIST_SKIP_MODE_PAGE_08 = 0x2000,
		   BLIST_SKIP_MODE_PAGE_3F = 0x4000, BLIST_MODE_SENSE_10_FIRST = 0x8000,
		   BLIST_MODE_PAGE_3F_192 = 0x10000, BLIST_REPORT_LUNS_SCSI2 = 0x20000,
		   BLIST_NO_REPORT_LUNS = 0x40000, BLIST_NO_LOCKING = 0x80000, BLIST_NO_UPPER_DRIVER = 0x100000,
		   BLIST_SELECT_WITHOUT_ATN = 0x200000, BLIST_RETRY_HARDWARE_ERROR = 0x400000,
		   BLIST_MAX_512_SECTORS = 0x800000, BLIST_KEEP_PQ3 = 0x1000000, BLIST_NO_PROTECTION = 0x2000000;

/* The key of the global list. */
constexpr int SCSI_DEVINFO_GLOBAL = 0;

/* vendor and model are the INQUIRY fields: 8 and 16 bytes, space padded. */
unsigned scsi_get_device_flags(scsi_device *sdev, const unsigned char *vendor, const unsigned char *model);
int scsi_get_device_flags_keyed(scsi_device *sdev, const unsigned char *vendor, const unsigned char *model,
				int key);
int scsi_dev_info_list_add_keyed(int compatible, const char *vendor, const char *model, const char *strflags,
				 unsigned flags, int key);
int scsi_dev_info_list_del_keyed(const char *vendor, const char *model, int key);
int scsi_dev_info_add_list(int key, const char *name);
int scsi_dev_info_remove_list(int key);
/* Entries "vendor:model:flags[,...]"; the text is split in place. */
int scsi_dev_info_list_add_str(char *dev_list);
