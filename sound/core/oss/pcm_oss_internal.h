/* What the two files of the OSS PCM emulation share. */
#pragma once

#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_oss.h>

struct file;
struct file_operations;
struct poll_table;
struct vm_area_struct;

/* The low 4 bits of an OSS PCM minor: /dev/dsp (8-bit default), /dev/dspW (16-bit default). */
constexpr int SND_MINOR_OSS_PCM_8 = 3, SND_MINOR_OSS_PCM_16 = 5;

/* The private data of an open OSS PCM file: a substream per direction, either may be absent. */
struct snd_pcm_oss_file {
	snd_pcm_substream *streams[2];
};

inline snd_pcm_oss_runtime *oss_of(snd_pcm_runtime *runtime) { return static_cast<snd_pcm_oss_runtime *>(runtime->oss); }

inline snd_pcm_uframes_t bytes_to_samples(const snd_pcm_runtime *runtime, size_t bytes)
{
	return bytes * 8 / runtime->sample_bits;
}

extern const file_operations snd_pcm_oss_f_reg;

/* pcm_oss.cpp */
int snd_pcm_oss_prepare(snd_pcm_substream *substream);
/* The first present substream, playback first, after the pending settings of both: 0, -EIO or their error. */
int snd_pcm_oss_get_active_substream(snd_pcm_oss_file *pcm_oss_file, snd_pcm_substream **r_substream);
/* Frames of the hardware as bytes of the program's side. */
long snd_pcm_oss_bytes(snd_pcm_substream *substream, long frames);

/* pcm_oss_io.cpp */
ssize_t snd_pcm_oss_read(file *file, char *buf, size_t count, loff_t *offset);
ssize_t snd_pcm_oss_write(file *file, const char *buf, size_t count, loff_t *offset);
unsigned snd_pcm_oss_poll(file *file, poll_table *wait);
long snd_pcm_oss_ioctl(file *file, unsigned cmd, unsigned long arg);
int snd_pcm_oss_mmap(file *file, vm_area_struct *area);
int snd_pcm_oss_sync(snd_pcm_oss_file *pcm_oss_file);
