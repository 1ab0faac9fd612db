/*
 * PCM devices: a card's digital audio device with a playback and a capture
 * stream, each a list of substreams that open independently. An open
 * substream has a runtime: the configuration chosen (hw_params), the
 * application's policy (sw_params), the state, and the two positions it
 * shares with the application, hw_ptr (status record) and appl_ptr
 * (control record), counted in frames modulo boundary.
 *
 * Locks: [R] register_mutex (pcm.cpp): the device list, notify hooks and
 * registration; [O] the PCM's open_mutex: attach, detach, opens and
 * releases of its substreams; [S] the substream's stream lock, which on
 * this processor is interrupt masking (snd_pcm_stream_lock_irq and
 * friends): state, pointers, the trigger master; [G] group membership:
 * changed under snd_pcm_link_rwsem written and interrupts masked, read
 * under either. Lock order: register_mutex, open_mutex,
 * snd_pcm_link_rwsem, stream lock.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/pm_qos.h>
#include <qarno/rwsem.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/sound/core.h>
#include <qarno/sound/memalloc.h>
#include <qarno/sound/pcm_format.h>
#include <qarno/sound/pcm_params.h>

struct snd_info_entry;
struct snd_kcontrol;
struct snd_timer;
struct device;
struct fasync_struct;
struct file;
struct page;
struct pid;
struct vm_area_struct;

using snd_pcm_uframes_t = unsigned long;
using snd_pcm_sframes_t = long;

constexpr int SND_PCM_STREAM_PLAYBACK = 0;
constexpr int SND_PCM_STREAM_CAPTURE = 1;
constexpr int SND_PCM_STREAM_LAST = 1;

/* States (the state of the mmap status record). */
enum : int {
	SND_PCM_STATE_OPEN = 0,
	SND_PCM_STATE_SETUP = 1,
	SND_PCM_STATE_PREPARED = 2,
	SND_PCM_STATE_RUNNING = 3,
	SND_PCM_STATE_XRUN = 4,
	SND_PCM_STATE_DRAINING = 5,
	SND_PCM_STATE_PAUSED = 6,
	SND_PCM_STATE_SUSPENDED = 7,
	SND_PCM_STATE_DISCONNECTED = 8,
	SND_PCM_STATE_LAST = 8,
};

/* Capability bits of snd_pcm_hardware.info, of the runtime and of hw_params info. */
constexpr u32 SND_PCM_INFO_MMAP = 1u << 0;
constexpr u32 SND_PCM_INFO_MMAP_VALID = 1u << 1; /* a mapping shows the samples themselves */
constexpr u32 SND_PCM_INFO_INTERLEAVED = 1u << 8;
constexpr u32 SND_PCM_INFO_NONINTERLEAVED = 1u << 9;
constexpr u32 SND_PCM_INFO_COMPLEX = 1u << 10;
constexpr u32 SND_PCM_INFO_PAUSE = 1u << 19;
constexpr u32 SND_PCM_INFO_HALF_DUPLEX = 1u << 20;
constexpr u32 SND_PCM_INFO_NO_PERIOD_WAKEUP = 1u << 23;
constexpr u32 SND_PCM_INFO_HAS_WALL_CLOCK = 1u << 24;
constexpr u32 SND_PCM_INFO_FIFO_IN_FRAMES = 1u << 31;

/* Driver trigger commands. */
constexpr int SND_PCM_TRIGGER_STOP = 0;
constexpr int SND_PCM_TRIGGER_START = 1;
constexpr int SND_PCM_TRIGGER_PAUSE_PUSH = 3;
constexpr int SND_PCM_TRIGGER_PAUSE_RELEASE = 4;

/* Commands of the driver's ioctl operation. */
constexpr unsigned SND_PCM_IOCTL1_RESET = 0;
constexpr unsigned SND_PCM_IOCTL1_INFO = 1;
constexpr unsigned SND_PCM_IOCTL1_CHANNEL_INFO = 2;
constexpr unsigned SND_PCM_IOCTL1_FIFO_SIZE = 4;

constexpr int SND_PCM_TSTAMP_NONE = 0;
constexpr int SND_PCM_TSTAMP_ENABLE = 1;
constexpr int SND_PCM_TSTAMP_TYPE_GETTIMEOFDAY = 0;
constexpr int SND_PCM_TSTAMP_TYPE_MONOTONIC = 1;

constexpr unsigned long SND_PCM_POS_XRUN = 0xfffffffful;

/* Device classes. */
constexpr int SND_PCM_CLASS_GENERIC = 0, SND_PCM_CLASS_MULTI = 1, SND_PCM_CLASS_MODEM = 2,
	      SND_PCM_CLASS_DIGITIZER = 3;

/* ---- User records ---- */

struct snd_pcm_mmap_status {
	int state;
	int pad1;
	snd_pcm_uframes_t hw_ptr;
	timespec tstamp;
	int suspended_state;
	timespec audio_tstamp;
};
static_assert(sizeof(snd_pcm_mmap_status) == 32 && __builtin_offsetof(snd_pcm_mmap_status, hw_ptr) == 8 &&
	      __builtin_offsetof(snd_pcm_mmap_status, suspended_state) == 20);

struct snd_pcm_mmap_control {
	snd_pcm_uframes_t appl_ptr;
	snd_pcm_uframes_t avail_min;
};
static_assert(sizeof(snd_pcm_mmap_control) == 8);

struct snd_pcm_sw_params {
	int tstamp_mode;
	unsigned period_step;
	unsigned sleep_min;           /* ignored */
	snd_pcm_uframes_t avail_min;
	snd_pcm_uframes_t xfer_align; /* ignored */
	snd_pcm_uframes_t start_threshold;
	snd_pcm_uframes_t stop_threshold;
	snd_pcm_uframes_t silence_threshold;
	snd_pcm_uframes_t silence_size;
	snd_pcm_uframes_t boundary;   /* out */
	u8 reserved[64];
};
static_assert(sizeof(snd_pcm_sw_params) == 104 && __builtin_offsetof(snd_pcm_sw_params, avail_min) == 12 &&
	      __builtin_offsetof(snd_pcm_sw_params, boundary) == 36);

/* The status request's record (snd_pcm_status is the function that fills it). */
struct snd_pcm_status_rec {
	int state;
	timespec trigger_tstamp;
	timespec tstamp;
	snd_pcm_uframes_t appl_ptr;
	snd_pcm_uframes_t hw_ptr;
	snd_pcm_sframes_t delay;
	snd_pcm_uframes_t avail;
	snd_pcm_uframes_t avail_max;
	snd_pcm_uframes_t overrange;
	int suspended_state;
	u32 reserved_alignment;
	timespec audio_tstamp;
	u8 reserved[48];
};
static_assert(sizeof(snd_pcm_status_rec) == 108 && __builtin_offsetof(snd_pcm_status_rec, appl_ptr) == 20 &&
	      __builtin_offsetof(snd_pcm_status_rec, suspended_state) == 44 &&
	      __builtin_offsetof(snd_pcm_status_rec, audio_tstamp) == 52);

constexpr u32 SND_PCM_SYNC_PTR_HWSYNC = 1u << 0;
constexpr u32 SND_PCM_SYNC_PTR_APPL = 1u << 1;      /* keep the kernel's appl_ptr */
constexpr u32 SND_PCM_SYNC_PTR_AVAIL_MIN = 1u << 2; /* keep the kernel's avail_min */

/* The sync-pointer request's record (snd_pcm_sync_ptr is the function). */
struct snd_pcm_sync_ptr_rec {
	u32 flags;
	union {
		snd_pcm_mmap_status status;
		u8 reserved[64];
	} s;
	union {
		snd_pcm_mmap_control control;
		u8 reserved[64];
	} c;
};
static_assert(sizeof(snd_pcm_sync_ptr_rec) == 132 && __builtin_offsetof(snd_pcm_sync_ptr_rec, c) == 68);

struct snd_pcm_channel_info {
	u32 channel;
	long offset;   /* bytes into the mapped buffer; -1 when it cannot be mapped */
	u32 first;     /* bits */
	u32 step;      /* bits */
};
static_assert(sizeof(snd_pcm_channel_info) == 16);

/* The info request's record (snd_pcm_info is the function that fills it). */
struct snd_pcm_info_rec {
	unsigned device;
	unsigned subdevice;
	int stream;
	int card;
	char id[64];
	char name[80];
	char subname[32];
	int dev_class;
	int dev_subclass;
	unsigned subdevices_count;
	unsigned subdevices_avail;
	u32 sync[4];
	u8 reserved[64];
};
static_assert(sizeof(snd_pcm_info_rec) == 288 && __builtin_offsetof(snd_pcm_info_rec, name) == 80 &&
	      __builtin_offsetof(snd_pcm_info_rec, dev_class) == 192 &&
	      __builtin_offsetof(snd_pcm_info_rec, sync) == 208);

/* ---- Driver records ---- */

/* What the driver's open copies into runtime->hw. */
struct snd_pcm_hardware {
	u32 info;              /* SND_PCM_INFO_* */
	u64 formats;           /* bit n: format code n */
	u32 rates;             /* SND_PCM_RATE_* */
	u32 rate_min, rate_max;
	u32 channels_min, channels_max;
	size_t buffer_bytes_max;
	size_t period_bytes_min, period_bytes_max;
	u32 periods_min, periods_max;
	size_t fifo_size;      /* bytes, frames with SND_PCM_INFO_FIFO_IN_FRAMES */
};

/*
 * The driver's operations of a direction (snd_pcm_set_ops). Every slot but
 * the marked ones is required. open, close, ioctl, hw_params, hw_free and
 * prepare run in process context under [O] or the file's request and may
 * sleep; trigger, pointer and ack run with the stream lock held.
 */
struct snd_pcm_ops {
	int (*open)(snd_pcm_substream *substream);
	int (*close)(snd_pcm_substream *substream);
	int (*ioctl)(snd_pcm_substream *substream, unsigned cmd, void *arg); /* SND_PCM_IOCTL1_* */
	int (*hw_params)(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params); /* null: nothing to do */
	int (*hw_free)(snd_pcm_substream *substream);                              /* null: nothing to do */
	int (*prepare)(snd_pcm_substream *substream);
	int (*trigger)(snd_pcm_substream *substream, int cmd); /* SND_PCM_TRIGGER_* */
	snd_pcm_uframes_t (*pointer)(snd_pcm_substream *substream); /* frames, or SND_PCM_POS_XRUN */
	int (*wall_clock)(snd_pcm_substream *substream, timespec *audio_ts);     /* null: none */
	int (*copy)(snd_pcm_substream *substream, int channel, snd_pcm_uframes_t pos, void *buf,
		    snd_pcm_uframes_t count); /* null: the core copies; channel -1: interleaved */
	int (*silence)(snd_pcm_substream *substream, int channel, snd_pcm_uframes_t pos,
		       snd_pcm_uframes_t count); /* null: the core fills */
	int (*ack)(snd_pcm_substream *substream);                                /* null: none */
	::page *(*page)(snd_pcm_substream *substream, unsigned long offset);       /* null: the DMA area's */
	int (*mmap)(snd_pcm_substream *substream, vm_area_struct *vma);          /* null: page faults */
};

/* Linked substreams: members change under [G]; on this processor its lock is interrupt masking. */
struct snd_pcm_group {
	list_head substreams;
	int count;
};
static_assert(sizeof(snd_pcm_group) == 12, "the lock takes no storage");

struct snd_pcm_runtime {
	/* [S] trigger */
	snd_pcm_substream *trigger_master;
	timespec trigger_tstamp;
	snd_pcm_uframes_t overrange;
	snd_pcm_uframes_t avail_max;
	snd_pcm_uframes_t hw_ptr_base;      /* [S] hw_ptr at the last buffer restart */
	snd_pcm_uframes_t hw_ptr_interrupt; /* [S] hw_ptr at the last period interrupt */
	unsigned long hw_ptr_jiffies;       /* [S] time of the last pointer update */
	unsigned long hw_ptr_buffer_jiffies; /* one buffer's duration */
	snd_pcm_sframes_t delay;            /* extra delay the driver adds, frames */
	u64 hw_ptr_wrap;                    /* boundary added at each wrap of the ring base */

	/* hardware parameters, set by hw_params */
	int access;
	int format;
	int subformat;
	unsigned rate;           /* Hz */
	unsigned channels;
	snd_pcm_uframes_t period_size;
	unsigned periods;
	snd_pcm_uframes_t buffer_size;
	snd_pcm_uframes_t min_align;  /* frames per aligned unit */
	size_t byte_align;            /* bytes per aligned unit */
	unsigned frame_bits;
	unsigned sample_bits;
	unsigned info;
	unsigned rate_num;
	unsigned rate_den;
	unsigned no_period_wakeup : 1;

	/* software parameters, [S] */
	int tstamp_mode;
	unsigned period_step;
	snd_pcm_uframes_t start_threshold;
	snd_pcm_uframes_t stop_threshold;
	snd_pcm_uframes_t silence_threshold;
	snd_pcm_uframes_t silence_size;
	snd_pcm_uframes_t boundary;
	snd_pcm_uframes_t silence_start;
	snd_pcm_uframes_t silence_filled;

	u32 sync[4]; /* synchronisation id (snd_pcm_set_sync) */

	snd_pcm_mmap_status *status;   /* a zeroed page of its own */
	snd_pcm_mmap_control *control; /* a zeroed page of its own */

	snd_pcm_uframes_t twake;       /* [S] non-zero while a transfer waits for this much */
	wait_queue_head sleep;         /* poll and drain */
	wait_queue_head tsleep;        /* transfers */
	fasync_struct *fasync;

	void *private_data;
	void (*private_free)(snd_pcm_runtime *runtime); /* null: none; called at detach */

	snd_pcm_hardware hw;
	snd_pcm_hw_constraints hw_constraints;

	void (*transfer_ack_begin)(snd_pcm_substream *substream); /* null: none */
	void (*transfer_ack_end)(snd_pcm_substream *substream);   /* null: none */

	unsigned timer_resolution; /* ns */
	int tstamp_type;           /* SND_PCM_TSTAMP_TYPE_* */

	unsigned char *dma_area;
	dma_addr_t dma_addr;
	size_t dma_bytes;
	snd_dma_buffer *dma_buffer_p;
	/* [S] transfers copying with the stream lock released; -1 while hw_params or hw_free changes the buffer */
	int buffer_accessing;

	void *oss; /* the OSS emulation's part */
};

struct snd_pcm_str;
struct snd_pcm;

struct snd_pcm_substream {
	snd_pcm *pcm;
	snd_pcm_str *pstr;
	void *private_data;            /* copied from the PCM's at attach */
	int number;                    /* the subdevice number */
	char name[32];
	int stream;                    /* SND_PCM_STREAM_* */
	struct pm_qos_request latency_pm_qos_req;
	size_t buffer_bytes_max;       /* all ones: no limit */
	snd_dma_buffer dma_buffer;     /* the preallocated buffer */
	unsigned dma_buf_id;
	size_t dma_max;
	const snd_pcm_ops *ops;
	snd_pcm_runtime *runtime;      /* [O] present while open */
	snd_timer *timer;
	unsigned timer_running;        /* [a] bit 0 */
	snd_pcm_substream *next;
	list_head link_list;           /* [G] membership of group */
	snd_pcm_group self_group;      /* the group of this one alone */
	snd_pcm_group *group;          /* [G] the current group */
	void *file;                    /* the first opener's file record */
	int ref_count;                 /* [O] 0: free */
	int mmap_count;                /* [a] */
	unsigned f_flags;              /* the opener's file flags */
	void (*pcm_release)(snd_pcm_substream *substream); /* [O] the first opener's hook */
	::pid *pid;                    /* the opener's, referenced */
	struct {
		u32 oss;               /* bit 0: opened by the OSS emulation */
		void *setup;
	} oss;
	snd_info_entry *proc_root;
	snd_info_entry *proc_info_entry;
	snd_info_entry *proc_hw_params_entry;
	snd_info_entry *proc_sw_params_entry;
	snd_info_entry *proc_status_entry;
	snd_info_entry *proc_prealloc_entry;
	snd_info_entry *proc_prealloc_max_entry;
	unsigned hw_opened : 1;
};

inline bool SUBSTREAM_BUSY(const snd_pcm_substream *substream) { return substream->ref_count > 0; }

struct snd_pcm_str {
	int stream;
	snd_pcm *pcm;
	unsigned substream_count;
	unsigned substream_opened;     /* [O] */
	snd_pcm_substream *substream;  /* the first; the rest by next */
	snd_info_entry *proc_root;
	snd_info_entry *proc_info_entry;
	struct {
		void *setup_list;      /* snd_pcm_oss_setup, under setup_mutex */
		::mutex setup_mutex;
		snd_info_entry *proc_entry; /* the stream's "oss" file, or null */
	} oss;
	snd_kcontrol *chmap_kctl;
};

struct snd_pcm {
	snd_card *card;
	list_head list;                /* [R] in snd_pcm_devices */
	int device;
	unsigned info_flags;           /* SND_PCM_INFO_HALF_DUPLEX */
	unsigned short dev_class;
	unsigned short dev_subclass;
	char id[64];
	char name[80];
	snd_pcm_str streams[2];
	::mutex open_mutex;
	wait_queue_head open_wait;
	void *private_data;
	void (*private_free)(snd_pcm *pcm); /* null: none */
	::device *dev;                 /* parent of the nodes; null: the card's */
	bool internal;                 /* no nodes, no info files */
	struct {
		int reg;               /* OSS nodes registered */
		unsigned reg_mask;     /* bit 0: /dev/dsp's, bit 1: /dev/adsp's */
	} oss;
};

/* A front end told of every PCM registered, disconnected and freed. */
struct snd_pcm_notify_hook {
	int (*n_register)(snd_pcm *pcm);
	int (*n_disconnect)(snd_pcm *pcm);
	int (*n_unregister)(snd_pcm *pcm);
	list_head list;
};

/* The PCM file's private data. */
struct snd_pcm_file {
	snd_pcm_substream *substream;
	int no_compat_mmap;
};

/* ---- Frame arithmetic ---- */

inline snd_pcm_uframes_t snd_pcm_playback_avail(const snd_pcm_runtime *runtime)
{
	snd_pcm_sframes_t avail = runtime->status->hw_ptr + runtime->buffer_size - runtime->control->appl_ptr;
	if (avail < 0)
		avail += runtime->boundary;
	else if ((snd_pcm_uframes_t)avail >= runtime->boundary)
		avail -= runtime->boundary;
	return avail;
}

inline snd_pcm_uframes_t snd_pcm_capture_avail(const snd_pcm_runtime *runtime)
{
	snd_pcm_sframes_t avail = runtime->status->hw_ptr - runtime->control->appl_ptr;
	if (avail < 0)
		avail += runtime->boundary;
	return avail;
}

inline snd_pcm_sframes_t snd_pcm_playback_hw_avail(const snd_pcm_runtime *runtime)
{
	return runtime->buffer_size - snd_pcm_playback_avail(runtime);
}

inline bool snd_pcm_running(const snd_pcm_substream *substream)
{
	int state = substream->runtime->status->state;
	return state == SND_PCM_STATE_RUNNING ||
	       (state == SND_PCM_STATE_DRAINING && substream->stream == SND_PCM_STREAM_PLAYBACK);
}

inline size_t frames_to_bytes(const snd_pcm_runtime *runtime, snd_pcm_sframes_t frames)
{
	return frames * runtime->frame_bits / 8;
}
inline snd_pcm_sframes_t bytes_to_frames(const snd_pcm_runtime *runtime, ssize_t bytes)
{
	return bytes * 8 / runtime->frame_bits;
}
inline size_t samples_to_bytes(const snd_pcm_runtime *runtime, snd_pcm_sframes_t samples)
{
	return samples * runtime->sample_bits / 8;
}

/* The current time on the runtime's clock (tstamp_type). */
inline void snd_pcm_gettime(const snd_pcm_runtime *runtime, timespec *tv)
{
	if (runtime->tstamp_type == SND_PCM_TSTAMP_TYPE_MONOTONIC)
		ktime_get_ts(tv);
	else
		getnstimeofday(tv);
}

/* ---- Stream lock (interrupt masking on this processor) ---- */

inline void snd_pcm_stream_lock(snd_pcm_substream *) {}
inline void snd_pcm_stream_unlock(snd_pcm_substream *) {}
inline void snd_pcm_stream_lock_irq(snd_pcm_substream *) { local_irq_disable(); }
inline void snd_pcm_stream_unlock_irq(snd_pcm_substream *) { local_irq_enable(); }
inline unsigned long snd_pcm_stream_lock_irqsave(snd_pcm_substream *) { return local_irq_save(); }
inline void snd_pcm_stream_unlock_irqrestore(snd_pcm_substream *, unsigned long flags) { local_irq_restore(flags); }

/* guard<pcm_stream_lock> g(substream); */
struct pcm_stream_lock {
	using object = snd_pcm_substream;
	using state = unsigned long;
	static state lock(snd_pcm_substream *s) { return snd_pcm_stream_lock_irqsave(s); }
	static void unlock(snd_pcm_substream *s, state flags) { snd_pcm_stream_unlock_irqrestore(s, flags); }
};

/* Held for reading by prepare and reset walking a group, for writing by link and unlink. */
extern rwsem snd_pcm_link_rwsem;

inline bool snd_pcm_stream_linked(const snd_pcm_substream *substream)
{
	return substream->group != &substream->self_group;
}

#define snd_pcm_group_for_each_entry(s, substream)                                                            \
	for (list_head *_pos = (substream)->group->substreams.next;                                            \
	     _pos != &(substream)->group->substreams &&                                                        \
	     ((s) = container_of(_pos, snd_pcm_substream, link_list), true);                                   \
	     _pos = _pos->next)

/* ---- Devices and substreams (pcm.cpp) ---- */

int snd_pcm_new(snd_card *card, const char *id, int device, int playback_count, int capture_count,
		snd_pcm **rpcm);
int snd_pcm_new_internal(snd_card *card, const char *id, int device, int playback_count, int capture_count,
			 snd_pcm **rpcm);
int snd_pcm_new_stream(snd_pcm *pcm, int stream, int substream_count);
int snd_pcm_notify(snd_pcm_notify_hook *notify, bool nfree);
/* Under pcm->open_mutex. */
int snd_pcm_attach_substream(snd_pcm *pcm, int stream, file *file, snd_pcm_substream **rsubstream);
void snd_pcm_detach_substream(snd_pcm_substream *substream);
const char *snd_pcm_format_name(int format);
/* Fills the info request's record for the substream (zeroed first); 0 or the driver's error. */
int snd_pcm_info(snd_pcm_substream *substream, snd_pcm_info_rec *info);
/* Start-up (device level) and exit: the control device's PCM requests and /proc/asound/pcm. */
int tovra_pcm_init();
void tovra_pcm_exit();

/* ---- Runtime (pcm_runtime.cpp) ---- */

int snd_pcm_hw_params(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params);
int snd_pcm_hw_free(snd_pcm_substream *substream);
/* User wrappers: read, run, write back (-EFAULT when the write-back of a success fails). */
int snd_pcm_hw_refine_user(snd_pcm_substream *substream, snd_pcm_hw_params_rec *uparams);
int snd_pcm_hw_params_user(snd_pcm_substream *substream, snd_pcm_hw_params_rec *uparams);
int snd_pcm_hw_refine_old_user(snd_pcm_substream *substream, snd_pcm_hw_params_old *uparams);
int snd_pcm_hw_params_old_user(snd_pcm_substream *substream, snd_pcm_hw_params_old *uparams);
void snd_pcm_hw_convert_from_old_params(snd_pcm_hw_params_rec *params, const snd_pcm_hw_params_old *oparams);
void snd_pcm_hw_convert_to_old_params(snd_pcm_hw_params_old *oparams, const snd_pcm_hw_params_rec *params);
int snd_pcm_sw_params_user(snd_pcm_substream *substream, snd_pcm_sw_params *uparams);
int snd_pcm_status(snd_pcm_substream *substream, snd_pcm_status_rec *status);
int snd_pcm_status_user(snd_pcm_substream *substream, snd_pcm_status_rec *ustatus);
int snd_pcm_sync_ptr(snd_pcm_substream *substream, snd_pcm_sync_ptr_rec *usync);
int snd_pcm_hwsync(snd_pcm_substream *substream);
int snd_pcm_delay(snd_pcm_substream *substream, snd_pcm_sframes_t *delay);
int snd_pcm_hw_constraints_init(snd_pcm_substream *substream);
int snd_pcm_hw_constraints_complete(snd_pcm_substream *substream);

/* ---- State machine (pcm_state.cpp) ---- */

/* Stream lock held. */
int snd_pcm_start(snd_pcm_substream *substream);
int snd_pcm_stop(snd_pcm_substream *substream, int state);
int snd_pcm_drain_done(snd_pcm_substream *substream);
/* Process context, no stream lock. */
int snd_pcm_prepare(snd_pcm_substream *substream, file *file);
int snd_pcm_reset(snd_pcm_substream *substream);
int snd_pcm_pause(snd_pcm_substream *substream, int push);
int snd_pcm_resume(snd_pcm_substream *substream);
int snd_pcm_xrun(snd_pcm_substream *substream);
int snd_pcm_drop(snd_pcm_substream *substream);
int snd_pcm_drain(snd_pcm_substream *substream, file *file);
int snd_pcm_link(snd_pcm_substream *substream, int fd);
/* The link once the descriptor named substream1: 0, -EINVAL (itself), -EBADFD, -EALREADY, -ENOMEM. */
int snd_pcm_link_substreams(snd_pcm_substream *substream, snd_pcm_substream *substream1);
int snd_pcm_unlink(snd_pcm_substream *substream);
/* The release hook the first opener installs. */
void pcm_release_private(snd_pcm_substream *substream);

/* ---- Of the data path, timers and buffers, what the files above call (pcm_lib.h has the rest) ---- */

int snd_pcm_update_hw_ptr(snd_pcm_substream *substream);
int snd_pcm_update_state(snd_pcm_substream *substream, snd_pcm_runtime *runtime);
void snd_pcm_playback_silence(snd_pcm_substream *substream, snd_pcm_uframes_t new_hw_ptr);
void snd_pcm_timer_init(snd_pcm_substream *substream);
void snd_pcm_timer_done(snd_pcm_substream *substream);
void snd_pcm_timer_resolution_change(snd_pcm_substream *substream);
int snd_pcm_lib_preallocate_free_for_all(snd_pcm *pcm);
