/*
 * PCM sample formats (codes 0-47) and the standard rates with their rate
 * bits. Pure tables: callable in any context.
 */
#pragma once

#include <qarno/types.h>

constexpr int SND_PCM_FORMAT_LAST = 47;

/* 1 or 0; -EINVAL for a code out of range or a format without signedness. */
int snd_pcm_format_signed(int format);
int snd_pcm_format_unsigned(int format);
/* 1 when the format has signedness (linear samples), else 0. */
int snd_pcm_format_linear(int format);
int snd_pcm_format_little_endian(int format);
int snd_pcm_format_big_endian(int format);
/* Bits, -EINVAL when the width is 0 or the code out of range. */
int snd_pcm_format_width(int format);
int snd_pcm_format_physical_width(int format);
/* samples x physical width / 8, -EINVAL when the width is 0. */
ssize_t snd_pcm_format_size(int format, size_t samples);
/* The 8 bytes of one silent sample, or null. */
const unsigned char *snd_pcm_format_silence_64(int format);
int snd_pcm_format_set_silence(int format, void *data, unsigned int samples);

/* Rate bits: bit i for entry i of the rate table, and the two free forms. */
constexpr unsigned int SND_PCM_RATE_5512 = 1u << 0;
constexpr unsigned int SND_PCM_RATE_8000 = 1u << 1;
constexpr unsigned int SND_PCM_RATE_11025 = 1u << 2;
constexpr unsigned int SND_PCM_RATE_16000 = 1u << 3;
constexpr unsigned int SND_PCM_RATE_22050 = 1u << 4;
constexpr unsigned int SND_PCM_RATE_32000 = 1u << 5;
constexpr unsigned int SND_PCM_RATE_44100 = 1u << 6;
constexpr unsigned int SND_PCM_RATE_48000 = 1u << 7;
constexpr unsigned int SND_PCM_RATE_64000 = 1u << 8;
constexpr unsigned int SND_PCM_RATE_88200 = 1u << 9;
constexpr unsigned int SND_PCM_RATE_96000 = 1u << 10;
constexpr unsigned int SND_PCM_RATE_176400 = 1u << 11;
constexpr unsigned int SND_PCM_RATE_192000 = 1u << 12;
constexpr unsigned int SND_PCM_RATE_CONTINUOUS = 1u << 30;
constexpr unsigned int SND_PCM_RATE_KNOT = 1u << 31;

constexpr unsigned int SND_PCM_KNOWN_RATES = 13;
/* The rate table, in rate-bit order. */
extern const unsigned int snd_pcm_rates[SND_PCM_KNOWN_RATES];

unsigned int snd_pcm_rate_to_rate_bit(unsigned int rate);
unsigned int snd_pcm_rate_bit_to_rate(unsigned int rate_bit);
