#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"

KTEST(ubi_media, empty_record_crc_is_the_uninverted_crc32)
{
	ubi_vtbl_record r = ubifx::empty_record();
	KT_EXPECT_EQ(r.crc.get(), UBI_EMPTY_VTBL_RECORD_CRC);
	static const u8 want[4] = { 0xF1, 0x16, 0xC3, 0x6B };
	KT_EXPECT_MEMEQ(r.crc.b, want, 4);
}
