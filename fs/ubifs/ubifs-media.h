/*
 * What UBIFS keeps on a UBI volume: the LEB areas, the common node header
 * with its CRC, every node type and the padding between nodes. Every number
 * is little-endian; every record is 1-byte aligned (its fields are byte
 * arrays read through get/set), so a node may sit at any offset of a
 * buffer: MIPS traps on misaligned word loads.
 */
#pragma once

#include <qarno/le_field.h>

/* Describes UBIFS records as structs of byte-array fields that are laid directly over a buffer
   read from or about to be written to flash. Every node struct starts with ubifs_ch, so a reader
   can check the header first and then cast to the struct that node_type selects. Variable parts
   are trailing flexible arrays, so sizeof gives the fixed part, from which the size constants at
   the end are built. The assertions beside the structs pin sizes and key offsets, so a change that
   shifts one of them stops the build instead of making existing volumes unreadable. */
template <typename T> using ubifs_le = le_field<T>;
using ubifs_le16 = ubifs_le<u16>;
using ubifs_le32 = ubifs_le<u32>;
using ubifs_le64 = ubifs_le<u64>;
/* Alignment 1 on the widest field keeps the compiler from inserting gaps of its own, which is why
   the structs below spell out each gap as a padding array. */
static_assert(sizeof(ubifs_le64) == 8 && alignof(ubifs_le64) == 1);

constexpr u32 UBIFS_NODE_MAGIC = 0x06101831;
/* Byte 8 is where sqnum starts, leaving magic and the checksum field outside the sum. All later
   fields must be final before it is taken, so build_idx_node calls ubifs_prepare_node last. */
constexpr u32 UBIFS_CRC32_INIT = 0xFFFFFFFF; /* crc32_le over bytes 8 on, not inverted at the end */
constexpr int UBIFS_FORMAT_VERSION = 4, UBIFS_RO_COMPAT_VERSION = 0, UBIFS_MIN_FORMAT_VERSION = 3;

constexpr int UBIFS_BLOCK_SHIFT = 12, UBIFS_BLOCK_SIZE = 1 << UBIFS_BLOCK_SHIFT;
constexpr int UBIFS_MAX_NLEN = 255, UBIFS_MAX_INO_DATA = UBIFS_BLOCK_SIZE;
constexpr int UBIFS_MIN_COMPR_LEN = 128;  /* smaller blocks are stored as they are */
constexpr int UBIFS_MIN_COMPRESS_DIFF = 64; /* a compressed block must save this much */
constexpr int UBIFS_ROOT_INO = 1, UBIFS_FIRST_INO = 64;
constexpr u32 INUM_WATERMARK = 0xFFFFFF00;
constexpr u64 SQNUM_WATERMARK = 0xFFFFFFFFFF000000ull;
/* The log starting at 3 leaves LEBs 1 and 2 to the master node. */
constexpr int UBIFS_MIN_IO_SIZE = 8, UBIFS_SB_LNUM = 0, UBIFS_MST_LNUM = 1, UBIFS_LOG_LNUM = 3;
constexpr u8 UBIFS_PADDING_BYTE = 0xCE;
constexpr u64 UBIFS_MAX_FILE_SIZE = 1ull << 41; /* 2^29 blocks */

/* The values are stored on flash, so existing ones must keep their numbers. The first four must
   also equal the key types of the same name, because read_znode indexes c->ranges, a table by node
   type, with a key type. */
enum ubifs_node_type : u8 {
	UBIFS_INO_NODE, UBIFS_DATA_NODE, UBIFS_DENT_NODE, UBIFS_XENT_NODE, UBIFS_TRUN_NODE, UBIFS_PAD_NODE,
	UBIFS_SB_NODE, UBIFS_MST_NODE, UBIFS_REF_NODE, UBIFS_IDX_NODE, UBIFS_CS_NODE, UBIFS_ORPH_NODE,
	UBIFS_NODE_TYPES_CNT,
};
enum ubifs_group_type : u8 { UBIFS_NO_NODE_GROUP, UBIFS_IN_NODE_GROUP, UBIFS_LAST_OF_NODE_GROUP };
/* An index branch may carry only the first four; read_znode rejects UBIFS_TRUN_KEY as a bad key
   type. */
enum ubifs_key_type : u8 { UBIFS_INO_KEY, UBIFS_DATA_KEY, UBIFS_DENT_KEY, UBIFS_XENT_KEY, UBIFS_TRUN_KEY, UBIFS_KEY_TYPES_CNT };
enum ubifs_key_hash : u8 { UBIFS_KEY_HASH_R5, UBIFS_KEY_HASH_TEST };
enum ubifs_key_fmt : u8 { UBIFS_SIMPLE_KEY_FMT };
enum ubifs_compr_type : u16 { UBIFS_COMPR_NONE, UBIFS_COMPR_LZO, UBIFS_COMPR_ZLIB, UBIFS_COMPR_TYPES_CNT };
/* The type of an entry's target inode. */
enum ubifs_itype : u8 {
	UBIFS_ITYPE_REG, UBIFS_ITYPE_DIR, UBIFS_ITYPE_LNK, UBIFS_ITYPE_BLK, UBIFS_ITYPE_CHR, UBIFS_ITYPE_FIFO,
	UBIFS_ITYPE_SOCK, UBIFS_ITYPES_CNT,
};
enum ubifs_jhead_num : u8 { GCHD, BASEHD, DATAHD };

constexpr u32 UBIFS_SB_BIG_LPT = 0x02, UBIFS_SB_SPACE_FIXUP = 0x04;
constexpr u32 UBIFS_MST_DIRTY = 0x01, UBIFS_MST_NO_ORPHS = 0x02, UBIFS_MST_RCVRY = 0x04;
constexpr u32 UBIFS_COMPR_FL = 0x01, UBIFS_XATTR_FL = 0x20;

constexpr int UBIFS_SK_LEN = 8;      /* a simple key */
/* Twice a simple key, and reserved in full, so the fields behind it do not move with the key
   length: creat_sqnum is at 24 + 16 = 40. */
constexpr int UBIFS_MAX_KEY_LEN = 16; /* a key's place in a leaf node */

struct ubifs_ch {
	ubifs_le32 magic;
	ubifs_le32 crc;
	ubifs_le64 sqnum;
	/* Counts the whole node, header included, but not the alignment after it. A directory entry
	   with a 5-byte name has 56 + 5 + 1 = 62 here, and the next node starts 64 bytes on. */
	ubifs_le32 len;
	u8 node_type;
	u8 group_type;
	u8 padding[2];
};
static_assert(sizeof(ubifs_ch) == 24 && __builtin_offsetof(ubifs_ch, node_type) == 20);

struct ubifs_ino_node {
	ubifs_ch ch;
	u8 key[UBIFS_MAX_KEY_LEN];
	ubifs_le64 creat_sqnum;
	ubifs_le64 size;
	ubifs_le64 atime_sec;
	ubifs_le64 ctime_sec;
	ubifs_le64 mtime_sec;
	ubifs_le32 atime_nsec;
	ubifs_le32 ctime_nsec;
	ubifs_le32 mtime_nsec;
	ubifs_le32 nlink;
	ubifs_le32 uid;
	ubifs_le32 gid;
	ubifs_le32 mode;
	ubifs_le32 flags;
	ubifs_le32 data_len;
	ubifs_le32 xattr_cnt;
	ubifs_le32 xattr_size;
	/* The fields before this end at 124; four bytes bring xattr_names to 128. */
	u8 padding1[4];
	ubifs_le32 xattr_names;
	ubifs_le16 compr_type;
	u8 padding2[26];
	u8 data[];
};
static_assert(sizeof(ubifs_ino_node) == 160 && __builtin_offsetof(ubifs_ino_node, creat_sqnum) == 40 &&
	      __builtin_offsetof(ubifs_ino_node, nlink) == 92 && __builtin_offsetof(ubifs_ino_node, xattr_names) == 128 &&
	      __builtin_offsetof(ubifs_ino_node, compr_type) == 132);

struct ubifs_dent_node {
	ubifs_ch ch;
	u8 key[UBIFS_MAX_KEY_LEN];
	ubifs_le64 inum;
	u8 padding1;
	u8 type;
	ubifs_le16 nlen;
	u8 padding2[4];
	u8 name[]; /* nlen bytes and a zero */
};
static_assert(sizeof(ubifs_dent_node) == 56 && __builtin_offsetof(ubifs_dent_node, type) == 49 &&
	      __builtin_offsetof(ubifs_dent_node, nlen) == 50);

struct ubifs_data_node {
	ubifs_ch ch;
	u8 key[UBIFS_MAX_KEY_LEN];
	ubifs_le32 size;
	ubifs_le16 compr_type;
	u8 padding[2];
	u8 data[];
};
static_assert(sizeof(ubifs_data_node) == 48 && __builtin_offsetof(ubifs_data_node, compr_type) == 44);

/* There is no key behind the header, so the key comparison in ubifs_tnc_read_node does not apply
   to this node. */
struct ubifs_trun_node {
	ubifs_ch ch;
	ubifs_le32 inum;
	u8 padding[12];
	ubifs_le64 old_size;
	ubifs_le64 new_size;
};
static_assert(sizeof(ubifs_trun_node) == 56 && __builtin_offsetof(ubifs_trun_node, old_size) == 40);

/* A gap under 28 bytes cannot hold this node and is filled with UBIFS_PADDING_BYTE instead. A
   64-byte gap takes the node with pad_len 64 - 28 = 36. */
struct ubifs_pad_node {
	ubifs_ch ch;
	ubifs_le32 pad_len; /* zero bytes after the node that belong to the padding */
};
static_assert(sizeof(ubifs_pad_node) == 28);

struct ubifs_sb_node {
	ubifs_ch ch;
	u8 padding[2];
	u8 key_hash;
	u8 key_fmt;
	ubifs_le32 flags;
	ubifs_le32 min_io_size;
	ubifs_le32 leb_size;
	ubifs_le32 leb_cnt;
	ubifs_le32 max_leb_cnt;
	ubifs_le64 max_bud_bytes;
	ubifs_le32 log_lebs;
	ubifs_le32 lpt_lebs;
	ubifs_le32 orph_lebs;
	ubifs_le32 jhead_cnt;
	ubifs_le32 fanout;
	ubifs_le32 lsave_cnt;
	ubifs_le32 fmt_version;
	ubifs_le16 default_compr;
	u8 padding1[2];
	ubifs_le32 rp_uid;
	ubifs_le32 rp_gid;
	ubifs_le64 rp_size;
	ubifs_le32 time_gran;
	u8 uuid[16];
	ubifs_le32 ro_compat_version;
	/* Fills bytes 128 to 4095. A new field has to be taken out of this array, or the node outgrows
	   its 4096 bytes. */
	u8 padding2[3968];
};
static_assert(sizeof(ubifs_sb_node) == 4096 && __builtin_offsetof(ubifs_sb_node, key_hash) == 26 &&
	      __builtin_offsetof(ubifs_sb_node, max_bud_bytes) == 48 && __builtin_offsetof(ubifs_sb_node, fmt_version) == 80 &&
	      __builtin_offsetof(ubifs_sb_node, rp_size) == 96 && __builtin_offsetof(ubifs_sb_node, uuid) == 108 &&
	      __builtin_offsetof(ubifs_sb_node, ro_compat_version) == 124);

struct ubifs_mst_node {
	ubifs_ch ch;
	ubifs_le64 highest_inum;
	ubifs_le64 cmt_no;
	ubifs_le32 flags;
	ubifs_le32 log_lnum;
	/* Together with root_offs and root_len this locates the root index node, the same triple a
	   branch holds for its child. */
	ubifs_le32 root_lnum;
	ubifs_le32 root_offs;
	ubifs_le32 root_len;
	ubifs_le32 gc_lnum;
	ubifs_le32 ihead_lnum;
	ubifs_le32 ihead_offs;
	ubifs_le64 index_size;
	ubifs_le64 total_free;
	ubifs_le64 total_dirty;
	ubifs_le64 total_used;
	ubifs_le64 total_dead;
	ubifs_le64 total_dark;
	ubifs_le32 lpt_lnum;
	ubifs_le32 lpt_offs;
	ubifs_le32 nhead_lnum;
	ubifs_le32 nhead_offs;
	ubifs_le32 ltab_lnum;
	ubifs_le32 ltab_offs;
	ubifs_le32 lsave_lnum;
	ubifs_le32 lsave_offs;
	ubifs_le32 lscan_lnum;
	ubifs_le32 empty_lebs;
	ubifs_le32 idx_lebs;
	ubifs_le32 leb_cnt;
	u8 padding[344];
};
static_assert(sizeof(ubifs_mst_node) == 512 && __builtin_offsetof(ubifs_mst_node, index_size) == 72 &&
	      __builtin_offsetof(ubifs_mst_node, lpt_lnum) == 120 && __builtin_offsetof(ubifs_mst_node, leb_cnt) == 164);

struct ubifs_ref_node {
	ubifs_ch ch;
	ubifs_le32 lnum;
	ubifs_le32 offs;
	ubifs_le32 jhead;
	u8 padding[28];
};
static_assert(sizeof(ubifs_ref_node) == 64);

/* The key's length is not part of the type, so branches cannot be stepped through as a plain
   array; ubifs_idx_branch finds the i-th. With a simple key one takes 12 + 8 = 20 bytes. */
struct ubifs_branch {
	ubifs_le32 lnum;
	ubifs_le32 offs;
	ubifs_le32 len;
	u8 key[];
};
static_assert(sizeof(ubifs_branch) == 12);

/* At level 0 the branches point to leaf nodes, above that to index nodes one level down. Eight
   branches with simple keys give 28 + 8 * 20 = 188 bytes, and read_znode rejects a node whose
   length differs from this sum. */
struct ubifs_idx_node {
	ubifs_ch ch;
	ubifs_le16 child_cnt;
	ubifs_le16 level;
	u8 branches[];
};
static_assert(sizeof(ubifs_idx_node) == 28);

struct ubifs_cs_node {
	ubifs_ch ch;
	ubifs_le64 cmt_no;
};
static_assert(sizeof(ubifs_cs_node) == 32);

struct ubifs_orph_node {
	ubifs_ch ch;
	ubifs_le64 cmt_no; /* bit 63: the last orphan node of its commit */
	/* The count is not stored but follows from the node length: 56 bytes hold (56 - 32) / 8 = 3
	   inode numbers. */
	ubifs_le64 inos[];
};
static_assert(sizeof(ubifs_orph_node) == 32);

/* Declared int, not size_t, so that comparisons with the signed lengths used in the code stay
   signed and a negative length does not turn into a huge one. */
constexpr int UBIFS_CH_SZ = sizeof(ubifs_ch), UBIFS_INO_NODE_SZ = sizeof(ubifs_ino_node),
	      UBIFS_DATA_NODE_SZ = sizeof(ubifs_data_node), UBIFS_DENT_NODE_SZ = sizeof(ubifs_dent_node),
	      UBIFS_TRUN_NODE_SZ = sizeof(ubifs_trun_node), UBIFS_PAD_NODE_SZ = sizeof(ubifs_pad_node),
	      UBIFS_SB_NODE_SZ = sizeof(ubifs_sb_node), UBIFS_MST_NODE_SZ = sizeof(ubifs_mst_node),
	      UBIFS_REF_NODE_SZ = sizeof(ubifs_ref_node), UBIFS_IDX_NODE_SZ = sizeof(ubifs_idx_node),
	      UBIFS_CS_NODE_SZ = sizeof(ubifs_cs_node), UBIFS_ORPH_NODE_SZ = sizeof(ubifs_orph_node);
constexpr int UBIFS_BRANCH_SZ = sizeof(ubifs_branch);
/* The extra byte is the zero after the name: 56 + 255 + 1 = 312. */
constexpr int UBIFS_MAX_DENT_NODE_SZ = UBIFS_DENT_NODE_SZ + UBIFS_MAX_NLEN + 1;
constexpr int UBIFS_MAX_INO_NODE_SZ = UBIFS_INO_NODE_SZ + UBIFS_MAX_INO_DATA;
/* The largest case is a block stored uncompressed, 48 + 4096 = 4144, since a compressed one must
   come out smaller. */
constexpr int UBIFS_MAX_DATA_NODE_SZ = UBIFS_DATA_NODE_SZ + UBIFS_BLOCK_SIZE;
static_assert(UBIFS_MAX_DENT_NODE_SZ == 312 && UBIFS_MAX_INO_NODE_SZ == 4256 && UBIFS_MAX_DATA_NODE_SZ == 4144);
