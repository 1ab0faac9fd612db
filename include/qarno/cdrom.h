/*
 * CD and DVD drives behind one layer: a driver describes each drive by a
 * cdrom_device_info and a table of cdrom_device_ops, registers it, and
 * forwards its block-device open, release, ioctl and media-event calls
 * here. The layer decides whether an open may proceed, locks and unlocks
 * the door, ejects on the last close, keeps the media-change state of the
 * block layer's poll and of the ioctls, and talks MMC to the drive through
 * its packet hook. The records below the drive's are the o32 user records
 * of the 0x53xx requests.
 *
 * Locks: cdrom_mutex guards the drive list, the info text and option
 * updates; opens, releases and ioctls of one drive are serialised by the
 * block device's open mutex.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/scsi_ioctl.h> /* CDROMEJECT, CDROMCLOSETRAY, CDROM_GET_CAPABILITY, CDROM_SEND_PACKET */
#include <qarno/types.h>

struct block_device;
struct gendisk;

/* Requests: plain numbers, no size or direction bits (the SCSI requests' four beside them). */
constexpr unsigned CDROMPAUSE = 0x5301, CDROMRESUME = 0x5302, CDROMPLAYMSF = 0x5303, CDROMPLAYTRKIND = 0x5304,
		   CDROMREADTOCHDR = 0x5305, CDROMREADTOCENTRY = 0x5306, CDROMSTOP = 0x5307, CDROMSTART = 0x5308,
		   CDROMVOLCTRL = 0x530a, CDROMSUBCHNL = 0x530b, CDROMREADMODE2 = 0x530c,
		   CDROMREADMODE1 = 0x530d, CDROMREADAUDIO = 0x530e, CDROMEJECT_SW = 0x530f,
		   CDROMMULTISESSION = 0x5310, CDROM_GET_MCN = 0x5311, CDROM_RESET = 0x5312, CDROMVOLREAD = 0x5313,
		   CDROMREADRAW = 0x5314, CDROMREADCOOKED = 0x5315, CDROMSEEK = 0x5316, CDROMPLAYBLK = 0x5317,
		   CDROMREADALL = 0x5318, CDROM_SET_OPTIONS = 0x5320,
		   CDROM_CLEAR_OPTIONS = 0x5321, CDROM_SELECT_SPEED = 0x5322, CDROM_SELECT_DISC = 0x5323,
		   CDROM_MEDIA_CHANGED = 0x5325, CDROM_DRIVE_STATUS = 0x5326, CDROM_DISC_STATUS = 0x5327,
		   CDROM_CHANGER_NSLOTS = 0x5328, CDROM_LOCKDOOR = 0x5329, CDROM_DEBUG = 0x5330,
		   DVD_READ_STRUCT = 0x5390, DVD_WRITE_STRUCT = 0x5391,
		   DVD_AUTH = 0x5392, CDROM_NEXT_WRITABLE = 0x5394,
		   CDROM_LAST_WRITTEN = 0x5395;

/* Capabilities (ops' capability word, less the drive's mask). */
constexpr int CDC_CLOSE_TRAY = 0x1, CDC_OPEN_TRAY = 0x2, CDC_LOCK = 0x4, CDC_SELECT_SPEED = 0x8,
	      CDC_SELECT_DISC = 0x10, CDC_MULTI_SESSION = 0x20, CDC_MCN = 0x40, CDC_MEDIA_CHANGED = 0x80,
	      CDC_PLAY_AUDIO = 0x100, CDC_RESET = 0x200, CDC_DRIVE_STATUS = 0x800, CDC_GENERIC_PACKET = 0x1000,
	      CDC_CD_R = 0x2000, CDC_CD_RW = 0x4000, CDC_DVD = 0x8000, CDC_DVD_R = 0x10000, CDC_DVD_RAM = 0x20000,
	      CDC_MO_DRIVE = 0x40000, CDC_MRW = 0x80000, CDC_MRW_W = 0x100000, CDC_RAM = 0x200000;

/* Options. */
constexpr int CDO_AUTO_CLOSE = 0x1, CDO_AUTO_EJECT = 0x2, CDO_USE_FFLAGS = 0x4, CDO_LOCK = 0x8,
	      CDO_CHECK_TYPE = 0x10;

/* Drive status, disc status and slots. */
constexpr int CDS_NO_INFO = 0, CDS_NO_DISC = 1, CDS_TRAY_OPEN = 2, CDS_DRIVE_NOT_READY = 3, CDS_DISC_OK = 4;
constexpr int CDS_AUDIO = 100, CDS_DATA_1 = 101, CDS_XA_2_1 = 103, CDS_XA_2_2 = 104, CDS_MIXED = 105;
constexpr int CDSL_CURRENT = 0x7fffffff, CDSL_NONE = 0x7ffffffe;

/* Address formats, the lead-out track and the data bit of a track's control field. */
constexpr u8 CDROM_LBA = 1, CDROM_MSF = 2, CDROM_LEADOUT = 0xaa, CDROM_DATA_TRACK = 4;

/* Audio status of the sub-channel. */
constexpr u8 CDROM_AUDIO_INVALID = 0, CDROM_AUDIO_PLAY = 0x11, CDROM_AUDIO_PAUSED = 0x12,
	     CDROM_AUDIO_COMPLETED = 0x13, CDROM_AUDIO_ERROR = 0x14, CDROM_AUDIO_NO_STATUS = 0x15;

/* Frame sizes. */
constexpr int CD_FRAMES = 75, CD_FRAMESIZE = 2048, CD_FRAMESIZE_RAW = 2352, CD_FRAMESIZE_RAW0 = 2336,
	      CD_MSF_OFFSET = 150;

/* Packet directions. */
constexpr u8 CGC_DATA_UNKNOWN = 0, CGC_DATA_WRITE = 1, CGC_DATA_READ = 2, CGC_DATA_NONE = 3;

struct cdrom_msf0 {
	u8 minute, second, frame;
};
union cdrom_addr {
	cdrom_msf0 msf;
	int lba;
};
static_assert(sizeof(cdrom_addr) == 4);

struct cdrom_msf {
	u8 cdmsf_min0, cdmsf_sec0, cdmsf_frame0, cdmsf_min1, cdmsf_sec1, cdmsf_frame1;
};
static_assert(sizeof(cdrom_msf) == 6);

struct cdrom_ti {
	u8 cdti_trk0, cdti_ind0, cdti_trk1, cdti_ind1;
};
static_assert(sizeof(cdrom_ti) == 4);

struct cdrom_tochdr {
	u8 cdth_trk0, cdth_trk1;
};
static_assert(sizeof(cdrom_tochdr) == 2);

struct cdrom_volctrl {
	u8 channel0, channel1, channel2, channel3;
};
static_assert(sizeof(cdrom_volctrl) == 4);

struct cdrom_subchnl {
	u8 cdsc_format;
	u8 cdsc_audiostatus;
	u8 cdsc_adr : 4, cdsc_ctrl : 4;
	u8 cdsc_trk;
	u8 cdsc_ind;
	cdrom_addr cdsc_absaddr;
	cdrom_addr cdsc_reladdr;
};
static_assert(sizeof(cdrom_subchnl) == 16 && __builtin_offsetof(cdrom_subchnl, cdsc_absaddr) == 8 &&
	      __builtin_offsetof(cdrom_subchnl, cdsc_reladdr) == 12);

struct cdrom_tocentry {
	u8 cdte_track;
	u8 cdte_adr : 4, cdte_ctrl : 4;
	u8 cdte_format;
	cdrom_addr cdte_addr;
	u8 cdte_datamode;
};
static_assert(sizeof(cdrom_tocentry) == 12 && __builtin_offsetof(cdrom_tocentry, cdte_addr) == 4 &&
	      __builtin_offsetof(cdrom_tocentry, cdte_datamode) == 8);

struct cdrom_read_audio {
	cdrom_addr addr;
	u8 addr_format;
	int nframes;
	u8 *buf;
};
static_assert(sizeof(cdrom_read_audio) == 16 && __builtin_offsetof(cdrom_read_audio, nframes) == 8);

struct cdrom_multisession {
	cdrom_addr addr;
	u8 xa_flag;
	u8 addr_format;
};
static_assert(sizeof(cdrom_multisession) == 8);

struct cdrom_mcn {
	u8 medium_catalog_number[14];
};
static_assert(sizeof(cdrom_mcn) == 14);

struct cdrom_blk {
	unsigned from;
	unsigned short len;
};
static_assert(sizeof(cdrom_blk) == 8);

/* Sense data of a failed command (18 bytes fixed, room for more). */
struct request_sense {
	u8 error_code : 7, valid : 1;
	u8 segment_number;
	u8 sense_key : 4, reserved2 : 1, ili : 1, reserved1 : 2;
	u8 information[4];
	u8 add_sense_len;
	u8 command_info[4];
	u8 asc;
	u8 ascq;
	u8 fruc;
	u8 sks[3];
	u8 asb[46];
};
static_assert(sizeof(request_sense) == 64 && __builtin_offsetof(request_sense, asc) == 12);

/* CDROM_SEND_PACKET's argument; the kernel's packet_command has the same layout. */
struct cdrom_packet {
	u8 cmd[12];
	u8 *buffer;
	unsigned buflen;
	int stat;
	request_sense *sense;
	u8 data_direction;
	int quiet;
	int timeout; /* 1/100 s from user space, ticks inside */
	void *reserved[1];
};
static_assert(sizeof(cdrom_packet) == 44 && __builtin_offsetof(cdrom_packet, data_direction) == 28 &&
	      __builtin_offsetof(cdrom_packet, quiet) == 32 &&
	      __builtin_offsetof(cdrom_packet, timeout) == 36);
using packet_command = cdrom_packet;

/* DVD structures. */
constexpr u8 DVD_STRUCT_PHYSICAL = 0, DVD_STRUCT_COPYRIGHT = 1, DVD_STRUCT_DISCKEY = 2, DVD_STRUCT_BCA = 3,
	     DVD_STRUCT_MANUFACT = 4;
constexpr int DVD_LAYERS = 4;

struct dvd_layer {
	u8 book_version : 4, book_type : 4;
	u8 min_rate : 4, disc_size : 4;
	u8 layer_type : 4, track_path : 1, nlayers : 2, : 1;
	u8 track_density : 4, linear_density : 4;
	u8 bca : 1;
	u32 start_sector;
	u32 end_sector;
	u32 end_sector_l0;
};
static_assert(sizeof(dvd_layer) == 20 && __builtin_offsetof(dvd_layer, start_sector) == 8);

struct dvd_physical {
	u8 type;
	u8 layer_num;
	dvd_layer layer[DVD_LAYERS];
};
static_assert(__builtin_offsetof(dvd_physical, layer) == 4);

struct dvd_copyright {
	u8 type;
	u8 layer_num;
	u8 cpst;
	u8 rmi;
};

struct dvd_disckey {
	u8 type;
	unsigned agid : 2;
	u8 value[2048];
};
static_assert(__builtin_offsetof(dvd_disckey, value) == 2);

struct dvd_bca {
	u8 type;
	int len;
	u8 value[188];
};
static_assert(__builtin_offsetof(dvd_bca, value) == 8);

struct dvd_manufact {
	u8 type;
	u8 layer_num;
	int len;
	u8 value[2048];
};
static_assert(__builtin_offsetof(dvd_manufact, value) == 8);

union dvd_struct {
	u8 type;
	dvd_physical physical;
	dvd_copyright copyright;
	dvd_disckey disckey;
	dvd_bca bca;
	dvd_manufact manufact;
};
static_assert(sizeof(dvd_struct) == 2056);

/* Media events of GET EVENT STATUS NOTIFICATION's media class. */
struct media_event_desc {
	u8 media_event_code : 4, reserved1 : 4;
	u8 door_open : 1, media_present : 1, reserved2 : 6;
	u8 start_slot;
	u8 end_slot;
};
static_assert(sizeof(media_event_desc) == 4);

struct cdrom_device_info;

struct cdrom_device_ops {
	int (*open)(cdrom_device_info *cdi, int purpose); /* 0 data, 1 non-blocking */
	void (*release)(cdrom_device_info *cdi);
	int (*drive_status)(cdrom_device_info *cdi, int slot);
	unsigned (*check_events)(cdrom_device_info *cdi, unsigned clearing, int slot);
	int (*media_changed)(cdrom_device_info *cdi, int slot);
	int (*tray_move)(cdrom_device_info *cdi, int open);
	int (*lock_door)(cdrom_device_info *cdi, int lock);
	int (*select_speed)(cdrom_device_info *cdi, int speed);
	int (*select_disc)(cdrom_device_info *cdi, int slot);
	int (*get_last_session)(cdrom_device_info *cdi, cdrom_multisession *ms);
	int (*get_mcn)(cdrom_device_info *cdi, cdrom_mcn *mcn);
	int (*reset)(cdrom_device_info *cdi);
	/* Kernel copies of the audio and table-of-contents records. */
	int (*audio_ioctl)(cdrom_device_info *cdi, unsigned cmd, void *arg);
	int capability;
	int n_minors;
	int (*generic_packet)(cdrom_device_info *cdi, packet_command *cgc);
};

struct cdrom_device_info {
	cdrom_device_ops *ops;    /* registration clears the capabilities of missing operations */
	list_head list;
	gendisk *disk;
	void *handle;
	int mask;             /* capabilities this drive lacks */
	int speed;
	int capacity;         /* slots of a changer */
	unsigned options : 30;
	unsigned mc_flags : 2; /* media changed: bit 0 for the block layer, bit 1 for the ioctls */
	unsigned vfs_events;
	unsigned ioctl_events;
	int use_count;
	char name[20];
	u8 tur_slot : 2;      /* changers that switch by TEST UNIT READY: 0 none, else the slot (3: slot 0) */
	u8 keeplocked : 1;
	u8 reserved : 5;
	int cdda_method;      /* CDDA_* */
	u8 last_sense;
	u8 media_written;
	unsigned short mmc3_profile;
	int for_data;
	int (*exit)(cdrom_device_info *cdi);
	int mrw_mode_page;
};

constexpr int CDDA_OLD = 0, CDDA_BPC_SINGLE = 1, CDDA_BPC_FULL = 2;

int register_cdrom(cdrom_device_info *cdi);
void unregister_cdrom(cdrom_device_info *cdi);
int cdrom_open(cdrom_device_info *cdi, block_device *bdev, unsigned mode);
void cdrom_release(cdrom_device_info *cdi, unsigned mode);
int cdrom_ioctl(cdrom_device_info *cdi, block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
unsigned cdrom_check_events(cdrom_device_info *cdi, unsigned clearing);
int cdrom_media_changed(cdrom_device_info *cdi);
int cdrom_number_of_slots(cdrom_device_info *cdi);

/* Packet commands: buffer and length, direction; the record is zeroed first, the buffer too. */
void init_cdrom_command(packet_command *cgc, void *buffer, int len, int type);
int cdrom_mode_sense(cdrom_device_info *cdi, packet_command *cgc, int page_code, int page_control);
int cdrom_mode_select(cdrom_device_info *cdi, packet_command *cgc);
/* 0 with the media event copied out, 1 when there is none. */
int cdrom_get_media_event(cdrom_device_info *cdi, media_event_desc *med);
int cdrom_get_last_written(cdrom_device_info *cdi, long *last_written);

/* The packet hook of a drive without one: every command fails as unsupported. */
int cdrom_dummy_generic_packet(cdrom_device_info *cdi, packet_command *cgc);

/* MSF and LBA. */
inline int msf_to_lba(u8 m, u8 s, u8 f) { return ((m * 60) + s) * CD_FRAMES + f - CD_MSF_OFFSET; }
