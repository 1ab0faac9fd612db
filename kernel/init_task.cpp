#include <qarno/compiler.h>

/* The boot task's 8 KB kernel stack, its thread record at the base. */
alignas(8192) u8 init_thread_union[8192] __section(".data..init_thread_union");
