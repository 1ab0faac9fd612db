/*
 * The user-visible records and command numbers of the video nodes: what
 * user programs pass through the ioctls of major 81, laid out byte for
 * byte as the o32 programs see them (little-endian, 4-byte alignment
 * for 64-bit fields unless the record says otherwise).
 */
#pragma once

#include <qarno/types.h>

/* Command numbers of this processor: number, type, 13-bit size, direction in bits 29-31. */
constexpr unsigned VIDQ_IOC_NONE = 1, VIDQ_IOC_READ = 2, VIDQ_IOC_WRITE = 4;
constexpr unsigned vidq_ioc(unsigned dir, unsigned type, unsigned nr, unsigned size)
{
	return dir << 29 | (size & 0x1fff) << 16 | type << 8 | nr;
}
constexpr unsigned vidq_ioc_nr(unsigned cmd) { return cmd & 0xff; }
constexpr unsigned vidq_ioc_type(unsigned cmd) { return (cmd >> 8) & 0xff; }
constexpr unsigned vidq_ioc_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }
constexpr unsigned vidq_ioc_dir(unsigned cmd) { return cmd >> 29; }

constexpr unsigned VIDIOC_QUERYCAP = 0x40685600, VIDIOC_ENUM_FMT = 0xc0405602, VIDIOC_G_FMT = 0xc0cc5604,
		   VIDIOC_S_FMT = 0xc0cc5605, VIDIOC_REQBUFS = 0xc0145608, VIDIOC_QUERYBUF = 0xc0445609,
		   VIDIOC_G_FBUF = 0x402c560a, VIDIOC_S_FBUF = 0x802c560b, VIDIOC_OVERLAY = 0x8004560e,
		   VIDIOC_QBUF = 0xc044560f, VIDIOC_EXPBUF = 0xc0405610, VIDIOC_DQBUF = 0xc0445611,
		   VIDIOC_STREAMON = 0x80045612, VIDIOC_STREAMOFF = 0x80045613, VIDIOC_G_PARM = 0xc0cc5615,
		   VIDIOC_S_PARM = 0xc0cc5616, VIDIOC_G_STD = 0x40085617, VIDIOC_S_STD = 0x80085618,
		   VIDIOC_ENUMSTD = 0xc0485619, VIDIOC_ENUMINPUT = 0xc050561a, VIDIOC_G_CTRL = 0xc008561b,
		   VIDIOC_S_CTRL = 0xc008561c, VIDIOC_G_TUNER = 0xc054561d, VIDIOC_S_TUNER = 0x8054561e,
		   VIDIOC_G_AUDIO = 0x40345621, VIDIOC_S_AUDIO = 0x80345622, VIDIOC_QUERYCTRL = 0xc0445624,
		   VIDIOC_QUERYMENU = 0xc02c5625, VIDIOC_G_INPUT = 0x40045626, VIDIOC_S_INPUT = 0xc0045627,
		   VIDIOC_G_OUTPUT = 0x4004562e, VIDIOC_S_OUTPUT = 0xc004562f, VIDIOC_ENUMOUTPUT = 0xc0485630,
		   VIDIOC_G_AUDOUT = 0x40345631, VIDIOC_S_AUDOUT = 0x80345632, VIDIOC_G_MODULATOR = 0xc0445636,
		   VIDIOC_S_MODULATOR = 0x80445637, VIDIOC_G_FREQUENCY = 0xc02c5638,
		   VIDIOC_S_FREQUENCY = 0x802c5639, VIDIOC_CROPCAP = 0xc02c563a, VIDIOC_G_CROP = 0xc014563b,
		   VIDIOC_S_CROP = 0x8014563c, VIDIOC_G_JPEGCOMP = 0x408c563d, VIDIOC_S_JPEGCOMP = 0x808c563e,
		   VIDIOC_QUERYSTD = 0x4008563f, VIDIOC_TRY_FMT = 0xc0cc5640, VIDIOC_ENUMAUDIO = 0xc0345641,
		   VIDIOC_ENUMAUDOUT = 0xc0345642, VIDIOC_G_PRIORITY = 0x40045643,
		   VIDIOC_S_PRIORITY = 0x80045644, VIDIOC_G_SLICED_VBI_CAP = 0xc0745645,
		   VIDIOC_LOG_STATUS = 0x20005646, VIDIOC_G_EXT_CTRLS = 0xc0185647,
		   VIDIOC_S_EXT_CTRLS = 0xc0185648, VIDIOC_TRY_EXT_CTRLS = 0xc0185649,
		   VIDIOC_ENUM_FRAMESIZES = 0xc02c564a, VIDIOC_ENUM_FRAMEINTERVALS = 0xc034564b,
		   VIDIOC_G_ENC_INDEX = 0x4818564c, VIDIOC_ENCODER_CMD = 0xc028564d,
		   VIDIOC_TRY_ENCODER_CMD = 0xc028564e, VIDIOC_DBG_S_REGISTER = 0x8038564f,
		   VIDIOC_DBG_G_REGISTER = 0xc0385650, VIDIOC_DBG_G_CHIP_IDENT = 0xc02c5651,
		   VIDIOC_S_HW_FREQ_SEEK = 0x80305652, VIDIOC_ENUM_DV_PRESETS = 0xc0405653,
		   VIDIOC_S_DV_PRESET = 0xc0145654, VIDIOC_G_DV_PRESET = 0xc0145655,
		   VIDIOC_QUERY_DV_PRESET = 0x40145656, VIDIOC_S_DV_TIMINGS = 0xc0845657,
		   VIDIOC_G_DV_TIMINGS = 0xc0845658, VIDIOC_DQEVENT = 0x40805659,
		   VIDIOC_SUBSCRIBE_EVENT = 0x8020565a, VIDIOC_UNSUBSCRIBE_EVENT = 0x8020565b,
		   VIDIOC_CREATE_BUFS = 0xc0f8565c, VIDIOC_PREPARE_BUF = 0xc044565d,
		   VIDIOC_G_SELECTION = 0xc040565e, VIDIOC_S_SELECTION = 0xc040565f,
		   VIDIOC_DECODER_CMD = 0xc0485660, VIDIOC_TRY_DECODER_CMD = 0xc0485661,
		   VIDIOC_ENUM_DV_TIMINGS = 0xc0945662, VIDIOC_QUERY_DV_TIMINGS = 0x40845663,
		   VIDIOC_DV_TIMINGS_CAP = 0xc0905664, VIDIOC_ENUM_FREQ_BANDS = 0xc0405665;
/* Outside the table: commands with arrays of 128-byte blocks. */
constexpr unsigned VIDQ_BLOCKS_GET = 0xc0245628, VIDQ_BLOCKS_SET = 0xc0245629;

static_assert(VIDIOC_QUERYCAP == vidq_ioc(VIDQ_IOC_READ, 'V', 0, 104));
static_assert(VIDIOC_G_EXT_CTRLS == vidq_ioc(VIDQ_IOC_READ | VIDQ_IOC_WRITE, 'V', 71, 24));
static_assert(VIDIOC_LOG_STATUS == vidq_ioc(VIDQ_IOC_NONE, 'V', 70, 0));
static_assert(VIDIOC_G_ENC_INDEX == vidq_ioc(VIDQ_IOC_READ, 'V', 76, 2072));

/* Buffer types. */
constexpr u32 VIDQ_BUF_VIDEO_CAPTURE = 1, VIDQ_BUF_VIDEO_OUTPUT = 2, VIDQ_BUF_VIDEO_OVERLAY = 3,
	      VIDQ_BUF_VBI_CAPTURE = 4, VIDQ_BUF_VBI_OUTPUT = 5, VIDQ_BUF_SLICED_VBI_CAPTURE = 6,
	      VIDQ_BUF_SLICED_VBI_OUTPUT = 7, VIDQ_BUF_VIDEO_OUTPUT_OVERLAY = 8,
	      VIDQ_BUF_VIDEO_CAPTURE_MPLANE = 9, VIDQ_BUF_VIDEO_OUTPUT_MPLANE = 10;

/* Capability bits of VIDIOC_QUERYCAP. */
constexpr u32 VIDQ_CAP_VIDEO_CAPTURE = 0x1, VIDQ_CAP_EXT_PIX_FORMAT = 0x00200000, VIDQ_CAP_READWRITE = 0x01000000,
	      VIDQ_CAP_STREAMING = 0x04000000, VIDQ_CAP_DEVICE_CAPS = 0x80000000;
/* In a pixel format's last word: the fields that follow it are filled. */
constexpr u32 VIDQ_PIX_FMT_PRIV_MAGIC = 0xfeedcafe;

constexpr u32 vidq_fourcc(char a, char b, char c, char d)
{
	return (u32)(u8)a | (u32)(u8)b << 8 | (u32)(u8)c << 16 | (u32)(u8)d << 24;
}

struct vidq2_capability {
	u8 driver[16];
	u8 card[32];
	u8 bus_info[32];
	u32 version;
	u32 capabilities;
	u32 device_caps;
	u32 reserved[3];
};
static_assert(sizeof(vidq2_capability) == 104);

struct vidq2_fmtdesc {
	u32 index;
	u32 type;
	u32 flags;
	u8 description[32];
	u32 pixelformat;
	u32 reserved[4];
};
static_assert(sizeof(vidq2_fmtdesc) == 64);

struct vidq2_pix_format {
	u32 width, height, pixelformat, field, bytesperline, sizeimage, colorspace, priv;
};

struct vidq2_rect {
	s32 left, top;
	u32 width, height;
};

struct vidq2_plane_pix_format {
	u32 sizeimage;
	u16 bytesperline;
	u16 reserved[7];
};
static_assert(sizeof(vidq2_plane_pix_format) == 20);

struct vidq2_pix_format_mplane {
	u32 width, height, pixelformat, field, colorspace;
	vidq2_plane_pix_format plane_fmt[8];
	u8 num_planes;
	u8 reserved[11];
};
static_assert(sizeof(vidq2_pix_format_mplane) == 192);

struct vidq2_window {
	vidq2_rect w;
	u32 field;
	u32 chromakey;
	u32 clips;   /* user pointer */
	u32 clipcount;
	u32 bitmap;  /* user pointer */
	u8 global_alpha;
};

struct vidq2_vbi_format {
	u32 sampling_rate, offset, samples_per_line, sample_format;
	s32 start[2];
	u32 count[2];
	u32 flags;
	u32 reserved[2];
};
static_assert(sizeof(vidq2_vbi_format) == 44);

struct vidq2_sliced_vbi_format {
	u16 service_set;
	u16 service_lines[2][24];
	u32 io_size;
	u32 reserved[2];
};
static_assert(sizeof(vidq2_sliced_vbi_format) == 112);

struct vidq2_format {
	u32 type;
	union {
		vidq2_pix_format pix;
		vidq2_pix_format_mplane pix_mp;
		vidq2_window win;
		vidq2_vbi_format vbi;
		vidq2_sliced_vbi_format sliced;
		u8 raw_data[200];
	} fmt;
};
static_assert(sizeof(vidq2_format) == 204);

struct vidq2_control {
	u32 id;
	s32 value;
};

struct vidq2_query_control {
	u32 id;
	u32 type;
	u8 name[32];
	s32 minimum, maximum, step, default_value;
	u32 flags;
	u32 reserved[2];
};
static_assert(sizeof(vidq2_query_control) == 68);

struct __attribute__((packed)) vidq2_menu_item {
	u32 id;
	u32 index;
	union __attribute__((packed)) {
		u8 name[32];
		s64 value;
	};
	u32 reserved;
};
static_assert(sizeof(vidq2_menu_item) == 44);

struct __attribute__((packed)) vidq2_ext_control {
	u32 id;
	u32 size;
	u32 reserved2[1];
	union __attribute__((packed)) {
		s32 value;
		s64 value64;
		u32 string; /* user pointer */
	};
};
static_assert(sizeof(vidq2_ext_control) == 20);

struct vidq2_ext_controls {
	u32 ctrl_class;
	u32 count;
	u32 error_idx;
	u32 reserved[2];
	vidq2_ext_control *controls; /* user pointer, or the kernel copy while dispatching */
};
static_assert(sizeof(vidq2_ext_controls) == 24);

struct vidq2_event_subscription {
	u32 type;
	u32 id;
	u32 flags;
	u32 reserved[5];
};
static_assert(sizeof(vidq2_event_subscription) == 32);

struct __attribute__((packed)) vidq2_event_ctrl {
	u32 changes;
	u32 type;
	union __attribute__((packed)) {
		s32 value;
		s64 value64;
	};
	u32 flags;
	s32 minimum, maximum, step, default_value;
};
static_assert(sizeof(vidq2_event_ctrl) == 36);

struct vidq2_event {
	u32 type;
	u32 pad_;
	union {
		vidq2_event_ctrl ctrl;
		u32 frame_sequence;
		u8 data[64];
	} u;
	u32 pending;
	u32 sequence;
	u32 ts_sec, ts_nsec;
	u32 id;
	u32 reserved[8];
	u32 pad_end_;
};
static_assert(sizeof(vidq2_event) == 128);
static_assert(__builtin_offsetof(vidq2_event, pending) == 72);

constexpr u32 VIDQ2_EVENT_ALL = 0, VIDQ2_EVENT_VSYNC = 1, VIDQ2_EVENT_EOS = 2, VIDQ2_EVENT_CTRL = 3,
	      VIDQ2_EVENT_FRAME_SYNC = 4;
constexpr u32 VIDQ2_EVENT_CTRL_CH_VALUE = 1, VIDQ2_EVENT_CTRL_CH_FLAGS = 2, VIDQ2_EVENT_CTRL_CH_RANGE = 4;
constexpr u32 VIDQ2_EVENT_SUB_FL_SEND_INITIAL = 1, VIDQ2_EVENT_SUB_FL_ALLOW_FEEDBACK = 2;

struct vidq2_frmsizeenum {
	u32 index;
	u32 pixel_format;
	u32 type; /* 1 discrete, 2 continuous, 3 stepwise */
	union {
		struct {
			u32 width, height;
		} discrete;
		struct {
			u32 min_width, max_width, step_width, min_height, max_height, step_height;
		} stepwise;
	};
	u32 reserved[2];
};
static_assert(sizeof(vidq2_frmsizeenum) == 44);

struct vidq2_fract {
	u32 numerator, denominator;
};

struct vidq2_frmivalenum {
	u32 index, pixel_format, width, height, type;
	union {
		vidq2_fract discrete;
		struct {
			vidq2_fract min, max, step;
		} stepwise;
	};
	u32 reserved[2];
};
static_assert(sizeof(vidq2_frmivalenum) == 52);

struct vidq2_input {
	u32 index;
	u8 name[32];
	u32 type;
	u32 audioset;
	u32 tuner;
	u32 std_lo, std_hi; /* 64-bit set at 4-byte alignment */
	u32 status;
	u32 capabilities;
	u32 reserved[3];
	u32 pad_end_;
};
static_assert(sizeof(vidq2_input) == 80);
static_assert(__builtin_offsetof(vidq2_input, capabilities) == 60);

struct vidq2_output {
	u32 index;
	u8 name[32];
	u32 type, audioset, modulator;
	u32 std_lo, std_hi;
	u32 capabilities;
	u32 reserved[3];
};
static_assert(sizeof(vidq2_output) == 72);

struct vidq2_standard {
	u32 index;
	u32 pad_;
	u32 id_lo, id_hi; /* the 64-bit set at its 8-byte place */
	u8 name[24];
	vidq2_fract frameperiod;
	u32 framelines;
	u32 reserved[4];
	u32 pad_end_;
};
static_assert(sizeof(vidq2_standard) == 72);
static_assert(__builtin_offsetof(vidq2_standard, name) == 16);

struct vidq2_tuner {
	u32 index;
	u8 name[32];
	u32 type, capability, rangelow, rangehigh, rxsubchans, audmode;
	s32 signal, afc;
	u32 reserved[4];
};
static_assert(sizeof(vidq2_tuner) == 84);

struct vidq2_modulator {
	u32 index;
	u8 name[32];
	u32 capability, rangelow, rangehigh, txsubchans;
	u32 reserved[4];
};
static_assert(sizeof(vidq2_modulator) == 68);

struct vidq2_frequency {
	u32 tuner, type, frequency;
	u32 reserved[8];
};
static_assert(sizeof(vidq2_frequency) == 44);

struct vidq2_hw_freq_seek {
	u32 tuner, type, seek_upward, wrap_around, spacing, rangelow, rangehigh;
	u32 reserved[5];
};
static_assert(sizeof(vidq2_hw_freq_seek) == 48);

struct vidq2_frequency_band {
	u32 tuner, type, index, capability, rangelow, rangehigh, modulation;
	u32 reserved[9];
};
static_assert(sizeof(vidq2_frequency_band) == 64);

struct vidq2_crop {
	u32 type;
	vidq2_rect c;
};
static_assert(sizeof(vidq2_crop) == 20);

struct vidq2_cropcap {
	u32 type;
	vidq2_rect bounds, defrect;
	vidq2_fract pixelaspect;
};
static_assert(sizeof(vidq2_cropcap) == 44);

struct vidq2_selection {
	u32 type, target, flags;
	vidq2_rect r;
	u32 reserved[9];
};
static_assert(sizeof(vidq2_selection) == 64);

struct vidq2_captureparm {
	u32 capability, capturemode;
	vidq2_fract timeperframe;
	u32 extendedmode, readbuffers;
	u32 reserved[4];
};

struct vidq2_streamparm {
	u32 type;
	union {
		vidq2_captureparm capture;
		u8 raw_data[200];
	} parm;
};
static_assert(sizeof(vidq2_streamparm) == 204);

struct vidq2_requestbuffers {
	u32 count, type, memory;
	u32 reserved[2];
};
static_assert(sizeof(vidq2_requestbuffers) == 20);

struct vidq2_timecode {
	u32 type, flags;
	u8 frames, seconds, minutes, hours;
	u8 userbits[4];
};

struct vidq2_buffer {
	u32 index, type, bytesused, flags, field;
	u32 ts_sec, ts_usec;
	vidq2_timecode timecode;
	u32 sequence, memory;
	u32 m;      /* offset, user pointer or plane array */
	u32 length;
	u32 reserved2, reserved;
};
static_assert(sizeof(vidq2_buffer) == 68);
static_assert(__builtin_offsetof(vidq2_buffer, m) == 52);

struct vidq2_sliced_vbi_cap {
	u16 service_set;
	u16 service_lines[2][24];
	u32 type;
	u32 reserved[3];
};
static_assert(sizeof(vidq2_sliced_vbi_cap) == 116);

constexpr u32 VIDQ2_CHIP_MATCH_HOST = 0, VIDQ2_CHIP_MATCH_I2C_DRIVER = 1, VIDQ2_CHIP_MATCH_I2C_ADDR = 2;

/* Which chip a debug request is for. */
struct __attribute__((packed)) vidq2_dbg_match {
	u32 type; /* VIDQ2_CHIP_MATCH_* */
	union __attribute__((packed)) {
		u32 addr;
		char name[32]; /* a driver's name */
	};
};
static_assert(sizeof(vidq2_dbg_match) == 36);

struct __attribute__((packed)) vidq2_dbg_chip_ident {
	vidq2_dbg_match match;
	u32 ident, revision;
};
static_assert(sizeof(vidq2_dbg_chip_ident) == 44);

/* Digital-video timings; type 0 (BT.656/1120) is the only kind. */
constexpr u32 VIDQ2_DV_BT_656_1120 = 0;
constexpr u32 VIDQ2_DV_VSYNC_POS_POL = 1 << 0, VIDQ2_DV_HSYNC_POS_POL = 1 << 1;
constexpr u32 VIDQ2_DV_BT_STD_CVT = 1 << 2, VIDQ2_DV_BT_STD_GTF = 1 << 3;
constexpr u32 VIDQ2_DV_FL_REDUCED_BLANKING = 1 << 0;

struct __attribute__((packed)) vidq2_bt_timings {
	u32 width, height, interlaced, polarities;
	u64 pixelclock; /* Hz */
	u32 hfrontporch, hsync, hbackporch;
	u32 vfrontporch, vsync, vbackporch;
	u32 il_vfrontporch, il_vsync, il_vbackporch; /* the second field of interlaced formats */
	u32 standards, flags;
	u32 reserved[14];
};

struct __attribute__((packed)) vidq2_dv_timings {
	u32 type;
	union __attribute__((packed)) {
		vidq2_bt_timings bt;
		u32 reserved[32];
	};
};
static_assert(sizeof(vidq2_dv_timings) == 132);
static_assert(__builtin_offsetof(vidq2_dv_timings, bt.pixelclock) == 20);
static_assert(__builtin_offsetof(vidq2_dv_timings, bt.il_vbackporch) == 60);
static_assert(__builtin_offsetof(vidq2_dv_timings, bt.flags) == 68);

struct vidq2_dv_enum_preset {
	u32 index, preset;
	u8 name[32];
	u32 width, height;
	u32 reserved[4];
};
static_assert(sizeof(vidq2_dv_enum_preset) == 64);

/* Standards (64-bit sets; all named ones fit the low word). */
using vidq2_std_id = u64;
