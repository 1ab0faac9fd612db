/*
 * Interval and mask arithmetic of the PCM configuration space, the rules a
 * driver ties parameters together with, and the operations that pick one
 * value of a parameter. An interval's bounds are unsigned 32-bit; products
 * and quotients saturate at UINT_MAX, and an open end marks a bound that a
 * remainder made inexact, so that rules never exclude an admissible value.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/sound/pcm.h>

namespace {

// Computes with intervals and masks and narrows them in place; the refining functions return 1 for
// a change, 0 for none and a negative error when nothing is left. The arithmetic builds a
// candidate interval from other parameters, and snd_interval_refine intersects it with the present
// one. Constraint functions either cut the runtime's own interval or mask at once, or append a
// rule through snd_pcm_hw_rule_add for snd_pcm_hw_refine to run later. The choosing functions
// narrow a caller's record, mark the parameter as changed, and refine again so that the parameters
// tied to it follow.
constexpr u32 U32_MAX = 0xffffffffu;

u32 mul32(u32 a, u32 b)
{
	if (a == 0)
		return 0;
	// Tested by division, since the product itself would wrap: 0x10000 * 0x10000 gives UINT_MAX
	// here, not 0.
	if (U32_MAX / a < b)
		return U32_MAX;
	return a * b;
}

u32 div32(u32 a, u32 b, u32 *r)
{
	// A zero divisor counts as an unbounded quotient with no remainder, so callers do not open the
	// end on its account.
	if (b == 0) {
		*r = 0;
		return U32_MAX;
	}
	*r = a % b;
	return a / b;
}

u32 muldiv32(u32 a, u32 b, u32 c, u32 *r)
{
	if (c == 0) {
		*r = 0;
		return U32_MAX;
	}
	u32 rem;
	u64 q = div_u64_rem((u64)a * b, c, &rem);
	// A saturated quotient reports no remainder. Callers raise an upper bound by one only when
	// there is a remainder, so that step cannot wrap to 0.
	if (q >= U32_MAX) {
		*r = 0;
		return U32_MAX;
	}
	*r = rem;
	return (u32)q;
}

u32 div_down(u32 a, u32 b) { return b ? a / b : U32_MAX; }
u32 div_up(u32 a, u32 b) { return b ? a / b + (a % b != 0) : U32_MAX; }

// Empties the interval and supplies the error, so that no caller can return the error and leave
// the old bounds standing.
int set_empty(snd_interval *i)
{
	snd_interval_none(i);
	return -EINVAL;
}

// cmask tells the caller what changed; rmask tells snd_pcm_hw_refine which parameters to check
// against the constraints and which rules to start with.
inline void mark_changed(snd_pcm_hw_params_rec *params, int var)
{
	params->cmask |= 1u << var;
	params->rmask |= 1u << var;
}

} // namespace

// Intersects *i with *v. At equal bounds an open end wins, since it also excludes the bound
// itself. A whole-number interval is then rewritten with closed ends: integer (3, 8] becomes [4,
// 8]. The flags of *v are taken over only together with a bound that is at least as tight.
int snd_interval_refine(snd_interval *i, const snd_interval *v)
{
	int changed = 0;
	if (i->min < v->min) {
		i->min = v->min;
		i->openmin = v->openmin;
		changed = 1;
	} else if (i->min == v->min && !i->openmin && v->openmin) {
		i->openmin = 1;
		changed = 1;
	}
	if (i->max > v->max) {
		i->max = v->max;
		i->openmax = v->openmax;
		changed = 1;
	} else if (i->max == v->max && !i->openmax && v->openmax) {
		i->openmax = 1;
		changed = 1;
	}
	if (!i->integer && v->integer) {
		i->integer = 1;
		changed = 1;
	}
	if (i->integer) {
		/* An open end at the edge of the number range holds no whole number. */
		if ((i->openmin && i->min == U32_MAX) || (i->openmax && i->max == 0))
			return set_empty(i);
		if (i->openmin) {
			i->min++;
			i->openmin = 0;
		}
		if (i->openmax) {
			i->max--;
			i->openmax = 0;
		}
	} else if (!i->openmin && !i->openmax && i->min == i->max) {
		// Both ends are closed and equal, so the one value left is a whole number. This does not
		// count as a change, because the set of values is the same.
		i->integer = 1;
	}
	// Tested last, because both the intersection and the closing of open ends can make the bounds
	// cross.
	if (snd_interval_checkempty(i))
		return set_empty(i);
	return changed;
}

// One-sided form of snd_interval_refine: openmin asks for values strictly above min. On an integer
// interval [0, 100], an open minimum of 10 gives [11, 100].
int snd_interval_refine_min(snd_interval *i, u32 min, bool openmin)
{
	int changed = 0;
	if (i->min < min) {
		i->min = min;
		i->openmin = openmin;
		changed = 1;
	} else if (i->min == min && !i->openmin && openmin) {
		i->openmin = 1;
		changed = 1;
	}
	if (i->integer && i->openmin) {
		// No whole number lies above the top of the range, and the increment would wrap to 0.
		if (i->min == U32_MAX)
			return set_empty(i);
		i->min++;
		i->openmin = 0;
	}
	if (snd_interval_checkempty(i))
		return set_empty(i);
	return changed;
}

int snd_interval_refine_max(snd_interval *i, u32 max, bool openmax)
{
	int changed = 0;
	if (i->max > max) {
		i->max = max;
		i->openmax = openmax;
		changed = 1;
	} else if (i->max == max && !i->openmax && openmax) {
		i->openmax = 1;
		changed = 1;
	}
	if (i->integer && i->openmax) {
		// Nothing lies below 0, and the decrement would wrap to UINT_MAX.
		if (i->max == 0)
			return set_empty(i);
		i->max--;
		i->openmax = 0;
	}
	if (snd_interval_checkempty(i))
		return set_empty(i);
	return changed;
}

// With unsigned factors the two minima give the smallest product and the two maxima the largest.
// An end is open if either factor's end is. The result overwrites c completely, so c needs no
// initial value.
void snd_interval_mul(const snd_interval *a, const snd_interval *b, snd_interval *c)
{
	if (a->empty || b->empty) {
		snd_interval_none(c);
		return;
	}
	c->empty = 0;
	c->min = mul32(a->min, b->min);
	c->openmin = a->openmin || b->openmin;
	c->max = mul32(a->max, b->max);
	c->openmax = a->openmax || b->openmax;
	c->integer = a->integer && b->integer;
}

// The smallest quotient is the smallest dividend over the largest divisor, and the reverse for the
// largest. A remainder opens the end: [10, 10] / [4, 4] gives (2, 3), which holds the exact 2.5.
void snd_interval_div(const snd_interval *a, const snd_interval *b, snd_interval *c)
{
	if (a->empty || b->empty) {
		snd_interval_none(c);
		return;
	}
	u32 r;
	c->empty = 0;
	c->min = div32(a->min, b->max, &r);
	c->openmin = r || a->openmin || b->openmax;
	if (b->min > 0) {
		c->max = div32(a->max, b->min, &r);
		if (r) {
			// The division rounded down, so the bound moves up by one and stays open to cover the
			// exact quotient. A remainder needs a divisor of at least 2, so the quotient is far
			// from wrapping.
			c->max++;
			c->openmax = 1;
		} else {
			c->openmax = a->openmax || b->openmin;
		}
	} else {
		// A divisor that can be 0 sets no upper limit on the quotient.
		c->max = U32_MAX;
		c->openmax = 0;
	}
	c->integer = 0;
}

// Computes a * b / k. With a = 1000, b = 44100 and k = 1000000 the exact value is 44.1, so c
// becomes (44, 45).
void snd_interval_muldivk(const snd_interval *a, const snd_interval *b, u32 k, snd_interval *c)
{
	if (a->empty || b->empty) {
		snd_interval_none(c);
		return;
	}
	u32 r;
	c->empty = 0;
	c->min = muldiv32(a->min, b->min, k, &r);
	c->openmin = r || a->openmin || b->openmin;
	c->max = muldiv32(a->max, b->max, k, &r);
	if (r) {
		c->max++;
		c->openmax = 1;
	} else {
		c->openmax = a->openmax || b->openmax;
	}
	c->integer = 0;
}

// Computes a * k / b. With a = 1024, k = 1000000 and b = 48000 the quotient is 21333 with a
// remainder, so c becomes (21333, 21334).
void snd_interval_mulkdiv(const snd_interval *a, u32 k, const snd_interval *b, snd_interval *c)
{
	if (a->empty || b->empty) {
		snd_interval_none(c);
		return;
	}
	u32 r;
	c->empty = 0;
	c->min = muldiv32(a->min, k, b->max, &r);
	c->openmin = r || a->openmin || b->openmax;
	if (b->min > 0) {
		c->max = muldiv32(a->max, k, b->min, &r);
		if (r) {
			c->max++;
			c->openmax = 1;
		} else {
			c->openmax = a->openmax || b->openmin;
		}
	} else {
		c->max = U32_MAX;
		c->openmax = 0;
	}
	c->integer = 0;
}

// Narrows *i to the span of the list entries it admits. A mask of 0 admits every entry; otherwise
// bit k admits entry k, and entries from index 32 on are left out. Only the span is kept: with
// 44100 and 48000 admitted the interval is [44100, 48000], which still contains 46000.
int snd_interval_list(snd_interval *i, unsigned count, const u32 *list, u32 mask)
{
	if (!count)
		return set_empty(i);
	// The ends start crossed, so the first hit sets both. With no hit the refinement below meets a
	// minimum of UINT_MAX over a maximum of 0 and reports an empty interval.
	snd_interval span{U32_MAX, 0, 0, 0, 0, 0};
	for (unsigned k = 0; k < count; k++) {
		if (mask && (k >= 32 || !(mask & (1u << k))))
			continue;
		if (!snd_interval_test(i, list[k]))
			continue;
		span.min = list[k] < span.min ? list[k] : span.min;
		span.max = list[k] > span.max ? list[k] : span.max;
	}
	return snd_interval_refine(i, &span);
}

namespace {

// Keeps the fraction with the smallest diff / den, its distance from the wanted value. The
// quotients are compared by cross-multiplying, which avoids rounding: diff 2 over den 3 beats diff
// 3 over den 4, as 2 * 4 < 3 * 3.
struct best_ratio {
	bool found = false;
	u32 num = 0, den = 0, diff = 0;

	/* The earlier candidate keeps a tie; products are 32-bit as the rule's comparison is. */
	void offer(u32 n, u32 d, u32 df)
	{
		if (!found || df * den < diff * d) {
			found = true;
			num = n;
			den = d;
			diff = df;
		}
	}
};

u32 abs_diff32(u32 a, u32 b)
{
	int d = (int)(a - b);
	return d < 0 ? -(u32)d : (u32)d;
}

} // namespace

// Narrows *i towards values num / den, where num is fixed and den runs from den_min to den_max in
// steps. One pass finds the fraction for the lower end, a second the one for the upper end, and
// the span between them is intersected with *i. A larger den means a smaller value, so the two
// passes round den in opposite directions. nump and denp may be null and are written only when one
// value is left.
int snd_interval_ratnum(snd_interval *i, unsigned rats_count, const snd_ratnum *rats, u32 *nump, u32 *denp)
{
	best_ratio lower, upper;
	// q is a divisor below, so a minimum of 0 is raised to 1.
	u32 q = i->min ? i->min : 1;
	for (unsigned k = 0; k < rats_count; k++) {
		const snd_ratnum &r = rats[k];
		// With num 12288000 and a minimum of 48000 this is exactly 256; with 44100 it is 279, as
		// 278 would already give about 44201.
		u32 den = div_up(r.num, q);
		// Even the smallest denominator gives a value below the minimum, so this entry cannot
		// serve.
		if (den < r.den_min)
			continue;
		// Beyond den_max the largest denominator is used; otherwise den drops back onto the grid
		// that starts at den_min.
		if (den > r.den_max)
			den = r.den_max;
		else if (r.den_step)
			den -= (den - r.den_min) % r.den_step;
		lower.offer(r.num, den, abs_diff32(r.num, q * den));
	}
	if (!lower.found)
		return set_empty(i);
	snd_interval t{};
	t.min = div_down(lower.num, lower.den);
	t.openmin = lower.den && lower.num % lower.den != 0;

	q = i->max;
	if (q == 0)
		return set_empty(i);
	for (unsigned k = 0; k < rats_count; k++) {
		const snd_ratnum &r = rats[k];
		u32 den = div_down(r.num, q);
		// Even the largest denominator gives a value above the maximum.
		if (den > r.den_max)
			continue;
		if (den < r.den_min) {
			den = r.den_min;
		} else if (r.den_step) {
			// Moves up to the next grid point, so the value does not rise past the maximum:
			// den_min 2, step 4 and den 7 leave a remainder of 1, and 7 + 3 = 10.
			u32 rem = (den - r.den_min) % r.den_step;
			if (rem)
				den += r.den_step - rem;
		}
		upper.offer(r.num, den, abs_diff32(q * den, r.num));
	}
	if (!upper.found)
		return set_empty(i);
	// Rounded outwards, and opened on a remainder, so that the fraction itself stays inside the
	// bounds.
	t.max = div_up(upper.num, upper.den);
	t.openmax = upper.den && upper.num % upper.den != 0;
	t.integer = 0;

	int err = snd_interval_refine(i, &t);
	if (err < 0)
		return err;
	if (snd_interval_single(i)) {
		// One value is left, but each pass has its own fraction for it. The one with the smaller
		// relative error is reported; a tie goes to the lower.
		const best_ratio &b = upper.diff * lower.den < lower.diff * upper.den ? upper : lower;
		if (nump)
			*nump = b.num;
		if (denp)
			*denp = b.den;
	}
	return err;
}

namespace {

/* The denominator-list twin of snd_interval_ratnum: the bounds and the upper pass's fraction. */
int interval_ratden(snd_interval *i, unsigned rats_count, const snd_ratden *rats, u32 *nump, u32 *denp)
{
	if (!rats_count)
		return set_empty(i);
	best_ratio lower, upper;
	u32 q = i->min;
	for (unsigned k = 0; k < rats_count; k++) {
		const snd_ratden &r = rats[k];
		u32 num = mul32(q, r.den);
		// Even num_max gives a value below the minimum, so the entry is passed over.
		if (num > r.num_max)
			continue;
		if (num < r.num_min) {
			num = r.num_min;
		} else if (r.num_step) {
			// Here the value grows with num, so the lower pass rounds up to the grid and the upper
			// pass rounds down, the reverse of snd_interval_ratnum.
			u32 rem = (num - r.num_min) % r.num_step;
			if (rem)
				num += r.num_step - rem;
		}
		lower.offer(num, r.den, num - q * r.den);
	}
	if (!lower.found)
		return set_empty(i);
	snd_interval t{};
	t.min = div_down(lower.num, lower.den);
	t.openmin = lower.den && lower.num % lower.den != 0;

	q = i->max;
	for (unsigned k = 0; k < rats_count; k++) {
		const snd_ratden &r = rats[k];
		u32 num = mul32(q, r.den);
		// Even num_min gives a value above the maximum.
		if (num < r.num_min)
			continue;
		if (num > r.num_max)
			num = r.num_max;
		else if (r.num_step)
			num -= (num - r.num_min) % r.num_step;
		upper.offer(num, r.den, q * r.den - num);
	}
	if (!upper.found)
		return set_empty(i);
	t.max = div_up(upper.num, upper.den);
	t.openmax = upper.den && upper.num % upper.den != 0;
	t.integer = 0;

	int err = snd_interval_refine(i, &t);
	if (err < 0)
		return -EINVAL;
	if (snd_interval_single(i)) {
		*nump = upper.num;
		*denp = upper.den;
	}
	return err;
}

int rule_list(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	auto *l = static_cast<const snd_pcm_hw_value_list *>(rule->private_data);
	return snd_interval_list(hw_param_interval(params, rule->var), l->count, l->list, l->mask);
}

/* A fraction found exactly for the rate goes into the record. */
template <typename Rats, typename Source, int (*narrow)(snd_interval *, unsigned, const Source *, u32 *, u32 *)>
int rule_rational(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	auto *r = static_cast<const Rats *>(rule->private_data);
	u32 num = 0, den = 0;
	int err = narrow(hw_param_interval(params, rule->var), r->nrats, r->rats, &num, &den);
	// den stays 0 unless the narrowing left a single value, so a range of rates does not touch the
	// record's fraction.
	if (err >= 0 && den && rule->var == SND_PCM_HW_PARAM_RATE) {
		params->rate_num = num;
		params->rate_den = den;
	}
	return err;
}

constexpr auto rule_ratnums = rule_rational<snd_pcm_hw_ratnums, snd_ratnum, snd_interval_ratnum>;
constexpr auto rule_ratdens = rule_rational<snd_pcm_hw_ratdens, snd_ratden, interval_ratden>;

// private_data is a packed number, not a pointer: the sample width in the low 16 bits, the
// significant bits above them. The rule changes no parameter and returns 0, so it sets off no
// further rules.
int rule_msbits(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	unsigned long packed = (unsigned long)rule->private_data;
	const snd_interval *i = hw_param_interval_c(params, SND_PCM_HW_PARAM_SAMPLE_BITS);
	if (snd_interval_single(i) && snd_interval_value(i) == (packed & 0xffff))
		params->msbits = packed >> 16;
	return 0;
}

int rule_step(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	u32 step = (unsigned long)rule->private_data;
	snd_interval *i = hw_param_interval(params, rule->var);
	int changed = 0;
	if (i->min % step || i->openmin) {
		i->min += step - i->min % step;
		changed = 1;
	}
	if (i->max % step || i->openmax) {
		i->max -= i->max % step;
		changed = 1;
	}
	if (snd_interval_checkempty(i))
		return set_empty(i);
	return changed;
}

constexpr auto make_pow2_sizes()
{
	struct {
		u32 v[31];
	} t{};
	for (int k = 0; k < 31; k++)
		t.v[k] = 1u << k;
	return t;
}
constexpr auto pow2_sizes = make_pow2_sizes();

// Narrows to the span of the powers of two inside the interval: [1000, 5000] becomes [1024, 4096].
// The table ends at 2^30.
int rule_pow2(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	return snd_interval_list(hw_param_interval(params, rule->var), 31, pow2_sizes.v, 0);
}

// A list of one entry either fixes the rate or, if base_rate lies outside the interval, empties
// it.
int rule_noresample_func(snd_pcm_hw_params_rec *params, snd_pcm_hw_rule *rule)
{
	u32 base_rate = (unsigned long)rule->private_data;
	return snd_interval_list(hw_param_interval(params, SND_PCM_HW_PARAM_RATE), 1, &base_rate, 0);
}

} // namespace

// Appends a rule that narrows var whenever one of its dependencies has changed. The dependencies
// are ints ended by a negative value, and at most three fit before that end. cond 0 makes the rule
// unconditional; otherwise it names flags of the record. var is -1 for a rule that narrows no
// parameter. priv is stored as given, so what it points to must live as long as the rule can run.
int snd_pcm_hw_rule_add(snd_pcm_runtime *runtime, u32 cond, int var, snd_pcm_hw_rule_func_t func, void *priv,
			int dep, ...)
{
	int deps[4];
	unsigned k = 0;
	va_list args;
	va_start(args, dep);
	for (;;) {
		// Four values without a negative end: refused before the rule array is touched.
		if (k == 4) {
			va_end(args);
			return -EINVAL;
		}
		deps[k++] = dep;
		if (dep < 0)
			break;
		dep = va_arg(args, int);
	}
	va_end(args);

	snd_pcm_hw_constraints *constrs = &runtime->hw_constraints;
	if (constrs->rules_num >= constrs->rules_all) {
		unsigned new_all = constrs->rules_all + 16;
		// Checked before the size is multiplied out, so that a wrapped product cannot yield an
		// array shorter than rules_all claims.
		if (new_all < constrs->rules_all || new_all > 0xffffffffu / sizeof(snd_pcm_hw_rule))
			return -ENOMEM;
		auto *rules = static_cast<snd_pcm_hw_rule *>(
			kmalloc(new_all * sizeof(snd_pcm_hw_rule), GFP_KERNEL | __GFP_ZERO));
		if (!rules)
			return -ENOMEM;
		if (constrs->rules) {
			// The new array is in hand before the old one is freed, so a failed allocation leaves
			// the constraint set intact.
			memcpy(rules, constrs->rules, constrs->rules_num * sizeof(snd_pcm_hw_rule));
			kfree(constrs->rules);
		}
		constrs->rules = rules;
		constrs->rules_all = new_all;
	}
	snd_pcm_hw_rule *c = &constrs->rules[constrs->rules_num];
	c->cond = cond;
	c->func = func;
	c->var = var;
	c->private_data = priv;
	// Unused slots hold -1, which is where the refinement loop stops reading dependencies.
	for (unsigned d = 0; d < 4; d++)
		c->deps[d] = d < k ? deps[d] : -1;
	constrs->rules_num++;
	return 0;
}

int snd_pcm_hw_constraint_integer(snd_pcm_runtime *runtime, int var)
{
	return snd_interval_setinteger(constrs_interval(&runtime->hw_constraints, var));
}

// Cuts the constraint interval at once, without a rule. A change is reported as 1, so callers must
// test for a negative result, not for a nonzero one.
int snd_pcm_hw_constraint_minmax(snd_pcm_runtime *runtime, int var, u32 min, u32 max)
{
	snd_interval t{min, max, 0, 0, 0, 0};
	return snd_interval_refine(constrs_interval(&runtime->hw_constraints, var), &t);
}

// Only codes 0 to 31 can survive, as the upper word is cleared; use the 64-bit form for higher
// codes. Unlike the interval functions it returns 0 for a change too.
int snd_pcm_hw_constraint_mask(snd_pcm_runtime *runtime, int var, u32 mask)
{
	snd_mask *m = constrs_mask(&runtime->hw_constraints, var);
	u32 w0 = m->bits[0] & mask;
	snd_mask_none(m);
	m->bits[0] = w0;
	return w0 ? 0 : -EINVAL;
}

int snd_pcm_hw_constraint_mask64(snd_pcm_runtime *runtime, int var, u64 mask)
{
	snd_mask *m = constrs_mask(&runtime->hw_constraints, var);
	u32 w0 = m->bits[0] & (u32)mask, w1 = m->bits[1] & (u32)(mask >> 32);
	snd_mask_none(m);
	m->bits[0] = w0;
	m->bits[1] = w1;
	return w0 || w1 ? 0 : -EINVAL;
}

// The list is referenced, not copied. The const is cast away only to fit the rule's untyped
// pointer; rule_list reads it as const again.
int snd_pcm_hw_constraint_list(snd_pcm_runtime *runtime, u32 cond, int var, const snd_pcm_hw_value_list *l)
{
	return snd_pcm_hw_rule_add(runtime, cond, var, rule_list, const_cast<snd_pcm_hw_value_list *>(l), var,
				   -1);
}

int snd_pcm_hw_constraint_ratnums(snd_pcm_runtime *runtime, u32 cond, int var,
				  const snd_pcm_hw_ratnums *r)
{
	return snd_pcm_hw_rule_add(runtime, cond, var, rule_ratnums, const_cast<snd_pcm_hw_ratnums *>(r),
				   var, -1);
}

int snd_pcm_hw_constraint_ratdens(snd_pcm_runtime *runtime, u32 cond, int var,
				  const snd_pcm_hw_ratdens *r)
{
	return snd_pcm_hw_rule_add(runtime, cond, var, rule_ratdens, const_cast<snd_pcm_hw_ratdens *>(r),
				   var, -1);
}

int snd_pcm_hw_constraint_msbits(snd_pcm_runtime *runtime, u32 cond, unsigned width, unsigned msbits)
{
	// A width of 32 with 24 significant bits packs to 0x180020, which rule_msbits takes apart
	// again.
	unsigned long packed = ((unsigned long)msbits << 16) | (width & 0xffff);
	return snd_pcm_hw_rule_add(runtime, cond, -1, rule_msbits, (void *)packed, SND_PCM_HW_PARAM_SAMPLE_BITS, -1);
}

/* A step of 0 would divide by zero in the rule: refused. */
int snd_pcm_hw_constraint_step(snd_pcm_runtime *runtime, u32 cond, int var, unsigned long step)
{
	if (!step)
		return -EINVAL;
	return snd_pcm_hw_rule_add(runtime, cond, var, rule_step, (void *)step, var, -1);
}

int snd_pcm_hw_constraint_pow2(snd_pcm_runtime *runtime, u32 cond, int var)
{
	return snd_pcm_hw_rule_add(runtime, cond, var, rule_pow2, nullptr, var, -1);
}

// Binds only records that carry the NORESAMPLE flag; for others the refinement skips the rule.
int snd_pcm_hw_rule_noresample(snd_pcm_runtime *runtime, unsigned base_rate)
{
	return snd_pcm_hw_rule_add(runtime, SND_PCM_HW_PARAMS_NORESAMPLE, SND_PCM_HW_PARAM_RATE,
				   rule_noresample_func, (void *)(unsigned long)base_rate, SND_PCM_HW_PARAM_RATE, -1);
}

/* ---- Choosing values ---- */

void _snd_pcm_hw_params_any(snd_pcm_hw_params_rec *params)
{
	// Starts from the widest possible space with every parameter requested, so the next refinement
	// checks all of them against the constraints.
	memset(params, 0, sizeof(*params));
	for (int k = SND_PCM_HW_PARAM_FIRST_MASK; k <= SND_PCM_HW_PARAM_LAST_MASK; k++)
		snd_mask_any(hw_param_mask(params, k));
	for (int k = SND_PCM_HW_PARAM_FIRST_INTERVAL; k <= SND_PCM_HW_PARAM_LAST_INTERVAL; k++)
		snd_interval_any(hw_param_interval(params, k));
	params->rmask = SND_PCM_HW_PARBITS_ALL;
	params->cmask = SND_PCM_HW_PARBITS_ALL;
	params->info = ~0u;
}

void _snd_pcm_hw_param_setempty(snd_pcm_hw_params_rec *params, int var)
{
	if (hw_is_mask(var))
		snd_mask_none(hw_param_mask(params, var));
	else if (hw_is_interval(var))
		snd_interval_none(hw_param_interval(params, var));
	else
		return;
	mark_changed(params, var);
}

// Succeeds only when one value is left; a range or a wider mask gives -EINVAL. For an interval,
// dir reports whether its lower end is open.
int snd_pcm_hw_param_value(const snd_pcm_hw_params_rec *params, int var, int *dir)
{
	if (hw_is_mask(var)) {
		const snd_mask *m = hw_param_mask_c(params, var);
		if (!snd_mask_single(m))
			return -EINVAL;
		if (dir)
			*dir = 0;
		return snd_mask_value(m);
	}
	if (hw_is_interval(var)) {
		const snd_interval *i = hw_param_interval_c(params, var);
		if (!snd_interval_single(i))
			return -EINVAL;
		if (dir)
			*dir = i->openmin;
		return snd_interval_value(i);
	}
	return -EINVAL;
}

namespace {

// Collapses to the lower end: [10, 50] becomes [10, 10], while an open (10, 50) becomes (10, 11),
// the narrowest interval that still holds something above 10.
int interval_first(snd_interval *i)
{
	if (snd_interval_single(i))
		return 0;
	i->max = i->min;
	i->openmax = i->openmin;
	if (i->openmax)
		i->max++;
	return 1;
}

// Mirror of interval_first: [10, 50] becomes [50, 50] and (10, 50) becomes (49, 50).
int interval_last(snd_interval *i)
{
	if (snd_interval_single(i))
		return 0;
	i->min = i->max;
	i->openmin = i->openmax;
	if (i->openmin)
		i->min--;
	return 1;
}

int mask_keep(snd_mask *m, u32 value)
{
	if (snd_mask_single(m))
		return 0;
	snd_mask_none(m);
	snd_mask_set(m, value);
	return 1;
}

/* Narrows a parameter to its smallest (or largest) value. */
int keep_end(snd_pcm_hw_params_rec *params, int var, bool last)
{
	int changed;
	if (hw_is_mask(var)) {
		snd_mask *m = hw_param_mask(params, var);
		changed = mask_keep(m, last ? snd_mask_max(m) : snd_mask_min(m));
	} else if (hw_is_interval(var)) {
		snd_interval *i = hw_param_interval(params, var);
		changed = last ? interval_last(i) : interval_first(i);
	} else {
		return -EINVAL;
	}
	if (changed)
		mark_changed(params, var);
	return changed;
}

int _snd_pcm_hw_param_first(snd_pcm_hw_params_rec *params, int var) { return keep_end(params, var, false); }

// Narrows one parameter, lets the refinement carry the choice to the others, then reads the value
// back. The refinement also runs when narrow changed nothing but earlier requests are still
// pending in rmask.
int pick(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, int *dir,
	 int (*narrow)(snd_pcm_hw_params_rec *, int))
{
	int changed = narrow(params, var);
	if (changed < 0)
		return changed;
	if (params->rmask)
		snd_pcm_hw_refine(pcm, params);
	return snd_pcm_hw_param_value(params, var, dir);
}

} // namespace

int _snd_pcm_hw_param_last(snd_pcm_hw_params_rec *params, int var) { return keep_end(params, var, true); }

int snd_pcm_hw_param_first(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, int *dir)
{
	return pick(pcm, params, var, dir, _snd_pcm_hw_param_first);
}

int snd_pcm_hw_param_last(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, int *dir)
{
	return pick(pcm, params, var, dir, _snd_pcm_hw_param_last);
}

int snd_pcm_hw_params_choose(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params)
{
	static constexpr int vars[] = {
		SND_PCM_HW_PARAM_ACCESS,      SND_PCM_HW_PARAM_FORMAT,      SND_PCM_HW_PARAM_SUBFORMAT,
		SND_PCM_HW_PARAM_CHANNELS,    SND_PCM_HW_PARAM_RATE,        SND_PCM_HW_PARAM_PERIOD_TIME,
		SND_PCM_HW_PARAM_BUFFER_SIZE, SND_PCM_HW_PARAM_TICK_TIME,
	};
	// The order is a priority: every choice is refined before the next, so a later parameter picks
	// from what the earlier ones left.
	for (int var : vars) {
		/* the largest buffer, the smallest of the rest */
		if (var == SND_PCM_HW_PARAM_BUFFER_SIZE)
			snd_pcm_hw_param_last(pcm, params, var, nullptr);
		else
			snd_pcm_hw_param_first(pcm, params, var, nullptr);
	}
	return 0;
}

int _snd_pcm_hw_param_set(snd_pcm_hw_params_rec *params, int var, unsigned val)
{
	int changed;
	if (hw_is_mask(var)) {
		snd_mask *m = hw_param_mask(params, var);
		// Looked up before the mask is cleared, and only for codes the two words can hold. A value
		// that was not admitted leaves the mask empty and returns -EINVAL.
		bool had = val < 64 && snd_mask_test(m, val);
		changed = !snd_mask_single(m);
		snd_mask_none(m);
		if (had)
			snd_mask_set(m, val);
		else
			changed = -EINVAL;
	} else if (hw_is_interval(var)) {
		snd_interval t{val, val, 0, 0, 1, 0};
		changed = snd_interval_refine(hw_param_interval(params, var), &t);
	} else {
		return -EINVAL;
	}
	if (changed)
		mark_changed(params, var);
	return changed;
}

int snd_pcm_hw_param_max(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, unsigned val, int *dir)
{
	if (!hw_is_interval(var))
		return -EINVAL;
	// dir shifts the limit: 0 includes val, a negative dir means strictly below val, and a
	// positive one means anything below val + 1.
	int d = dir ? *dir : 0;
	bool open = d != 0;
	if (d > 0)
		val++;
	snd_interval *i = hw_param_interval(params, var);
	int changed = snd_interval_refine_max(i, val, open);
	if (changed)
		mark_changed(params, var);
	if (changed < 0)
		return changed;
	if (params->rmask) {
		int err = snd_pcm_hw_refine(pcm, params);
		if (err < 0)
			return err;
	}
	if (dir)
		*dir = i->openmax ? -1 : 0;
	return i->openmax ? i->max - 1 : i->max;
}

namespace {

/* a (adir) - b (bdir) as a distance with a direction; -2 and +2 move the distance by one. */
void boundary_sub(int a, int adir, int b, int bdir, int *c, int *cdir)
{
	adir = adir < 0 ? -1 : adir > 0;
	bdir = bdir < 0 ? -1 : bdir > 0;
	*c = a - b;
	*cdir = adir - bdir;
	if (*cdir == -2)
		(*c)--;
	else if (*cdir == 2)
		(*c)++;
}

// Orders two distances that carry a direction. Just below n is rewritten as just above n - 1, so
// (5, -1) and (4, +1) compare as equal.
bool boundary_lt(unsigned a, int adir, unsigned b, int bdir)
{
	if (adir < 0) {
		a--;
		adir = 1;
	} else if (adir > 0) {
		adir = 1;
	}
	if (bdir < 0) {
		b--;
		bdir = 1;
	} else if (bdir > 0) {
		bdir = 1;
	}
	return a < b || (a == b && adir < bdir);
}

} // namespace

// Finds the admissible value nearest to best by trying both sides: params is narrowed to values
// from best upwards, a copy to values below it. The comparison is strict, so a tie goes up: with
// 44100 and 48000 admissible, 45000 gives 44100 but 46050, which is 1950 from both, gives 48000.
int snd_pcm_hw_param_near(snd_pcm_substream *pcm, snd_pcm_hw_params_rec *params, int var, unsigned best)
{
	if (!hw_is_interval(var))
		return -EINVAL;
	// The distances below are computed as int, so best has to fit into one.
	if (best > 0x7fffffffu)
		best = 0x7fffffffu;
	// Refining narrows the record for good, so the downward try needs the state from before the
	// upward one.
	auto *save = static_cast<snd_pcm_hw_params_rec *>(kmemdup(params, sizeof(*params), GFP_KERNEL));
	if (!save)
		return -ENOMEM;
	snd_interval *i = hw_param_interval(params, var);
	int err = snd_interval_refine_min(i, best, false);
	if (err)
		mark_changed(params, var);
	if (err >= 0 && params->rmask)
		err = snd_pcm_hw_refine(pcm, params);
	// Nothing from best upwards is admissible: the record is restored and the largest value below
	// best is taken.
	if (err < 0) {
		*params = *save;
		kfree(save);
		int dir = -1;
		err = snd_pcm_hw_param_max(pcm, params, var, best, &dir);
		if (err < 0)
			return err;
		return snd_pcm_hw_param_last(pcm, params, var, nullptr);
	}
	unsigned upper = i->min;
	int updir = i->openmin;
	// best itself is admissible, so there is no need to look below it.
	if (upper == best && updir == 0) {
		kfree(save);
		return snd_pcm_hw_param_first(pcm, params, var, nullptr);
	}
	auto *lower_params = save; /* the second copy: the saved one is not needed again */
	int lowdir = -1;
	int lower = snd_pcm_hw_param_max(pcm, lower_params, var, best, &lowdir);
	// Nothing lies below best, and params still holds the upward result.
	if (lower < 0) {
		kfree(save);
		return snd_pcm_hw_param_first(pcm, params, var, nullptr);
	}
	int d_low, dd_low, d_up, dd_up;
	boundary_sub(best, 0, lower, lowdir, &d_low, &dd_low);
	boundary_sub(upper, updir, best, 0, &d_up, &dd_up);
	if (boundary_lt(d_low, dd_low, d_up, dd_up)) {
		*params = *lower_params;
		kfree(save);
		return snd_pcm_hw_param_last(pcm, params, var, nullptr);
	}
	kfree(save);
	return snd_pcm_hw_param_first(pcm, params, var, nullptr);
}
