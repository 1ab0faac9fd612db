/*
 * The JFFS2 medium: a log of self-describing nodes in the erase blocks of a
 * flash partition. Every integer is little-endian and may sit at any byte
 * alignment, so the records are packed and read in place. Every CRC is
 * crc32_le started from 0 with no final inversion (jffs2_crc).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/crc32.h>
#include <qarno/types.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the node records are read in place");

constexpr u16 JFFS2_MAGIC = 0x1985;
constexpr u16 JFFS2_OLD_MAGIC = 0x1984;
constexpr u16 JFFS2_MAGIC_BACKWARDS = 0x8519; /* the other byte order, at a block's start */
constexpr u16 JFFS2_EMPTY_MAGIC = 0xffff;
constexpr u16 JFFS2_ZEROED_MAGIC = 0x0000;

/* nodetype: bits 0-12 the type code, bit 13 accurate, bits 14-15 the class. */
constexpr u16 JFFS2_NODE_ACCURATE = 0x2000;
constexpr u16 JFFS2_COMPAT_MASK = 0xc000;
constexpr u16 JFFS2_FEATURE_INCOMPAT = 0xc000;
constexpr u16 JFFS2_FEATURE_ROCOMPAT = 0x8000;
constexpr u16 JFFS2_FEATURE_RWCOMPAT_COPY = 0x4000;
constexpr u16 JFFS2_FEATURE_RWCOMPAT_DELETE = 0x0000;

constexpr u16 JFFS2_NODETYPE_DIRENT = JFFS2_FEATURE_INCOMPAT | JFFS2_NODE_ACCURATE | 1;
constexpr u16 JFFS2_NODETYPE_INODE = JFFS2_FEATURE_INCOMPAT | JFFS2_NODE_ACCURATE | 2;
constexpr u16 JFFS2_NODETYPE_CLEANMARKER = JFFS2_FEATURE_RWCOMPAT_DELETE | JFFS2_NODE_ACCURATE | 3;
constexpr u16 JFFS2_NODETYPE_PADDING = JFFS2_FEATURE_RWCOMPAT_DELETE | JFFS2_NODE_ACCURATE | 4;
constexpr u16 JFFS2_NODETYPE_SUMMARY = JFFS2_FEATURE_RWCOMPAT_DELETE | JFFS2_NODE_ACCURATE | 6;

/* compr of an inode node */
constexpr u8 JFFS2_COMPR_NONE = 0;
constexpr u8 JFFS2_COMPR_ZERO = 1; /* a hole: dsize zero bytes, nothing stored */
constexpr u8 JFFS2_COMPR_RTIME = 2;
constexpr u8 JFFS2_COMPR_DYNRUBIN = 3;
constexpr u8 JFFS2_COMPR_RUBINMIPS = 5;
constexpr u8 JFFS2_COMPR_ZLIB = 6;
constexpr u8 JFFS2_COMPR_LZO = 7;

constexpr u32 JFFS2_MAX_NAME_LEN = 254;
constexpr u32 JFFS2_INO_ROOT = 1;

/* Directory-entry type codes (the mode's type bits >> 12). */
constexpr u8 JFFS2_DT_FIFO = 1, JFFS2_DT_CHR = 2, JFFS2_DT_DIR = 4, JFFS2_DT_BLK = 6, JFFS2_DT_REG = 8,
	     JFFS2_DT_LNK = 10, JFFS2_DT_SOCK = 12;

constexpr u32 JFFS2_SUM_MAGIC = 0x02851885;

struct __packed jffs2_node_header {
	u16 magic;
	u16 nodetype;
	u32 totlen; /* exact length, header included; the node takes jffs2_pad(totlen) */
	u32 hdr_crc; /* of bytes 0-7 with JFFS2_NODE_ACCURATE set in nodetype */
};

struct __packed jffs2_raw_dirent {
	u16 magic;
	u16 nodetype; /* JFFS2_NODETYPE_DIRENT */
	u32 totlen;   /* 40 + nsize */
	u32 hdr_crc;
	u32 parent_ino;
	u32 version;
	u32 ino;      /* 0: a deletion entry */
	u32 dir_time; /* the directory change time */
	u8 nsize;
	u8 type;      /* JFFS2_DT_* */
	u8 reserved[2];
	u32 node_crc; /* of bytes 0-31 */
	u32 name_crc;
	u8 name[];    /* nsize bytes, not terminated */
};

struct __packed jffs2_raw_inode {
	u16 magic;
	u16 nodetype; /* JFFS2_NODETYPE_INODE */
	u32 totlen;   /* 68 + csize */
	u32 hdr_crc;
	u32 ino;
	u32 version;
	u32 mode;
	u16 uid;
	u16 gid;
	u32 file_size; /* the file size once this node is applied */
	u32 atime;
	u32 mtime;
	u32 ctime;
	u32 offset;   /* where the data belongs in the file */
	u32 csize;    /* bytes stored */
	u32 dsize;    /* bytes they expand to */
	u8 compr;
	u8 user_compr;
	u16 flags;
	u32 data_crc;
	u32 node_crc; /* of bytes 0-59 */
	u8 data[];
};

/* The fixed part of a summary node; entries follow, then 0xff filler, then jffs2_sum_marker. */
struct __packed jffs2_summary_node {
	u16 magic;
	u16 nodetype; /* JFFS2_NODETYPE_SUMMARY */
	u32 totlen;   /* from here to the end of the block */
	u32 hdr_crc;
	u32 entry_count;
	u32 cleanmarker_size; /* totlen of the block's clean marker, 0 if none in band */
	u32 padded_size; /* totlen sum of the block's padding nodes */
	u32 entries_crc; /* of everything from byte 32 to the end of the node */
	u32 node_crc; /* of bytes 0-23 */
	u8 entries[];
};

struct __packed jffs2_sum_inode_entry {
	u16 nodetype;
	u32 ino;
	u32 version;
	u32 offset; /* within the block */
	u32 totlen;
};

struct __packed jffs2_sum_dirent_entry {
	u16 nodetype;
	u32 totlen;
	u32 offset; /* within the block */
	u32 parent_ino;
	u32 version;
	u32 ino;
	u8 nsize;
	u8 type;
	u8 name[];
};

struct __packed jffs2_sum_marker {
	u32 summary_offset; /* of the summary node from the block's start */
	u32 marker_magic;   /* JFFS2_SUM_MAGIC */
};

constexpr u32 JFFS2_HEADER_SIZE = 12;
constexpr u32 JFFS2_INODE_SIZE = 68;
constexpr u32 JFFS2_DIRENT_SIZE = 40;
constexpr u32 JFFS2_SUMMARY_NODE_SIZE = 32;
constexpr u32 JFFS2_SUM_INODE_SIZE = 18;
constexpr u32 JFFS2_SUM_DIRENT_SIZE = 24;
constexpr u32 JFFS2_SUM_MARKER_SIZE = 8;
constexpr u32 JFFS2_SUMMARY_FRAME_SIZE = JFFS2_SUMMARY_NODE_SIZE + JFFS2_SUM_MARKER_SIZE;

static_assert(sizeof(jffs2_node_header) == JFFS2_HEADER_SIZE);
static_assert(sizeof(jffs2_raw_dirent) == JFFS2_DIRENT_SIZE && __builtin_offsetof(jffs2_raw_dirent, nsize) == 28 &&
	      __builtin_offsetof(jffs2_raw_dirent, node_crc) == 32);
static_assert(sizeof(jffs2_raw_inode) == JFFS2_INODE_SIZE && __builtin_offsetof(jffs2_raw_inode, uid) == 24 &&
	      __builtin_offsetof(jffs2_raw_inode, compr) == 56 && __builtin_offsetof(jffs2_raw_inode, data_crc) == 60);
static_assert(sizeof(jffs2_summary_node) == JFFS2_SUMMARY_NODE_SIZE &&
	      __builtin_offsetof(jffs2_summary_node, entries_crc) == 24);
static_assert(sizeof(jffs2_sum_inode_entry) == JFFS2_SUM_INODE_SIZE);
static_assert(sizeof(jffs2_sum_dirent_entry) == JFFS2_SUM_DIRENT_SIZE);
static_assert(sizeof(jffs2_sum_marker) == JFFS2_SUM_MARKER_SIZE);

/* The space a node of totlen bytes takes. */
constexpr u32 jffs2_pad(u32 x) { return (x + 3) & ~3u; }

inline u32 jffs2_crc(const void *p, size_t len) { return crc32_le(0, p, len); }

/* hdr_crc as it must read: over bytes 0-7 with the accurate bit forced on. */
inline u32 jffs2_hdr_crc(const jffs2_node_header *n)
{
	jffs2_node_header h = *n;
	h.nodetype |= JFFS2_NODE_ACCURATE;
	return jffs2_crc(&h, 8);
}

/* A header of type and totlen with its CRC. */
inline jffs2_node_header jffs2_make_header(u16 nodetype, u32 totlen)
{
	jffs2_node_header h = {JFFS2_MAGIC, nodetype, totlen, 0};
	h.hdr_crc = jffs2_crc(&h, 8);
	return h;
}
