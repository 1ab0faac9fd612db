/*
 * The hosted build's user-copy, clear and string routines, and its single
 * user loads and stores. They are the image's assembly (the .S files of
 * arch/mips/lib) written statement for instruction, with the same register
 * names, blocks and fix-ups; only the loads and stores go through the
 * user-memory model (usermem.h) instead of the processor's MMU.
 *
 * How a fault reaches its fix-up: every access that may touch user memory
 * is a site, a one-byte marker whose address stands for the instruction's
 * address. The site is listed in __ex_table, like the instruction, with the
 * address of the C++ label where its fix-up begins. A faulting access calls
 * the fault path (usermem_fault), which takes the fault as the processor
 * would (usermem.h): a fault the kernel resolves retries the access; one it
 * cannot records the bad address in the current task and returns the
 * fix-up's address; the routine continues there with a computed goto, its variables
 * holding the values the registers held at the fault. Accesses the assembly
 * does not list (the fix-ups' stores into the kernel destination) stop the
 * machine if they fault, as the kernel crash they would be.
 */
#include "sim.h"
#include "usermem.h"
#include <qarno/uaccess.h>

namespace {

/* An exception-table entry as the compiler can write it: pointers are 32 bits wide here. */
struct site_entry {
	const void *insn;
	const void *fixup;
};
static_assert(sizeof(site_entry) == sizeof(extable_entry));

/*
 * The processor's loads and stores on a register and an effective address,
 * little-endian. lwr/lwl and swr/swl are the partial-word pairs: lwr at p
 * fills the register's low bytes from p up to p's word end, lwl at p + 3
 * its high bytes from the word start up to p + 3.
 */
bool lbu(u32 &r, unsigned long ea)
{
	const u8 *p = static_cast<const u8 *>(usermem_translate(ea, 1));
	if (!p)
		return false;
	r = p[0];
	return true;
}

bool lhu(u32 &r, unsigned long ea)
{
	const u8 *p = static_cast<const u8 *>(usermem_translate(ea, 2));
	if (!p)
		return false;
	r = p[0] | (u32)p[1] << 8;
	return true;
}

bool lw(u32 &r, unsigned long ea)
{
	const u8 *p = static_cast<const u8 *>(usermem_translate(ea, 4));
	if (!p)
		return false;
	r = p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
	return true;
}

bool lwr(u32 &r, unsigned long ea)
{
	unsigned n = 4 - (ea & 3);
	const u8 *p = static_cast<const u8 *>(usermem_translate(ea, n));
	if (!p)
		return false;
	for (unsigned i = 0; i < n; i++)
		r = (r & ~(0xffu << 8 * i)) | (u32)p[i] << 8 * i;
	return true;
}

bool lwl(u32 &r, unsigned long ea)
{
	unsigned b = ea & 3;
	const u8 *p = static_cast<const u8 *>(usermem_translate(ea - b, b + 1));
	if (!p)
		return false;
	for (unsigned i = 0; i <= b; i++) {
		unsigned k = 3 - b + i;
		r = (r & ~(0xffu << 8 * k)) | (u32)p[i] << 8 * k;
	}
	return true;
}

bool sb(u32 r, unsigned long ea)
{
	u8 *p = static_cast<u8 *>(usermem_translate(ea, 1, true));
	if (!p)
		return false;
	p[0] = (u8)r;
	return true;
}

bool sh(u32 r, unsigned long ea)
{
	u8 *p = static_cast<u8 *>(usermem_translate(ea, 2, true));
	if (!p)
		return false;
	p[0] = (u8)r;
	p[1] = (u8)(r >> 8);
	return true;
}

bool sw(u32 r, unsigned long ea)
{
	u8 *p = static_cast<u8 *>(usermem_translate(ea, 4, true));
	if (!p)
		return false;
	for (unsigned i = 0; i < 4; i++)
		p[i] = (u8)(r >> 8 * i);
	return true;
}

bool swr(u32 r, unsigned long ea)
{
	unsigned n = 4 - (ea & 3);
	u8 *p = static_cast<u8 *>(usermem_translate(ea, n, true));
	if (!p)
		return false;
	for (unsigned i = 0; i < n; i++)
		p[i] = (u8)(r >> 8 * i);
	return true;
}

bool swl(u32 r, unsigned long ea)
{
	unsigned b = ea & 3;
	u8 *p = static_cast<u8 *>(usermem_translate(ea - b, b + 1, true));
	if (!p)
		return false;
	for (unsigned i = 0; i <= b; i++)
		p[i] = (u8)(r >> 8 * (3 - b + i));
	return true;
}

} // namespace

/* A site: its marker's address, listed in the exception table with the fix-up label's. */
#define SITE(fix)                                                                         \
	({                                                                                \
		static char site_;                                                        \
		static const site_entry entry_ __used __section("__ex_table") __aligned(4) = { \
			&site_, &&fix                                                     \
		};                                                                        \
		(const void *)&site_;                                                     \
	})

/* An access listed in the exception table: "op reg, ea" with its fix-up. */
#define EXC(op, reg, ea, fix)                                                             \
	do {                                                                              \
		unsigned long ea_ = (ea);                                                 \
		while (unlikely(!op(reg, ea_))) {                                         \
			const void *fix_ = usermem_fault(SITE(fix), ea_);                 \
			if (fix_)                                                         \
				goto *const_cast<void *>(fix_);                           \
		}                                                                         \
	} while (0)

/* An access the table does not list: a fault is a kernel crash. */
#define KACC(op, reg, ea)                                                                 \
	do {                                                                              \
		unsigned long ea_ = (ea);                                                 \
		if (unlikely(!op(reg, ea_)))                                              \
			sim::fatal("kernel access fault without a fix-up at", ea_);       \
	} while (0)

namespace {

/*
 * The block copy. a0 destination, a1 source, a2 bytes left, a3 the source
 * end, t9 in-atomic. At every access a0 and a1 are at the first byte of the
 * current block and a2 counts the bytes after it: decremented before the
 * block's stores, so a store fix-up adds back what the block has not stored.
 */
__attribute__((noinline, noclone)) size_t copy_user(unsigned long a0, unsigned long a1, size_t a2,
						     unsigned long a3, bool t9)
{
	u32 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0;
	size_t t8, v0;
	unsigned long head = 0;

	if (a2 < 4)
		goto copy_bytes;
	if (a0 & 3) {
		/* 1-3 bytes up to the destination's word boundary: one unaligned load, one partial store. */
		head = 4 - (a0 & 3);
		EXC(lwr, t0, a1, l_exc_copy);
		EXC(lwl, t0, a1 + 3, l_exc_copy);
		a2 -= head;
		EXC(swr, t0, a0, s_exc_head);
		a0 += head;
		a1 += head;
		if (!a2)
			return 0;
	}
	if (a1 & 3)
		goto src_unaligned;

	for (t8 = a2 >> 5; t8; t8--) {
		EXC(lw, t0, a1, l_exc_copy);
		EXC(lw, t1, a1 + 4, l_exc_copy);
		a2 -= 32;
		EXC(lw, t2, a1 + 8, l_exc_copy);
		EXC(sw, t0, a0, s_exc_32);
		EXC(lw, t3, a1 + 12, l_exc_copy);
		EXC(sw, t1, a0 + 4, s_exc_28);
		EXC(lw, t4, a1 + 16, l_exc_copy);
		EXC(sw, t2, a0 + 8, s_exc_24);
		EXC(lw, t5, a1 + 20, l_exc_copy);
		EXC(sw, t3, a0 + 12, s_exc_20);
		EXC(lw, t6, a1 + 24, l_exc_copy);
		EXC(sw, t4, a0 + 16, s_exc_16);
		EXC(lw, t7, a1 + 28, l_exc_copy);
		EXC(sw, t5, a0 + 20, s_exc_12);
		EXC(sw, t6, a0 + 24, s_exc_8);
		EXC(sw, t7, a0 + 28, s_exc_4);
		a0 += 32;
		a1 += 32;
	}
	if (a2 >= 16) {
		EXC(lw, t0, a1, l_exc_copy);
		EXC(lw, t1, a1 + 4, l_exc_copy);
		EXC(lw, t2, a1 + 8, l_exc_copy);
		EXC(lw, t3, a1 + 12, l_exc_copy);
		a2 -= 16;
		EXC(sw, t0, a0, s_exc_16);
		EXC(sw, t1, a0 + 4, s_exc_12);
		EXC(sw, t2, a0 + 8, s_exc_8);
		EXC(sw, t3, a0 + 12, s_exc_4);
		a0 += 16;
		a1 += 16;
	}
	for (; a2 >= 4; a0 += 4, a1 += 4) {
		EXC(lw, t0, a1, l_exc_copy);
		a2 -= 4;
		EXC(sw, t0, a0, s_exc_4);
	}
	if (a2) {
		/* The whole aligned source word; its first a2 bytes go out in one partial store. */
		EXC(lw, t0, a1, l_exc_copy);
		t0 <<= 32 - 8 * a2;
		EXC(swl, t0, a0 + a2 - 1, s_exc_0);
	}
	return 0;

src_unaligned:
	for (t8 = a2 >> 4; t8; t8--) {
		EXC(lwr, t0, a1, l_exc_copy);
		EXC(lwl, t0, a1 + 3, l_exc_copy);
		EXC(lwr, t1, a1 + 4, l_exc_copy);
		EXC(lwl, t1, a1 + 7, l_exc_copy);
		EXC(lwr, t2, a1 + 8, l_exc_copy);
		EXC(lwl, t2, a1 + 11, l_exc_copy);
		EXC(lwr, t3, a1 + 12, l_exc_copy);
		EXC(lwl, t3, a1 + 15, l_exc_copy);
		a2 -= 16;
		EXC(sw, t0, a0, s_exc_16);
		EXC(sw, t1, a0 + 4, s_exc_12);
		EXC(sw, t2, a0 + 8, s_exc_8);
		EXC(sw, t3, a0 + 12, s_exc_4);
		a0 += 16;
		a1 += 16;
	}
	for (; a2 >= 4; a0 += 4, a1 += 4) {
		EXC(lwr, t0, a1, l_exc_copy);
		EXC(lwl, t0, a1 + 3, l_exc_copy);
		a2 -= 4;
		EXC(sw, t0, a0, s_exc_4);
	}
copy_bytes:
	for (; a2; a0++, a1++) {
		EXC(lbu, t0, a1, l_exc_copy);
		a2--;
		EXC(sb, t0, a0, s_exc_1);
	}
	return 0;

l_exc_copy:
	/* A load faulted: first copy the block's bytes below the bad address one at a time. */
	t0 = current_bad_uaddr();
	while (a1 < t0) {
		EXC(lbu, t1, a1, l_exc);
		KACC(sb, t1, a0);
		a1++;
		a0++;
	}
l_exc:
	/* a0 now corresponds to the bad address, which a faulting byte load above may have moved. */
	t0 = current_bad_uaddr();
	v0 = a3 - t0;
	if (!t9)
		for (t1 = v0; t1; t1--, a0++)
			KACC(sb, 0u, a0);
	return v0;

s_exc_head:
	return a2 + head;
s_exc_32:
	return a2 + 32;
s_exc_28:
	return a2 + 28;
s_exc_24:
	return a2 + 24;
s_exc_20:
	return a2 + 20;
s_exc_16:
	return a2 + 16;
s_exc_12:
	return a2 + 12;
s_exc_8:
	return a2 + 8;
s_exc_4:
	return a2 + 4;
s_exc_1:
	return a2 + 1;
s_exc_0:
	return a2;
}

/*
 * The block fill. a0 destination, a1 pattern, a2 bytes left. In the store
 * sequence t7 is the end of the stores in progress (of the 64-byte blocks,
 * then of the remaining words) and a2 the bytes after it.
 */
__attribute__((noinline, noclone)) size_t bzero_user(unsigned long a0, u32 a1, size_t a2)
{
	unsigned long t7 = 0, head;
	size_t words = 16;

	if (a2 < 4) {
		for (; a2; a2--, a0++)
			EXC(sb, a1, a0, f_exc_count);
		return 0;
	}
	if (a0 & 3) {
		head = 4 - (a0 & 3);
		EXC(swr, a1, a0, f_exc_count);
		a2 -= head;
		a0 += head;
	}
	t7 = a0 + (a2 & ~63ul);
	a2 &= 63;
	if (a0 == t7)
		goto rest;
block:
	a0 += 64;
	words = 16;
seq:
	/* Entered with words (1-16) stores to make, ending at a0. */
	switch (words) {
	case 16: EXC(sw, a1, a0 - 64, f_exc_seq); [[fallthrough]];
	case 15: EXC(sw, a1, a0 - 60, f_exc_seq); [[fallthrough]];
	case 14: EXC(sw, a1, a0 - 56, f_exc_seq); [[fallthrough]];
	case 13: EXC(sw, a1, a0 - 52, f_exc_seq); [[fallthrough]];
	case 12: EXC(sw, a1, a0 - 48, f_exc_seq); [[fallthrough]];
	case 11: EXC(sw, a1, a0 - 44, f_exc_seq); [[fallthrough]];
	case 10: EXC(sw, a1, a0 - 40, f_exc_seq); [[fallthrough]];
	case 9: EXC(sw, a1, a0 - 36, f_exc_seq); [[fallthrough]];
	case 8: EXC(sw, a1, a0 - 32, f_exc_seq); [[fallthrough]];
	case 7: EXC(sw, a1, a0 - 28, f_exc_seq); [[fallthrough]];
	case 6: EXC(sw, a1, a0 - 24, f_exc_seq); [[fallthrough]];
	case 5: EXC(sw, a1, a0 - 20, f_exc_seq); [[fallthrough]];
	case 4: EXC(sw, a1, a0 - 16, f_exc_seq); [[fallthrough]];
	case 3: EXC(sw, a1, a0 - 12, f_exc_seq); [[fallthrough]];
	case 2: EXC(sw, a1, a0 - 8, f_exc_seq); [[fallthrough]];
	case 1: EXC(sw, a1, a0 - 4, f_exc_seq); [[fallthrough]];
	default: break;
	}
	if (a0 != t7)
		goto block;
rest:
	/* After the blocks: enter the sequence for the whole words left; after those, a2 < 4. */
	words = a2 >> 2;
	if (words) {
		a0 += 4 * words;
		t7 = a0;
		a2 &= 3;
		goto seq;
	}
	if (a2)
		EXC(swl, a1, a0 + a2 - 1, f_exc_count);
	return 0;

f_exc_count:
	return a2;
f_exc_seq:
	return t7 - current_bad_uaddr() + a2;
}

/* The string copy after the limit test. a0 destination, a1 source, a2 count. */
__attribute__((noinline, noclone)) long strncpy_user(unsigned long a0, unsigned long a1, long a2)
{
	unsigned long t0 = a1;
	u32 t1 = 0;
	long v0 = 0;

	if (a2 <= 0)
		return 0;
	for (;;) {
		EXC(lbu, t1, t0, fault);
		t0++;
		KACC(sb, t1, a0);
		a0++;
		if (!t1 || ++v0 == a2)
			break;
	}
	/* The last address read in the other half than the source: the string ran into the kernel. */
	if ((long)((t0 - 1) ^ a1) < 0)
		return -EFAULT;
	return v0;
fault:
	return -EFAULT;
}

__attribute__((noinline, noclone)) long strnlen_user(unsigned long a0, long a1)
{
	unsigned long v0 = a0, end = a0 + a1;
	u32 t0 = 0;

	if (a1 <= 0)
		return 0;
	while (v0 != end) {
		EXC(lbu, t0, v0, fault);
		v0++;
		if (!t0)
			break;
	}
	return v0 - a0;
fault:
	return 0;
}

__attribute__((noinline, noclone)) long strlen_user(unsigned long a0)
{
	unsigned long v0 = a0;
	u32 t0 = 0;

	do {
		EXC(lbu, t0, v0, fault);
		v0++;
	} while (t0);
	return v0 - a0;
fault:
	return 0;
}

bool fails_limit(const void *p) { return ((unsigned long)p & current_thread_info()->addr_limit) != 0; }

} // namespace

extern "C" size_t __copy_user(void *to, const void *from, size_t n, const void *from_end)
{
	return copy_user((unsigned long)to, (unsigned long)from, n, (unsigned long)from_end, false);
}

extern "C" size_t __copy_user_inatomic(void *to, const void *from, size_t n, const void *from_end)
{
	return copy_user((unsigned long)to, (unsigned long)from, n, (unsigned long)from_end, true);
}

extern "C" size_t __bzero(void *to, u32 pattern, size_t n)
{
	return bzero_user((unsigned long)to, pattern, n);
}

extern "C" long __strncpy_from_user_nocheck_asm(char *dst, const char *src, long count)
{
	return strncpy_user((unsigned long)dst, (unsigned long)src, count);
}

extern "C" long __strncpy_from_user_asm(char *dst, const char *src, long count)
{
	if (fails_limit(src))
		return -EFAULT;
	return strncpy_user((unsigned long)dst, (unsigned long)src, count);
}

extern "C" long __strnlen_user_nocheck_asm(const char *s, long n) { return strnlen_user((unsigned long)s, n); }

extern "C" long __strnlen_user_asm(const char *s, long n)
{
	if (fails_limit(s))
		return 0;
	return strnlen_user((unsigned long)s, n);
}

extern "C" long __strlen_user_nocheck_asm(const char *s) { return strlen_user((unsigned long)s); }

extern "C" long __strlen_user_asm(const char *s)
{
	if (fails_limit(s))
		return 0;
	return strlen_user((unsigned long)s);
}

/* The single accesses: one word load or store per 4 bytes, as the image's inline forms. */
extern "C" int sim_user_load(void *raw, const void *uaddr, size_t size)
{
	unsigned long a = (unsigned long)uaddr;
	u32 lo = 0, hi = 0;
	u8 *r = static_cast<u8 *>(raw);

	switch (size) {
	case 1: EXC(lbu, lo, a, fault); break;
	case 2: EXC(lhu, lo, a, fault); break;
	case 4: EXC(lw, lo, a, fault); break;
	case 8:
		EXC(lw, lo, a, fault);
		EXC(lw, hi, a + 4, fault);
		break;
	default: sim::fatal("user load of size", size);
	}
	for (size_t i = 0; i < size; i++)
		r[i] = (u8)(i < 4 ? lo >> 8 * i : hi >> 8 * (i - 4));
	return 0;
fault:
	for (size_t i = 0; i < size; i++)
		r[i] = 0;
	return -EFAULT;
}

extern "C" int sim_user_store(void *uaddr, const void *raw, size_t size)
{
	unsigned long a = (unsigned long)uaddr;
	const u8 *r = static_cast<const u8 *>(raw);
	u32 lo = 0, hi = 0;

	for (size_t i = 0; i < size; i++) {
		if (i < 4)
			lo |= (u32)r[i] << 8 * i;
		else
			hi |= (u32)r[i] << 8 * (i - 4);
	}
	switch (size) {
	case 1: EXC(sb, lo, a, fault); break;
	case 2: EXC(sh, lo, a, fault); break;
	case 4: EXC(sw, lo, a, fault); break;
	case 8:
		EXC(sw, lo, a, fault);
		EXC(sw, hi, a + 4, fault);
		break;
	default: sim::fatal("user store of size", size);
	}
	return 0;
fault:
	return -EFAULT;
}
