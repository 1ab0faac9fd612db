/* A benchmark's line on standard error: "bench: <what>: <count per second> per second". */
#pragma once

#include <qarno/string.h>
#include "sim/host.h"

inline void bench_print_rate(const char *what, u64 count, u64 ns)
{
	char num[24], line[128] = "bench: ";
	strlcat(line, what, sizeof(line));
	strlcat(line, ": ", sizeof(line));
	strlcat(line, host::utoa(num + sizeof(num), ns ? count * 1000000000ull / ns : 0, 10), sizeof(line));
	strlcat(line, " per second\n", sizeof(line));
	host::write_all(2, line, strlen(line));
}
