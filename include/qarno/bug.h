/*
 * Warnings and the fatal-inconsistency trap.
 *
 * A warning (kernel/panic.cpp) prints a cut-here report with the file and
 * line of the macro, the caller's address, the optional message, the
 * module list and a backtrace, then taints the kernel (bit 9, TAINT_WARN,
 * unless the _TAINT forms name another) and goes on. Each macro gives the
 * condition's truth value back, so it can be tested in place. BUG() is the
 * architecture's trap (asm/bug.h): an oops, and the task dies.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/bug.h>

void warn_slowpath_null(const char *file, int line);
/* As warn_slowpath_null, with the formatted message after the WARNING line. */
void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...) __printf(3, 4);
/* As warn_slowpath_fmt, tainting with bit taint instead of TAINT_WARN. */
void warn_slowpath_fmt_taint(const char *file, int line, unsigned taint, const char *fmt, ...)
	__printf(4, 5);

/*
 * The file a warning with a fixed report place names: the path below the
 * source root the reports show, not this tree's file.
 */
#define WARN_SITE(path) "/usr/src/kernel/" path

/*
 * Where the flags of warnings given once live: the test harness clears the
 * section before each test, so each test sees its own first warning.
 */
#define __warn_once_flag __section(".data.once")

/*
 * Told of each warning before its report (caller: the return address into
 * the warning's function), and of each taint added but a warning's own;
 * null but while the test harness watches.
 */
extern void (*warn_hook)(const char *file, int line, void *caller);
extern void (*taint_hook)(unsigned flag, void *caller);

/* A warning with a fixed report place, given once per flag. */
inline void warn_once_at(bool &warned, const char *file, int line)
{
	if (warned)
		return;
	warned = true;
	warn_slowpath_null(file, line);
}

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

#define WARN_TAINT(cond, taint, fmt, ...)                              \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			warn_slowpath_fmt_taint(__FILE__, __LINE__, taint, fmt, ##__VA_ARGS__); \
		unlikely(__ret_warn);                                  \
	})

/* The _ONCE forms: one flag per call site, set at the first report. */
#define WARN_ON_ONCE(cond)                                             \
	({                                                             \
		static bool __warned __warn_once_flag;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_null(__FILE__, __LINE__);        \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

#define WARN_ONCE(cond, fmt, ...)                                      \
	({                                                             \
		static bool __warned __warn_once_flag;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

#define WARN_TAINT_ONCE(cond, taint, fmt, ...)                         \
	({                                                             \
		static bool __warned __warn_once_flag;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_fmt_taint(__FILE__, __LINE__, taint, fmt, ##__VA_ARGS__); \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

/*
 * The same warnings reporting a fixed place and line (a path as WARN_SITE
 * takes it) instead of this tree's file and line.
 */
#define WARN_ON_AT(cond, path, line)                                   \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			warn_slowpath_null(WARN_SITE(path), line);     \
		unlikely(__ret_warn);                                  \
	})

#define WARN_AT(cond, path, line, fmt, ...)                            \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			warn_slowpath_fmt(WARN_SITE(path), line, fmt, ##__VA_ARGS__); \
		unlikely(__ret_warn);                                  \
	})

#define WARN_ON_ONCE_AT(cond, path, line)                              \
	({                                                             \
		static bool __warned __warn_once_flag;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_null(WARN_SITE(path), line);     \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

#define WARN_ONCE_AT(cond, path, line, fmt, ...)                       \
	({                                                             \
		static bool __warned __warn_once_flag;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			warn_slowpath_fmt(WARN_SITE(path), line, fmt, ##__VA_ARGS__); \
		}                                                      \
		unlikely(__ret_once);                                  \
	})

#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
