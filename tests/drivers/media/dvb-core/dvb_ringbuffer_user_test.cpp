/*
 * The node ring's copies into user memory that faults part-way: a wrapped
 * read keeps the piece it already copied consumed, and a fault in the
 * first piece consumes nothing. Hosted only.
 */
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/usermem_window.h"

namespace {

constexpr unsigned long UBASE = 0x10000000;
alignas(8) u8 backing[64];
u8 area[16];

/* A 16-byte ring holding 14 bytes 0..13 from position 6: 10 at the end, 4 at the start. */
void fill_wrapped(dvb_ringbuffer *r)
{
	dvb_ringbuffer_init(r, area, sizeof(area));
	r->pread = r->pwrite = 6;
	u8 bytes[14];
	for (int i = 0; i < 14; i++)
		bytes[i] = (u8)i;
	dvb_ringbuffer_write(r, bytes, sizeof(bytes));
}

} // namespace

KTEST(dvb_ringbuffer_user, a_fault_keeps_only_the_pieces_already_copied_consumed)
{
	u8 *ubuf = reinterpret_cast<u8 *>(UBASE);
	static const struct {
		unsigned long fault;
		ssize_t result;
		ssize_t pread;
	} cases[] = {
		{ ~0ul, 14, 4 },
		/* Inside the second piece: the first 10 bytes stay consumed. */
		{ UBASE + 12, -EFAULT, 0 },
		/* Inside the first piece: nothing moves. */
		{ UBASE + 4, -EFAULT, 6 },
	};
	for (const auto &c : cases) {
		/* Faults fall on word boundaries. */
		usermem_window w(UBASE, backing, sizeof(backing), c.fault);
		memset(backing, 0xee, sizeof(backing));
		dvb_ringbuffer r;
		fill_wrapped(&r);
		KT_EXPECT_EQ(dvb_ringbuffer_read_user(&r, ubuf, 14), c.result);
		KT_EXPECT_EQ(r.pread, c.pread);
		if (c.result == 14) {
			const u8 want[14] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
			KT_EXPECT_MEMEQ(backing, want, 14);
		}
	}
}

KTEST(dvb_ringbuffer_user, a_packet_read_into_faulting_memory_fails_and_keeps_the_packet)
{
	u8 *ubuf = reinterpret_cast<u8 *>(UBASE);
	dvb_ringbuffer r;
	dvb_ringbuffer_init(&r, area, sizeof(area));
	r.pread = r.pwrite = 10;
	const u8 body[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	dvb_ringbuffer_pkt_write(&r, body, sizeof(body)); /* the body wraps after 3 bytes */
	{
		usermem_window w(UBASE, backing, sizeof(backing), UBASE + 4);
		KT_EXPECT_EQ(dvb_ringbuffer_pkt_read_user(&r, 10, 0, ubuf, 8), -EFAULT);
	}
	KT_EXPECT_EQ(r.pread, 10);
	usermem_window w(UBASE, backing, sizeof(backing));
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_read_user(&r, 10, 1, ubuf, 8), 7);
	KT_EXPECT_MEMEQ(backing, body + 1, 7);
}
