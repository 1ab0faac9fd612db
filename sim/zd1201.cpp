/*
 * The ZD1201 adapter model (contract in zd1201.h), written from the
 * chip's message formats: commands and RID packets on bulk-out 2, frames
 * on bulk-out 1, everything the chip says queued for bulk-in 1.
 */
#include "zd1201.h"
#include <qarno/string.h>

namespace sim {

namespace {

constexpr u16 RID_PORTTYPE = 0xFC00, RID_MAC = 0xFC01, RID_DESIREDSSID = 0xFC02, 
	      RID_OWNSSID = 0xFC04, RID_BSSID = 0xFD42, RID_QUALITY = 0xFD43, RID_PROMISC = 0xFC85;

inline u16 le16(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline void put16(u8 *p, unsigned v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
}

// Bytes not listed in data are zero, so { 1 } with a length of 2 is the little-endian value 1.
struct rid_default {
	u16 rid;
	u16 len;
	u8 data[8];
};

// Entries hold at most eight bytes; the 34-byte SSID RIDs are therefore stored separately by
// zd1201_model_init. Command 0x0021 answers status 0 for a RID that is neither here nor stored
// later.
constexpr rid_default defaults[] = {
	{ 0xFC00, 2, { 1 } },
	{ 0xFC01, 6, { 0x02, 0x5a, 0x44, 0x12, 0x01, 0x07 } },
	{ 0xFC03, 2, { 6 } },
	{ 0xFC07, 2, { 0x08, 0x09 } },
	{ 0xFC09, 2, { 0 } },
	{ 0xFC0A, 2, { 0 } },
	{ 0xFC0C, 2, { 100 } },
	{ 0xFC23, 2, { 0 } },
	{ 0xFC28, 2, { 0 } },
	{ 0xFC2A, 2, { 1 } },
	{ 0xFC2B, 2, { 8 } },
	{ 0xFC2E, 2, { 0 } },
	{ 0xFC82, 2, { 0xc4, 0x09 } },
	{ 0xFC83, 2, { 0xc4, 0x09 } },
	{ 0xFC84, 2, { 15 } },
	{ 0xFC85, 2, { 0 } },
	{ 0xFD42, 6, {} },
	{ 0xFD43, 6, {} },
	{ 0xFD44, 2, { 11 } },
	{ 0xFDA0, 2, { 3 } },
};

// The first byte of each descriptor is its total length, which the control transfer uses as the
// size: 12 is 2 header bytes and five 2-byte characters.
const u8 strings[3][32] = {
	{ 4, 3, 0x09, 0x04 },
	{ 12, 3, 'Q', 0, 'a', 0, 'r', 0, 'n', 0, 'o', 0 },
	{ 14, 3, 'Z', 0, 'D', 0, '1', 0, '2', 0, '0', 0, '1', 0 },
};

zd1201_rid *find_rid(zd1201_model *z, u16 rid)
{
	for (unsigned i = 0; i < z->nrids; i++)
		if (z->rids[i].rid == rid)
			return &z->rids[i];
	return nullptr;
}

// Creates the RID or overwrites it in place. Data beyond ZD_RIDMAX is cut, and a new RID is
// dropped when the table is full, though existing ones can still be changed. The source must not
// lie inside the record itself, which is cleared before the copy.
void store_rid(zd1201_model *z, u16 rid, const u8 *data, unsigned len)
{
	if (len > ZD_RIDMAX)
		len = ZD_RIDMAX;
	zd1201_rid *r = find_rid(z, rid);
	if (!r) {
		if (z->nrids == ZD_RIDS)
			return;
		r = &z->rids[z->nrids++];
		r->rid = rid;
	}
	r->len = u16(len);
	memset(r->data, 0, sizeof(r->data));
	memcpy(r->data, data, len);
}

// Appends one bulk-in message to the ring. The bytes are copied, which is why callers can build
// messages in static buffers and reuse them at once. An empty or oversized message, or a full
// ring, is refused and counted in queue_full.
bool queue(zd1201_model *z, const u8 *bytes, unsigned len)
{
	if (z->qcount == ZD_QUEUE || len > ZD_XFER || len == 0) {
		z->queue_full++;
		return false;
	}
	unsigned slot = (z->qhead + z->qcount++) % ZD_QUEUE;
	memcpy(z->queue[slot], bytes, len);
	z->queue_len[slot] = u16(len);
	return true;
}

void respond(zd1201_model *z, u16 status, u16 rid, u16 length)
{
	u8 r[16] = {};
	put16(r + 4, status);
	put16(r + 6, rid);
	put16(r + 8, length);
	queue(z, r, sizeof(r));
}

/* RID data: a first 64-byte packet with an 8-byte header, later ones with 4, the last byte 3. */
void resource_data(zd1201_model *z, const zd1201_rid *r)
{
	static u8 out[ZD_XFER];
	unsigned pos = 0, done = 0, len = r ? r->len : 0;
	bool first = true;
	// The body runs at least once, so a null RID still yields an 8-byte header and the closing 3,
	// nine bytes in all. A 60-byte RID takes 56 bytes in the first packet and 4 in the second: 64
	// + 8 + 1 = 73 bytes.
	do {
		unsigned header = first ? 8 : 4;
		unsigned n = len - done < 64 - header ? len - done : 64 - header;
		memset(out + pos, 0, header);
		out[pos] = 3;
		if (first && r) {
			put16(out + pos + 4, len + 4);
			put16(out + pos + 6, r->rid);
		}
		if (r)
			memcpy(out + pos + header, r->data + done, n);
		done += n;
		pos += header + n;
		first = false;
	} while (done < len);
	out[pos++] = 3;
	queue(z, out, pos);
}

/* An information message of up to 60 payload bytes a chunk. */
void info_chunks(zd1201_model *z, const u8 *payload, unsigned len)
{
	static u8 out[ZD_XFER];
	unsigned pos = 0;
	for (unsigned off = 0, seq = 0; off < len; seq++) {
		unsigned n = len - off < 60 ? len - off : 60;
		memset(out + pos, 0, 64);
		out[pos] = 2;
		out[pos + 1] = u8(seq);
		put16(out + pos + 2, n);
		memcpy(out + pos + 4, payload + off, n);
		off += n;
		// Every chunk but the last fills 64 bytes; the last ends with its data. A payload of 130
		// bytes splits into 60, 60 and 10 and makes 64 + 64 + 14 = 142 bytes.
		pos += off < len ? 64 : 4 + n;
	}
	queue(z, out, pos);
}

void scan_results(zd1201_model *z)
{
	static u8 p[8 + ZD_APS * 62];
	memset(p, 0, sizeof(p));
	// An 8-byte header and 62 bytes for each access point: two give 132 bytes, announced as 66
	// words.
	unsigned len = 8 + z->naps * 62;
	put16(p, len / 2);
	put16(p + 2, 0xF101);
	for (unsigned i = 0; i < z->naps; i++) {
		u8 *r = p + 8 + i * 62;
		const zd1201_bss &b = z->aps[i];
		r[0] = b.channel;
		r[2] = b.noise;
		r[4] = b.signal;
		memcpy(r + 6, b.bssid, 6);
		put16(r + 14, b.capability);
		r[16] = b.ssid_len;
		// The name may fill 32 bytes, from 18 up to the rates at 50. A longer one is cut here,
		// while the length byte above is passed on as it is.
		memcpy(r + 18, b.ssid, b.ssid_len > 32 ? 32 : b.ssid_len);
		memcpy(r + 50, b.rates, 10);
	}
	info_chunks(z, p, len);
}

void link_status(zd1201_model *z, u16 status) { zd1201_model_info(z, 0xF200, status); }

/* Enabling as a station joins the network the desired SSID names. */
void enable(zd1201_model *z)
{
	// Set before the early return, so an access-point image or port type 3 is enabled without
	// joining anything.
	z->mac_enabled = true;
	u16 port = zd1201_model_rid16(z, RID_PORTTYPE);
	if (z->fw_ap || port == 3)
		return;
	const zd1201_rid *want = find_rid(z, RID_DESIREDSSID);
	unsigned wlen = want ? le16(want->data) : 0;
	z->joined = -1;
	for (unsigned i = 0; i < z->naps; i++) {
		const zd1201_bss &b = z->aps[i];
		// An empty or missing desired SSID takes the first access point in the list. The want
		// pointer is used only when wlen is non-zero, which implies that it was found.
		if (!wlen || (wlen == b.ssid_len && !memcmp(want->data + 2, b.ssid, wlen))) {
			z->joined = int(i);
			break;
		}
	}
	if (z->joined < 0)
		return;
	const zd1201_bss &b = z->aps[z->joined];
	// The BSSID and quality RIDs are filled before the link message is queued, so they already
	// describe the new network when the host sees it.
	store_rid(z, RID_BSSID, b.bssid, 6);
	u8 q[6] = {};
	put16(q, b.signal / 2);
	put16(q + 2, b.signal);
	put16(q + 4, b.noise);
	store_rid(z, RID_QUALITY, q, 6);
	z->associated = true;
	link_status(z, 1);
}

void disable(zd1201_model *z)
{
	// Only an associated station reports the lost link. z->joined keeps its index, so the
	// associated flag is what stops traffic afterwards.
	z->mac_enabled = false;
	if (z->associated)
		link_status(z, 2);
	z->associated = false;
}

void command(zd1201_model *z, const u8 *b)
{
	u16 cmd = le16(b + 4), parm0 = le16(b + 6), parm2 = le16(b + 10);
	z->commands++;
	// The log stops at ZD_LOG entries while z->commands goes on counting. A silent adapter still
	// logs the command but neither acts on it nor answers.
	if (z->ncmd < ZD_LOG)
		z->cmd_log[z->ncmd++] = { cmd, parm0, parm2 };
	if (z->silent)
		return;
	switch (cmd) {
	case 0x0000:
		z->mac_enabled = z->associated = false;
		z->tx_buffers = 0;
		break;
	case 0x0001:
		enable(z);
		break;
	case 0x0002:
		disable(z);
		break;
	case 0x000A:
		z->tx_buffers++;
		break;
	case 0x0011:
		// A raw inquiry reply is used once; clearing the pointer lets the next inquiry return real
		// scan results.
		if (parm0 == 0xF101 && z->inquiry_raw) {
			queue(z, z->inquiry_raw, z->inquiry_raw_len);
			z->inquiry_raw = nullptr;
		} else if (parm0 == 0xF101) {
			scan_results(z);
		}
		break;
	case 0x0021: {
		const zd1201_rid *r = find_rid(z, parm0);
		// Remembered even when the RID does not exist. Command 0x0017 returns data only for the
		// RID asked for last, and an empty resource for another.
		z->read_rid = parm0;
		respond(z, r ? 0x0100 : 0, parm0, r ? u16(r->len + 4) : 0);
		break;
	}
	case 0x0017:
		resource_data(z, parm0 == z->read_rid ? find_rid(z, parm0) : nullptr);
		break;
	case 0x0121:
		// A write takes effect only here, when the RID named matches the one collected by
		// rid_packet. The pending data is spent either way, and the answer is 0x0100 in both
		// cases.
		if (z->pending_valid && z->pending.rid == parm0) {
			store_rid(z, parm0, z->pending.data, z->pending.len);
			z->rid_writes++;
			if (z->nrid_log < ZD_LOG) {
				zd1201_logged_rid &l = z->rid_log[z->nrid_log++];
				l.rid = parm0;
				l.len = z->pending.len;
				memcpy(l.data, z->pending.data, 16);
			}
			/* Promiscuous reception is monitor mode: nothing joins. */
			if (parm0 == RID_PROMISC && z->pending.data[0])
				z->associated = false;
		}
		z->pending_valid = false;
		respond(z, 0x0100, parm0, 0);
		break;
	}
}

/* A RID write packet: the first names the RID and its length in 16-bit words. */
void rid_packet(zd1201_model *z, const u8 *b)
{
	if (b[1] == 0) {
		unsigned words = le16(b + 4);
		z->pending = {};
		z->pending.rid = le16(b + 6);
		// The word count includes the RID itself, so 18 words mean 34 bytes of data. A count of 0
		// gives length 0 instead of wrapping.
		unsigned len = words * 2 >= 2 ? words * 2 - 2 : 0;
		z->pending.len = u16(len > ZD_RIDMAX ? ZD_RIDMAX : len);
		memcpy(z->pending.data, b + 8, 8);
		z->pending_valid = true;
		return;
	}
	// The first packet carries 8 data bytes and later ones 12, so packet 1 lands at offset 8 and
	// packet 2 at 20. The copy is clipped at ZD_RIDMAX.
	unsigned off = 8 + (b[1] - 1u) * 12;
	if (z->pending_valid && off < ZD_RIDMAX)
		memcpy(z->pending.data + off, b + 4, off + 12 <= ZD_RIDMAX ? 12 : ZD_RIDMAX - off);
}

u16 ip_checksum(const u8 *p, unsigned len)
{
	u32 sum = 0;
	for (unsigned i = 0; i + 1 < len; i += 2)
		sum += u32(p[i] << 8 | p[i + 1]);
	if (len & 1)
		sum += u32(p[len - 1] << 8);
	// Carries are folded back until the sum fits 16 bits: 0x1FFFE becomes 0xFFFF, whose complement
	// is 0. The caller must zero the checksum field before summing.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return u16(~sum);
}

/* The access point's own stack: ARP and ICMP echo for its address. */
void responder(zd1201_model *z, const u8 *f, unsigned len)
{
	static u8 r[1600];
	// Relies on z->joined being a valid index, which data_frame checks before calling.
	const u8 *bssid = z->aps[z->joined].bssid;
	if (len >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 1 && !memcmp(f + 38, z->ap_ip, 4)) {
		memcpy(r, f + 6, 6);
		memcpy(r + 6, bssid, 6);
		memcpy(r + 12, f + 12, 8);
		r[21] = 2;
		memcpy(r + 22, bssid, 6);
		memcpy(r + 28, z->ap_ip, 4);
		memcpy(r + 32, f + 22, 10);
		z->arps_answered++;
		zd1201_model_send(z, r, 42);
		return;
	}
	if (len >= 42 && len <= sizeof(r) && f[12] == 0x08 && f[13] == 0x00 && !memcmp(f + 30, z->ap_ip, 4)) {
		unsigned ihl = (f[14] & 0xf) * 4u;
		if (f[23] != 1 || 14 + ihl + 8 > len || f[14 + ihl] != 8)
			return;
		memcpy(r, f, len);
		memcpy(r, f + 6, 6);
		memcpy(r + 6, bssid, 6);
		memcpy(r + 26, f + 30, 4);
		memcpy(r + 30, f + 26, 4);
		r[24] = r[25] = 0;
		u16 c = ip_checksum(r + 14, ihl);
		r[24] = u8(c >> 8);
		r[25] = u8(c);
		u8 *icmp = r + 14 + ihl;
		unsigned total = unsigned(f[16]) << 8 | f[17];
		// The ICMP length comes from the IP header, not the frame, so padding stays out of the
		// checksum: a 60-byte frame with total 28 and a 20-byte header sums 8 bytes. The test
		// below must pass before ilen is used.
		unsigned ilen = total - ihl;
		if (total < ihl + 8 || 14 + total > len)
			return;
		icmp[0] = 0;
		icmp[2] = icmp[3] = 0;
		c = ip_checksum(icmp, ilen);
		icmp[2] = u8(c >> 8);
		icmp[3] = u8(c);
		z->pings_answered++;
		zd1201_model_send(z, r, len);
	}
}

/* A frame from the station: SNAP, EtherType, payload, an optional zero byte, addresses, length, type 0. */
void data_frame(zd1201_model *z, const u8 *b, unsigned len)
{
	z->last_out_len = len;
	// The least is 23 bytes: SNAP 6, EtherType 2, addresses 12, length and type 3. A multiple of
	// 64 is refused because such a transfer would not end in a short packet.
	if (len < 6 + 2 + 12 + 3 || len % 64 == 0 || b[len - 1] != 0) {
		z->bad_from_host++;
		return;
	}
	unsigned body = unsigned(b[len - 3] << 8 | b[len - 2]);
	unsigned room = len - 15;
	unsigned pad = room - body;
	// The zero byte is allowed only where the frame would otherwise end on a 64-byte boundary: a
	// body of 49 makes 64 bytes, so one pad byte makes it 65. Testing body against room first
	// catches the case where pad has wrapped.
	if (body > room || pad > 1 || (pad && (b[body] != 0 || (body + 15) % 64 != 0)) || b[0] != 0xAA ||
	    b[1] != 0xAA || b[2] != 0x03) {
		z->bad_from_host++;
		return;
	}
	static u8 f[1600];
	// The 12 address bytes replace the 6 SNAP bytes, giving an Ethernet frame of body + 6 bytes.
	// The checks above leave body at 7 or more, so body - 6 stays positive.
	unsigned n = body + 6;
	if (n > sizeof(f)) {
		z->bad_from_host++;
		return;
	}
	memcpy(f, b + body + pad, 12);
	memcpy(f + 12, b + 6, body - 6);
	// Counted and kept before the association test, so a dropped frame can still be inspected.
	z->frames_from_host++;
	memcpy(z->last_from_host, f, n);
	z->last_from_host_len = n;
	if (!z->associated || z->joined < 0) {
		z->dropped_from_host++;
		return;
	}
	if (z->wire)
		z->wire(z, f, n);
	else
		responder(z, f, n);
}

/* One frame (or fragment) to the station: body from byte 0, then the 24-byte trailer and type 1. */
bool rx_frame(zd1201_model *z, const u8 *eth, const u8 *payload, unsigned plen, unsigned fragno, bool more)
{
	static u8 out[ZD_XFER];
	if (8 + plen + 25 > ZD_XFER)
		return false;
	static const u8 snap[6] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00 };
	memcpy(out, snap, 6);
	memcpy(out + 6, eth + 12, 2);
	memcpy(out + 8, payload, plen);
	unsigned d = 8 + plen + 24;
	const u8 *bssid = z->joined >= 0 ? z->aps[z->joined].bssid : eth + 6;
	// The fragment number takes the low four bits: sequence 5, fragment 2 gives 0x52.
	put16(out + d - 24, unsigned(z->seq) << 4 | fragno);
	memcpy(out + d - 22, bssid, 6);
	put16(out + d - 16, 0x0208 | (more ? 0x0400 : 0));
	memcpy(out + d - 14, eth, 6);
	memcpy(out + d - 8, eth + 6, 6);
	// An override of the body length lasts for one frame; -1 means none, because 0 is itself a
	// usable override. The length is stored high byte first, unlike the sequence number.
	unsigned blen = z->bad_body_len >= 0 ? unsigned(z->bad_body_len) : plen;
	z->bad_body_len = -1;
	out[d - 2] = u8(blen >> 8);
	out[d - 1] = u8(blen);
	out[d] = 1;
	unsigned total = d + 1;
	// The next cut_count frames are shortened to at most cut_next bytes, which removes the trailer
	// first.
	if (z->cut_count) {
		z->cut_count--;
		total = unsigned(z->cut_next) < total ? unsigned(z->cut_next) : total;
	}
	z->frames_to_host++;
	return queue(z, out, total);
}

} // namespace

const u8 zd1201_device_descriptor[18] = { 18, 1, 0x10, 0x01, 0, 0, 0, 64, 0xCE, 0x0A, 0x01, 0x12, 0x00, 0x02, 1, 2, 0, 1 };
const u8 zd1201_config_descriptor[39] = {
	9, 2, 39, 0, 1, 1, 0, 0x80, 100,
	9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	7, 5, 0x81, 2, 64, 0, 0,
	7, 5, 0x01, 2, 64, 0, 0,
	7, 5, 0x02, 2, 64, 0, 0,
};

void zd1201_model_init(zd1201_model *z, u16 vendor, u16 product)
{
	// Everything is cleared, so access points, hooks and fault settings must be set after this
	// call.
	memset(z, 0, sizeof(*z));
	z->m.speed = 2; /* full */
	z->m.transfer = zd1201_model_transfer;
	z->vendor = vendor;
	z->product = product;
	for (const rid_default &d : defaults)
		store_rid(z, d.rid, d.data, d.len);
	u8 empty[34] = {};
	store_rid(z, RID_DESIREDSSID, empty, 34);
	store_rid(z, RID_OWNSSID, empty, 34);
	// Both use -1 for none, since 0 is a valid access point index and a valid length.
	z->joined = -1;
	z->bad_body_len = -1;
	static const u8 ip[4] = { 192, 168, 77, 1 };
	memcpy(z->ap_ip, ip, 4);
}

int zd1201_model_transfer(ehci_device_model *dev, unsigned, unsigned ep, unsigned pid, u8 *buf, unsigned len, unsigned)
{
	// The cast requires the embedded device model m to be at the very start of zd1201_model.
	auto *z = reinterpret_cast<zd1201_model *>(dev);
	if (z->gone)
		return EHCI_XACT;
	if (ep == 0) {
		if (pid == EHCI_PID_SETUP) {
			// The request is kept for the data stage, which arrives in later calls; ctrl_pos
			// tracks how much of the reply has been sent.
			memcpy(z->setup, buf, 8);
			z->ctrl_pos = 0;
			/* The end of the upload: the image's mark says which firmware runs. */
			if (buf[0] == 0x40 && buf[1] == 2) {
				z->fw_ap = !memcmp(z->fw_mark, "ZD1201AP", 8);
				z->fw_running = !z->refuse_firmware && (z->fw_ap || !memcmp(z->fw_mark, "ZD1201FW", 8));
				// The literal's terminating zero supplies the second byte, so the port type
				// becomes 6.
				if (z->fw_ap)
					store_rid(z, RID_PORTTYPE, reinterpret_cast<const u8 *>("\6"), 2);
			}
			return 8;
		}
		u8 type = z->setup[0], req = z->setup[1];
		unsigned wlen = le16(z->setup + 6);
		if (pid == EHCI_PID_OUT) {
			if (type == 0x40 && req == 0 && len) {
				// The mark is the first eight bytes of the upload and may span packets: after a
				// 5-byte packet, the next one adds at most 3.
				if (z->fw_bytes < 8)
					memcpy(z->fw_mark + z->fw_bytes, buf, len < 8 - z->fw_bytes ? len : 8 - z->fw_bytes);
				z->fw_bytes += len;
				z->fw_chunks++;
				if (len > z->fw_max_chunk)
					z->fw_max_chunk = len;
			}
			return int(len);
		}
		if (!(type & 0x80) || !len)
			return 0;
		const u8 *src = nullptr;
		unsigned size = 0;
		u8 status;
		if (type == 0xC0 && req == 4) {
			if (z->no_status)
				return 0;
			status = z->fw_running ? 0 : 0x80;
			src = &status;
			size = 1;
		} else if (req == 6 && z->setup[3] == 1) {
			static u8 d[18];
			memcpy(d, zd1201_device_descriptor, 18);
			put16(d + 8, z->vendor);
			put16(d + 10, z->product);
			src = d;
			size = 18;
		} else if (req == 6 && z->setup[3] == 2) {
			src = zd1201_config_descriptor;
			size = sizeof(zd1201_config_descriptor);
		} else if (req == 6 && z->setup[3] == 3 && z->setup[2] < 3) {
			src = strings[z->setup[2]];
			size = src[0];
		} else if (req == 0) {
			static const u8 st[2] = {};
			src = st;
			size = 2;
		}
		if (!src)
			return EHCI_STALL;
		if (size > wlen)
			size = wlen;
		// Sends the next piece of the reply and gives 0 once it is used up: a 39-byte descriptor
		// read 8 bytes at a time goes out as 8, 8, 8, 8 and 7.
		unsigned n = len < size - (z->ctrl_pos < size ? z->ctrl_pos : size) ? len : size - (z->ctrl_pos < size ? z->ctrl_pos : size);
		memcpy(buf, src + z->ctrl_pos, n);
		z->ctrl_pos += n;
		return int(n);
	}
	// The bulk endpoints stall until an accepted image has been uploaded.
	if (!z->fw_running)
		return EHCI_STALL;
	if (ep == 2 && pid == EHCI_PID_OUT) {
		if (len == 16 && buf[0] == 0 && le16(buf + 2) == 0)
			command(z, buf);
		else if (len == 16 && buf[0] == 1)
			rid_packet(z, buf);
		return int(len);
	}
	if (ep == 1 && pid == EHCI_PID_OUT) {
		// The frame is not consumed, so the host controller can offer it again later.
		if (z->hold_frames)
			return EHCI_NAK;
		data_frame(z, buf, len);
		return int(len);
	}
	if (ep == 1 && pid == EHCI_PID_IN) {
		if (!z->qcount)
			return EHCI_NAK;
		unsigned slot = z->qhead;
		// One transfer takes one message. Whatever does not fit in len is lost, as the slot is
		// released below.
		unsigned n = z->queue_len[slot] < len ? z->queue_len[slot] : len;
		memcpy(buf, z->queue[slot], n);
		z->qhead = (z->qhead + 1) % ZD_QUEUE;
		z->qcount--;
		return int(n);
	}
	return EHCI_STALL;
}

void zd1201_model_add_bss(zd1201_model *z, const zd1201_bss &b)
{
	if (z->naps < ZD_APS)
		z->aps[z->naps++] = b;
}

const zd1201_rid *zd1201_model_rid(const zd1201_model *z, u16 rid)
{
	return find_rid(const_cast<zd1201_model *>(z), rid);
}

void zd1201_model_set_rid(zd1201_model *z, u16 rid, const void *data, unsigned len)
{
	store_rid(z, rid, static_cast<const u8 *>(data), len);
}

u16 zd1201_model_rid16(const zd1201_model *z, u16 rid)
{
	const zd1201_rid *r = zd1201_model_rid(z, rid);
	return r ? le16(r->data) : 0;
}

bool zd1201_model_send(zd1201_model *z, const u8 *frame, unsigned len)
{
	// In monitor mode frames pass without an association, but the MAC must be enabled in either
	// case.
	bool monitor = zd1201_model_rid16(z, RID_PROMISC) != 0;
	if (len < 14 || !z->mac_enabled || (!z->associated && !monitor))
		return false;
	// Advanced once before splitting, so all fragments of a frame share one 12-bit number; 0xfff
	// is followed by 0.
	z->seq = u16((z->seq + 1) & 0xfff);
	const u8 *payload = frame + 14;
	unsigned plen = len - 14;
	if (!z->frag_size || plen <= z->frag_size)
		return rx_frame(z, frame, payload, plen, 0, false);
	unsigned fragno = 0;
	for (unsigned off = 0; off < plen; fragno++) {
		// A 1000-byte payload with frag_size 400 goes out as 400, 400 and 200, with the more flag
		// on the first two. If one is refused, those before it stay queued.
		unsigned n = plen - off < z->frag_size ? plen - off : z->frag_size;
		if (!rx_frame(z, frame, payload + off, n, fragno, off + n < plen))
			return false;
		off += n;
	}
	return true;
}

bool zd1201_model_inject(zd1201_model *z, const void *bytes, unsigned len)
{
	// Queues the bytes as they are, with no check of the firmware, MAC or association state.
	return queue(z, static_cast<const u8 *>(bytes), len);
}

bool zd1201_model_info(zd1201_model *z, u16 infotype, u16 value, const u8 *addr)
{
	u8 m[16] = { 2 };
	put16(m + 4, 6);
	put16(m + 6, infotype);
	put16(m + 8, value);
	if (addr)
		memcpy(m + 10, addr, 6);
	return queue(z, m, sizeof(m));
}

const zd1201_logged_rid *zd1201_model_last_write(const zd1201_model *z, u16 rid)
{
	// Searches from the newest entry back, so the latest logged write wins; an empty log gives
	// null.
	for (unsigned i = z->nrid_log; i-- > 0;)
		if (z->rid_log[i].rid == rid)
			return &z->rid_log[i];
	return nullptr;
}

unsigned zd1201_model_writes(const zd1201_model *z, u16 rid)
{
	unsigned n = 0;
	// Counts logged writes only, so the result cannot exceed ZD_LOG even when z->rid_writes does.
	for (unsigned i = 0; i < z->nrid_log; i++)
		n += z->rid_log[i].rid == rid;
	return n;
}

unsigned zd1201_model_commands(const zd1201_model *z, u16 cmd)
{
	unsigned n = 0;
	for (unsigned i = 0; i < z->ncmd; i++)
		n += z->cmd_log[i].cmd == cmd;
	return n;
}

} // namespace sim
