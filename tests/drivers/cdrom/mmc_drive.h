/*
 * A simulated MMC drive for the CD-ROM suites: a tray (open or closed,
 * locked against ejecting), a disc that can be inserted, changed and taken
 * out (data and audio tracks, sessions, a DVD's structures, the answers of
 * a writable medium), and the packet commands the layer and its drivers
 * send, answered as a drive answers them, with sense data on errors. Each
 * command's bytes are logged. Sector contents are a pattern of their
 * address, so a read can be checked without storing a disc.
 */
#pragma once

#include <qarno/cdrom.h>
#include <qarno/errno.h>
#include <qarno/string.h>
#include <qarno/types.h>

namespace mmcsim {

struct track {
	u8 ctrl; /* CDROM_DATA_TRACK for data */
	u32 start;
};

struct disc {
	int ntracks;
	track tracks[8];
	u32 leadout;
	int sessions;             /* the last session starts at last_session_lba with track last_session_track */
	u32 last_session_lba;
	u8 last_session_track;
	u16 profile;              /* GET CONFIGURATION's current profile */
	bool dvd;
	u8 physical[4][17];       /* READ DVD STRUCTURE format 0 per layer, answer bytes 4-20 */
	u8 cpst, rmi;
	u8 disckey[2048];
	u16 bca_len;              /* as the answer's length field says */
	u8 bca[188];
	u16 manufact_len;
	u8 manufact[2048];
	u8 disc_info[36];         /* READ DISC INFORMATION, length field included */
	u8 track_info[4][32];     /* READ TRACK INFORMATION of tracks 1-4 */
	u8 features;              /* FEAT_* */
};

constexpr u8 FEAT_RWRT = 1, FEAT_RWRT_CURRENT = 2, FEAT_HWDM = 4, FEAT_MRW = 8, FEAT_MRW_WRITE = 16;

/* The sense keys, codes and qualifiers the drive answers with. */
struct sense_code {
	u8 key, asc, ascq;
};
constexpr sense_code NO_SENSE = {0, 0, 0}, NOT_READY_TRAY_OPEN = {2, 0x3a, 2}, NOT_READY_NO_DISC = {2, 0x3a, 1},
		     INVALID_COMMAND = {5, 0x20, 0}, INVALID_FIELD = {5, 0x24, 0}, REMOVAL_PREVENTED = {5, 0x53, 2},
		     INCOMPATIBLE_FORMAT = {5, 0x30, 2}, HARDWARE_ERROR = {4, 0x08, 0};

struct drive {
	bool tray_open, locked;
	disc *d;                  /* null: no disc */
	u8 media_event;           /* the pending media event's code: 0 none, 2 new media, 3 removal */
	u8 volume[4];
	u8 vol_mask[4];           /* the audio page's changeable bits */
	u16 audio_bd_len;         /* block descriptor bytes before the audio page */
	int speed_kbs;            /* capabilities page's maximum read speed */
	u16 caps_bytes;           /* capabilities page bytes 2-3 and 4-5: read and write abilities */
	u8 caps_mech;             /* capabilities page byte 6 */
	bool no_read_cd;          /* READ CD is not supported */
	bool read_cd_hw_error;    /* READ CD of more than one frame fails with a hardware error */
	bool read_cd_hw_broken;   /* every READ CD fails with a hardware error */
	bool write_protect;
	bool mrw_page;            /* answers MODE SENSE of page 3 */
	int blocksize;
	int set_speed;
	int slots;                /* a changer's slots (0: not a changer), the current one, and which hold discs */
	int cur_slot;
	bool slot_disc[4];
	bool slot_changed[4];
	u16 mrw_bd_len;           /* block descriptor bytes of the MRW page's answer */
	u16 mrw_data_len;         /* its mode data length; 0: what the answer holds */
	u8 mrw_space;             /* the MRW page's address space: 1 general-purpose, 0 DMA */
	u8 audio_status;
	int rwrt_answers;         /* asks answered with the random-writable feature before it goes (0: all) */
	sense_code sense;
	u8 log[64][12];
	unsigned log_len[64];
	int nlog;
};

inline void put16(u8 *p, unsigned v)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}
inline void put32(u8 *p, unsigned v)
{
	put16(p, v >> 16);
	put16(p + 2, v);
}
inline unsigned get16(const u8 *p) { return unsigned(p[0]) << 8 | p[1]; }
inline unsigned get32(const u8 *p) { return get16(p) << 16 | get16(p + 2); }

/* The byte at offset i of the sector at lba. */
inline u8 pattern(u32 lba, unsigned i) { return u8(lba * 7 + i * 3 + (i >> 8)); }

inline void lba_to_msf(u32 lba, u8 *m)
{
	lba += 150;
	m[0] = u8(lba / (60 * 75));
	m[1] = u8(lba / 75 % 60);
	m[2] = u8(lba % 75);
}

/* A two-track CD: data at 0, audio at 1000, lead-out at 3000. */
inline void mixed_cd(disc *c)
{
	memset(c, 0, sizeof(*c));
	c->ntracks = 2;
	c->tracks[0] = {CDROM_DATA_TRACK, 0};
	c->tracks[1] = {0, 1000};
	c->leadout = 3000;
	c->sessions = 1;
	c->last_session_track = 1;
	c->profile = 0x08;
}

inline void audio_cd(disc *c)
{
	mixed_cd(c);
	c->tracks[0] = {0, 0};
}

/* A dual-layer DVD-ROM with its structures. */
inline void dvd_rom(disc *c)
{
	memset(c, 0, sizeof(*c));
	c->ntracks = 1;
	c->tracks[0] = {CDROM_DATA_TRACK, 0};
	c->leadout = 0x200000;
	c->sessions = 1;
	c->last_session_track = 1;
	c->profile = 0x10;
	c->dvd = true;
	for (int l = 0; l < 2; l++) {
		u8 *p = c->physical[l];
		p[0] = 0x01;               /* DVD-ROM, version 1 */
		p[1] = 0x02;               /* 120 mm, 10.08 Mbit/s */
		p[2] = u8(0x21 | (l << 4)); /* two layers, opposite track path on the second, embossed */
		p[3] = 0x10;
		p[5] = 0x03, p[6] = 0x00, p[7] = 0x00;           /* start 0x030000 */
		p[9] = 0xfc, p[10] = 0xff, p[11] = 0xff;         /* end 0xfcffff */
		p[13] = 0x00, p[14] = 0x41, p[15] = u8(0x3f + l); /* end of layer 0 */
		p[16] = l ? 0 : 0x80;      /* BCA present */
	}
	c->cpst = 1;
	c->rmi = 0xfe;
	for (int i = 0; i < 2048; i++)
		c->disckey[i] = u8(i ^ 0x5a);
	c->bca_len = 64;
	for (int i = 0; i < 188; i++)
		c->bca[i] = u8(0xb0 + i);
	c->manufact_len = 100;
	for (int i = 0; i < 2048; i++)
		c->manufact[i] = u8(i * 5);
}

inline void insert(drive *dr, disc *c)
{
	dr->d = c;
	dr->media_event = 2;
}

inline void remove(drive *dr)
{
	dr->d = nullptr;
	dr->media_event = 3;
}

inline void init(drive *dr, disc *c)
{
	memset(dr, 0, sizeof(*dr));
	dr->d = c;
	dr->volume[0] = dr->volume[1] = 0xff;
	dr->vol_mask[0] = dr->vol_mask[1] = 0xff;
	dr->speed_kbs = 24 * 176;
	dr->caps_bytes = 0x3b3f; /* reads CD-R, CD-RW, DVD; writes CD-R, CD-RW */
	dr->caps_mech = 0x29;    /* tray, lock, eject */
	dr->blocksize = 2048;
	dr->mrw_space = 1;
}

/* The answer and its length, copied into the caller's buffer. */
struct reply {
	u8 *buf;
	unsigned len; /* the caller's buffer */
	unsigned done;
	void put(const void *p, unsigned n)
	{
		if (n > len)
			n = len;
		memcpy(buf, p, n);
		done = n;
	}
};

inline int check(drive *dr, sense_code s)
{
	dr->sense = s;
	return s.key ? -EIO : 0;
}

inline int ready(drive *dr)
{
	if (dr->tray_open)
		return check(dr, NOT_READY_TRAY_OPEN);
	if (!dr->d)
		return check(dr, NOT_READY_NO_DISC);
	return 0;
}

inline int read_toc(drive *dr, const u8 *cmd, reply *r)
{
	bool msf = cmd[1] & 2;
	int format = cmd[2] & 0xf;
	disc *c = dr->d;
	u8 out[4 + 8 * 10];
	memset(out, 0, sizeof(out));
	auto addr = [&](u8 *p, u32 lba) {
		if (msf)
			lba_to_msf(lba, p + 1);
		else
			put32(p, lba);
	};
	if (format == 1) {
		put16(out, 10);
		out[2] = 1;
		out[3] = u8(c->sessions);
		out[5] = 0x10 | c->tracks[c->last_session_track - 1].ctrl;
		out[6] = c->last_session_track;
		addr(out + 8, c->last_session_lba);
		r->put(out, 12);
		return 0;
	}
	if (format != 0)
		return check(dr, INVALID_FIELD);
	int start = cmd[6], n = 0;
	out[2] = 1;
	out[3] = u8(c->ntracks);
	for (int t = 1; t <= c->ntracks + 1; t++) {
		bool lead = t == c->ntracks + 1;
		int num = lead ? CDROM_LEADOUT : t;
		if (num < start)
			continue;
		u8 *p = out + 4 + 8 * n++;
		p[1] = u8(0x10 | (lead ? c->tracks[c->ntracks - 1].ctrl : c->tracks[t - 1].ctrl));
		p[2] = u8(num);
		addr(p + 4, lead ? c->leadout : c->tracks[t - 1].start);
	}
	if (!n)
		return check(dr, INVALID_FIELD);
	put16(out, 2 + 8 * n);
	r->put(out, 4 + 8 * n);
	return 0;
}

/* Sector data: size bytes of each of count sectors from lba. */
inline int read_sectors(drive *dr, u32 lba, unsigned count, unsigned size, reply *r)
{
	if (lba + count > dr->d->leadout)
		return check(dr, {5, 0x21, 0});
	unsigned n = count * size;
	if (n > r->len)
		n = r->len;
	for (unsigned i = 0; i < n; i++)
		r->buf[i] = pattern(lba + i / size, i % size);
	r->done = n;
	return 0;
}

inline int read_cd(drive *dr, const u8 *cmd, reply *r)
{
	if (dr->no_read_cd)
		return check(dr, INVALID_COMMAND);
	u32 count = u32(cmd[6]) << 16 | get16(cmd + 7);
	if ((dr->read_cd_hw_error && count > 1) || dr->read_cd_hw_broken)
		return check(dr, HARDWARE_ERROR);
	unsigned size;
	switch (cmd[9]) {
	case 0x10:
		size = 2048;
		break;
	case 0x58:
		size = 2336;
		break;
	case 0xf8:
		size = 2352;
		break;
	default:
		return check(dr, INVALID_FIELD);
	}
	return read_sectors(dr, get32(cmd + 2), count, size, r);
}

inline int mode_sense(drive *dr, const u8 *cmd, reply *r)
{
	int page = cmd[2] & 0x3f, pc = cmd[2] >> 6;
	u8 out[64];
	memset(out, 0, sizeof(out));
	unsigned len;
	if (page == 0x2a) {
		u8 *p = out + 8;
		p[0] = 0x2a;
		p[1] = 0x18;
		put16(p + 2, dr->caps_bytes);
		p[4] = 0x01; /* plays audio */
		p[6] = dr->caps_mech;
		put16(p + 8, unsigned(dr->speed_kbs));
		len = 8 + 26;
	} else if (page == 0x0e) {
		u8 *p = out + 8 + dr->audio_bd_len;
		put16(out + 6, dr->audio_bd_len);
		p[0] = 0x0e;
		p[1] = 14;
		for (int ch = 0; ch < 4; ch++) {
			p[8 + 2 * ch] = u8(ch);
			p[9 + 2 * ch] = pc == 1 ? dr->vol_mask[ch] : dr->volume[ch];
		}
		len = 8 + dr->audio_bd_len + 16;
	} else if (page == 0x03 && dr->mrw_page) {
		put16(out + 6, dr->mrw_bd_len);
		out[8 + dr->mrw_bd_len] = 0x03;
		out[9 + dr->mrw_bd_len] = 6;
		out[8 + dr->mrw_bd_len + 3] = dr->mrw_space;
		len = 16;
		if (dr->mrw_data_len) {
			put16(out, dr->mrw_data_len);
			r->put(out, len);
			return 0;
		}
	} else if (page == 0x3f || page == 0x00) {
		out[3] = dr->write_protect ? 0x80 : 0;
		len = 8;
	} else {
		return check(dr, INVALID_FIELD);
	}
	put16(out, len - 2);
	r->put(out, len);
	return 0;
}

inline int mode_select(drive *dr, const u8 *buf, unsigned len)
{
	if (len < 8)
		return check(dr, INVALID_FIELD);
	const u8 *p = buf + 8 + get16(buf + 6);
	if (p + 16 <= buf + len && (p[0] & 0x3f) == 0x0e)
		for (int ch = 0; ch < 4; ch++)
			dr->volume[ch] = p[9 + 2 * ch];
	if (p + 4 <= buf + len && (p[0] & 0x3f) == 0x03)
		dr->mrw_space = p[3];
	return 0;
}

inline int get_configuration(drive *dr, const u8 *cmd, reply *r)
{
	u8 out[32];
	memset(out, 0, sizeof(out));
	disc *c = dr->d;
	put16(out + 6, c ? c->profile : 0);
	unsigned len = 8;
	unsigned feature = get16(cmd + 2);
	u8 f = c ? c->features : 0;
	u8 *p = out + 8;
	if (feature == 0x20 && (f & FEAT_RWRT) && dr->rwrt_answers >= 0) {
		if (dr->rwrt_answers && !--dr->rwrt_answers)
			dr->rwrt_answers = -1;
		put16(p, 0x20);
		p[2] = f & FEAT_RWRT_CURRENT ? 1 : 0;
		p[3] = 12;
		len += 16;
	} else if (feature == 0x24 && (f & FEAT_HWDM)) {
		put16(p, 0x24);
		p[2] = 1;
		len += 4;
	} else if (feature == 0x28 && (f & FEAT_MRW)) {
		put16(p, 0x28);
		p[2] = 1;
		p[3] = 4;
		p[4] = f & FEAT_MRW_WRITE ? 1 : 0;
		len += 8;
	}
	put32(out, len - 4);
	r->put(out, len);
	return 0;
}

inline int event_status(drive *dr, reply *r)
{
	u8 out[8] = {0, 6, 4, 0x10};
	out[4] = dr->media_event;
	out[5] = u8((dr->tray_open ? 1 : 0) | (dr->d ? 2 : 0));
	dr->media_event = 0;
	r->put(out, 8);
	return 0;
}

inline int dvd_structure(drive *dr, const u8 *cmd, reply *r)
{
	disc *c = dr->d;
	if (!c->dvd)
		return check(dr, INCOMPATIBLE_FORMAT);
	static u8 out[4 + 2048];
	memset(out, 0, sizeof(out));
	unsigned len;
	switch (cmd[7]) {
	case 0:
		if (cmd[6] > 1)
			return check(dr, INVALID_FIELD);
		memcpy(out + 4, c->physical[cmd[6]], 17);
		len = 4 + 17;
		break;
	case 1:
		out[4] = c->cpst;
		out[5] = c->rmi;
		len = 8;
		break;
	case 2:
		memcpy(out + 4, c->disckey, 2048);
		len = 4 + 2048;
		break;
	case 3:
		memcpy(out + 4, c->bca, sizeof(c->bca));
		len = 4 + (c->bca_len < 188 ? c->bca_len : 188);
		put16(out, c->bca_len);
		r->put(out, len);
		return 0;
	case 4:
		memcpy(out + 4, c->manufact, sizeof(c->manufact));
		len = 4 + 2048;
		put16(out, c->manufact_len);
		r->put(out, len);
		return 0;
	default:
		return check(dr, INVALID_FIELD);
	}
	put16(out, len - 2);
	r->put(out, len);
	return 0;
}

inline int subchannel(drive *dr, reply *r)
{
	u8 out[16] = {0, dr->audio_status, 0, 12, 1};
	disc *c = dr->d;
	out[5] = u8(0x10 | c->tracks[1].ctrl);
	out[6] = 2;
	out[7] = 1;
	lba_to_msf(c->tracks[1].start + 75, out + 9);
	out[13] = 0, out[14] = 1, out[15] = 0; /* one second into the track */
	r->put(out, 16);
	return 0;
}

inline int mech_status(drive *dr, reply *r)
{
	if (!dr->slots)
		return check(dr, INVALID_COMMAND);
	u8 out[8 + 4 * 4];
	memset(out, 0, sizeof(out));
	out[0] = u8(dr->cur_slot);
	out[5] = u8(dr->slots);
	put16(out + 6, unsigned(4 * dr->slots));
	for (int i = 0; i < dr->slots; i++)
		out[8 + 4 * i] = u8((dr->slot_disc[i] ? 0x80 : 0) | (dr->slot_changed[i] ? 1 : 0));
	r->put(out, unsigned(8 + 4 * dr->slots));
	return 0;
}

inline int load_unload(drive *dr, const u8 *cmd)
{
	if (!dr->slots)
		return check(dr, INVALID_COMMAND);
	if ((cmd[4] & 3) == 3) {
		if (cmd[8] >= dr->slots)
			return check(dr, INVALID_FIELD);
		dr->cur_slot = cmd[8];
		dr->media_event = 2;
	}
	return 0;
}

inline int start_stop(drive *dr, const u8 *cmd)
{
	switch (cmd[4] & 3) {
	case 2:
		if (dr->locked)
			return check(dr, REMOVAL_PREVENTED);
		dr->tray_open = true;
		return 0;
	case 3:
		if (dr->tray_open && dr->d)
			dr->media_event = 2;
		dr->tray_open = false;
		return 0;
	default:
		dr->audio_status = cmd[4] & 1 ? CDROM_AUDIO_NO_STATUS : CDROM_AUDIO_COMPLETED;
		return 0;
	}
}

/* Runs one command: 0, or -EIO with the sense data set. */
inline int execute(drive *dr, const u8 *cmd, u8 *buf, unsigned len, unsigned *done)
{
	if (dr->nlog < 64) {
		memcpy(dr->log[dr->nlog], cmd, 12);
		dr->log_len[dr->nlog] = len;
	}
	dr->nlog++;
	reply r = {buf, buf ? len : 0, 0};
	int ret;
	dr->sense = NO_SENSE;
	switch (cmd[0]) {
	case 0x00:
		ret = ready(dr);
		break;
	case 0x1b:
		ret = start_stop(dr, cmd);
		break;
	case 0x1e:
		dr->locked = cmd[4] & 1;
		ret = 0;
		break;
	case 0x5a:
		ret = mode_sense(dr, cmd, &r);
		break;
	case 0x55:
		ret = mode_select(dr, buf, len);
		break;
	case 0x15:
		dr->blocksize = buf && len >= 12 ? int(get16(buf + 10)) : dr->blocksize;
		ret = 0;
		break;
	case 0x46:
		ret = get_configuration(dr, cmd, &r);
		break;
	case 0x4a:
		ret = event_status(dr, &r);
		break;
	case 0xbd:
		ret = mech_status(dr, &r);
		break;
	case 0xa6:
		ret = load_unload(dr, cmd);
		break;
	case 0xbb:
		dr->set_speed = int(get16(cmd + 2));
		ret = 0;
		break;
	case 0x35:
	case 0x5b:
	case 0x04:
	case 0x45:
	case 0x47:
	case 0x4b:
		ret = ready(dr);
		break;
	case 0x43:
	case 0x28:
	case 0xbe:
	case 0x51:
	case 0x52:
	case 0xad:
	case 0x42:
		if ((ret = ready(dr)))
			break;
		switch (cmd[0]) {
		case 0x43:
			ret = read_toc(dr, cmd, &r);
			break;
		case 0x28:
			ret = read_sectors(dr, get32(cmd + 2), get16(cmd + 7), unsigned(dr->blocksize), &r);
			break;
		case 0xbe:
			ret = read_cd(dr, cmd, &r);
			break;
		case 0x51:
			r.put(dr->d->disc_info, get16(dr->d->disc_info) + 2);
			break;
		case 0x52: {
			unsigned t = get16(cmd + 4);
			if (t < 1 || t > 4)
				ret = check(dr, INVALID_FIELD);
			else
				r.put(dr->d->track_info[t - 1], get16(dr->d->track_info[t - 1]) + 2);
			break;
		}
		case 0xad:
			ret = dvd_structure(dr, cmd, &r);
			break;
		default:
			ret = subchannel(dr, &r);
		}
		break;
	default:
		ret = check(dr, INVALID_COMMAND);
	}
	if (done)
		*done = r.done;
	return ret;
}

/* The fixed-format sense of the last command. */
inline void fill_sense(const drive *dr, request_sense *s)
{
	memset(s, 0, 18);
	s->error_code = 0x70;
	s->sense_key = dr->sense.key & 0xf;
	s->add_sense_len = 10;
	s->asc = dr->sense.asc;
	s->ascq = dr->sense.ascq;
}

/* Index of the last logged command with opcode op at or after from, or -1. */
inline int find(const drive *dr, u8 op, int from = 0)
{
	for (int i = from; i < dr->nlog && i < 64; i++)
		if (dr->log[i][0] == op)
			return i;
	return -1;
}

inline int count(const drive *dr, u8 op)
{
	int n = 0;
	for (int i = 0; i < dr->nlog && i < 64; i++)
		n += dr->log[i][0] == op;
	return n;
}

} // namespace mmcsim
