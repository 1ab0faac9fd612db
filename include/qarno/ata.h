/*
 * The ATA device's own vocabulary: command opcodes, status and error bits,
 * taskfile protocols and flags, device classes, transfer-mode numbers, the
 * IDENTIFY words the library reads and the 20-byte Register FIS. Nothing
 * here depends on the library's records (qarno/libata.h).
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned ATA_MAX_DEVICES = 2;   /* per link */
constexpr unsigned ATA_MAX_QUEUE = 32;    /* command blocks per port */
constexpr unsigned ATA_TAG_INTERNAL = ATA_MAX_QUEUE - 1;
constexpr unsigned ATA_SECT_SIZE = 512;
constexpr unsigned ATA_ID_WORDS = ATA_SECT_SIZE / 2;
constexpr unsigned ATAPI_CDB_LEN = 16;
constexpr unsigned SATA_PMP_MAX_PORTS = 15;
constexpr unsigned SATA_PMP_CTRL_PORT = 15;
constexpr unsigned SATA_PMP_GSCR_DWORDS = 128;
constexpr unsigned ATA_LOG_DEVSLP_SIZE = 8;
constexpr unsigned long long ATA_MAX_SECTORS_LBA28 = 0x0fffffff; /* exclusive end of block + count */
constexpr unsigned long long ATA_MAX_SECTORS_LBA48 = 1ull << 48;

/* Status register. */
constexpr u8 ATA_ERR = 0x01;
constexpr u8 ATA_DRQ = 0x08;
constexpr u8 ATA_DF = 0x20;
constexpr u8 ATA_DRDY = 0x40;
constexpr u8 ATA_BUSY = 0x80;

/* Error register. */
constexpr u8 ATA_ABORTED = 0x04;
constexpr u8 ATA_IDNF = 0x10;
constexpr u8 ATA_UNC = 0x40;
constexpr u8 ATA_ICRC = 0x80;

/* Device-control register. */
constexpr u8 ATA_NIEN = 0x02;
constexpr u8 ATA_SRST = 0x04;
constexpr u8 ATA_HOB = 0x80;
constexpr u8 ATA_DEVCTL_OBS = 0x08;
/* Device register. */
constexpr u8 ATA_DEVICE_OBS = 0xa0; /* obsolete bits 7 and 5 */
constexpr u8 ATA_DEV1 = 0x10;
constexpr u8 ATA_LBA = 0x40;

/* Feature register bit of ATAPI DMA reads to devices that need it. */
constexpr u8 ATAPI_DMADIR = 0x04;
constexpr u8 ATAPI_PKT_DMA = 0x01;

/* Commands. */
constexpr u8 ATA_CMD_READ_MULTI = 0xc4, ATA_CMD_WRITE_MULTI = 0xc5;
constexpr u8 ATA_CMD_READ_MULTI_EXT = 0x29, ATA_CMD_WRITE_MULTI_EXT = 0x39;
constexpr u8 ATA_CMD_WRITE_MULTI_FUA_EXT = 0xce;
constexpr u8 ATA_CMD_PIO_READ = 0x20, ATA_CMD_PIO_WRITE = 0x30;
constexpr u8 ATA_CMD_PIO_READ_EXT = 0x24, ATA_CMD_PIO_WRITE_EXT = 0x34;
constexpr u8 ATA_CMD_READ = 0xc8, ATA_CMD_WRITE = 0xca;
constexpr u8 ATA_CMD_READ_EXT = 0x25, ATA_CMD_WRITE_EXT = 0x35;
constexpr u8 ATA_CMD_WRITE_FUA_EXT = 0x3d;
constexpr u8 ATA_CMD_FPDMA_READ = 0x60, ATA_CMD_FPDMA_WRITE = 0x61;
constexpr u8 ATA_CMD_ID_ATA = 0xec, ATA_CMD_ID_ATAPI = 0xa1;
constexpr u8 ATA_CMD_SET_FEATURES = 0xef;
constexpr u8 ATA_CMD_INIT_DEV_PARAMS = 0x91;
constexpr u8 ATA_CMD_SET_MULTI = 0xc6;
constexpr u8 ATA_CMD_SLEEP = 0xe6;
constexpr u8 ATA_CMD_PACKET = 0xa0;
constexpr u8 ATA_CMD_FLUSH = 0xe7, ATA_CMD_FLUSH_EXT = 0xea;
constexpr u8 ATA_CMD_CHK_POWER = 0xe5;
constexpr u8 ATA_CMD_STANDBYNOW1 = 0xe0, ATA_CMD_IDLEIMMEDIATE = 0xe1;
constexpr u8 ATA_CMD_READ_NATIVE_MAX = 0xf8, ATA_CMD_READ_NATIVE_MAX_EXT = 0x27;
constexpr u8 ATA_CMD_SET_MAX = 0xf9, ATA_CMD_SET_MAX_EXT = 0x37;
constexpr u8 ATA_CMD_PMP_READ = 0xe4, ATA_CMD_PMP_WRITE = 0xe8;

/* A port multiplier's general status and control registers, by number. */
constexpr unsigned SATA_PMP_GSCR_PROD_ID = 0, SATA_PMP_GSCR_REV = 1, SATA_PMP_GSCR_PORT_INFO = 2;
constexpr unsigned SATA_PMP_GSCR_ERROR = 32, SATA_PMP_GSCR_ERROR_EN = 33;
constexpr unsigned SATA_PMP_GSCR_FEAT = 64, SATA_PMP_GSCR_FEAT_EN = 96;
constexpr unsigned SATA_PMP_GSCR_SII_PRIV = 129; /* Silicon Image 3726: bit 0 early R_OK */
constexpr u32 SATA_PMP_FEAT_NOTIFY = 1u << 3;    /* asynchronous notification */
constexpr u8 ATA_CMD_READ_LOG_EXT = 0x2f;
constexpr u8 ATA_CMD_VERIFY = 0x40, ATA_CMD_VERIFY_EXT = 0x42;

/* SET FEATURES subcommands. */
constexpr u8 SETFEATURES_XFER = 0x03;
constexpr u8 SETFEATURES_WC_ON = 0x02, SETFEATURES_WC_OFF = 0x82;
constexpr u8 SETFEATURES_SPINUP = 0x07;
constexpr u8 SETFEATURES_SATA_ENABLE = 0x10, SETFEATURES_SATA_DISABLE = 0x90;

/* Transfer-mode numbers (the SET FEATURES transfer-mode values). */
constexpr u8 XFER_PIO_SLOW = 0x00;
constexpr u8 XFER_PIO_0 = 0x08, XFER_PIO_1 = 0x09, XFER_PIO_2 = 0x0a, XFER_PIO_3 = 0x0b;
constexpr u8 XFER_PIO_4 = 0x0c, XFER_PIO_5 = 0x0d, XFER_PIO_6 = 0x0e;
constexpr u8 XFER_SW_DMA_0 = 0x10, XFER_SW_DMA_1 = 0x11, XFER_SW_DMA_2 = 0x12;
constexpr u8 XFER_MW_DMA_0 = 0x20, XFER_MW_DMA_1 = 0x21, XFER_MW_DMA_2 = 0x22;
constexpr u8 XFER_MW_DMA_3 = 0x23, XFER_MW_DMA_4 = 0x24;
constexpr u8 XFER_UDMA_0 = 0x40, XFER_UDMA_1 = 0x41, XFER_UDMA_2 = 0x42, XFER_UDMA_3 = 0x43;
constexpr u8 XFER_UDMA_4 = 0x44, XFER_UDMA_5 = 0x45, XFER_UDMA_6 = 0x46, XFER_UDMA_7 = 0x47;
constexpr u8 XFER_NONE = 0xff;

/* Packed transfer-mode masks: PIO bits 0-6, MWDMA 7-11, UDMA 12-19. */
constexpr unsigned ATA_SHIFT_PIO = 0, ATA_SHIFT_MWDMA = 7, ATA_SHIFT_UDMA = 12;
constexpr unsigned ATA_NR_PIO_MODES = 7, ATA_NR_MWDMA_MODES = 5, ATA_NR_UDMA_MODES = 8;
constexpr unsigned ATA_MASK_PIO = 0x7f, ATA_MASK_MWDMA = 0xf80, ATA_MASK_UDMA = 0xff000;

/* Device classes; the enabled ones are odd. */
enum : unsigned {
	ATA_DEV_UNKNOWN = 0,
	ATA_DEV_ATA = 1,
	ATA_DEV_ATA_UNSUP = 2,
	ATA_DEV_ATAPI = 3,
	ATA_DEV_ATAPI_UNSUP = 4,
	ATA_DEV_PMP = 5,
	ATA_DEV_PMP_UNSUP = 6,
	ATA_DEV_SEMB = 7,
	ATA_DEV_SEMB_UNSUP = 8,
	ATA_DEV_NONE = 9,
};

/* Taskfile protocols and their properties. */
enum : u8 {
	ATA_PROT_UNKNOWN = 0,
	ATA_PROT_NODATA = 1,
	ATA_PROT_PIO = 2,
	ATA_PROT_DMA = 3,
	ATA_PROT_NCQ = 4,
	ATAPI_PROT_NODATA = 5,
	ATAPI_PROT_PIO = 6,
	ATAPI_PROT_DMA = 7,
};
constexpr unsigned ATA_PROT_FLAG_PIO = 1, ATA_PROT_FLAG_DMA = 2, ATA_PROT_FLAG_NCQ = 4,
		   ATA_PROT_FLAG_ATAPI = 8, ATA_PROT_FLAG_DATA = ATA_PROT_FLAG_PIO | ATA_PROT_FLAG_DMA;

constexpr unsigned ata_prot_flags(u8 prot)
{
	switch (prot) {
	case ATA_PROT_PIO: return ATA_PROT_FLAG_PIO;
	case ATA_PROT_DMA: return ATA_PROT_FLAG_DMA;
	case ATA_PROT_NCQ: return ATA_PROT_FLAG_DMA | ATA_PROT_FLAG_NCQ;
	case ATAPI_PROT_NODATA: return ATA_PROT_FLAG_ATAPI;
	case ATAPI_PROT_PIO: return ATA_PROT_FLAG_ATAPI | ATA_PROT_FLAG_PIO;
	case ATAPI_PROT_DMA: return ATA_PROT_FLAG_ATAPI | ATA_PROT_FLAG_DMA;
	default: return 0;
	}
}
constexpr bool ata_is_atapi(u8 prot) { return ata_prot_flags(prot) & ATA_PROT_FLAG_ATAPI; }
constexpr bool ata_is_nodata(u8 prot) { return !(ata_prot_flags(prot) & ATA_PROT_FLAG_DATA); }
constexpr bool ata_is_pio(u8 prot) { return ata_prot_flags(prot) & ATA_PROT_FLAG_PIO; }
constexpr bool ata_is_dma(u8 prot) { return ata_prot_flags(prot) & ATA_PROT_FLAG_DMA; }
constexpr bool ata_is_ncq(u8 prot) { return ata_prot_flags(prot) & ATA_PROT_FLAG_NCQ; }
constexpr bool ata_is_data(u8 prot) { return ata_prot_flags(prot) & ATA_PROT_FLAG_DATA; }

/* Taskfile flags. */
constexpr unsigned long ATA_TFLAG_LBA48 = 0x01;
constexpr unsigned long ATA_TFLAG_ISADDR = 0x02;
constexpr unsigned long ATA_TFLAG_DEVICE = 0x04;
constexpr unsigned long ATA_TFLAG_WRITE = 0x08;
constexpr unsigned long ATA_TFLAG_LBA = 0x10;
constexpr unsigned long ATA_TFLAG_FUA = 0x20;
constexpr unsigned long ATA_TFLAG_POLLING = 0x40;

/* Cable types. */
enum : unsigned {
	ATA_CBL_NONE = 0,
	ATA_CBL_PATA40 = 1,
	ATA_CBL_PATA80 = 2,
	ATA_CBL_PATA40_SHORT = 3,
	ATA_CBL_PATA_UNK = 4,
	ATA_CBL_PATA_IGN = 5,
	ATA_CBL_SATA = 6,
};

/* SATA status and control registers. */
enum : int {
	SCR_STATUS = 0,
	SCR_ERROR = 1,
	SCR_CONTROL = 2,
	SCR_ACTIVE = 3,
	SCR_NOTIFICATION = 4,
};
/* SError bits. */
constexpr u32 SERR_DATA_RECOVERED = 0x1, SERR_COMM_RECOVERED = 0x2, SERR_DATA = 0x100, SERR_PERSISTENT = 0x200,
	      SERR_PROTOCOL = 0x400, SERR_INTERNAL = 0x800, SERR_PHYRDY_CHG = 0x10000, SERR_PHY_INT_ERR = 0x20000,
	      SERR_COMM_WAKE = 0x40000, SERR_10B_8B_ERR = 0x80000, SERR_DISPARITY = 0x100000, SERR_CRC = 0x200000,
	      SERR_HANDSHAKE = 0x400000, SERR_LINK_SEQ_ERR = 0x800000, SERR_TRANS_ST_ERROR = 0x1000000,
	      SERR_UNRECOG_FIS = 0x2000000, SERR_DEV_XCHG = 0x4000000;

/* IDENTIFY words (ATA/ATAPI numbering). */
enum : unsigned {
	ATA_ID_CONFIG = 0,
	ATA_ID_CYLS = 1,
	ATA_ID_HEADS = 3,
	ATA_ID_SECTORS = 6,
	ATA_ID_SERNO = 10,
	ATA_ID_FW_REV = 23,
	ATA_ID_PROD = 27,
	ATA_ID_MAX_MULTSECT = 47,
	ATA_ID_DWORD_IO = 48,
	ATA_ID_CAPABILITY = 49,
	ATA_ID_OLD_PIO_MODES = 51,
	ATA_ID_FIELD_VALID = 53,
	ATA_ID_CUR_CYLS = 54,
	ATA_ID_CUR_HEADS = 55,
	ATA_ID_CUR_SECTORS = 56,
	ATA_ID_MULTSECT = 59,
	ATA_ID_LBA_CAPACITY = 60,
	ATA_ID_MWDMA_MODES = 63,
	ATA_ID_PIO_MODES = 64,
	ATA_ID_EIDE_DMA_MIN = 65,
	ATA_ID_EIDE_PIO = 67,
	ATA_ID_EIDE_PIO_IORDY = 68,
	ATA_ID_QUEUE_DEPTH = 75,
	ATA_ID_SATA_CAPABILITY = 76,
	ATA_ID_FEATURE_SUPP = 78,
	ATA_ID_MAJOR_VER = 80,
	ATA_ID_COMMAND_SET_1 = 82,
	ATA_ID_COMMAND_SET_2 = 83,
	ATA_ID_CFSSE = 84,
	ATA_ID_CFS_ENABLE_1 = 85,
	ATA_ID_CFS_ENABLE_2 = 86,
	ATA_ID_CSF_DEFAULT = 87,
	ATA_ID_UDMA_MODES = 88,
	ATA_ID_HW_CONFIG = 93,
	ATA_ID_LBA_CAPACITY_2 = 100,
	ATA_ID_CFA_MODES = 163,
};
constexpr unsigned ATA_ID_SERNO_LEN = 20, ATA_ID_FW_REV_LEN = 8, ATA_ID_PROD_LEN = 40;

/* Reset signatures in LBA mid / LBA high after reset. */
constexpr u8 ATA_SIG_ATAPI_MID = 0x14, ATA_SIG_ATAPI_HIGH = 0xeb;
constexpr u8 ATA_SIG_PMP_MID = 0x69, ATA_SIG_PMP_HIGH = 0x96;
constexpr u8 ATA_SIG_SEMB_MID = 0x3c, ATA_SIG_SEMB_HIGH = 0xc3;

/* Register - Host to Device FIS. */
constexpr u8 SATA_FIS_TYPE_REG_H2D = 0x27;
constexpr unsigned SATA_FIS_REG_LEN = 20;

/* ATAPI command kinds (atapi_cmd_type). */
enum : int {
	ATAPI_READ = 0,
	ATAPI_WRITE = 1,
	ATAPI_READ_CD = 2,
	ATAPI_PASS_THRU = 3,
	ATAPI_MISC = 4,
};

/* Pure readings of IDENTIFY data (host order). */
inline bool ata_id_has_lba(const u16 *id) { return id[ATA_ID_CAPABILITY] & (1u << 9); }
inline bool ata_id_has_iordy(const u16 *id) { return id[ATA_ID_CAPABILITY] & (1u << 11); }
inline bool ata_id_words_64_70_valid(const u16 *id) { return id[ATA_ID_FIELD_VALID] & 2; }
inline bool ata_id_words_88_valid(const u16 *id) { return id[ATA_ID_FIELD_VALID] & 4; }
inline bool ata_id_current_chs_valid(const u16 *id)
{
	return (id[ATA_ID_FIELD_VALID] & 1) && id[ATA_ID_CUR_CYLS] && id[ATA_ID_CUR_HEADS] &&
	       id[ATA_ID_CUR_HEADS] <= 16 && id[ATA_ID_CUR_SECTORS];
}
inline bool ata_id_cmdset2_valid(const u16 *id) { return (id[ATA_ID_COMMAND_SET_2] & 0xc000) == 0x4000; }
inline bool ata_id_has_lba48(const u16 *id)
{
	return ata_id_cmdset2_valid(id) && (id[ATA_ID_COMMAND_SET_2] & (1u << 10)) &&
	       (id[100] | id[101] | id[102] | id[103]);
}
inline bool ata_id_is_cfa(const u16 *id)
{
	return id[ATA_ID_CONFIG] == 0x848a || id[ATA_ID_CONFIG] == 0x844a ||
	       (id[ATA_ID_COMMAND_SET_2] & 0xc004) == 0x4004;
}
inline bool ata_id_is_sata(const u16 *id)
{
	return id[ATA_ID_HW_CONFIG] == 0 && (short)id[ATA_ID_MAJOR_VER] >= 0x20;
}
inline unsigned ata_id_major_version(const u16 *id)
{
	if (id[ATA_ID_MAJOR_VER] == 0xffff)
		return 0;
	for (unsigned v = 14; v >= 1; v--)
		if (id[ATA_ID_MAJOR_VER] & (1u << v))
			return v;
	return 0;
}
inline bool ata_id_is_ata(const u16 *id) { return !(id[ATA_ID_CONFIG] & (1u << 15)); }
