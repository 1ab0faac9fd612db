/*
 * User-space access: kernel code reaches user memory only through these.
 *
 * Each operation tests the range against the current thread's address limit
 * (user setting 0x80000000: only addresses below 2 GB pass; kernel setting
 * 0: every address passes), then accesses it with instructions listed in the
 * exception table. A fault there that cannot be made present resumes at the
 * access's fix-up, which turns it into the operation's result: -EFAULT for
 * single values and string copies, 0 for string lengths, the number of bytes
 * not transferred for blocks.
 *
 * The block and string routines are out of line (arch/mips/lib; in the
 * hosted build sim/usercopy.cpp); the wrappers here are expanded inline.
 * The normal operations may sleep while a page is brought in; where that is
 * not allowed, callers disable page-fault handling and use
 * user_read_block_inatomic.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/type_traits.h>
#include <asm/thread_info.h>
#include <asm/uaccess.h>

struct module;

/*
 * With page-fault handling disabled a user access that faults fails at
 * once (its fix-up) instead of sleeping to bring the page in; the two nest.
 */
__always_inline void pagefault_disable() { preempt_count_add(1); }
__always_inline void pagefault_enable() { preempt_count_sub(1); }

/* Address-limit settings. */
constexpr unsigned long USER_ADDR_LIMIT = 0x80000000ul;
constexpr unsigned long KERNEL_ADDR_LIMIT = 0;

__always_inline unsigned long get_addr_limit() { return current_thread_info()->addr_limit; }
/* Set the kernel setting only around a nested operation, and restore the old value after it. */
__always_inline void set_addr_limit(unsigned long limit) { current_thread_info()->addr_limit = limit; }

/* The kernel setting for a scope: a nested operation on kernel records. */
struct kernel_addr_limit {
	unsigned long old = get_addr_limit();
	kernel_addr_limit() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~kernel_addr_limit() { set_addr_limit(old); }
	kernel_addr_limit(const kernel_addr_limit &) = delete;
	kernel_addr_limit &operator=(const kernel_addr_limit &) = delete;
};

/*
 * Passes when (addr | (addr + size) | size) & limit is 0; a size known at
 * build time to be below 2 GB leaves its term out. Under the user setting a
 * range that wraps or reaches 0x80000000 fails.
 */
__always_inline bool user_range_ok(const volatile void *addr, unsigned long size)
{
	unsigned long a = (unsigned long)addr, limit = get_addr_limit();
	if (__builtin_constant_p(size) && (long)size >= 0)
		return ((a | (a + size)) & limit) == 0;
	return ((a | (a + size) | size) & limit) == 0;
}

/* The block and string routines (results as in the wrappers below). */
extern "C" {
/* from_end = from + n: read only by the fix-up of a faulting load. */
size_t __copy_user(void *to, const void *from, size_t n, const void *from_end);
/* The same, but a faulting load leaves the rest of the destination as it was. */
size_t __copy_user_inatomic(void *to, const void *from, size_t n, const void *from_end);
/* Stores the 32-bit pattern (four equal bytes) over n bytes; the count not stored. */
size_t __bzero(void *to, u32 pattern, size_t n);
long __strncpy_from_user_asm(char *dst, const char *src, long count);
long __strncpy_from_user_nocheck_asm(char *dst, const char *src, long count);
long __strnlen_user_asm(const char *s, long n);
long __strnlen_user_nocheck_asm(const char *s, long n);
long __strlen_user_asm(const char *s);
long __strlen_user_nocheck_asm(const char *s);
}

namespace uaccess_detail {
template <size_t N> struct raw_of;
template <> struct raw_of<1> { using type = u8; };
template <> struct raw_of<2> { using type = u16; };
template <> struct raw_of<4> { using type = u32; };
template <> struct raw_of<8> { using type = u64; };
template <typename T> using raw_t = typename raw_of<sizeof(T)>::type;
} // namespace uaccess_detail

/*
 * Reads the object of 1, 2, 4 or 8 bytes at uptr into var, converted (and so
 * sign- or zero-extended) to var's type: 0, or -EFAULT when the range test
 * fails or the load faults; var is then 0 and must not be used.
 */
template <typename V, typename T> __always_inline int user_read_value(V &var, const T *uptr)
{
	using U = typename kt::remove_cv<T>::type;
	using R = uaccess_detail::raw_t<U>;
	R raw = 0;
	int err = -EFAULT;
	if (likely(user_range_ok(uptr, sizeof(U))))
		err = arch_user_load(raw, (const void *)uptr);
	var = static_cast<V>(__builtin_bit_cast(U, raw));
	return err;
}

/* Writes value, converted to *uptr's type, to uptr: 0, or -EFAULT. */
template <typename V, typename T> __always_inline int user_write_value(const V &value, T *uptr)
{
	using U = typename kt::remove_cv<T>::type;
	using R = uaccess_detail::raw_t<U>;
	if (unlikely(!user_range_ok(uptr, sizeof(U))))
		return -EFAULT;
	return arch_user_store((void *)uptr, __builtin_bit_cast(R, static_cast<U>(value)));
}

/* Bytes not copied: 0 on success, n when the range test fails. */
__always_inline size_t user_write_block(void *to, const void *from, size_t n)
{
	if (unlikely(!user_range_ok(to, n)))
		return n;
	return __copy_user(to, from, n, static_cast<const u8 *>(from) + n);
}

/*
 * Bytes not copied. After a fault the destination from the first byte not
 * copied to its end is zeroed; when the range test fails the result is n and
 * the destination is untouched.
 */
__always_inline size_t user_read_block(void *to, const void *from, size_t n)
{
	if (unlikely(!user_range_ok(from, n)))
		return n;
	return __copy_user(to, from, n, static_cast<const u8 *>(from) + n);
}

/* No range test and no zeroing: for callers with page-fault handling disabled. */
__always_inline size_t user_read_block_inatomic(void *to, const void *from, size_t n)
{
	return __copy_user_inatomic(to, from, n, static_cast<const u8 *>(from) + n);
}

/* Bytes not cleared: 0 on success, n when the range test fails. */
__always_inline size_t user_clear_block(void *to, size_t n)
{
	if (unlikely(!user_range_ok(to, n)))
		return n;
	return __bzero(to, 0, n);
}

/*
 * Copies up to count (>= 1) bytes, the NUL included if met: the length
 * copied without the NUL (count when none was met: dst is then not
 * terminated), or -EFAULT when src fails the limit test, a read faults or
 * the string ran into the kernel half.
 */
__always_inline long user_string_copy(char *dst, const char *src, long count)
{
	return __strncpy_from_user_asm(dst, src, count);
}

/* The length with the NUL when one lies in the first n bytes, else n; 0 for a bad string. */
__always_inline long user_string_length(const char *s, long n) { return __strnlen_user_asm(s, n); }

/*
 * Copies at kernel addresses that may be unmapped (mm/maccess.cpp): 0, or
 * -EFAULT when some byte was not copied (some before it may have been).
 * The caller's address limit is kept; they may run where sleeping is not
 * allowed.
 */
long probe_kernel_read(void *dst, const void *src, size_t size);
long probe_kernel_write(void *dst, const void *src, size_t size);

/*
 * Exception tables: arrays of entries sorted by ascending instruction
 * address, read-only after sorting apart from the trimming of module tables
 * after their initialisation; searched without locks.
 */
struct extable_entry {
	u32 insn;  /* address of an instruction that may fault on user memory */
	u32 fixup; /* where execution continues if it does */
};
static_assert(sizeof(extable_entry) == 8);
static_assert(__builtin_offsetof(extable_entry, insn) == 0);
static_assert(__builtin_offsetof(extable_entry, fixup) == 4);

/* The kernel's own table, the section __ex_table. */
extern "C" extable_entry __start___ex_table[], __stop___ex_table[];

/* Sorts [first, end) by instruction address. */
void sort_extable(extable_entry *first, extable_entry *end);
/* The entry for value in the sorted inclusive range first..last (empty when last < first), or NULL. */
const extable_entry *search_extable(const extable_entry *first, const extable_entry *last,
				    unsigned long value);
/* Drops the entries in the module's initialisation area from the ends of its sorted table. */
void trim_init_extable(module *m);
