/*
 * The sound devices' user records and request numbers (o32, little-endian,
 * 32-bit words). Requests use this processor's encoding: 3 direction bits
 * (1 none, 2 the kernel writes, 4 the kernel reads, 6 both), 13 size bits,
 * the type character and the number.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned snd_ioc(unsigned dir, unsigned type, unsigned nr, unsigned size)
{
	return (dir << 29) | (size << 16) | (type << 8) | nr;
}
constexpr unsigned SND_IOC_NONE = 1, SND_IOC_READ = 2, SND_IOC_WRITE = 4, SND_IOC_RW = 6;
constexpr unsigned snd_ioc_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }
constexpr unsigned snd_ioc_dir(unsigned cmd) { return cmd >> 29; }

/* ---- Control device ---- */

constexpr unsigned SND_CTL_VERSION = 0x20007;

enum : int {
	SND_CTL_ELEM_TYPE_NONE = 0,
	SND_CTL_ELEM_TYPE_BOOLEAN = 1,
	SND_CTL_ELEM_TYPE_INTEGER = 2,
	SND_CTL_ELEM_TYPE_ENUMERATED = 3,
	SND_CTL_ELEM_TYPE_BYTES = 4,
	SND_CTL_ELEM_TYPE_IEC958 = 5,
	SND_CTL_ELEM_TYPE_INTEGER64 = 6,
};

enum : int {
	SND_CTL_ELEM_IFACE_CARD = 0,
	SND_CTL_ELEM_IFACE_HWDEP = 1,
	SND_CTL_ELEM_IFACE_MIXER = 2,
	SND_CTL_ELEM_IFACE_PCM = 3,
	SND_CTL_ELEM_IFACE_RAWMIDI = 4,
	SND_CTL_ELEM_IFACE_TIMER = 5,
	SND_CTL_ELEM_IFACE_SEQUENCER = 6,
};

enum : u32 {
	SND_CTL_ELEM_ACCESS_READ = 0x1,
	SND_CTL_ELEM_ACCESS_WRITE = 0x2,
	SND_CTL_ELEM_ACCESS_READWRITE = 0x3,
	SND_CTL_ELEM_ACCESS_VOLATILE = 0x4,
	SND_CTL_ELEM_ACCESS_TLV_READ = 0x10,
	SND_CTL_ELEM_ACCESS_TLV_WRITE = 0x20,
	SND_CTL_ELEM_ACCESS_TLV_READWRITE = 0x30,
	SND_CTL_ELEM_ACCESS_TLV_COMMAND = 0x40,
	SND_CTL_ELEM_ACCESS_INACTIVE = 0x100,
	SND_CTL_ELEM_ACCESS_LOCK = 0x200,
	SND_CTL_ELEM_ACCESS_OWNER = 0x400,
	SND_CTL_ELEM_ACCESS_TLV_CALLBACK = 0x10000000,
	SND_CTL_ELEM_ACCESS_USER = 0x20000000,
};

enum : u32 {
	SND_CTL_EVENT_MASK_VALUE = 0x1,
	SND_CTL_EVENT_MASK_INFO = 0x2,
	SND_CTL_EVENT_MASK_ADD = 0x4,
	SND_CTL_EVENT_MASK_TLV = 0x8,
	SND_CTL_EVENT_MASK_REMOVE = 0xffffffff,
};

/* TLV block types: a container of blocks, the dB descriptions, the channel maps. */
enum : u32 {
	SND_CTL_TLVT_CONTAINER = 0,
	SND_CTL_TLVT_DB_SCALE = 1,
	SND_CTL_TLVT_DB_LINEAR = 2,
	SND_CTL_TLVT_DB_RANGE = 3,
	SND_CTL_TLVT_DB_MINMAX = 4,
	SND_CTL_TLVT_DB_MINMAX_MUTE = 5,
	SND_CTL_TLVT_CHMAP_FIXED = 0x101,
	SND_CTL_TLVT_CHMAP_VAR = 0x102,
	SND_CTL_TLVT_CHMAP_PAIRED = 0x103,
};

constexpr int SND_CTL_TLV_OP_READ = 0, SND_CTL_TLV_OP_WRITE = 1, SND_CTL_TLV_OP_CMD = -1;
constexpr int SND_CTL_EVENT_ELEM = 0;
constexpr int SND_CTL_POWER_D0 = 0;

struct snd_ctl_elem_id {
	u32 numid;        /* 0: find by the other fields */
	s32 iface;        /* SND_CTL_ELEM_IFACE_* */
	u32 device;
	u32 subdevice;
	char name[44];    /* zero-terminated */
	u32 index;
};
static_assert(sizeof(snd_ctl_elem_id) == 64 && __builtin_offsetof(snd_ctl_elem_id, name) == 16 &&
	      __builtin_offsetof(snd_ctl_elem_id, index) == 60);

struct snd_ctl_card_info {
	s32 card;
	s32 pad;
	char id[16];
	char driver[16];
	char name[32];
	char longname[80];
	u8 reserved_[16];
	char mixername[80];
	char components[128];
};
static_assert(sizeof(snd_ctl_card_info) == 376 && __builtin_offsetof(snd_ctl_card_info, id) == 8 &&
	      __builtin_offsetof(snd_ctl_card_info, longname) == 72 &&
	      __builtin_offsetof(snd_ctl_card_info, mixername) == 168 &&
	      __builtin_offsetof(snd_ctl_card_info, components) == 248);

struct snd_ctl_elem_list {
	u32 offset;       /* first element to list */
	u32 space;        /* ids the caller's array takes */
	u32 used;         /* out: ids written */
	u32 count;        /* out: elements of the card */
	u32 pids;         /* user address of an array of snd_ctl_elem_id */
	u8 reserved[50];
	u8 pad[2];
};
static_assert(sizeof(snd_ctl_elem_list) == 72 && __builtin_offsetof(snd_ctl_elem_list, pids) == 16);

struct snd_ctl_elem_info {
	snd_ctl_elem_id id;
	s32 type;         /* SND_CTL_ELEM_TYPE_* */
	u32 access;
	u32 count;        /* values per element */
	s32 owner;        /* pid of the locking process, -1 unlocked; elements to add when adding */
	union {
		struct {
			s32 min, max, step;
		} integer;
		struct {
			s64 min, max, step;
		} integer64;
		struct {
			u32 items;
			u32 item;         /* the item whose name is asked */
			char name[64];
			u64 names_ptr;    /* user address of the names, when adding */
			u32 names_length;
		} enumerated;
		u8 reserved[128];
	} value;
	u16 dimen[4];
	u8 reserved[56];
};
static_assert(sizeof(snd_ctl_elem_info) == 272 && __builtin_offsetof(snd_ctl_elem_info, type) == 64 &&
	      __builtin_offsetof(snd_ctl_elem_info, owner) == 76 && __builtin_offsetof(snd_ctl_elem_info, value) == 80 &&
	      __builtin_offsetof(snd_ctl_elem_info, value.enumerated.name) == 88 &&
	      __builtin_offsetof(snd_ctl_elem_info, value.enumerated.names_ptr) == 152 &&
	      __builtin_offsetof(snd_ctl_elem_info, value.enumerated.names_length) == 160 &&
	      __builtin_offsetof(snd_ctl_elem_info, dimen) == 208);

struct snd_aes_iec958 {
	u8 status[24];
	u8 subcode[147];
	u8 pad;
	u8 dig_subframe[4];
};
static_assert(sizeof(snd_aes_iec958) == 176);

struct snd_ctl_elem_value {
	snd_ctl_elem_id id;
	u32 indirect;     /* not interpreted */
	u32 pad_;
	union {
		s32 integer[128];
		s64 integer64[64];
		u32 enumerated[128];
		u8 bytes[512];
		snd_aes_iec958 iec958;
	} value;
	struct {
		s32 tv_sec, tv_nsec;
	} tstamp;
	u8 reserved[120];
};
static_assert(sizeof(snd_ctl_elem_value) == 712 && __builtin_offsetof(snd_ctl_elem_value, value) == 72 &&
	      __builtin_offsetof(snd_ctl_elem_value, tstamp) == 584);

struct snd_ctl_tlv {
	u32 numid;
	u32 length;       /* bytes of data behind the header */
	u32 tlv[];
};
static_assert(sizeof(snd_ctl_tlv) == 8);

struct snd_ctl_event {
	s32 type;         /* SND_CTL_EVENT_ELEM */
	u32 mask;
	snd_ctl_elem_id id;
};
static_assert(sizeof(snd_ctl_event) == 72 && __builtin_offsetof(snd_ctl_event, id) == 8);

constexpr unsigned SND_CTL_REQ_VERSION = snd_ioc(SND_IOC_READ, 'U', 0x00, 4);
constexpr unsigned SND_CTL_REQ_CARD_INFO = snd_ioc(SND_IOC_READ, 'U', 0x01, sizeof(snd_ctl_card_info));
constexpr unsigned SND_CTL_REQ_ELEM_LIST = snd_ioc(SND_IOC_RW, 'U', 0x10, sizeof(snd_ctl_elem_list));
constexpr unsigned SND_CTL_REQ_ELEM_INFO = snd_ioc(SND_IOC_RW, 'U', 0x11, sizeof(snd_ctl_elem_info));
constexpr unsigned SND_CTL_REQ_ELEM_READ = snd_ioc(SND_IOC_RW, 'U', 0x12, sizeof(snd_ctl_elem_value));
constexpr unsigned SND_CTL_REQ_ELEM_WRITE = snd_ioc(SND_IOC_RW, 'U', 0x13, sizeof(snd_ctl_elem_value));
constexpr unsigned SND_CTL_REQ_ELEM_LOCK = snd_ioc(SND_IOC_WRITE, 'U', 0x14, sizeof(snd_ctl_elem_id));
constexpr unsigned SND_CTL_REQ_ELEM_UNLOCK = snd_ioc(SND_IOC_WRITE, 'U', 0x15, sizeof(snd_ctl_elem_id));
constexpr unsigned SND_CTL_REQ_SUBSCRIBE_EVENTS = snd_ioc(SND_IOC_RW, 'U', 0x16, 4);
constexpr unsigned SND_CTL_REQ_ELEM_ADD = snd_ioc(SND_IOC_RW, 'U', 0x17, sizeof(snd_ctl_elem_info));
constexpr unsigned SND_CTL_REQ_ELEM_REPLACE = snd_ioc(SND_IOC_RW, 'U', 0x18, sizeof(snd_ctl_elem_info));
constexpr unsigned SND_CTL_REQ_ELEM_REMOVE = snd_ioc(SND_IOC_RW, 'U', 0x19, sizeof(snd_ctl_elem_id));
constexpr unsigned SND_CTL_REQ_TLV_READ = snd_ioc(SND_IOC_RW, 'U', 0x1a, sizeof(snd_ctl_tlv));
constexpr unsigned SND_CTL_REQ_TLV_WRITE = snd_ioc(SND_IOC_RW, 'U', 0x1b, sizeof(snd_ctl_tlv));
constexpr unsigned SND_CTL_REQ_TLV_COMMAND = snd_ioc(SND_IOC_RW, 'U', 0x1c, sizeof(snd_ctl_tlv));
constexpr unsigned SND_CTL_REQ_POWER = snd_ioc(SND_IOC_RW, 'U', 0xd0, 4);
constexpr unsigned SND_CTL_REQ_POWER_STATE = snd_ioc(SND_IOC_READ, 'U', 0xd1, 4);
static_assert(SND_CTL_REQ_VERSION == 0x40045500 && SND_CTL_REQ_CARD_INFO == 0x41785501 &&
	      SND_CTL_REQ_ELEM_LIST == 0xC0485510 && SND_CTL_REQ_ELEM_INFO == 0xC1105511 &&
	      SND_CTL_REQ_ELEM_READ == 0xC2C85512 && SND_CTL_REQ_ELEM_WRITE == 0xC2C85513 &&
	      SND_CTL_REQ_ELEM_LOCK == 0x80405514 && SND_CTL_REQ_ELEM_UNLOCK == 0x80405515 &&
	      SND_CTL_REQ_SUBSCRIBE_EVENTS == 0xC0045516 && SND_CTL_REQ_ELEM_ADD == 0xC1105517 &&
	      SND_CTL_REQ_ELEM_REPLACE == 0xC1105518 && SND_CTL_REQ_ELEM_REMOVE == 0xC0405519 &&
	      SND_CTL_REQ_TLV_READ == 0xC008551A && SND_CTL_REQ_TLV_WRITE == 0xC008551B &&
	      SND_CTL_REQ_TLV_COMMAND == 0xC008551C && SND_CTL_REQ_POWER == 0xC00455D0 &&
	      SND_CTL_REQ_POWER_STATE == 0x400455D1);
