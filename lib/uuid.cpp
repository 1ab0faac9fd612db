/* Random UUIDs from the shared pseudo-random state. */
#include <qarno/random.h>
#include <qarno/uuid.h>

namespace {

void uuid_gen_common(u8 b[16])
{
	for (int i = 0; i < 16; i += 4) {
		u32 r = prandom_u32();
		b[i] = (u8)r;
		b[i + 1] = (u8)(r >> 8);
		b[i + 2] = (u8)(r >> 16);
		b[i + 3] = (u8)(r >> 24);
	}
	// Both byte orders keep the variant in byte 8, so it is set here; 0xff becomes 0xbf.
	b[8] = (b[8] & 0x3f) | 0x80; /* variant 10 */
}

} // namespace

void uuid_le_gen(uuid_le *u)
{
	uuid_gen_common(u->b);
	u->b[7] = (u->b[7] & 0x0f) | 0x40; /* version 4 */
}

void uuid_be_gen(uuid_be *u)
{
	uuid_gen_common(u->b);
	// The 16-bit field holding the version is stored high byte first here, hence byte 6, not 7.
	u->b[6] = (u->b[6] & 0x0f) | 0x40;
}
