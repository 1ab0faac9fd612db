/*
 * The tests' sound card's PCM (test_card.h): one playback and one capture substream over DMA
 * rings of plain pages that programs may map, whose hardware position a
 * kernel timer advances as the sample clock would (on the virtual clock in
 * the hosted build, on the tick on the emulator), with a period interrupt
 * each time a period boundary passes.
 *
 * What reaches the playback ring is recorded: every frame an application
 * put there (counted from the ack the core gives after each transfer), as
 * a frame count and a zlib-style CRC-32 of the bytes, and the first bytes
 * themselves up to the record's size. Capture fills its ring with a known
 * tone: frame f since the stream was prepared, of channel c, has the
 * 16-bit value qtest_pcm_tone(f, c), written in the stream's format.
 *
 * The card's "qtest_pcm" info file reads "played: FRAMES FRAMEBITS
 * CRC32\ncaptured: FRAMES\n"; writing "reset" clears the record. Shared by
 * the card module and the hosted tests, so it uses only what the kit
 * exports.
 */
#pragma once

#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/memalloc.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/vmalloc.h>

namespace qtest_pcm {

/* A sawtooth of 1024 frames' period, channels a quarter period apart. */
inline u16 qtest_pcm_tone(unsigned long frame, unsigned channel)
{
	return u16(((frame + channel * 256) & 1023) * 64 - 32768);
}

constexpr size_t record_bytes = 1 << 20;

struct stream_state {
	snd_pcm_substream *substream;
	timer_list timer;
	bool running;
	unsigned long start_jiffies; /* the clock's origin at the last start */
	unsigned long frames_done;   /* frames the position advanced since then */
	snd_pcm_uframes_t pos;	     /* frames into the ring */
	snd_pcm_uframes_t last_appl; /* appl_ptr recorded up to (playback) */
};

struct chip {
	snd_card *card;
	snd_pcm *pcm;
	stream_state streams[2];
	/* the playback record */
	unsigned long played_frames;
	unsigned long clock_periods; /* period ends the clock passed, one interrupt for all it passed in a tick */
	unsigned played_frame_bits;
	u32 played_crc;		     /* running, inverted */
	unsigned char *record;	     /* first record_bytes bytes played; null when none */
	size_t recorded;
	unsigned long captured_frames;
	unsigned long period_interrupts;
};

inline chip *chip_of(snd_pcm_substream *substream) { return static_cast<chip *>(substream->private_data); }
inline stream_state *state_of(snd_pcm_substream *substream) { return &chip_of(substream)->streams[substream->stream]; }

inline constexpr u64 formats = (1ull << 1) | (1ull << 2) | (1ull << 10) | (1ull << 32); /* U8 S16_LE S32_LE S24_3LE */

inline constexpr snd_pcm_hardware hardware = {
	.info = SND_PCM_INFO_MMAP | SND_PCM_INFO_MMAP_VALID | SND_PCM_INFO_INTERLEAVED | SND_PCM_INFO_NONINTERLEAVED |
		SND_PCM_INFO_PAUSE,
	.formats = formats,
	.rates = SND_PCM_RATE_CONTINUOUS | 0x1fff,
	.rate_min = 8000,
	.rate_max = 192000,
	.channels_min = 1,
	.channels_max = 8,
	.buffer_bytes_max = 256 * 1024,
	.period_bytes_min = 64,
	.period_bytes_max = 128 * 1024,
	.periods_min = 2,
	.periods_max = 1024,
	.fifo_size = 0,
};

/* Writes the tone's frames [from, from + n) into the ring at pos on. */
inline void fill_capture(snd_pcm_runtime *runtime, snd_pcm_uframes_t pos, unsigned long from, unsigned long n)
{
	unsigned phys = unsigned(snd_pcm_format_physical_width(runtime->format)) / 8;
	bool interleaved = runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED ||
			   runtime->access == SND_PCM_ACCESS_MMAP_INTERLEAVED;
	size_t csize = runtime->dma_bytes / runtime->channels;
	for (unsigned long i = 0; i < n; i++) {
		snd_pcm_uframes_t at = (pos + i) % runtime->buffer_size;
		for (unsigned c = 0; c < runtime->channels; c++) {
			u16 v = qtest_pcm_tone(from + i, c);
			unsigned char *p = interleaved ? runtime->dma_area + (at * runtime->channels + c) * phys
						       : runtime->dma_area + c * csize + at * phys;
			switch (runtime->format) {
			case 1: /* U8 */
				p[0] = u8((v >> 8) ^ 0x80);
				break;
			case 2: /* S16_LE */
				p[0] = u8(v), p[1] = u8(v >> 8);
				break;
			case 32: /* S24_3LE */
				p[0] = 0, p[1] = u8(v), p[2] = u8(v >> 8);
				break;
			default: /* S32_LE */
				p[0] = p[1] = 0, p[2] = u8(v), p[3] = u8(v >> 8);
				break;
			}
		}
	}
}

/* The frames the clock says went by since the start, from the time base. */
inline void clock_tick(unsigned long data)
{
	auto *substream = reinterpret_cast<snd_pcm_substream *>(data);
	snd_pcm_runtime *runtime = substream->runtime;
	chip *ch = chip_of(substream);
	stream_state *st = state_of(substream);
	bool elapsed = false;
	{
		guard<pcm_stream_lock> g(substream);
		if (!st->running)
			return;
		unsigned long total = (unsigned long)div_u64(u64(jiffies - st->start_jiffies) * runtime->rate, 1000);
		unsigned long n = total - st->frames_done;
		if (substream->stream == SND_PCM_STREAM_CAPTURE) {
			fill_capture(runtime, st->pos, ch->captured_frames, n);
			ch->captured_frames += n;
		}
		snd_pcm_uframes_t before = st->pos / runtime->period_size;
		st->frames_done = total;
		snd_pcm_uframes_t advanced = st->pos + n;
		elapsed = advanced / runtime->period_size != before;
		ch->clock_periods += advanced / runtime->period_size - before;
		st->pos = advanced % runtime->buffer_size;
		mod_timer(&st->timer, jiffies + 1);
	}
	if (elapsed) {
		ch->period_interrupts++;
		snd_pcm_period_elapsed(substream);
	}
}

inline int pcm_open(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	runtime->hw = hardware;
	stream_state *st = state_of(substream);
	st->substream = substream;
	st->running = false;
	setup_timer(&st->timer, clock_tick, reinterpret_cast<unsigned long>(substream));
	return 0;
}

inline int pcm_close(snd_pcm_substream *substream)
{
	stream_state *st = state_of(substream);
	del_timer_sync(&st->timer);
	st->substream = nullptr;
	return 0;
}

inline int pcm_hw_params(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params)
{
	int err = snd_pcm_lib_malloc_pages(substream, params_buffer_bytes(params));
	return err < 0 ? err : 0;
}

inline int pcm_hw_free(snd_pcm_substream *substream) { return snd_pcm_lib_free_pages(substream); }

inline int pcm_prepare(snd_pcm_substream *substream)
{
	stream_state *st = state_of(substream);
	st->pos = 0;
	/* Prepare leaves appl_ptr at the reset hw_ptr, 0. */
	st->last_appl = 0;
	if (substream->stream == SND_PCM_STREAM_PLAYBACK)
		chip_of(substream)->played_frame_bits = substream->runtime->frame_bits;
	else
		chip_of(substream)->captured_frames = 0; /* the tone starts again */
	return 0;
}

/* Stream lock held. */
inline int pcm_trigger(snd_pcm_substream *substream, int cmd)
{
	stream_state *st = state_of(substream);
	switch (cmd) {
	case SND_PCM_TRIGGER_START:
	case SND_PCM_TRIGGER_PAUSE_RELEASE:
		st->running = true;
		st->start_jiffies = jiffies;
		st->frames_done = 0;
		mod_timer(&st->timer, jiffies + 1);
		return 0;
	case SND_PCM_TRIGGER_STOP:
	case SND_PCM_TRIGGER_PAUSE_PUSH:
		st->running = false;
		del_timer(&st->timer);
		return 0;
	}
	return -EINVAL;
}

inline snd_pcm_uframes_t pcm_pointer(snd_pcm_substream *substream) { return state_of(substream)->pos; }

/* After each transfer: what the application added to the playback ring. */
inline int pcm_ack(snd_pcm_substream *substream)
{
	if (substream->stream != SND_PCM_STREAM_PLAYBACK)
		return 0;
	snd_pcm_runtime *runtime = substream->runtime;
	chip *ch = chip_of(substream);
	stream_state *st = state_of(substream);
	snd_pcm_sframes_t n = runtime->control->appl_ptr - st->last_appl;
	if (n < 0)
		n += runtime->boundary;
	bool interleaved = runtime->access == SND_PCM_ACCESS_RW_INTERLEAVED ||
			   runtime->access == SND_PCM_ACCESS_MMAP_INTERLEAVED;
	snd_pcm_uframes_t at = st->last_appl % runtime->buffer_size;
	size_t fbytes = frames_to_bytes(runtime, 1);
	size_t sbytes = samples_to_bytes(runtime, 1);
	size_t csize = runtime->dma_bytes / runtime->channels;
	for (snd_pcm_sframes_t i = 0; i < n; i++, at = (at + 1) % runtime->buffer_size) {
		unsigned char frame[64];
		if (interleaved) {
			memcpy(frame, runtime->dma_area + at * fbytes, fbytes);
		} else {
			for (unsigned c = 0; c < runtime->channels; c++)
				memcpy(frame + c * sbytes, runtime->dma_area + c * csize + at * sbytes, sbytes);
		}
		ch->played_crc = crc32_le(ch->played_crc, frame, fbytes);
		if (ch->record && ch->recorded + fbytes <= record_bytes) {
			memcpy(ch->record + ch->recorded, frame, fbytes);
			ch->recorded += fbytes;
		}
	}
	ch->played_frames += n;
	st->last_appl = runtime->control->appl_ptr;
	return 0;
}

inline constexpr snd_pcm_ops ops = {
	.open = pcm_open,
	.close = pcm_close,
	.ioctl = snd_pcm_lib_ioctl,
	.hw_params = pcm_hw_params,
	.hw_free = pcm_hw_free,
	.prepare = pcm_prepare,
	.trigger = pcm_trigger,
	.pointer = pcm_pointer,
	.wall_clock = nullptr,
	.copy = nullptr,
	.silence = nullptr,
	.ack = pcm_ack,
	.page = nullptr,
	.mmap = nullptr,
};

inline void reset_record(chip *ch)
{
	ch->played_frames = 0;
	ch->played_crc = ~0u;
	ch->recorded = 0;
	ch->captured_frames = 0;
	ch->period_interrupts = 0;
}

inline void proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *ch = static_cast<chip *>(entry->private_data);
	snd_iprintf(buffer, "played: %lu %u %08x\ncaptured: %lu\n", ch->played_frames, ch->played_frame_bits,
		    ch->played_crc ^ ~0u, ch->captured_frames);
}

inline void proc_write(snd_info_entry *entry, snd_info_buffer *buffer)
{
	char line[16];
	if (!snd_info_get_line(buffer, line, sizeof(line)) && !strncmp(line, "reset", 5))
		reset_record(static_cast<chip *>(entry->private_data));
}

/* The PCM "Test PCM" as device 0 of the card, and the info file; ch lives as long as the card. */
inline int pcm_new(chip *ch, snd_card *card)
{
	ch->card = card;
	reset_record(ch);
	ch->record = static_cast<unsigned char *>(vmalloc(record_bytes));
	snd_pcm *pcm;
	int err = snd_pcm_new(card, "Test PCM", 0, 1, 1, &pcm);
	if (err < 0)
		return err;
	pcm->private_data = ch;
	strlcpy(pcm->name, "Test PCM", sizeof(pcm->name));
	snd_pcm_set_ops(pcm, SND_PCM_STREAM_PLAYBACK, &ops);
	snd_pcm_set_ops(pcm, SND_PCM_STREAM_CAPTURE, &ops);
	snd_pcm_lib_preallocate_pages_for_all(pcm, SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL),
					      64 * 1024, 256 * 1024);
	ch->pcm = pcm;
	snd_info_entry *entry;
	if (snd_card_proc_new(card, "qtest_pcm", &entry) == 0) {
		entry->private_data = ch;
		entry->text.read = proc_read;
		entry->text.write = proc_write;
		entry->mode |= 0200;
	}
	return 0;
}

/* After the card is freed. */
inline void pcm_free(chip *ch)
{
	vfree(ch->record);
	ch->record = nullptr;
}

} // namespace qtest_pcm
