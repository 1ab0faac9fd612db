/*
 * What the PCM core offers drivers and the front ends beyond the records
 * of pcm.h: the data path (period interrupts, transfers, the generic
 * driver ioctl), buffer management, the PCM timer and the file
 * operations of the PCM nodes.
 *
 * Locks: as pcm.h. snd_pcm_period_elapsed takes the stream lock itself
 * and may be called from interrupt context; the transfers sleep and take
 * it themselves; the buffer calls run in process context under the PCM's
 * open_mutex or a request of the file.
 */
#pragma once

#include <qarno/sound/pcm.h>

struct file_operations;
#include <qarno/sound/pcm_params.h>

/* ---- Data path (pcm_lib.cpp) ---- */

/* The driver's report that at least a period went by: any context. */
void snd_pcm_period_elapsed(snd_pcm_substream *substream);
/* Stream lock held: 0, or -EPIPE after an xrun or a finished drain. */
int snd_pcm_update_hw_ptr0(snd_pcm_substream *substream, bool in_interrupt);
/* Frames transferred when any, else a negative error. Process context. */
snd_pcm_sframes_t snd_pcm_lib_write(snd_pcm_substream *substream, const void *buf, snd_pcm_uframes_t frames);
snd_pcm_sframes_t snd_pcm_lib_read(snd_pcm_substream *substream, void *buf, snd_pcm_uframes_t frames);
/* bufs: one user pointer per channel, in kernel memory; a null pointer silences (write) or skips (read). */
snd_pcm_sframes_t snd_pcm_lib_writev(snd_pcm_substream *substream, void **bufs, snd_pcm_uframes_t frames);
snd_pcm_sframes_t snd_pcm_lib_readv(snd_pcm_substream *substream, void **bufs, snd_pcm_uframes_t frames);
/* The generic driver ioctl: SND_PCM_IOCTL1_*; -ENXIO for any other command. */
int snd_pcm_lib_ioctl(snd_pcm_substream *substream, unsigned cmd, void *arg);
void snd_pcm_set_ops(snd_pcm *pcm, int direction, const snd_pcm_ops *ops);
/* The synchronisation id {card number, -1, -1, -1}. */
void snd_pcm_set_sync(snd_pcm_substream *substream);

/* ---- Rates (pcm_misc.cpp) ---- */

/* The value list of the 13 standard rates. */
extern const snd_pcm_hw_value_list snd_pcm_known_rates;
/* rate_min and rate_max of runtime->hw from its rate bits 0-12; unchanged without any. */
int snd_pcm_limit_hw_rates(snd_pcm_runtime *runtime);

/* ---- Buffers (pcm_memory.cpp) ---- */

/* The snd_pcm.preallocate_dma and snd_pcm.maximum_substreams parameters. */
extern int preallocate_dma;
extern int maximum_substreams;

int snd_pcm_lib_preallocate_pages(snd_pcm_substream *substream, int type, device *data, size_t size, size_t max);
int snd_pcm_lib_preallocate_pages_for_all(snd_pcm *pcm, int type, device *data, size_t size, size_t max);
int snd_pcm_lib_preallocate_free(snd_pcm_substream *substream);
/* 1 when a new buffer was attached to the runtime, 0 when the current one is kept, -ENOMEM. */
int snd_pcm_lib_malloc_pages(snd_pcm_substream *substream, size_t size);
int snd_pcm_lib_free_pages(snd_pcm_substream *substream);
int _snd_pcm_lib_alloc_vmalloc_buffer(snd_pcm_substream *substream, size_t size, gfp_t gfp_flags);
int snd_pcm_lib_free_vmalloc_buffer(snd_pcm_substream *substream);
::page *snd_pcm_lib_get_vmalloc_page(snd_pcm_substream *substream, unsigned long offset);

/* ---- Channel-map controls (pcm_chmap.cpp) ---- */

/* Speaker positions, as user space numbers them (0 to SND_CHMAP_LAST). */
enum : unsigned char {
	SND_CHMAP_UNKNOWN = 0, SND_CHMAP_NA, SND_CHMAP_MONO, SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR,
	SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL, SND_CHMAP_SR,
};
constexpr int SND_CHMAP_LAST = 36;

/* One map of a table; a table ends with an entry of 0 channels. */
struct snd_pcm_chmap_elem {
	unsigned char channels;
	unsigned char map[15]; /* the first channels of them used */
};
static_assert(sizeof(snd_pcm_chmap_elem) == 16);

/* The record behind a stream's channel-map control; freed with the control. */
struct snd_pcm_chmap {
	snd_pcm *pcm;
	int stream;                       /* SND_PCM_STREAM_* */
	snd_kcontrol *kctl;
	const snd_pcm_chmap_elem *chmap;  /* the maps the hardware can take */
	unsigned max_channels;
	unsigned channel_mask;            /* 0: every count; else bit n admits maps of n channels */
	void *private_data;
};

extern const snd_pcm_chmap_elem snd_pcm_std_chmaps[];
extern const snd_pcm_chmap_elem snd_pcm_alt_chmaps[];

/*
 * Adds the stream's "Playback Channel Map" or "Capture Channel Map" to the
 * card, one element per substream: the open substream's map, and the
 * admissible maps of the table as TLV. 0 (the record in *info_ret when
 * given), -ENOMEM or the error of adding the control.
 */
int snd_pcm_add_chmap_ctls(snd_pcm *pcm, int stream, const snd_pcm_chmap_elem *chmap, int max_channels,
			   unsigned long private_value, snd_pcm_chmap **info_ret);

/* ---- File operations (pcm_fops.cpp) ---- */

/* Index 0 playback, 1 capture. */
extern const file_operations snd_pcm_f_ops[2];
int snd_pcm_open_substream(snd_pcm *pcm, int stream, file *file, snd_pcm_substream **rsubstream);
void snd_pcm_release_substream(snd_pcm_substream *substream);
/* A request on behalf of kernel code: arg is a kernel address. */
int snd_pcm_kernel_ioctl(snd_pcm_substream *substream, unsigned cmd, void *arg);
int snd_pcm_mmap_data(snd_pcm_substream *substream, file *file, vm_area_struct *area);
int snd_pcm_lib_default_mmap(snd_pcm_substream *substream, vm_area_struct *area);

/* ---- Requests of the PCM nodes (type 'A') ---- */

constexpr unsigned SND_PCM_VERSION = 0x0002000b;

constexpr unsigned SND_PCM_REQ_VERSION = 0x40044100;
constexpr unsigned SND_PCM_REQ_INFO = 0x41204101;
constexpr unsigned SND_PCM_REQ_TSTAMP = 0x80044102;
constexpr unsigned SND_PCM_REQ_TTSTAMP = 0x80044103;
constexpr unsigned SND_PCM_REQ_HW_REFINE = 0xc25c4110;
constexpr unsigned SND_PCM_REQ_HW_PARAMS = 0xc25c4111;
constexpr unsigned SND_PCM_REQ_HW_REFINE_OLD = 0xc0fc4110;
constexpr unsigned SND_PCM_REQ_HW_PARAMS_OLD = 0xc0fc4111;
constexpr unsigned SND_PCM_REQ_HW_FREE = 0x20004112;
constexpr unsigned SND_PCM_REQ_SW_PARAMS = 0xc0684113;
constexpr unsigned SND_PCM_REQ_STATUS = 0x406c4120;
constexpr unsigned SND_PCM_REQ_DELAY = 0x40044121;
constexpr unsigned SND_PCM_REQ_HWSYNC = 0x20004122;
constexpr unsigned SND_PCM_REQ_SYNC_PTR = 0xc0844123;
constexpr unsigned SND_PCM_REQ_CHANNEL_INFO = 0x40104132;
constexpr unsigned SND_PCM_REQ_PREPARE = 0x20004140;
constexpr unsigned SND_PCM_REQ_RESET = 0x20004141;
constexpr unsigned SND_PCM_REQ_START = 0x20004142;
constexpr unsigned SND_PCM_REQ_DROP = 0x20004143;
constexpr unsigned SND_PCM_REQ_DRAIN = 0x20004144;
constexpr unsigned SND_PCM_REQ_PAUSE = 0x80044145;   /* the argument is the value itself */
constexpr unsigned SND_PCM_REQ_REWIND = 0x80044146;
constexpr unsigned SND_PCM_REQ_RESUME = 0x20004147;
constexpr unsigned SND_PCM_REQ_XRUN = 0x20004148;
constexpr unsigned SND_PCM_REQ_FORWARD = 0x80044149;
constexpr unsigned SND_PCM_REQ_WRITEI_FRAMES = 0x800c4150;
constexpr unsigned SND_PCM_REQ_READI_FRAMES = 0x400c4151;
constexpr unsigned SND_PCM_REQ_WRITEN_FRAMES = 0x800c4152;
constexpr unsigned SND_PCM_REQ_READN_FRAMES = 0x400c4153;
constexpr unsigned SND_PCM_REQ_LINK = 0x80044160;    /* the argument is the descriptor itself */
constexpr unsigned SND_PCM_REQ_UNLINK = 0x20004161;
