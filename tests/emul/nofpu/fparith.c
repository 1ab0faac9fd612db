/*
 * Floating-point arithmetic, conversions, comparisons and rounding
 * modes, printed as hex bit patterns with the exception flags each
 * operation raised. Built twice: for the board, where a processor
 * without an FPU has the kernel emulate every FP instruction, and for
 * the host, whose hardware gives the expected lines. Operands come as bit
 * patterns; a NaN result prints as "nan" (the encodings differ between
 * the two machines, the flags do not), and so does an integer conversion
 * that is invalid. The board's C library rounds to integers with
 * instructions of the other FP register model (MFHC1, MTHC1), which the
 * emulator does not run, so the board uses the conversion instructions
 * themselves and the host their equivalents.
 */
#include <fenv.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const uint32_t fvals[] = {
	0x3f800000, /* 1 */
	0x40490fdb, /* pi */
	0xbeaaaaab, /* -1/3 */
	0x33800000, /* 2^-24 */
	0x00000003, /* a denormal */
	0x00800000, /* the smallest normal */
	0x7f7fffff, /* the largest finite */
	0x80000000, /* -0 */
	0xff800000, /* -inf */
	0x4b000001, /* 2^23 + 1 */
};

static const uint64_t dvals[] = {
	0x3ff0000000000000ull, /* 1 */
	0x400921fb54442d18ull, /* pi */
	0xbfd5555555555555ull, /* -1/3 */
	0x3ca0000000000000ull, /* 2^-53 */
	0x0000000000000005ull, /* a denormal */
	0x0010000000000000ull, /* the smallest normal */
	0x7fefffffffffffffull, /* the largest finite */
	0x8000000000000000ull, /* -0 */
	0x7ff0000000000000ull, /* inf */
	0x41dfffffffc00000ull, /* 2^31 - 1 */
};

static const int ivals[] = { 0, 1, -7, 16777217, -16777219, 2147483647, -2147483647 - 1, 123456789 };

static const struct {
	int mode;
	const char *name;
} modes[] = {
	{ FE_TONEAREST, "nearest" }, { FE_TOWARDZERO, "zero" }, { FE_UPWARD, "up" }, { FE_DOWNWARD, "down" },
};

/* To a word: in the current mode, or in a fixed one (round, floor, ceil). */
#ifdef __mips__
#define CVT(insn, fmt, x)                                                                           \
	({                                                                                         \
		int r_;                                                                            \
		float t_;                                                                          \
		__asm__ volatile(insn "." fmt " %1, %2\n\tmfc1 %0, %1" : "=r"(r_), "=f"(t_) : "f"(x)); \
		r_;                                                                                \
	})
#define TO_WORD(x, fmt) CVT("cvt.w", fmt, x)
#define ROUND_WORD(x, fmt) CVT("round.w", fmt, x)
#define FLOOR_WORD(x, fmt) CVT("floor.w", fmt, x)
#define CEIL_WORD(x, fmt) CVT("ceil.w", fmt, x)
#else
static int in_mode(double x, int mode)
{
	int saved = fegetround();
	fesetround(mode);
	int r = (int)lrint(x);
	fesetround(saved);
	return r;
}
#define TO_WORD(x, fmt) ((int)lrint(x))
#define ROUND_WORD(x, fmt) in_mode(x, FE_TONEAREST)
#define FLOOR_WORD(x, fmt) in_mode(x, FE_DOWNWARD)
#define CEIL_WORD(x, fmt) in_mode(x, FE_UPWARD)
#endif

/* The four-operand forms: the product rounded, then the sum or difference, then the negation. */
#ifdef __mips__
#define MADD_S(a, b, c)                                                                          \
	({                                                                                       \
		float r_;                                                                        \
		__asm__ volatile("madd.s %0, %3, %1, %2" : "=f"(r_) : "f"(a), "f"(b), "f"(c));   \
		r_;                                                                              \
	})
#define NMSUB_D(a, b, c)                                                                         \
	({                                                                                       \
		double r_;                                                                       \
		__asm__ volatile("nmsub.d %0, %3, %1, %2" : "=f"(r_) : "f"(a), "f"(b), "f"(c));  \
		r_;                                                                              \
	})
#else
static volatile float vfp;
static volatile double vdp;
#define MADD_S(a, b, c) (vfp = (a) * (b), vfp + (c))
#define NMSUB_D(a, b, c) (vdp = (a) * (b), -(vdp - (c)))
#endif

static volatile float vf1, vf2, vfr;
static volatile double vd1, vd2, vdr;
static volatile int vi, vir;

static float f_of(uint32_t b) { float f; memcpy(&f, &b, 4); return f; }
static double d_of(uint64_t b) { double d; memcpy(&d, &b, 8); return d; }
static uint32_t bits_f(float f) { uint32_t b; memcpy(&b, &f, 4); return b; }
static uint64_t bits_d(double d) { uint64_t b; memcpy(&b, &d, 8); return b; }

/* The flags raised since the last clear, as letters: Inexact Underflow Overflow Zero-divide inValid. */
static const char *flags(void)
{
	static char s[8];
	int e = fetestexcept(FE_ALL_EXCEPT), n = 0;
	if (e & FE_INEXACT) s[n++] = 'I';
	if (e & FE_UNDERFLOW) s[n++] = 'U';
	if (e & FE_OVERFLOW) s[n++] = 'O';
	if (e & FE_DIVBYZERO) s[n++] = 'Z';
	if (e & FE_INVALID) s[n++] = 'V';
	if (!n) s[n++] = '-';
	s[n] = 0;
	return s;
}

static void put_f(const char *m, const char *op, uint32_t a, uint32_t b, float r)
{
	if (isnan(r))
		printf("%s %s %08x %08x = nan %s\n", m, op, a, b, flags());
	else
		printf("%s %s %08x %08x = %08x %s\n", m, op, a, b, bits_f(r), flags());
}

static void put_d(const char *m, const char *op, uint64_t a, uint64_t b, double r)
{
	if (isnan(r))
		printf("%s %s %016llx %016llx = nan %s\n", m, op, (unsigned long long)a, (unsigned long long)b, flags());
	else
		printf("%s %s %016llx %016llx = %016llx %s\n", m, op, (unsigned long long)a, (unsigned long long)b,
		       (unsigned long long)bits_d(r), flags());
}

static void put_i(const char *m, const char *op, uint64_t a, int r)
{
	if (fetestexcept(FE_INVALID))
		printf("%s %s %016llx = invalid %s\n", m, op, (unsigned long long)a, flags());
	else
		printf("%s %s %016llx = %08x %s\n", m, op, (unsigned long long)a, (unsigned)r, flags());
}

/* A handler that changes the rounding mode: sigreturn must bring back the interrupted one. */
static void change_mode(int sig)
{
	(void)sig;
	fesetround(FE_DOWNWARD);
	vfr = vf1 + vf2;
}

#define N(a) (sizeof(a) / sizeof((a)[0]))
#define OP(expr) (feclearexcept(FE_ALL_EXCEPT), (expr))

int main(void)
{
	for (unsigned k = 0; k < N(modes); k++) {
		const char *m = modes[k].name;
		if (fesetround(modes[k].mode)) {
			printf("%s fesetround failed\n", m);
			continue;
		}
		for (unsigned i = 0; i < N(fvals); i++) {
			for (unsigned j = 0; j < N(fvals); j++) {
				uint32_t a = fvals[i], b = fvals[j];
				vf1 = f_of(a), vf2 = f_of(b);
				put_f(m, "add.s", a, b, OP(vfr = vf1 + vf2));
				put_f(m, "sub.s", a, b, OP(vfr = vf1 - vf2));
				put_f(m, "mul.s", a, b, OP(vfr = vf1 * vf2));
				put_f(m, "div.s", a, b, OP(vfr = vf1 / vf2));
				float c = f_of(fvals[(i + j) % N(fvals)]);
				put_f(m, "madd.s", a, b, OP(vfr = MADD_S(vf1, vf2, c)));
				feclearexcept(FE_ALL_EXCEPT);
				int lt = vf1 < vf2, le = vf1 <= vf2, eq = vf1 == vf2, un = isunordered(vf1, vf2);
				printf("%s cmp.s %08x %08x = %d%d%d%d %s\n", m, a, b, lt, le, eq, un, flags());
			}
			vf1 = f_of(fvals[i]);
			put_f(m, "sqrt.s", fvals[i], 0, OP(vfr = __builtin_sqrtf(vf1)));
			put_d(m, "cvt.d.s", fvals[i], 0, OP(vdr = vf1));
			put_i(m, "trunc.w.s", fvals[i], OP(vir = (int)vf1));
			put_i(m, "cvt.w.s", fvals[i], OP(vir = TO_WORD(vf1, "s")));
			put_i(m, "round.w.s", fvals[i], OP(vir = ROUND_WORD(vf1, "s")));
			put_i(m, "floor.w.s", fvals[i], OP(vir = FLOOR_WORD(vf1, "s")));
			put_i(m, "ceil.w.s", fvals[i], OP(vir = CEIL_WORD(vf1, "s")));
		}
		for (unsigned i = 0; i < N(dvals); i++) {
			for (unsigned j = 0; j < N(dvals); j++) {
				uint64_t a = dvals[i], b = dvals[j];
				vd1 = d_of(a), vd2 = d_of(b);
				put_d(m, "add.d", a, b, OP(vdr = vd1 + vd2));
				put_d(m, "sub.d", a, b, OP(vdr = vd1 - vd2));
				put_d(m, "mul.d", a, b, OP(vdr = vd1 * vd2));
				put_d(m, "div.d", a, b, OP(vdr = vd1 / vd2));
				double c = d_of(dvals[(i + j) % N(dvals)]);
				put_d(m, "nmsub.d", a, b, OP(vdr = NMSUB_D(vd1, vd2, c)));
				feclearexcept(FE_ALL_EXCEPT);
				int lt = vd1 < vd2, le = vd1 <= vd2, eq = vd1 == vd2, un = isunordered(vd1, vd2);
				printf("%s cmp.d %016llx %016llx = %d%d%d%d %s\n", m, (unsigned long long)a,
				       (unsigned long long)b, lt, le, eq, un, flags());
			}
			vd1 = d_of(dvals[i]);
			put_d(m, "sqrt.d", dvals[i], 0, OP(vdr = __builtin_sqrt(vd1)));
			put_f(m, "cvt.s.d", 0, 0, OP(vfr = (float)vd1));
			put_i(m, "trunc.w.d", dvals[i], OP(vir = (int)vd1));
			put_i(m, "cvt.w.d", dvals[i], OP(vir = TO_WORD(vd1, "d")));
			put_i(m, "round.w.d", dvals[i], OP(vir = ROUND_WORD(vd1, "d")));
			put_i(m, "floor.w.d", dvals[i], OP(vir = FLOOR_WORD(vd1, "d")));
			put_i(m, "ceil.w.d", dvals[i], OP(vir = CEIL_WORD(vd1, "d")));
		}
		for (unsigned i = 0; i < N(ivals); i++) {
			vi = ivals[i];
			put_f(m, "cvt.s.w", (uint32_t)ivals[i], 0, OP(vfr = (float)vi));
			put_d(m, "cvt.d.w", (uint32_t)ivals[i], 0, OP(vdr = (double)vi));
		}
		/* Comparisons with a NaN: results only, as the two machines' quiet and signalling NaNs are each other's. */
		vf1 = f_of(0x7fc00000), vf2 = f_of(0x3f800000);
		vd1 = d_of(0x7ff8000000000000ull), vd2 = 1.0;
		printf("%s cmp.s nan = %d%d%d%d\n", m, vf1 < vf2, vf1 <= vf2, vf1 == vf2, isunordered(vf1, vf2));
		printf("%s cmp.d nan = %d%d%d%d\n", m, vd1 < vd2, vd1 <= vd2, vd1 == vd2, isunordered(vd1, vd2));
	}
	fesetround(FE_UPWARD);
	signal(SIGUSR1, change_mode);
	raise(SIGUSR1);
	printf("up after a signal handler that rounds down: %s\n", fegetround() == FE_UPWARD ? "up" : "changed");
	printf("fparith done\n");
	fflush(stdout);
	/* As the first program it must not end. */
	while (getpid() == 1)
		pause();
	return 0;
}
