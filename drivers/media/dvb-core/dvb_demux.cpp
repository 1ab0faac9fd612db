/*
 * The software demux: feeds and filters in fixed slot arrays, sections
 * rebuilt per feed, and resynchronisation of byte streams cut anywhere.
 */
#include <qarno/crc32.h>
#include <qarno/dvb_demux.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

// Splits a transport stream into packets, matches each packet's PID against the listed feeds and
// hands the data to their callbacks as whole packets, bare payload or rebuilt sections. Unaligned
// bytes enter through swfilter(), which finds packet starts and keeps a cut tail in tsbuf for the
// next call. Clients work through the function pointers that dvb_dmx_init() installs: allocate a
// feed, set its PID, start it, stop it, release it. The demux mutex serialises those feed
// operations, and interrupts are masked around changes to the feed list, the filter chains and the
// is_filtering flags, because the packet path reads them.
int dvb_demux_tscheck;
kernel_param_named("dvb_core.dvb_demux_tscheck", dvb_demux_tscheck, param_ops_int, 0644);
int dvb_demux_speedcheck;
kernel_param_named("dvb_core.dvb_demux_speedcheck", dvb_demux_speedcheck, param_ops_int, 0644);
// Non-zero lets packets with the transport error bit through to the feeds; zero drops them in
// dvb_dmx_swfilter_packet().
int dvb_demux_feed_err_pkts = 1;
kernel_param_named("dvb_core.dvb_demux_feed_err_pkts", dvb_demux_feed_err_pkts, param_ops_int, 0644);

// The PID is 13 bits wide, so the result never exceeds 0x1fff. With buf[1] = 0x41 and buf[2] =
// 0x00 it is 0x100.
static u16 ts_pid(const u8 *buf) { return (u16)(((buf[1] & 0x1f) << 8) + buf[2]); }

// Returns how many bytes at the end of the 188-byte packet are payload, so callers find its start
// at 188 minus the result. Zero covers both a packet without payload and an adaptation field too
// long to fit.
static int payload_len(const u8 *tsp)
{
	if (!(tsp[3] & 0x10))
		return 0;
	if (tsp[3] & 0x20) {
		if (tsp[4] > 183)
			return 0;
		// The extra 1 is the adaptation length byte itself: a field of 7 bytes leaves 184 - 1 - 7
		// = 176. A length of 183 passes the test above and still gives zero.
		return 184 - 1 - tsp[4];
	}
	return 184;
}

// Continues from the value in crc_val and stores the new one there as well as returning it, so the
// caller must seed crc_val first; the section walk does that with all ones.
u32 dvb_dmx_crc32(dvb_demux_feed *f, const u8 *src, size_t len)
{
	return f->feed.sec.crc_val = crc32_be(f->feed.sec.crc_val, src, len);
}

static void dvb_dmx_memcopy(dvb_demux_feed *, u8 *d, const u8 *s, size_t len) { memcpy(d, s, len); }

// True for a running feed that wants packets but not the TS_DEMUX route. dvb_dmx_swfilter_packet()
// uses it to suppress repeated deliveries of one packet.
static bool is_dvr_feed(const dvb_demux_feed *f)
{
	return f->type == DMX_TYPE_TS && f->feed.ts.is_filtering && (f->ts_type & (TS_PACKET | TS_DEMUX)) == TS_PACKET;
}

/* Packets and payload of a TS feed */

static int dvb_dmx_swfilter_payload(dvb_demux_feed *feed, const u8 *buf)
{
	int count = payload_len(buf);
	if (count == 0)
		return -1;
	int p = 188 - count;
	// A packet that starts a new unit resets the count to six below the 16-bit wrap, so the sum
	// passes through zero after six bytes. A first packet with 184 payload bytes leaves peslen at
	// 178.
	if (buf[1] & 0x40)
		feed->peslen = 0xfffa;
	feed->peslen = (u16)(feed->peslen + count);
	return feed->cb.ts(&buf[p], (size_t)count, nullptr, 0, &feed->feed.ts, 0);
}

/* Sections */

static void section_buffer_restart(dmx_section_feed *sec)
{
	// Only the offsets go back to zero; old bytes stay in the buffer and are overwritten by later
	// copies.
	sec->tsfeedp = sec->secbufp = sec->seclen = 0;
	sec->secbuf = sec->secbuf_base;
}

// Tests a section in two ways. Bits in maskandmode must all equal the filter value; of the bits in
// maskandnotmode at least one must differ, provided the filter has any. With value 0x06 and
// maskandnotmode 0x3e in one byte, 0xc7 gives no difference and is refused, while 0xc9 differs in
// 0x0e and passes.
static bool filter_matches(const dvb_demux_filter *f, const u8 *sec)
{
	u8 neq = 0;
	for (int i = 0; i < DMX_MAX_FILTER_SIZE; i++) {
		u8 x = f->filter.filter_value[i] ^ sec[i];
		if (f->maskandmode[i] & x)
			return false;
		neq |= f->maskandnotmode[i] & x;
	}
	return !(f->doneq && !neq);
}

static int dvb_dmx_swfilter_section_feed(dvb_demux_feed *feed)
{
	dvb_demux *demux = feed->demux;
	dmx_section_feed *sec = &feed->feed.sec;
	if (!sec->is_filtering || !feed->filter)
		return 0;
	// Only sections with the syntax bit 0x80 carry a CRC to check. Running the CRC over the whole
	// section, its own CRC bytes included, gives zero when the data is intact, so any other result
	// drops the section.
	if (sec->check_crc && (sec->secbuf[1] & 0x80) && demux->check_crc32(feed, sec->secbuf, sec->seclen))
		return 0;
	// is_filtering is read again before each filter, so delivery ends as soon as the feed is
	// switched off. One section may match several filters and is then delivered once for each.
	for (dvb_demux_filter *f = feed->filter; f && sec->is_filtering; f = f->next) {
		if (filter_matches(f, sec->secbuf) &&
		    feed->cb.sec(sec->secbuf, sec->seclen, nullptr, 0, &f->filter, 0) < 0)
			return -1;
	}
	sec->seclen = 0;
	return 0;
}

static void dvb_dmx_swfilter_section_new(dvb_demux_feed *feed)
{
	dmx_section_feed *sec = &feed->feed.sec;
	sec->secbuf = sec->secbuf_base + sec->secbufp;
}

// Appends payload to the feed's buffer, then walks over the sections that are now complete.
// tsfeedp marks the end of the collected bytes and secbufp the start of the first unfinished
// section. Input beyond the buffer size is cut off.
static int dvb_dmx_swfilter_section_copy_dump(dvb_demux_feed *feed, const u8 *buf, u16 len)
{
	dvb_demux *demux = feed->demux;
	dmx_section_feed *sec = &feed->feed.sec;
	if (sec->tsfeedp >= DMX_MAX_SECFEED_SIZE)
		return 0;
	if (sec->tsfeedp + len > DMX_MAX_SECFEED_SIZE)
		len = (u16)(DMX_MAX_SECFEED_SIZE - sec->tsfeedp);
	if (len == 0)
		return 0;
	demux->memcopy(feed, sec->secbuf_base + sec->tsfeedp, buf, len);
	sec->tsfeedp = (u16)(sec->tsfeedp + len);
	dvb_dmx_swfilter_section_new(feed);
	// A section's length needs its first three bytes, so the walk waits until they have arrived.
	while (sec->secbufp + 2 < sec->tsfeedp) {
		// The 12-bit length field counts the bytes after itself, hence the 3. Low bits 1 followed
		// by 0x20 give 3 + 256 + 32 = 291.
		u16 seclen = (u16)(3 + ((sec->secbuf[1] & 0x0f) << 8) + sec->secbuf[2]);
		// An incomplete section stays where it is, and the next call tries it again with more data
		// behind it.
		if (seclen > DMX_MAX_SECTION_SIZE || seclen + sec->secbufp > sec->tsfeedp)
			break;
		sec->seclen = seclen;
		sec->crc_val = ~0u;
		// Until a section start has been seen, the buffer may begin in the middle of a section, so
		// its contents are stepped over without being delivered.
		if (feed->pusi_seen)
			dvb_dmx_swfilter_section_feed(feed);
		// The step uses the local length, because dvb_dmx_swfilter_section_feed() may have cleared
		// sec->seclen.
		sec->secbufp = (u16)(sec->secbufp + seclen);
		sec->secbuf += seclen;
	}
	return 0;
}

/* 0, or -1 when the packet had no payload. */
static int dvb_dmx_swfilter_section_packet(dvb_demux_feed *feed, const u8 *buf)
{
	int count = payload_len(buf);
	if (count == 0)
		return -1;
	int p = 188 - count;
	int cc = buf[3] & 0x0f;
	// The continuity counter has four bits, so 0 correctly follows 15. A repeated value fails the
	// test just as a gap does.
	bool ccok = ((feed->cc + 1) & 0x0f) == cc;
	feed->cc = cc;
	// The packet can announce a discontinuity in its adaptation field. The flags byte exists only
	// when the field's length is above zero, so that is checked first.
	bool dc_i = (buf[3] & 0x20) && buf[4] > 0 && (buf[5] & 0x80);
	// Bytes after a break cannot be joined to those before it. The partial section is thrown away
	// and nothing is delivered until the next packet that starts a section.
	if (!ccok || dc_i) {
		feed->pusi_seen = 0;
		section_buffer_restart(&feed->feed.sec);
	}
	if (buf[1] & 0x40) {
		// The first payload byte tells how many bytes still belong to the previous section. With
		// 184 payload bytes and a pointer of 10, 10 bytes finish the old section and 184 - 1 - 10
		// = 173 begin the new one. A pointer reaching past the payload causes the packet's data to
		// be ignored.
		if (count > 1 && buf[p] < count) {
			const u8 *before = &buf[p + 1];
			u8 before_len = buf[p];
			const u8 *after = &before[before_len];
			u16 after_len = (u16)(count - 1 - before_len);
			dvb_dmx_swfilter_section_copy_dump(feed, before, before_len);
			// Set only after the old section's tail has been handled: that tail may be delivered
			// only if its own start was seen. The restart then puts the new section at the
			// beginning of the buffer.
			feed->pusi_seen = 1;
			section_buffer_restart(&feed->feed.sec);
			dvb_dmx_swfilter_section_copy_dump(feed, after, after_len);
		}
	} else {
		dvb_dmx_swfilter_section_copy_dump(feed, &buf[p], (u16)count);
	}
	return 0;
}

static void dvb_dmx_swfilter_packet_type(dvb_demux_feed *feed, const u8 *buf)
{
	switch (feed->type) {
	case DMX_TYPE_TS:
		if (!feed->feed.ts.is_filtering)
			break;
		if (feed->ts_type & TS_PACKET) {
			if (feed->ts_type & TS_PAYLOAD_ONLY)
				dvb_dmx_swfilter_payload(feed, buf);
			else
				feed->cb.ts(buf, 188, nullptr, 0, &feed->feed.ts, 0);
		}
		// Independent of the branch above, so a feed with both flags gets its callback and the
		// decoder hook for the same packet.
		if ((feed->ts_type & TS_DECODER) && feed->demux->write_to_decoder)
			feed->demux->write_to_decoder(feed, buf, 188);
		break;
	case DMX_TYPE_SEC:
		if (!feed->feed.sec.is_filtering)
			break;
		if (dvb_dmx_swfilter_section_packet(feed, buf) < 0)
			feed->feed.sec.seclen = feed->feed.sec.secbufp = 0;
		break;
	default:
		break;
	}
}

// Counts packets and looks at the clock only at every 50000th. The first sample merely records the
// time, as there is nothing to compare it with.
static void speed_sample(dvb_demux *demux)
{
	if (++demux->speed_pkts_cnt % 50000)
		return;
	timespec now;
	getnstimeofday(&now);
	if (demux->speed_last_time.tv_sec && demux->speed_last_time.tv_nsec) {
		// The unsigned sum stays right when the nanosecond part went down: from 1.9 s to 2.1 s it
		// is 1000000000 + 100000000 - 900000000 = 200000000.
		u64 elapsed = (u64)(now.tv_sec - demux->speed_last_time.tv_sec) * 1000000000ull +
			      (u64)now.tv_nsec - (u64)demux->speed_last_time.tv_nsec;
		u64 ms = elapsed / 1000000;
		// 50000 packets make 73437 Kbits, so a sample interval of exactly 1000 ms is reported as
		// 73437 Kbits/sec.
		u64 kbits = (u64)demux->speed_pkts_cnt * 188 * 8 / 1024;
		/* Less than a millisecond since the last sample gives no figure. */
		if (ms)
			printk(KERN_INFO "TS speed %llu Kbits/sec \n", (unsigned long long)(kbits * 1000 / ms));
	}
	demux->speed_last_time = now;
	demux->speed_pkts_cnt = 0;
}

// Runs the optional checks on one aligned packet, then offers it to the listed feeds. The
// continuity check here only logs; section feeds keep their own counter.
static void dvb_dmx_swfilter_packet(dvb_demux *demux, const u8 *buf)
{
	u16 pid = ts_pid(buf);
	bool dvr_done = false;
	if (dvb_demux_speedcheck)
		speed_sample(demux);
	if (buf[1] & 0x80) {
		if (dvb_demux_tscheck && printk_ratelimit())
			printk("TEI detected. PID=0x%x data1=0x%x\n", pid, buf[1]);
		if (!dvb_demux_feed_err_pkts)
			return;
	} else if (demux->cnt_storage && dvb_demux_tscheck && pid != 0x1fff) {
		// Packets with the error bit take the other branch, so their possibly damaged counter
		// never changes what is expected next. PID 0x1fff, the null packets, is left out.
		u8 cc = buf[3] & 0x0f;
		if (demux->cnt_storage[pid] != cc && printk_ratelimit())
			printk("TS packet counter mismatch. PID=0x%x expected 0x%x got 0x%x\n", pid,
			       demux->cnt_storage[pid], cc);
		// The expectation follows the packet just seen, not the one hoped for, so a single gap is
		// reported once and not for every later packet.
		demux->cnt_storage[pid] = (u8)((cc + 1) & 0x0f);
	}
	dvb_demux_feed *feed;
	list_for_each_entry(feed, &demux->feed_list, list_link) {
		// 0x2000 is one more than a packet's PID can be, so it serves as the mark of a feed that
		// takes the whole stream.
		if (feed->pid != pid && feed->pid != 0x2000)
			continue;
		/* A packet reaches the DVR once, however many DVR feeds name its PID. */
		if (is_dvr_feed(feed)) {
			if (dvr_done)
				continue;
			dvr_done = true;
		}
		if (feed->pid == pid)
			dvb_dmx_swfilter_packet_type(feed, buf);
		else if (feed->pid == 0x2000)
			feed->cb.ts(buf, 188, nullptr, 0, &feed->feed.ts, 0);
	}
}

// For input already cut into 188-byte packets. A packet without its sync byte is skipped, but the
// step stays 188: there is no search for a new start and nothing is kept between calls.
void dvb_dmx_swfilter_packets(dvb_demux *demux, const u8 *buf, size_t count)
{
	for (; count > 0; count--, buf += 188)
		if (buf[0] == 0x47)
			dvb_dmx_swfilter_packet(demux, buf);
}

// In 204-byte streams a sync byte may arrive inverted, and 0xb8 is 0x47 with every bit flipped.
static bool is_sync(u8 b, bool s204) { return b == 0x47 || (s204 && b == 0xb8); }

/* The offset of the next sync byte from pos; after skipped bytes, one packet earlier when a sync byte lies there too. */
static size_t find_next_packet(const u8 *buf, size_t pos, size_t count, size_t pktsize, bool s204)
{
	size_t start = pos;
	while (pos < count && !is_sync(buf[pos], s204))
		pos++;
	// The scan would have stopped at any sync byte from start on, so the step back always lands
	// before start. If a false packet began at 0 and the scan from 188 stops at 200, a sync byte
	// at 12 moves the position back to 12, the likelier start of the true packet.
	if (pos != start && pos < count && pos >= pktsize && is_sync(buf[pos - pktsize], s204))
		pos -= pktsize;
	return pos;
}

// Finishes the packet cut off by the previous call, filters the whole packets in buf in place and
// stores what is left. The feed state and tsbuf carry over, so one demux must get its stream in
// order and with one packet size.
static void swfilter(dvb_demux *demux, const u8 *buf, size_t count, size_t pktsize)
{
	bool s204 = pktsize == 204;
	size_t p = 0;
	if (demux->tsbufp) {
		size_t i = (size_t)demux->tsbufp;
		// With 100 bytes kept from a 188-byte packet, 88 more complete it. If even those have not
		// all arrived, the new bytes are only added and nothing is filtered yet.
		size_t j = pktsize - i;
		if (count < j) {
			memcpy(&demux->tsbuf[i], buf, count);
			demux->tsbufp += (int)count;
			return;
		}
		memcpy(&demux->tsbuf[i], buf, j);
		if (demux->tsbuf[0] == 0x47)
			dvb_dmx_swfilter_packet(demux, demux->tsbuf);
		demux->tsbufp = 0;
		p += j;
	}
	for (;;) {
		p = find_next_packet(buf, p, count, pktsize, s204);
		if (p >= count || count - p < pktsize)
			break;
		// The caller's buffer is const, so a packet with an inverted sync byte is corrected in
		// tsbuf. That buffer is free here, since any kept tail has been used up above.
		if (s204 && buf[p] == 0xb8) {
			memcpy(demux->tsbuf, &buf[p], pktsize);
			demux->tsbuf[0] = 0x47;
			dvb_dmx_swfilter_packet(demux, demux->tsbuf);
		} else {
			dvb_dmx_swfilter_packet(demux, &buf[p]);
		}
		p += pktsize;
	}
	// Less than one packet remains, or nothing when the scan ran to the end, so the copy cannot
	// exceed a packet.
	size_t rest = count - p;
	if (rest) {
		memcpy(demux->tsbuf, &buf[p], rest);
		demux->tsbufp = (int)rest;
		// The sync byte is put right now because the next call accepts the completed packet only
		// if it begins with 0x47.
		if (s204 && demux->tsbuf[0] == 0xb8)
			demux->tsbuf[0] = 0x47;
	}
}

void dvb_dmx_swfilter(dvb_demux *demux, const u8 *buf, size_t count) { swfilter(demux, buf, count, 188); }

void dvb_dmx_swfilter_204(dvb_demux *demux, const u8 *buf, size_t count) { swfilter(demux, buf, count, 204); }

// Gives the whole buffer to the callback of the first feed slot, with no sync, PID or is_filtering
// test. Slot 0 must therefore hold a TS feed when this is called.
void dvb_dmx_swfilter_raw(dvb_demux *demux, const u8 *buf, size_t count)
{
	demux->feed[0].cb.ts(buf, count, nullptr, 0, &demux->feed[0].feed.ts, 0);
}

/* Slots and the feed list */

static dvb_demux_filter *dvb_dmx_filter_alloc(dvb_demux *demux)
{
	// The callers hold the demux mutex, so two of them cannot take the same slot. Null means that
	// every slot is in use.
	for (int i = 0; i < demux->filternum; i++)
		if (demux->filter[i].state == DMX_STATE_FREE) {
			demux->filter[i].state = DMX_STATE_ALLOCATED;
			return &demux->filter[i];
		}
	return nullptr;
}

static dvb_demux_feed *dvb_dmx_feed_alloc(dvb_demux *demux)
{
	for (int i = 0; i < demux->feednum; i++)
		if (demux->feed[i].state == DMX_STATE_FREE) {
			demux->feed[i].state = DMX_STATE_ALLOCATED;
			return &demux->feed[i];
		}
	return nullptr;
}

// Compares addresses and never looks at the feed's own link, so it also works for a slot that has
// not been on the list yet.
static bool dvb_demux_feed_find(dvb_demux_feed *feed)
{
	dvb_demux_feed *entry;
	list_for_each_entry(entry, &feed->demux->feed_list, list_link)
		if (entry == feed)
			return true;
	return false;
}

// Adding an entry twice would break the list's links, so a feed that is set again is reported and
// keeps its place.
static void dvb_demux_feed_add(dvb_demux_feed *feed)
{
	unsigned long flags = local_irq_save();
	if (dvb_demux_feed_find(feed))
		printk(KERN_ERR "%s: feed already in list (type=%x state=%x pid=%x)\n", "dvb_demux_feed_add", feed->type,
		       feed->state, feed->pid);
	else
		list_add(&feed->list_link, &feed->demux->feed_list);
	local_irq_restore(flags);
}

static void dvb_demux_feed_del(dvb_demux_feed *feed)
{
	unsigned long flags = local_irq_save();
	if (!dvb_demux_feed_find(feed))
		printk(KERN_ERR "%s: feed not in list (type=%x state=%x pid=%x)\n", "dvb_demux_feed_del", feed->type,
		       feed->state, feed->pid);
	else
		list_del(&feed->list_link);
	local_irq_restore(flags);
}

// These casts rely on the client's structure lying at the very start of the slot or demux. Moving
// it away from offset zero would break each operation that uses them.
static dvb_demux_feed *ts_slot(dmx_ts_feed *ts) { return reinterpret_cast<dvb_demux_feed *>(ts); }
static dvb_demux_feed *sec_slot(dmx_section_feed *sec) { return reinterpret_cast<dvb_demux_feed *>(sec); }
static dvb_demux *demux_of(dmx_demux *dmx) { return reinterpret_cast<dvb_demux *>(dmx); }

/* What the filter path reads changes with interrupts masked. */
static void set_filtering(dvb_demux_feed *feed, int *is_filtering, int filtering, int state)
{
	unsigned long flags = local_irq_save();
	*is_filtering = filtering;
	feed->state = state;
	local_irq_restore(flags);
}

/* TS feeds */

static int dmx_ts_feed_set(dmx_ts_feed *ts_feed, u16 pid, int ts_type, int pes_type, size_t circular_buffer_size,
			   timespec timeout)
{
	dvb_demux_feed *feed = ts_slot(ts_feed);
	dvb_demux *demux = feed->demux;
	// One PID more than a section feed may have, which leaves room for the value that selects the
	// whole stream.
	if (pid > DMX_MAX_PID + 1)
		return -EINVAL;
	if (mutex_lock_interruptible(&demux->mtx))
		return -ERESTARTSYS;
	if (ts_type & TS_DECODER) {
		if ((unsigned)pes_type >= DMX_TS_PES_OTHER) {
			mutex_unlock(&demux->mtx);
			return -EINVAL;
		}
		// Each decoder stream type has one holder at a time. The feed that already holds it may
		// set it again, for instance with a new PID.
		if (demux->pesfilter[pes_type] && demux->pesfilter[pes_type] != feed) {
			mutex_unlock(&demux->mtx);
			return -EINVAL;
		}
		demux->pesfilter[pes_type] = feed;
		demux->pids[pes_type] = pid;
	}
	// A newly claimed feed still has PID 0xffff at this point, so it matches no packet until the
	// next line gives it one. Stopping does not take it off the list; release does.
	dvb_demux_feed_add(feed);
	feed->pid = pid;
	feed->buffer_size = (int)circular_buffer_size;
	feed->timeout = timeout;
	feed->ts_type = ts_type;
	feed->pes_type = pes_type;
	if (feed->buffer_size)
		feed->buffer = nullptr;
	feed->state = DMX_STATE_READY;
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dmx_ts_feed_start_filtering(dmx_ts_feed *ts_feed)
{
	dvb_demux_feed *feed = ts_slot(ts_feed);
	dvb_demux *demux = feed->demux;
	if (mutex_lock_interruptible(&demux->mtx))
		return -ERESTARTSYS;
	// READY comes only from a set call. Stopping a TS feed puts it back to ALLOCATED, so it has to
	// be set again before another start.
	if (feed->state != DMX_STATE_READY || feed->type != DMX_TYPE_TS) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	if (!demux->start_feed) {
		mutex_unlock(&demux->mtx);
		return -ENODEV;
	}
	// The driver starts first, and filtering is switched on only if that worked. After a failure
	// the feed is still READY and the start can be tried again.
	int ret = demux->start_feed(feed);
	if (ret < 0) {
		mutex_unlock(&demux->mtx);
		return ret;
	}
	set_filtering(feed, &ts_feed->is_filtering, 1, DMX_STATE_GO);
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dmx_ts_feed_stop_filtering(dmx_ts_feed *ts_feed)
{
	dvb_demux_feed *feed = ts_slot(ts_feed);
	dvb_demux *demux = feed->demux;
	mutex_lock(&demux->mtx);
	// Depends on the order of the state values: everything below GO counts as not running.
	if (feed->state < DMX_STATE_GO) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	if (!demux->stop_feed) {
		mutex_unlock(&demux->mtx);
		return -ENODEV;
	}
	// Filtering is switched off even when the driver reports an error, and that error still goes
	// back to the caller.
	int ret = demux->stop_feed(feed);
	set_filtering(feed, &ts_feed->is_filtering, 0, DMX_STATE_ALLOCATED);
	mutex_unlock(&demux->mtx);
	return ret;
}

/* A free feed slot of that type, with the mutex held on success; null with *err set otherwise. */
static dvb_demux_feed *claim_feed(dvb_demux *demux, int type, int *err)
{
	if (mutex_lock_interruptible(&demux->mtx)) {
		*err = -ERESTARTSYS;
		return nullptr;
	}
	dvb_demux_feed *feed = dvb_dmx_feed_alloc(demux);
	if (!feed) {
		mutex_unlock(&demux->mtx);
		*err = -EBUSY;
		return nullptr;
	}
	feed->type = type;
	feed->demux = demux;
	// No packet can carry this PID, and it is not the whole-stream value either, so an unset feed
	// receives nothing.
	feed->pid = 0xffff;
	feed->buffer = nullptr;
	return feed;
}

static int dvbdmx_allocate_ts_feed(dmx_demux *dmx, dmx_ts_feed **ts_feed, dmx_ts_cb callback)
{
	dvb_demux *demux = demux_of(dmx);
	int err;
	dvb_demux_feed *feed = claim_feed(demux, DMX_TYPE_TS, &err);
	if (!feed)
		return err;
	feed->cb.ts = callback;
	feed->peslen = 0xfffa;
	*ts_feed = &feed->feed.ts;
	(*ts_feed)->parent = dmx;
	(*ts_feed)->priv = nullptr;
	(*ts_feed)->is_filtering = 0;
	(*ts_feed)->start_filtering = dmx_ts_feed_start_filtering;
	(*ts_feed)->stop_filtering = dmx_ts_feed_stop_filtering;
	(*ts_feed)->set = dmx_ts_feed_set;
	// A TS feed also occupies one filter slot, so TS feeds and section filters draw on the same
	// filternum. If none is left, the feed slot just claimed is given back.
	feed->filter = dvb_dmx_filter_alloc(demux);
	if (!feed->filter) {
		feed->state = DMX_STATE_FREE;
		mutex_unlock(&demux->mtx);
		return -EBUSY;
	}
	feed->filter->type = DMX_TYPE_TS;
	feed->filter->feed = feed;
	feed->filter->state = DMX_STATE_READY;
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dvbdmx_release_ts_feed(dmx_demux *dmx, dmx_ts_feed *ts_feed)
{
	dvb_demux *demux = demux_of(dmx);
	dvb_demux_feed *feed = ts_slot(ts_feed);
	mutex_lock(&demux->mtx);
	if (feed->state == DMX_STATE_FREE) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	feed->state = DMX_STATE_FREE;
	feed->filter->state = DMX_STATE_FREE;
	dvb_demux_feed_del(feed);
	// The slot returns to the PID that matches nothing.
	feed->pid = 0xffff;
	/*
	 * By holder, not by ts_type and pes_type: an unset slot keeps those of
	 * its last user, and a feed set again may hold a slot it no longer names.
	 */
	for (int i = 0; i < DMX_TS_PES_OTHER; i++)
		if (demux->pesfilter[i] == feed)
			demux->pesfilter[i] = nullptr;
	mutex_unlock(&demux->mtx);
	return 0;
}

/* Section feeds */

static int dmx_section_feed_allocate_filter(dmx_section_feed *sec_feed, dmx_section_filter **filter)
{
	dvb_demux_feed *feed = sec_slot(sec_feed);
	dvb_demux *demux = feed->demux;
	if (mutex_lock_interruptible(&demux->mtx))
		return -ERESTARTSYS;
	dvb_demux_filter *f = dvb_dmx_filter_alloc(demux);
	if (!f) {
		mutex_unlock(&demux->mtx);
		return -EBUSY;
	}
	// The packet path may be walking this chain, so the filter is filled in and linked as one
	// step. New filters go to the front and are tested first.
	unsigned long flags = local_irq_save();
	*filter = &f->filter;
	(*filter)->parent = sec_feed;
	(*filter)->priv = nullptr;
	f->feed = feed;
	f->type = DMX_TYPE_SEC;
	f->state = DMX_STATE_READY;
	f->next = feed->filter;
	feed->filter = f;
	local_irq_restore(flags);
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dmx_section_feed_set(dmx_section_feed *sec_feed, u16 pid, size_t circular_buffer_size, int check_crc)
{
	dvb_demux_feed *feed = sec_slot(sec_feed);
	dvb_demux *demux = feed->demux;
	if (pid > DMX_MAX_PID)
		return -EINVAL;
	if (mutex_lock_interruptible(&demux->mtx))
		return -ERESTARTSYS;
	dvb_demux_feed_add(feed);
	feed->pid = pid;
	feed->buffer_size = (int)circular_buffer_size;
	feed->feed.sec.check_crc = check_crc;
	feed->buffer = nullptr;
	feed->state = DMX_STATE_READY;
	mutex_unlock(&demux->mtx);
	return 0;
}

// Splits each filter's mask into the two forms that filter_matches() reads. Mask 0x3e with mode
// 0xc1 gives maskandmode 0x00 and maskandnotmode 0x3e, a pure "must differ" test. It runs only
// when the feed starts, so filter values have to be filled in before that.
static void prepare_secfilters(dvb_demux_feed *feed)
{
	for (dvb_demux_filter *f = feed->filter; f; f = f->next) {
		dmx_section_filter *sf = &f->filter;
		u8 doneq = 0;
		for (int i = 0; i < DMX_MAX_FILTER_SIZE; i++) {
			u8 mode = sf->filter_mode[i];
			u8 mask = sf->filter_mask[i];
			f->maskandmode[i] = mask & mode;
			doneq |= f->maskandnotmode[i] = mask & ~mode;
		}
		f->doneq = doneq ? 1 : 0;
	}
}

static int dmx_section_feed_start_filtering(dmx_section_feed *sec_feed)
{
	dvb_demux_feed *feed = sec_slot(sec_feed);
	dvb_demux *demux = feed->demux;
	if (mutex_lock_interruptible(&demux->mtx))
		return -ERESTARTSYS;
	if (sec_feed->is_filtering) {
		mutex_unlock(&demux->mtx);
		return -EBUSY;
	}
	// A section feed without filters could deliver nothing, so it is refused before the driver is
	// involved.
	if (!feed->filter) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	// Leftovers of an earlier run must not be joined to the first new packets.
	section_buffer_restart(sec_feed);
	if (!demux->start_feed) {
		mutex_unlock(&demux->mtx);
		return -ENODEV;
	}
	prepare_secfilters(feed);
	int ret = demux->start_feed(feed);
	if (ret < 0) {
		mutex_unlock(&demux->mtx);
		return ret;
	}
	set_filtering(feed, &sec_feed->is_filtering, 1, DMX_STATE_GO);
	mutex_unlock(&demux->mtx);
	return 0;
}

/* The caller holds the demux mutex. */
static int section_feed_stop_locked(dvb_demux_feed *feed)
{
	dvb_demux *demux = feed->demux;
	// Without a stop hook nothing changes, and the feed goes on filtering.
	if (!demux->stop_feed)
		return -ENODEV;
	int ret = demux->stop_feed(feed);
	// Unlike a TS feed, a section feed goes back to READY.
	set_filtering(feed, &feed->feed.sec.is_filtering, 0, DMX_STATE_READY);
	return ret;
}

static int dmx_section_feed_stop_filtering(dmx_section_feed *sec_feed)
{
	dvb_demux_feed *feed = sec_slot(sec_feed);
	mutex_lock(&feed->demux->mtx);
	int ret = section_feed_stop_locked(feed);
	mutex_unlock(&feed->demux->mtx);
	return ret;
}

static int dmx_section_feed_release_filter(dmx_section_feed *sec_feed, dmx_section_filter *filter)
{
	dvb_demux_filter *dvbdmxfilter = reinterpret_cast<dvb_demux_filter *>(filter);
	dvb_demux_feed *feed = sec_slot(sec_feed);
	dvb_demux *demux = feed->demux;
	mutex_lock(&demux->mtx);
	// The filter must belong to the feed it is released through; otherwise the wrong chain would
	// be searched while its slot was freed.
	if (dvbdmxfilter->feed != feed) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	// This stops the whole feed, not just the one filter. The remaining filters get sections again
	// only after a new start.
	if (sec_feed->is_filtering)
		section_feed_stop_locked(feed);
	unsigned long flags = local_irq_save();
	// Walking by the address of the link lets the first filter be removed in the same way as any
	// other.
	dvb_demux_filter **pp = &feed->filter;
	while (*pp && *pp != dvbdmxfilter)
		pp = &(*pp)->next;
	if (*pp)
		*pp = dvbdmxfilter->next;
	dvbdmxfilter->state = DMX_STATE_FREE;
	local_irq_restore(flags);
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dvbdmx_allocate_section_feed(dmx_demux *dmx, dmx_section_feed **sec_feed, dmx_section_cb callback)
{
	dvb_demux *demux = demux_of(dmx);
	int err;
	dvb_demux_feed *feed = claim_feed(demux, DMX_TYPE_SEC, &err);
	if (!feed)
		return err;
	feed->cb.sec = callback;
	feed->feed.sec.secbuf = feed->feed.sec.secbuf_base;
	feed->feed.sec.secbufp = feed->feed.sec.seclen = feed->feed.sec.tsfeedp = 0;
	feed->filter = nullptr;
	*sec_feed = &feed->feed.sec;
	(*sec_feed)->is_filtering = 0;
	(*sec_feed)->parent = dmx;
	(*sec_feed)->priv = nullptr;
	(*sec_feed)->set = dmx_section_feed_set;
	(*sec_feed)->allocate_filter = dmx_section_feed_allocate_filter;
	(*sec_feed)->start_filtering = dmx_section_feed_start_filtering;
	(*sec_feed)->stop_filtering = dmx_section_feed_stop_filtering;
	(*sec_feed)->release_filter = dmx_section_feed_release_filter;
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dvbdmx_release_section_feed(dmx_demux *dmx, dmx_section_feed *sec_feed)
{
	dvb_demux_feed *feed = sec_slot(sec_feed);
	dvb_demux *demux = demux_of(dmx);
	mutex_lock(&demux->mtx);
	if (feed->state == DMX_STATE_FREE) {
		mutex_unlock(&demux->mtx);
		return -EINVAL;
	}
	// Only the feed slot is freed here. Filters go back to their pool through release_filter.
	feed->state = DMX_STATE_FREE;
	dvb_demux_feed_del(feed);
	feed->pid = 0xffff;
	mutex_unlock(&demux->mtx);
	return 0;
}

/* The demux interface */

static int dvbdmx_open(dmx_demux *dmx)
{
	dvb_demux *demux = demux_of(dmx);
	if (demux->users >= DVB_DEMUX_MAX_USERS)
		return -EUSERS;
	demux->users++;
	return 0;
}

static int dvbdmx_close(dmx_demux *dmx)
{
	dvb_demux *demux = demux_of(dmx);
	if (demux->users == 0)
		return -ENODEV;
	demux->users--;
	return 0;
}

static int dvbdmx_write(dmx_demux *dmx, const char *buf, size_t count)
{
	dvb_demux *demux = demux_of(dmx);
	// Writing is for replay from memory only, so the connected frontend must have that source.
	if (!dmx->frontend || dmx->frontend->source != DMX_MEMORY_FE)
		return -EINVAL;
	/* The whole write is copied before any of it is filtered: a bad address filters nothing. */
	u8 *p = static_cast<u8 *>(kmalloc(count ? count : 1, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	if (user_read_block(p, buf, count)) {
		kfree(p);
		return -EFAULT;
	}
	// The mutex keeps feeds from being set or released during the filtering. Callbacks on this
	// path run with it held, so they must not call operations that take it.
	if (mutex_lock_interruptible(&demux->mtx)) {
		kfree(p);
		return -ERESTARTSYS;
	}
	dvb_dmx_swfilter(demux, p, count);
	kfree(p);
	mutex_unlock(&demux->mtx);
	if (signal_pending(current))
		return -EINTR;
	return (int)count;
}

static int dvbdmx_add_frontend(dmx_demux *dmx, dmx_frontend *frontend)
{
	list_add(&frontend->connectivity_list, &demux_of(dmx)->frontend_list);
	return 0;
}

static int dvbdmx_remove_frontend(dmx_demux *dmx, dmx_frontend *frontend)
{
	list_head *pos, *n;
	// The safe form of the walk remembers the next entry, so the current one may be unlinked.
	list_for_each_safe(pos, n, &demux_of(dmx)->frontend_list)
		if (list_entry(pos, dmx_frontend, connectivity_list) == frontend) {
			list_del(pos);
			return 0;
		}
	return -ENODEV;
}

static list_head *dvbdmx_get_frontends(dmx_demux *dmx)
{
	dvb_demux *demux = demux_of(dmx);
	return list_empty(&demux->frontend_list) ? nullptr : &demux->frontend_list;
}

static int dvbdmx_connect_frontend(dmx_demux *dmx, dmx_frontend *frontend)
{
	dvb_demux *demux = demux_of(dmx);
	// Only one frontend can be connected; it has to be disconnected before another takes its
	// place.
	if (dmx->frontend)
		return -EINVAL;
	mutex_lock(&demux->mtx);
	dmx->frontend = frontend;
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dvbdmx_disconnect_frontend(dmx_demux *dmx)
{
	dvb_demux *demux = demux_of(dmx);
	mutex_lock(&demux->mtx);
	dmx->frontend = nullptr;
	mutex_unlock(&demux->mtx);
	return 0;
}

static int dvbdmx_get_pes_pids(dmx_demux *dmx, u16 *pids)
{
	// The caller provides room for five values. Types never set since init read 0xffff.
	memcpy(pids, demux_of(dmx)->pids, 5 * sizeof(u16));
	return 0;
}

// The driver fills in filternum, feednum and its hooks beforehand. The feed and filter arrays are
// required, and failure to get either returns -ENOMEM with nothing left allocated.
int dvb_dmx_init(dvb_demux *dvbdemux)
{
	dmx_demux *dmx = &dvbdemux->dmx;
	dvbdemux->cnt_storage = nullptr;
	dvbdemux->users = 0;
	dvbdemux->filter = static_cast<dvb_demux_filter *>(vmalloc(sizeof(dvb_demux_filter) * (size_t)dvbdemux->filternum));
	if (!dvbdemux->filter)
		return -ENOMEM;
	dvbdemux->feed = static_cast<dvb_demux_feed *>(vmalloc(sizeof(dvb_demux_feed) * (size_t)dvbdemux->feednum));
	if (!dvbdemux->feed) {
		vfree(dvbdemux->filter);
		dvbdemux->filter = nullptr;
		return -ENOMEM;
	}
	for (int i = 0; i < dvbdemux->filternum; i++) {
		dvbdemux->filter[i].state = DMX_STATE_FREE;
		dvbdemux->filter[i].index = i;
	}
	for (int i = 0; i < dvbdemux->feednum; i++) {
		dvbdemux->feed[i].state = DMX_STATE_FREE;
		dvbdemux->feed[i].index = (unsigned)i;
	}
	dvbdemux->cnt_storage = static_cast<u8 *>(vmalloc(DMX_MAX_PID + 1));
	// Not fatal: the pointer stays null, and dvb_dmx_swfilter_packet() skips the counter check
	// when it is.
	if (!dvbdemux->cnt_storage)
		printk(KERN_WARNING "Couldn't allocate memory for TS/TEI check. Disabling it\n");
	INIT_LIST_HEAD(&dvbdemux->frontend_list);
	for (int i = 0; i < DMX_TS_PES_OTHER; i++) {
		dvbdemux->pesfilter[i] = nullptr;
		dvbdemux->pids[i] = 0xffff;
	}
	INIT_LIST_HEAD(&dvbdemux->feed_list);
	dvbdemux->playing = 0;
	dvbdemux->recording = 0;
	dvbdemux->tsbufp = 0;
	// A driver may bring its own CRC and copy routines. Only null pointers get the software
	// versions, so both fields must be set or cleared before init.
	if (!dvbdemux->check_crc32)
		dvbdemux->check_crc32 = dvb_dmx_crc32;
	if (!dvbdemux->memcopy)
		dvbdemux->memcopy = dvb_dmx_memcopy;
	dmx->frontend = nullptr;
	dmx->priv = dvbdemux;
	dmx->open = dvbdmx_open;
	dmx->close = dvbdmx_close;
	dmx->write = dvbdmx_write;
	dmx->allocate_ts_feed = dvbdmx_allocate_ts_feed;
	dmx->release_ts_feed = dvbdmx_release_ts_feed;
	dmx->allocate_section_feed = dvbdmx_allocate_section_feed;
	dmx->release_section_feed = dvbdmx_release_section_feed;
	dmx->add_frontend = dvbdmx_add_frontend;
	dmx->remove_frontend = dvbdmx_remove_frontend;
	dmx->get_frontends = dvbdmx_get_frontends;
	dmx->connect_frontend = dvbdmx_connect_frontend;
	dmx->disconnect_frontend = dvbdmx_disconnect_frontend;
	dmx->get_pes_pids = dvbdmx_get_pes_pids;
	mutex_init(&dvbdemux->mtx);
	return 0;
}

// Feeds and filters handed to clients point into these arrays, so none may be in use any more and
// no packet may still be passing through.
void dvb_dmx_release(dvb_demux *dvbdemux)
{
	vfree(dvbdemux->cnt_storage);
	vfree(dvbdemux->filter);
	vfree(dvbdemux->feed);
}
