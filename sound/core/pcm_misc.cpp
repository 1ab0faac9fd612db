/*
 * The sample-format table and the standard rates. Codes 25-30 name no
 * format: their entries are all zero, so every width query refuses them.
 */
#include <qarno/errno.h>
#include <qarno/sound/pcm_format.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/string.h>

namespace {

// Answers questions about a sample format from one constant table indexed by format code, and
// converts between sample rates and single-bit rate masks. The queries check the code before
// indexing, and a zero width or a -1 flag in the entry becomes a refusal. The unsigned, linear and
// big-endian queries are derived from their signed and little-endian counterparts, and the byte
// size from the physical width. The rate functions share snd_pcm_rates, where a rate's index is
// also its bit number.
struct pcm_format_data {
	unsigned char width;	/* bits */
	// Space one sample takes in memory: code 6 keeps 24 bits in a 32-bit slot, code 32 packs them
	// into 24.
	unsigned char phys;	/* bits */
	signed char le;		/* 1 little, 0 big, -1 not applicable */
	signed char signd;	/* 1 signed, 0 unsigned, -1 not applicable */
	// One silent sample in memory order; code 4 holds 0x8000 as 0x00, 0x80.
	unsigned char silence[8];
};

constexpr pcm_format_data pcm_formats[SND_PCM_FORMAT_LAST + 1] = {
	[0] = {8, 8, -1, 1, {}},
	[1] = {8, 8, -1, 0, {0x80}},
	[2] = {16, 16, 1, 1, {}},
	[3] = {16, 16, 0, 1, {}},
	[4] = {16, 16, 1, 0, {0x00, 0x80}},
	[5] = {16, 16, 0, 0, {0x80, 0x00}},
	[6] = {24, 32, 1, 1, {}},
	[7] = {24, 32, 0, 1, {}},
	[8] = {24, 32, 1, 0, {0x00, 0x00, 0x80, 0x00}},
	[9] = {24, 32, 0, 0, {0x00, 0x80, 0x00, 0x00}},
	[10] = {32, 32, 1, 1, {}},
	[11] = {32, 32, 0, 1, {}},
	[12] = {32, 32, 1, 0, {0x00, 0x00, 0x00, 0x80}},
	[13] = {32, 32, 0, 0, {0x80, 0x00, 0x00, 0x00}},
	[14] = {32, 32, 1, -1, {}},
	[15] = {32, 32, 0, -1, {}},
	[16] = {64, 64, 1, -1, {}},
	[17] = {64, 64, 0, -1, {}},
	[18] = {32, 32, 1, -1, {}},
	[19] = {32, 32, 0, -1, {}},
	[20] = {8, 8, -1, -1, {0x7f}},
	[21] = {8, 8, -1, -1, {0x55}},
	[22] = {4, 4, -1, -1, {}},
	[23] = {0, 0, -1, -1, {}},
	[24] = {0, 0, -1, -1, {}},
	[25] = {}, [26] = {}, [27] = {}, [28] = {}, [29] = {}, [30] = {},
	[31] = {0, 0, -1, -1, {}},
	[32] = {24, 24, 1, 1, {}},
	[33] = {24, 24, 0, 1, {}},
	[34] = {24, 24, 1, 0, {0x00, 0x00, 0x80}},
	[35] = {24, 24, 0, 0, {0x80, 0x00, 0x00}},
	[36] = {20, 24, 1, 1, {}},
	[37] = {20, 24, 0, 1, {}},
	[38] = {20, 24, 1, 0, {0x00, 0x00, 0x08}},
	[39] = {20, 24, 0, 0, {0x08, 0x00, 0x00}},
	[40] = {18, 24, 1, 1, {}},
	[41] = {18, 24, 0, 1, {}},
	[42] = {18, 24, 1, 0, {0x00, 0x00, 0x02}},
	[43] = {18, 24, 0, 0, {0x02, 0x00, 0x00}},
	[44] = {3, 3, -1, -1, {}},
	[45] = {3, 8, -1, -1, {}},
	[46] = {5, 5, -1, -1, {}},
	[47] = {5, 8, -1, -1, {}},
};

bool valid_format(int format) { return format >= 0 && format <= SND_PCM_FORMAT_LAST; }

} // namespace

int snd_pcm_format_signed(int format)
{
	if (!valid_format(format))
		return -EINVAL;
	int val = pcm_formats[format].signd;
	return val < 0 ? -EINVAL : val;
}

int snd_pcm_format_unsigned(int format)
{
	int val = snd_pcm_format_signed(format);
	// An error passes through unchanged; only 0 and 1 are flipped.
	return val < 0 ? val : !val;
}

// Answers 0, not an error, for a bad code or a format without a sign flag.
int snd_pcm_format_linear(int format) { return snd_pcm_format_signed(format) >= 0; }

int snd_pcm_format_little_endian(int format)
{
	if (!valid_format(format))
		return -EINVAL;
	int val = pcm_formats[format].le;
	return val < 0 ? -EINVAL : val;
}

int snd_pcm_format_big_endian(int format)
{
	int val = snd_pcm_format_little_endian(format);
	return val < 0 ? val : !val;
}

int snd_pcm_format_width(int format)
{
	if (!valid_format(format) || !pcm_formats[format].width)
		return -EINVAL;
	return pcm_formats[format].width;
}

int snd_pcm_format_physical_width(int format)
{
	if (!valid_format(format) || !pcm_formats[format].phys)
		return -EINVAL;
	return pcm_formats[format].phys;
}

ssize_t snd_pcm_format_size(int format, size_t samples)
{
	int phys = snd_pcm_format_physical_width(format);
	if (phys < 0)
		return phys;
	// Multiplying first keeps widths below a byte right: 10 samples of 4 bits are 5 bytes.
	return samples * phys / 8;
}

// Points into the constant table, so the caller must not free it.
const unsigned char *snd_pcm_format_silence_64(int format)
{
	if (!valid_format(format) || !pcm_formats[format].phys)
		return nullptr;
	return pcm_formats[format].silence;
}

int snd_pcm_format_set_silence(int format, void *data, unsigned int samples)
{
	if (!valid_format(format))
		return -EINVAL;
	if (samples == 0)
		return 0;
	const pcm_format_data &f = pcm_formats[format];
	unsigned int width = f.phys;
	if (!width)
		return -EINVAL;
	/* A signed format is silent at all zeros; a narrow one is one byte per sample or less. */
	if (f.signd == 1 || width <= 8) {
		memset(data, f.silence[0], samples * width / 8);
		return 0;
	}
	unsigned int bytes = width / 8;
	unsigned char *dst = static_cast<unsigned char *>(data);
	// The pattern is repeated whole: code 4 yields 00 80 00 80 and so on.
	for (unsigned int i = 0; i < samples; i++, dst += bytes)
		memcpy(dst, f.silence, bytes);
	return 0;
}

constinit const unsigned int snd_pcm_rates[SND_PCM_KNOWN_RATES] = {
	5512, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000,
};

unsigned int snd_pcm_rate_to_rate_bit(unsigned int rate)
{
	for (unsigned int i = 0; i < SND_PCM_KNOWN_RATES; i++)
		if (snd_pcm_rates[i] == rate)
			return 1u << i;
	// A rate outside the table has no bit of its own; 48000, at index 7, gives 0x80.
	return SND_PCM_RATE_KNOT;
}

unsigned int snd_pcm_rate_bit_to_rate(unsigned int rate_bit)
{
	for (unsigned int i = 0; i < SND_PCM_KNOWN_RATES; i++)
		if ((1u << i) == rate_bit)
			return snd_pcm_rates[i];
	// A mask with several bits set matches no entry and also ends here.
	return 0;
}

constinit const snd_pcm_hw_value_list snd_pcm_known_rates = {
	.count = SND_PCM_KNOWN_RATES,
	.list = snd_pcm_rates,
	.mask = 0,
};

// Relies on the table being in ascending order: the first set bit from the bottom gives the
// minimum, the first from the top the maximum. Bits 0x82 give 8000 and 48000. With no known rate
// set, both limits stay as they were.
int snd_pcm_limit_hw_rates(snd_pcm_runtime *runtime)
{
	for (unsigned i = 0; i < SND_PCM_KNOWN_RATES; i++)
		if (runtime->hw.rates & (1u << i)) {
			runtime->hw.rate_min = snd_pcm_rates[i];
			break;
		}
	for (int i = int(SND_PCM_KNOWN_RATES) - 1; i >= 0; i--)
		if (runtime->hw.rates & (1u << i)) {
			runtime->hw.rate_max = snd_pcm_rates[i];
			break;
		}
	return 0;
}
