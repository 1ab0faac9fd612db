/*
 * The OSS PCM emulation: /dev/dsp, /dev/audio and /dev/adsp over the PCM
 * devices of the sound core. A program's OSS settings (format, channels,
 * rate, fragments) are applied to a substream's hw_params and sw_params
 * before its next transfer; bytes pass through a one-fragment staging
 * buffer unconverted (this build has no format converters).
 *
 * Locks: [P] the runtime's params_lock (settings, transfers, sync);
 * [U] the stream's setup_mutex (its list of per-program overrides).
 */
#pragma once

#include <qarno/mutex.h>
#include <qarno/types.h>

struct snd_pcm_substream;

/* Requests of the PCM nodes (type 'P'). */
constexpr unsigned OSS_DSP_RESET = 0x20005000;
constexpr unsigned OSS_DSP_SYNC = 0x20005001;
constexpr unsigned OSS_DSP_SET_RATE = 0xc0045002;
constexpr unsigned OSS_DSP_GET_RATE = 0x40045002;
constexpr unsigned OSS_DSP_SET_STEREO = 0xc0045003;
constexpr unsigned OSS_DSP_GET_BLOCK_SIZE = 0xc0045004;
constexpr unsigned OSS_DSP_SET_FORMAT = 0xc0045005;
constexpr unsigned OSS_DSP_GET_FORMAT = 0x40045005;
constexpr unsigned OSS_DSP_SET_CHANNELS = 0xc0045006;
constexpr unsigned OSS_DSP_GET_CHANNELS = 0x40045006;
constexpr unsigned OSS_DSP_SET_FILTER = 0xc0045007;
constexpr unsigned OSS_DSP_GET_FILTER = 0x40045007;
constexpr unsigned OSS_DSP_POST = 0x20005008;
constexpr unsigned OSS_DSP_SUBDIVIDE = 0xc0045009;
constexpr unsigned OSS_DSP_SET_FRAGMENT = 0xc004500a;
constexpr unsigned OSS_DSP_GET_FORMATS = 0x4004500b;
constexpr unsigned OSS_DSP_GET_OUTPUT_SPACE = 0x4010500c;
constexpr unsigned OSS_DSP_GET_INPUT_SPACE = 0x4010500d;
constexpr unsigned OSS_DSP_NONBLOCK = 0x2000500e;
constexpr unsigned OSS_DSP_GET_CAPS = 0x4004500f;
constexpr unsigned OSS_DSP_GET_TRIGGER = 0x40045010;
constexpr unsigned OSS_DSP_SET_TRIGGER = 0x80045010;
constexpr unsigned OSS_DSP_GET_INPUT_POINTER = 0x400c5011;
constexpr unsigned OSS_DSP_GET_OUTPUT_POINTER = 0x400c5012;
constexpr unsigned OSS_DSP_SET_SYNCRO = 0x20005015;
constexpr unsigned OSS_DSP_SET_DUPLEX = 0x20005016;
constexpr unsigned OSS_DSP_GET_OUTPUT_DELAY = 0x40045017;
constexpr unsigned OSS_DSP_PROFILE = 0x80045017;

/* OSS format values. */
constexpr int AFMT_MU_LAW = 1, AFMT_A_LAW = 2, AFMT_IMA_ADPCM = 4, AFMT_U8 = 8, AFMT_S16_LE = 16, AFMT_S16_BE = 32,
	      AFMT_S8 = 64, AFMT_U16_LE = 128, AFMT_U16_BE = 256, AFMT_MPEG = 512, AFMT_S32_LE = 4096,
	      AFMT_S32_BE = 8192, AFMT_FLOAT = 16384, AFMT_S24_LE = 32768, AFMT_S24_BE = 65536,
	      AFMT_SPDIF_RAW = 131072, AFMT_S24_PACKED = 262144;

/* Capability word bits; the revision is the low byte. */
constexpr int OSS_DSP_CAP_DUPLEX = 0x100, OSS_DSP_CAP_REALTIME = 0x200, OSS_DSP_CAP_TRIGGER = 0x1000,
	      OSS_DSP_CAP_MMAP = 0x2000, OSS_DSP_CAP_MULTI = 0x4000;
constexpr int OSS_PCM_ENABLE_INPUT = 1, OSS_PCM_ENABLE_OUTPUT = 2;

struct oss_buffer_space {
	int fragments;  /* whole fragments that fit or are ready */
	int fragstotal;
	int fragsize;   /* bytes */
	int bytes;
};
static_assert(sizeof(oss_buffer_space) == 16);

struct oss_pointer {
	int bytes;      /* running byte count, 31 bits */
	int blocks;     /* fragments since the last query, or pending */
	int ptr;        /* byte position of the hardware pointer in the buffer */
};
static_assert(sizeof(oss_pointer) == 12);

/* Setup flags of the "oss" files. */
constexpr unsigned SND_PCM_OSS_SETUP_DISABLE = 1u << 0, SND_PCM_OSS_SETUP_DIRECT = 1u << 1,
		   SND_PCM_OSS_SETUP_BLOCK = 1u << 2, SND_PCM_OSS_SETUP_NONBLOCK = 1u << 3,
		   SND_PCM_OSS_SETUP_PARTIALFRAG = 1u << 4, SND_PCM_OSS_SETUP_NOSILENCE = 1u << 5,
		   SND_PCM_OSS_SETUP_BUGGYPTR = 1u << 6;

/* One per-program override, in a stream's list [U]. */
struct snd_pcm_oss_setup {
	char *task_name;                /* own copy */
	unsigned flags;                 /* SND_PCM_OSS_SETUP_* */
	unsigned periods;               /* 0 or 1: not set */
	unsigned period_size;           /* bytes, a power of two; 16 or less: not set */
	snd_pcm_oss_setup *next;
};
static_assert(sizeof(snd_pcm_oss_setup) == 20);

/* The OSS part of a runtime (runtime->oss), from open to release. */
struct snd_pcm_oss_runtime {
	unsigned params : 1;            /* [P] the settings changed and must be applied */
	unsigned prepare : 1;           /* [P] prepare before the next transfer */
	unsigned trigger : 1;           /* transfers may start the stream */
	int rate;                       /* Hz */
	int format;                     /* OSS value */
	unsigned channels;
	unsigned fragshift;             /* log2 of the fragment bytes asked for; 0: not set */
	unsigned maxfrags;              /* 0: not set */
	unsigned subdivision;           /* 0: not set */
	size_t period_bytes;            /* the fragment */
	size_t period_frames;           /* the fragment in hardware frames, for poll */
	size_t period_ptr;              /* bytes of the staging buffer handed to the hardware */
	unsigned periods;
	size_t buffer_bytes;            /* period_bytes * periods */
	size_t bytes;                   /* bytes transferred in all */
	size_t mmap_bytes;
	char *buffer;                   /* the staging buffer, one fragment */
	size_t buffer_used;             /* bytes staged */
	::mutex params_lock;
	unsigned long prev_hw_ptr_period; /* hw_ptr_interrupt at the last mapped pointer query */
	snd_pcm_oss_setup setup;        /* the override in force since open (substream->oss.setup) */
};

/* The hardware's limits and the program's requests that decide the fragment layout. */
struct snd_pcm_oss_layout_request {
	/* the hardware space after refinement, frames */
	unsigned long buffer_size_max;
	unsigned long period_size_min, period_size_max;
	unsigned periods_min, periods_max;
	/* the program's side */
	unsigned frame_bytes;           /* client frame size */
	unsigned rate, channels;
	int sample_bits;                /* physical width of the client format */
	size_t mmap_bytes;              /* 0: not mapped */
	unsigned setup_period_size, setup_periods;
	unsigned fragshift, maxfrags, subdivision;
};

/* The fragment bytes and count the request asks for; 0 or -EINVAL. */
int snd_pcm_oss_layout(const snd_pcm_oss_layout_request *req, size_t *period_bytes, unsigned *periods);

/* OSS format value to format code (U8 for any unknown value), and back (-EINVAL). */
int snd_pcm_oss_format_from(int format);
int snd_pcm_oss_format_to(int format);

int snd_pcm_oss_change_params(snd_pcm_substream *substream);
int snd_pcm_oss_make_ready(snd_pcm_substream *substream);

/* Start-up checks the maps and gives every PCM device its nodes; exit takes them all away. */
int tovra_pcm_oss_init();
void tovra_pcm_oss_exit();

/* The snd_pcm_oss.dsp_map, adsp_map and nonblock_open parameters. */
extern int dsp_map[8];
extern int adsp_map[8];
extern bool nonblock_open;
