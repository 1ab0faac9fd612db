/* Compiler attributes and small helpers every file may use. */
#pragma once

#include <qarno/types.h>

#define __used __attribute__((used))
#define __unused __attribute__((unused))
#define __packed __attribute__((packed))
#define __aligned(n) __attribute__((aligned(n)))
#define __section(s) __attribute__((section(s)))
#define __noreturn __attribute__((noreturn))
#define __noinline __attribute__((noinline))
#define __always_inline inline __attribute__((always_inline))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __weak __attribute__((weak))
/* The scheduler text: schedule, the sleeping paths of the locks and the waits. */
#define __sched __attribute__((section(".sched.text")))

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* Type-checked: the member pointer must point to the named member's type. */
template <typename T, typename M>
__always_inline T *container_of_impl(M *ptr, size_t offset)
{
	return reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) - offset);
}
/* A pointer to a const member gives a pointer to a const container. */
template <typename T, typename M>
__always_inline const T *container_of_impl(const M *ptr, size_t offset)
{
	return reinterpret_cast<const T *>(reinterpret_cast<const char *>(ptr) - offset);
}
#define container_of(ptr, type, member)                                                 \
	({                                                                              \
		static_assert(__is_same(__typeof__(*(ptr)), __typeof__(((type *)0)->member)) || \
				      __is_same(__typeof__(*(ptr)), const __typeof__(((type *)0)->member)), \
			      "container_of: pointer type does not match the member");  \
		container_of_impl<type>(ptr, __builtin_offsetof(type, member));         \
	})

template <typename T> constexpr T min_t(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max_t(T a, T b) { return a > b ? a : b; }
#define min(a, b) min_t<__typeof__((a) + (b))>((a), (b))
#define max(a, b) max_t<__typeof__((a) + (b))>((a), (b))
/* v << n and a * b, held at the largest u32 instead of wrapping (or shifting past the width). */
constexpr u32 shl_sat(u32 v, unsigned n) { return v == 0 ? 0 : n >= 32 || v > (0xffffffffu >> n) ? 0xffffffffu : v << n; }
constexpr u32 mul_sat(u32 a, u32 b) { return (u64)a * b > 0xffffffffu ? 0xffffffffu : a * b; }

/* Placement new on memory from the kernel's own allocators. */
inline void *operator new(size_t, void *p) noexcept { return p; }
