/*
 * The configuration space of a PCM substream: masks (sets of codes 0-63)
 * and intervals (ranges of unsigned 32-bit numbers, each end open or
 * closed, optionally whole numbers only), the hw_params record user space
 * narrows them in, and the rules a runtime's constraint set ties them
 * together with. Rule functions and refinements return 1 when they
 * narrowed something, 0 when not, -EINVAL when a parameter became empty.
 *
 * Locks: none. A constraint set is built by the driver's open and read by
 * the refine loop, both under the PCM's open_mutex; a hw_params record
 * belongs to one request.
 */
#pragma once

#include <qarno/types.h>

struct snd_pcm_substream;
struct snd_pcm_runtime;

/* Parameter numbers: the index of a parameter and its bit in rmask/cmask. */
enum : int {
	SND_PCM_HW_PARAM_ACCESS = 0,
	SND_PCM_HW_PARAM_FORMAT = 1,
	SND_PCM_HW_PARAM_SUBFORMAT = 2,
	SND_PCM_HW_PARAM_FIRST_MASK = 0,
	SND_PCM_HW_PARAM_LAST_MASK = 2,
	SND_PCM_HW_PARAM_SAMPLE_BITS = 8,
	SND_PCM_HW_PARAM_FRAME_BITS = 9,
	SND_PCM_HW_PARAM_CHANNELS = 10,
	SND_PCM_HW_PARAM_RATE = 11,
	SND_PCM_HW_PARAM_PERIOD_TIME = 12,   /* microseconds */
	SND_PCM_HW_PARAM_PERIOD_SIZE = 13,   /* frames */
	SND_PCM_HW_PARAM_PERIOD_BYTES = 14,
	SND_PCM_HW_PARAM_PERIODS = 15,
	SND_PCM_HW_PARAM_BUFFER_TIME = 16,   /* microseconds */
	SND_PCM_HW_PARAM_BUFFER_SIZE = 17,   /* frames */
	SND_PCM_HW_PARAM_BUFFER_BYTES = 18,
	SND_PCM_HW_PARAM_TICK_TIME = 19,     /* microseconds */
	SND_PCM_HW_PARAM_FIRST_INTERVAL = 8,
	SND_PCM_HW_PARAM_LAST_INTERVAL = 19,
};

constexpr bool hw_is_mask(int var) { return (unsigned)var <= SND_PCM_HW_PARAM_LAST_MASK; }
constexpr bool hw_is_interval(int var)
{
	return var >= SND_PCM_HW_PARAM_FIRST_INTERVAL && var <= SND_PCM_HW_PARAM_LAST_INTERVAL;
}

/* hw_params flags */
constexpr unsigned SND_PCM_HW_PARAMS_NORESAMPLE = 1u << 0;
constexpr unsigned SND_PCM_HW_PARAMS_NO_PERIOD_WAKEUP = 1u << 2;

/* The bits of every parameter in rmask and cmask: 0-2 and 8-19. */
constexpr unsigned SND_PCM_HW_PARBITS_ALL = 0xfff07;

/* Access codes (parameter 0) */
enum : int {
	SND_PCM_ACCESS_MMAP_INTERLEAVED = 0,
	SND_PCM_ACCESS_MMAP_NONINTERLEAVED = 1,
	SND_PCM_ACCESS_MMAP_COMPLEX = 2,
	SND_PCM_ACCESS_RW_INTERLEAVED = 3,
	SND_PCM_ACCESS_RW_NONINTERLEAVED = 4,
	SND_PCM_ACCESS_LAST = 4,
};

constexpr int SND_PCM_SUBFORMAT_STD = 0;

/*
 * min <= v <= max, an end excluded when open; integer: whole numbers only
 * (else (3, 4) is not empty); empty: nothing, whatever the bounds say.
 */
struct snd_interval {
	u32 min, max;
	unsigned openmin : 1, openmax : 1, integer : 1, empty : 1;
};
static_assert(sizeof(snd_interval) == 12);

/* Value n is in the set when bit n % 32 of bits[n / 32] is set; only words 0-1 are used. */
struct snd_mask {
	u32 bits[8];
};
static_assert(sizeof(snd_mask) == 32);

/* User record of the hw_refine and hw_params requests. */
struct snd_pcm_hw_params_rec {
	u32 flags;                  /* SND_PCM_HW_PARAMS_* */
	snd_mask masks[3];          /* parameters 0-2 */
	snd_mask mres[5];
	snd_interval intervals[12]; /* parameters 8-19 */
	snd_interval ires[9];
	u32 rmask;                  /* in: parameters to refine */
	u32 cmask;                  /* out: parameters changed */
	u32 info;
	u32 msbits;                 /* significant bits of a sample */
	u32 rate_num;
	u32 rate_den;
	unsigned long fifo_size;    /* frames */
	u8 reserved[64];
};
static_assert(sizeof(snd_pcm_hw_params_rec) == 604 && __builtin_offsetof(snd_pcm_hw_params_rec, masks) == 4 &&
	      __builtin_offsetof(snd_pcm_hw_params_rec, intervals) == 260 &&
	      __builtin_offsetof(snd_pcm_hw_params_rec, rmask) == 512 &&
	      __builtin_offsetof(snd_pcm_hw_params_rec, info) == 520 &&
	      __builtin_offsetof(snd_pcm_hw_params_rec, rate_num) == 528 &&
	      __builtin_offsetof(snd_pcm_hw_params_rec, fifo_size) == 536);

/* The older record: one mask word per mask, rmask/cmask bits 3 and up standing for 8 and up. */
struct snd_pcm_hw_params_old {
	u32 flags;
	u32 masks[3];
	snd_interval intervals[12];
	u32 rmask;
	u32 cmask;
	u32 info;
	u32 msbits;
	u32 rate_num;
	u32 rate_den;
	unsigned long fifo_size;
	u8 reserved[64];
};
static_assert(sizeof(snd_pcm_hw_params_old) == 252 && __builtin_offsetof(snd_pcm_hw_params_old, intervals) == 16 &&
	      __builtin_offsetof(snd_pcm_hw_params_old, rmask) == 160 &&
	      __builtin_offsetof(snd_pcm_hw_params_old, fifo_size) == 184);

inline snd_mask *hw_param_mask(snd_pcm_hw_params_rec *params, int var) { return &params->masks[var]; }
inline const snd_mask *hw_param_mask_c(const snd_pcm_hw_params_rec *params, int var) { return &params->masks[var]; }
inline snd_interval *hw_param_interval(snd_pcm_hw_params_rec *params, int var)
{
	return &params->intervals[var - SND_PCM_HW_PARAM_FIRST_INTERVAL];
}
inline const snd_interval *hw_param_interval_c(const snd_pcm_hw_params_rec *params, int var)
{
	return &params->intervals[var - SND_PCM_HW_PARAM_FIRST_INTERVAL];
}

/* ---- Intervals ---- */

inline void snd_interval_any(snd_interval *i) { *i = snd_interval{0, 0xffffffffu, 0, 0, 0, 0}; }
inline void snd_interval_none(snd_interval *i) { i->empty = 1; }
inline bool snd_interval_checkempty(const snd_interval *i)
{
	return i->min > i->max || (i->min == i->max && (i->openmin || i->openmax));
}
inline bool snd_interval_empty(const snd_interval *i) { return i->empty; }
inline bool snd_interval_single(const snd_interval *i)
{
	return i->min == i->max || (i->min + 1 == i->max && i->openmax);
}
inline u32 snd_interval_value(const snd_interval *i) { return i->min; }
inline u32 snd_interval_min(const snd_interval *i) { return i->min; }
inline u32 snd_interval_max(const snd_interval *i) { return i->openmax ? i->max - 1 : i->max; }
inline bool snd_interval_test(const snd_interval *i, u32 val)
{
	return !((i->min > val || (i->min == val && i->openmin) || i->max < val || (i->max == val && i->openmax)));
}
inline int snd_interval_setinteger(snd_interval *i)
{
	if (i->integer)
		return 0;
	if (i->openmin && i->openmax && i->min == i->max)
		return -22;
	i->integer = 1;
	return 1;
}

int snd_interval_refine(snd_interval *i, const snd_interval *v);
int snd_interval_refine_min(snd_interval *i, u32 min, bool openmin);
int snd_interval_refine_max(snd_interval *i, u32 max, bool openmax);
void snd_interval_mul(const snd_interval *a, const snd_interval *b, snd_interval *c);
void snd_interval_div(const snd_interval *a, const snd_interval *b, snd_interval *c);
void snd_interval_muldivk(const snd_interval *a, const snd_interval *b, u32 k, snd_interval *c);
void snd_interval_mulkdiv(const snd_interval *a, u32 k, const snd_interval *b, snd_interval *c);
/* mask 0: every entry; else entry k only when bit k is set. */
int snd_interval_list(snd_interval *i, unsigned count, const u32 *list, u32 mask);

/* ---- Masks ---- */

inline void snd_mask_any(snd_mask *m)
{
	*m = snd_mask{};
	m->bits[0] = m->bits[1] = 0xffffffffu;
}
inline void snd_mask_none(snd_mask *m) { *m = snd_mask{}; }
inline bool snd_mask_empty(const snd_mask *m) { return !m->bits[0] && !m->bits[1]; }
inline u32 snd_mask_min(const snd_mask *m)
{
	if (m->bits[0])
		return __builtin_ctz(m->bits[0]);
	if (m->bits[1])
		return __builtin_ctz(m->bits[1]) + 32;
	return 0;
}
inline u32 snd_mask_max(const snd_mask *m)
{
	if (m->bits[1])
		return 63 - __builtin_clz(m->bits[1]);
	if (m->bits[0])
		return 31 - __builtin_clz(m->bits[0]);
	return 0;
}
inline void snd_mask_set(snd_mask *m, unsigned val) { m->bits[val >> 5] |= 1u << (val & 31); }
inline void snd_mask_reset(snd_mask *m, unsigned val) { m->bits[val >> 5] &= ~(1u << (val & 31)); }
inline bool snd_mask_test(const snd_mask *m, unsigned val) { return m->bits[val >> 5] & (1u << (val & 31)); }
/* At most one bit in words 0-1: an empty mask is single too, with value 0. */
inline bool snd_mask_single(const snd_mask *m)
{
	u32 w0 = m->bits[0], w1 = m->bits[1];
	if (w0 && w1)
		return false;
	u32 w = w0 ? w0 : w1;
	return (w & (w - 1)) == 0;
}
inline u32 snd_mask_value(const snd_mask *m) { return snd_mask_min(m); }
/* Words 0-1 narrowed to v's: 1 changed, 0 not, -EINVAL emptied. */
int snd_mask_refine(snd_mask *m, const snd_mask *v);

/* ---- Rules and the constraint set ---- */

struct snd_pcm_hw_rule;
/* Narrows rule->var in params from its dependencies: 1, 0 or a negative error. */
using snd_pcm_hw_rule_func_t = int (*)(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule);

struct snd_pcm_hw_rule {
	u32 cond;                   /* 0, or flags of which the record must hold one */
	snd_pcm_hw_rule_func_t func;
	int var;                    /* the parameter narrowed, -1 none */
	int deps[4];                /* parameters read, ended by -1 */
	void *private_data;
};

struct snd_pcm_hw_constraints {
	snd_mask masks[3];
	snd_interval intervals[12];
	unsigned rules_num;
	unsigned rules_all;         /* capacity of rules, grown 16 at a time */
	snd_pcm_hw_rule *rules;     /* owned by the runtime */
};

inline snd_mask *constrs_mask(snd_pcm_hw_constraints *c, int var) { return &c->masks[var]; }
inline snd_interval *constrs_interval(snd_pcm_hw_constraints *c, int var)
{
	return &c->intervals[var - SND_PCM_HW_PARAM_FIRST_INTERVAL];
}

/* Argument records of the helpers: owned by the driver, they must outlive the runtime. */
struct snd_pcm_hw_value_list {
	unsigned count;
	const u32 *list;
	u32 mask;                   /* 0: every entry; at most 32 entries when non-zero */
};

struct snd_ratnum {
	u32 num, den_min, den_max, den_step; /* rates num / den, den stepping from den_min */
};
struct snd_pcm_hw_ratnums {
	unsigned nrats;
	const snd_ratnum *rats;
};

struct snd_ratden {
	u32 num_min, num_max, num_step, den; /* rates num / den, num stepping from num_min */
};
struct snd_pcm_hw_ratdens {
	unsigned nrats;
	const snd_ratden *rats;
};

int snd_interval_ratnum(snd_interval *i, unsigned rats_count, const snd_ratnum *rats, u32 *nump, u32 *denp);

/* The dependencies end with a negative number; at most three. 0 or -ENOMEM (-EINVAL for more than three). */
int snd_pcm_hw_rule_add(snd_pcm_runtime *runtime, u32 cond, int var, snd_pcm_hw_rule_func_t func, void *priv,
			int dep, ...);

int snd_pcm_hw_constraint_integer(snd_pcm_runtime *runtime, int var);
int snd_pcm_hw_constraint_minmax(snd_pcm_runtime *runtime, int var, u32 min, u32 max);
int snd_pcm_hw_constraint_mask(snd_pcm_runtime *runtime, int var, u32 mask);
int snd_pcm_hw_constraint_mask64(snd_pcm_runtime *runtime, int var, u64 mask);
int snd_pcm_hw_constraint_list(snd_pcm_runtime *runtime, u32 cond, int var, const snd_pcm_hw_value_list *l);
int snd_pcm_hw_constraint_ratnums(snd_pcm_runtime *runtime, u32 cond, int var,
				  const snd_pcm_hw_ratnums *r);
int snd_pcm_hw_constraint_ratdens(snd_pcm_runtime *runtime, u32 cond, int var,
				  const snd_pcm_hw_ratdens *r);
int snd_pcm_hw_constraint_msbits(snd_pcm_runtime *runtime, u32 cond, unsigned width, unsigned msbits);
int snd_pcm_hw_constraint_step(snd_pcm_runtime *runtime, u32 cond, int var, unsigned long step);
int snd_pcm_hw_constraint_pow2(snd_pcm_runtime *runtime, u32 cond, int var);
int snd_pcm_hw_rule_noresample(snd_pcm_runtime *runtime, unsigned base_rate);

/* ---- Parameter operations on a record ---- */

void _snd_pcm_hw_params_any(snd_pcm_hw_params_rec *params);
void _snd_pcm_hw_param_setempty(snd_pcm_hw_params_rec *params, int var);
/* The single value; dir (optional): 0 for masks, openmin for intervals. -EINVAL when not single. */
int snd_pcm_hw_param_value(const snd_pcm_hw_params_rec *params, int var, int *dir);
int snd_pcm_hw_param_first(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, int *dir);
int snd_pcm_hw_param_last(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, int *dir);
int _snd_pcm_hw_param_last(snd_pcm_hw_params_rec *params, int var);
int snd_pcm_hw_params_choose(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params);
/* For the OSS emulation. */
int _snd_pcm_hw_param_set(snd_pcm_hw_params_rec *params, int var, unsigned val);
int snd_pcm_hw_param_max(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, unsigned val, int *dir);
int snd_pcm_hw_param_near(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, unsigned best);

/* Runs the rules of the substream's constraint set until nothing changes. */
int snd_pcm_hw_refine(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params);

/* Convenience reads of a chosen configuration. */
inline unsigned params_channels(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_CHANNELS));
}
inline unsigned params_rate(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_RATE));
}
inline unsigned params_period_size(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_PERIOD_SIZE));
}
inline unsigned params_periods(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_PERIODS));
}
inline unsigned params_buffer_size(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_BUFFER_SIZE));
}
inline unsigned params_buffer_bytes(const snd_pcm_hw_params_rec *p)
{
	return snd_interval_value(hw_param_interval_c(p, SND_PCM_HW_PARAM_BUFFER_BYTES));
}
inline int params_format(const snd_pcm_hw_params_rec *p)
{
	return snd_mask_min(hw_param_mask_c(p, SND_PCM_HW_PARAM_FORMAT));
}
inline int params_access(const snd_pcm_hw_params_rec *p)
{
	return snd_mask_min(hw_param_mask_c(p, SND_PCM_HW_PARAM_ACCESS));
}
