/* The in-process peer on the MAC's wire (emac_peer.h). */
#include "emac_peer.h"
#include "emac.h"
#include "sim.h"
#include "timers.h"
#include <qarno/string.h>

namespace sim {

namespace {

constexpr unsigned FRAME_MAX = 1518;

struct frame {
	unsigned len;
	u8 data[FRAME_MAX];
};

struct pending {
	u64 due;      /* 0: held */
	u64 seq;      /* ties keep sending order */
	frame f;
	bool used;
};

struct peer {
	frame kept[EMAC_PEER_KEEP];
	pending queue[EMAC_PEER_PENDING];
	frame swapped;  /* waiting for the frame it is swapped with */
	bool have_swapped;
	u64 seq;
	bool discard;
	void (*watch)(const u8 *frame, unsigned len);
};

constinit peer p;

void deliver_due();
constinit device_event due_event = { 0, deliver_due };

// Takes the earliest due time among the used slots. Slots with a due time of 0 are passed over,
// and when nothing qualifies the event is not added.
void schedule()
{
	u64 next = 0;
	for (pending &q : p.queue)
		if (q.used && q.due && (!next || q.due < next))
			next = q.due;
	due_event.due_ns = next;
	if (next)
		device_event_add(&due_event);
}

void deliver_due()
{
	for (;;) {
		pending *first = nullptr;
		// Of the frames already due, the lowest sequence number goes first, whatever the due
		// times. With the clock at 600, frame 3 due at 500 goes before frame 4 due at 100; with
		// the clock at 200, frame 4 alone is due and overtakes it.
		for (pending &q : p.queue)
			if (q.used && q.due && q.due <= clock_ns() && (!first || q.seq < first->seq))
				first = &q;
		if (!first)
			break;
		first->used = false;
		if (emac_receive(first->f.data, first->f.len))
			emac_peer_seen.delivered++;
		else
			emac_peer_seen.refused++;
	}
	schedule();
}

void enqueue(const frame &f)
{
	for (pending &q : p.queue)
		if (!q.used) {
			q.used = true;
			q.seq = ++p.seq;
			q.due = emac_peer_sw.hold ? 0 : clock_ns() + emac_peer_sw.delay_ns;
			if (!q.due)
				q.due = 1;
			q.f = f;
			return;
		}
	fatal("emac_peer: too many frames pending", EMAC_PEER_PENDING);
}

void transmit(const u8 *data, unsigned len)
{
	// The index is the count before this frame, so once 64 slots are filled later frames are
	// counted but not stored.
	int i = (int)emac_peer_seen.captured++;
	if (p.watch)
		p.watch(data, len);
	if (p.discard || i >= EMAC_PEER_KEEP)
		return;
	frame &k = p.kept[i];
	k.len = len < FRAME_MAX ? len : FRAME_MAX;
	memcpy(k.data, data, k.len);
}

constinit emac_wire peer_wire = { transmit };

} // namespace

constinit emac_peer_switches emac_peer_sw;
constinit emac_peer_counts emac_peer_seen;

void emac_peer_attach()
{
	// This also clears the watch function and the discard flag, so both have to be set after
	// attaching.
	memset(&p, 0, sizeof(p));
	emac_peer_sw = {};
	emac_peer_seen = {};
	due_event.due_ns = 0;
	device_event_add(&due_event);
	emac_attach(&peer_wire);
}

void emac_peer_detach()
{
	// Counts and kept frames stay readable after the detach.
	emac_attach(nullptr);
	due_event.due_ns = 0;
}

void emac_peer_send(const u8 *data, unsigned len)
{
	if (len + 4 > FRAME_MAX)
		fatal("emac_peer: frame too long", len);
	unsigned n = ++emac_peer_seen.sent;
	// With lose_every at 3, frames 3, 6 and 9 are lost. A lost frame returns before the switches
	// below and uses none of them up.
	if (emac_peer_sw.lose_every && n % emac_peer_sw.lose_every == 0) {
		emac_peer_seen.lost++;
		return;
	}
	frame f;
	memcpy(f.data, data, len);
	u32 fcs = emac_fcs(data, len);
	memcpy(f.data + len, &fcs, 4);
	f.len = len + 4;
	if (emac_peer_sw.corrupt_next) {
		emac_peer_sw.corrupt_next--;
		// One bit flips in the middle, byte 30 of a 60-byte frame, so the check sequence appended
		// above no longer matches.
		f.data[len / 2] ^= 0x10;
	}
	int copies = 1;
	if (emac_peer_sw.duplicate_next) {
		emac_peer_sw.duplicate_next--;
		copies = 2;
	}
	if (emac_peer_sw.swap_next && !p.have_swapped) {
		p.swapped = f;
		p.have_swapped = true;
		return;
	}
	for (int c = 0; c < copies; c++)
		enqueue(f);
	// The frame set aside is queued after the newer one and gets the higher sequence number: A
	// then B leave as B, A. swap_next drops here, once the pair is complete.
	if (p.have_swapped) {
		p.have_swapped = false;
		emac_peer_sw.swap_next--;
		enqueue(p.swapped);
	}
	schedule();
}

void emac_peer_release()
{
	emac_peer_sw.hold = false;
	for (pending &q : p.queue)
		if (q.used && !q.due)
			q.due = clock_ns() ? clock_ns() : 1;
	deliver_due();
}

const u8 *emac_peer_frame(int i, unsigned *len)
{
	if (i < 0 || i >= EMAC_PEER_KEEP || i >= (int)emac_peer_seen.captured)
		return nullptr;
	*len = p.kept[i].len;
	return p.kept[i].data;
}

// The next captured frame goes into slot 0 again and overwrites what an earlier emac_peer_frame
// pointer shows.
void emac_peer_forget() { emac_peer_seen.captured = 0; }
void emac_peer_discard(bool on) { p.discard = on; }
void emac_peer_watch(void (*fn)(const u8 *, unsigned)) { p.watch = fn; }

} // namespace sim
