/* Warnings and the fatal-inconsistency trap. */
#pragma once

#include <qarno/compiler.h>

void warn_slowpath_null(const char *file, int line);
/* As warn_slowpath_null, with the formatted message after the WARNING line. */
void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...) __printf(3, 4);
__noreturn void bug_trap(const char *file, int line);

#define WARN_ON(cond)                                                  \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			warn_slowpath_null(__FILE__, __LINE__);        \
		unlikely(__ret_warn);                                  \
	})

#define WARN(cond, fmt, ...)                                           \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		unlikely(__ret_warn);                                  \
	})

/* One flag per call site, set after the first report. */
#define WARN_ON_ONCE(cond)                                             \
	({                                                             \
		static bool __warned;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_null(__FILE__, __LINE__);        \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

#define BUG() bug_trap(__FILE__, __LINE__)
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
