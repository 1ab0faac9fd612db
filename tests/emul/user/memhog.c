/* Memory pressure with swap on: turns swap on with the swap area it is
 * given, touches the memory asked
 * for (in kB) with a pattern of its own, reads every word back and tells
 * how much went to swap on the way. */
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/swap.h>
#include "check.h"

#define CHUNK (4 << 20)

static uint32_t word_of(unsigned long i) { return (uint32_t)(i * 2654435761u) ^ 0x5a5aa5a5u; }

int main(int argc, char **argv)
{
	start();
	unsigned long kb = argc > 2 ? strtoul(argv[2], NULL, 10) : 0, chunks = (kb * 1024 + CHUNK - 1) / CHUNK;
	uint32_t **mem = calloc(chunks, sizeof(*mem));
	if (!mem || !kb) {
		check(0, "memhog set-up", "size %lu kB", kb);
		return 1;
	}
	if (swapon(argv[1], 0)) {
		check(0, "memhog turns swap on", "swapon %s: errno %d", argv[1], errno);
		return 1;
	}
	long total = meminfo("SwapTotal:");
	check(total > (long)kb / 2, "memhog turns swap on", "SwapTotal %ld kB", total);
	/* Chunk by chunk, so that the commit accounting's guess never refuses the whole. */
	for (unsigned long c = 0; c < chunks; c++) {
		mem[c] = mmap(NULL, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (mem[c] == MAP_FAILED) {
			check(0, "memhog maps its memory", "chunk %lu: errno %d", c, errno);
			return 1;
		}
		for (unsigned long w = 0; w < CHUNK / 4; w++)
			mem[c][w] = word_of(c * (CHUNK / 4) + w);
	}
	long used = total - meminfo("SwapFree:");
	check(used * 2 > (long)kb / 2, "memhog pushed its memory to swap", "%ld kB of swap used for %lu kB", used, kb);
	unsigned long bad = 0, first = 0;
	for (unsigned long c = 0; c < chunks; c++)
		for (unsigned long w = 0; w < CHUNK / 4; w++)
			if (mem[c][w] != word_of(c * (CHUNK / 4) + w) && !bad++)
				first = c * (CHUNK / 4) + w;
	check(!bad, "memhog data intact", "%lu words differ, the first at word %lu", bad, first);
	return failures != 0;
}
