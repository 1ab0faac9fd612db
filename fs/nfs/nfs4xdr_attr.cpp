/*
 * NFS version 4 attributes on the wire: the bitmaps each procedure asks
 * for, and the decoding of attribute lists (GETATTR results, directory
 * entries, file-system information, space, path limits, capabilities).
 *
 * An attribute list must come in ascending order and use up exactly the
 * length the server announced; a bit still set below the next attribute
 * we know is one no decoder consumed, and fails the list. Counts inside
 * values (names, locations, layout types, hints) are checked against the
 * reply before anything is read or stored.
 */
#include "nfs4xdr_shared.h"
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/kdev_t.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// The words hold attributes 0 to 31, 32 to 63 and 64 up. The pNFS open and locations bitmaps below
// reuse the first two, so a bit added here is asked for there too, and decode_getfattr_attrs needs
// a decoder for it or the list fails.
constinit const u32 nfs4_fattr_bitmap[3] = {
	FATTR4_WORD0_TYPE | FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE | FATTR4_WORD0_FSID | FATTR4_WORD0_FILEID,
	FATTR4_WORD1_MODE | FATTR4_WORD1_NUMLINKS | FATTR4_WORD1_OWNER | FATTR4_WORD1_OWNER_GROUP |
		FATTR4_WORD1_RAWDEV | FATTR4_WORD1_SPACE_USED | FATTR4_WORD1_TIME_ACCESS |
		FATTR4_WORD1_TIME_METADATA | FATTR4_WORD1_TIME_MODIFY,
	0,
};
static_assert(FATTR4_WORD0_TYPE == 0x2 && FATTR4_WORD1_TIME_MODIFY == 0x200000);

constinit const u32 nfs4_open_noattr_bitmap[3] = {
	FATTR4_WORD0_TYPE | FATTR4_WORD0_CHANGE | FATTR4_WORD0_FILEID,
	0,
	0,
};

constinit const u32 nfs4_pnfs_open_bitmap[3] = {
	nfs4_fattr_bitmap[0],
	nfs4_fattr_bitmap[1],
	FATTR4_WORD2_MDSTHRESHOLD,
};

constinit const u32 nfs4_statfs_bitmap[3] = {
	FATTR4_WORD0_FILES_AVAIL | FATTR4_WORD0_FILES_FREE | FATTR4_WORD0_FILES_TOTAL,
	FATTR4_WORD1_SPACE_AVAIL | FATTR4_WORD1_SPACE_FREE | FATTR4_WORD1_SPACE_TOTAL,
	0,
};

constinit const u32 nfs4_pathconf_bitmap[3] = { FATTR4_WORD0_MAXLINK | FATTR4_WORD0_MAXNAME, 0, 0 };

constinit const u32 nfs4_fsinfo_bitmap[3] = {
	FATTR4_WORD0_MAXFILESIZE | FATTR4_WORD0_MAXREAD | FATTR4_WORD0_MAXWRITE | FATTR4_WORD0_LEASE_TIME,
	FATTR4_WORD1_TIME_DELTA | FATTR4_WORD1_FS_LAYOUT_TYPES,
	FATTR4_WORD2_LAYOUT_BLKSIZE,
};

constinit const u32 nfs4_fs_locations_bitmap[3] = {
	nfs4_fattr_bitmap[0] | FATTR4_WORD0_FS_LOCATIONS,
	nfs4_fattr_bitmap[1] | FATTR4_WORD1_MOUNTED_ON_FILEID,
	0,
};

namespace {

// Indexed by the wire's file type, from 1 for a regular file to 9 for a named attribute; the zeros
// at 8 and 9 mean that those two have no file format bits. The range has to be checked before the
// lookup.
constexpr unsigned nfs4_type2fmt[] = { 0, S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFLNK, S_IFSOCK, S_IFIFO, 0, 0 };
constexpr u32 NFS4_MAX_NAME_MAPPED = 1024; /* names this long or longer are not mapped */

/*
 * The order check before attribute `bit` of word `w`: a lower bit still
 * set is an attribute no decoder took. Then whether `bit` is present,
 * clearing it.
 */
int attr_present(u32 *bitmap, unsigned w, u32 bit)
{
	// bit must be a single bit: bit - 1 is then the mask of all lower ones, so 0x200000 tests
	// against 0x1FFFFF. Only word w is looked at, so bits left over in an earlier word are not
	// noticed here.
	if (bitmap[w] & (bit - 1))
		return -EIO;
	if (!(bitmap[w] & bit))
		return 0;
	bitmap[w] &= ~bit;
	return 1;
}

int decode_nfstime4(xdr_stream *xdr, timespec *t)
{
	__be32 *p = xdr_inline_decode(xdr, 12);
	if (!p)
		return -EIO;
	u64 sec;
	p = xdr_decode_hyper(p, &sec);
	t->tv_sec = (long)(u32)sec;
	t->tv_nsec = (long)be32_to_cpu(*p);
	return 0;
}

/* One attribute of width 32 or 64 bits; 1 when present, 0 when not, or an error. */
int decode_attr_u32(xdr_stream *xdr, u32 *bitmap, unsigned w, u32 bit, u32 *v)
{
	int present = attr_present(bitmap, w, bit);
	if (present <= 0)
		return present;
	// decode_uint32 returns 0 on success, which the ?: turns into 1; an error is passed on
	// unchanged.
	return decode_uint32(xdr, v) ?: 1;
}

int decode_attr_u64(xdr_stream *xdr, u32 *bitmap, unsigned w, u32 bit, u64 *v)
{
	int present = attr_present(bitmap, w, bit);
	if (present <= 0)
		return present;
	return decode_uint64(xdr, v) ?: 1;
}

int decode_attr_time(xdr_stream *xdr, u32 *bitmap, unsigned w, u32 bit, timespec *t)
{
	int present = attr_present(bitmap, w, bit);
	if (present <= 0)
		return present;
	return decode_nfstime4(xdr, t) ?: 1;
}

/* A component or server name: pointed into the reply, never copied. */
int decode_component(xdr_stream *xdr, nfs4_string *s)
{
	u32 len;
	const u8 *data;
	if (decode_opaque_inline(xdr, 0xFFFFFFFFu, &len, &data))
		return -EIO;
	s->len = len;
	s->data = const_cast<char *>(reinterpret_cast<const char *>(data));
	return 0;
}

/* A path; read and dropped when path is null (a location beyond those kept). */
int decode_pathname(xdr_stream *xdr, nfs4_pathname *path)
{
	u32 n;
	if (decode_uint32(xdr, &n))
		return -EIO;
	if (path)
		path->ncomponents = 0;
	// An empty path is the root; it is stored as one component of length 0, so ncomponents is at
	// least 1 after a success.
	if (n == 0) {
		if (path) {
			path->ncomponents = 1;
			path->components[0].len = 0;
			path->components[0].data = nullptr;
		}
		return 0;
	}
	for (u32 i = 0; i < n; i++) {
		// Tested for each component, so a count such as 0xFFFFFFFF ends after
		// NFS4_PATHNAME_MAXCOMPONENTS rounds and never writes past components. It applies to
		// dropped paths as well.
		if (i >= NFS4_PATHNAME_MAXCOMPONENTS)
			return -EIO;
		nfs4_string dropped;
		if (decode_component(xdr, path ? &path->components[i] : &dropped))
			return -EIO;
		if (path)
			path->ncomponents = i + 1;
	}
	return 0;
}

int decode_attr_fs_locations(xdr_stream *xdr, u32 *bitmap, nfs4_fs_locations *res)
{
	int present = attr_present(bitmap, 0, FATTR4_WORD0_FS_LOCATIONS);
	if (present <= 0)
		return present;
	if (!res)
		return -EIO;
	if (decode_pathname(xdr, &res->fs_path))
		return -EIO;
	u32 n;
	if (decode_uint32(xdr, &n) || (int)n <= 0)
		return -EIO;
	res->nlocations = 0;
	for (u32 i = 0; i < n; i++) {
		/* locations past the tenth are read and dropped */
		nfs4_fs_location *loc = (unsigned)res->nlocations < NFS4_FS_LOCATIONS_MAXENTRIES
						? &res->locations[res->nlocations]
						: nullptr;
		u32 m;
		if (decode_uint32(xdr, &m))
			return -EIO;
		if (loc)
			loc->nservers = 0;
		// Each round takes at least a length word, so a huge m fails at the end of the reply.
		// Names that are not kept must still be read, because the root path follows them.
		for (u32 j = 0; j < m; j++) {
			nfs4_string dropped;
			bool keep = loc && loc->nservers < NFS4_FS_LOCATION_MAXSERVERS;
			if (decode_component(xdr, keep ? &loc->servers[loc->nservers] : &dropped))
				return -EIO;
			if (keep)
				loc->nservers++;
		}
		if (decode_pathname(xdr, loc ? &loc->rootpath : nullptr))
			return -EIO;
		if (loc)
			res->nlocations++;
	}
	return 1;
}

/* The owner or group: copied for the identity mapping to do later, or mapped now. */
int decode_attr_name(xdr_stream *xdr, u32 *bitmap, u32 bit, const nfs_server *server, nfs_fattr *fattr, bool group)
{
	int present = attr_present(bitmap, 1, bit);
	if (present <= 0)
		return present;
	u32 len;
	const u8 *data;
	if (decode_opaque_inline(xdr, 0xFFFFFFFFu, &len, &data))
		return -EIO;
	nfs4_string *deferred = group ? fattr->group_name : fattr->owner_name;
	// With a deferred string to fill, the name is copied so that it outlives the reply; the copy
	// is allocated and has to be freed by whoever ends up with fattr. GFP_ATOMIC keeps the
	// allocation from sleeping.
	if (deferred) {
		deferred->data = static_cast<char *>(kmemdup(data, len, GFP_ATOMIC));
		// A failed allocation does not fail the reply: the name has been consumed, so decoding
		// goes on, and the missing valid bit says that there is no name.
		if (deferred->data) {
			deferred->len = len;
			fattr->valid |= group ? NFS_ATTR_FATTR_GROUP_NAME : NFS_ATTR_FATTR_OWNER_NAME;
		}
		return 1;
	}
	// A name that is too long or that the mapping refuses sets no valid bit; the rest of the list
	// is still decoded.
	if (len < NFS4_MAX_NAME_MAPPED) {
		const char *name = reinterpret_cast<const char *>(data);
		if (group ? nfs_map_group_to_gid(server, name, len, &fattr->gid) == 0
			  : nfs_map_name_to_uid(server, name, len, &fattr->uid) == 0)
			fattr->valid |= group ? NFS_ATTR_FATTR_GROUP : NFS_ATTR_FATTR_OWNER;
	}
	return 1;
}

int decode_attr_mdsthreshold(xdr_stream *xdr, u32 *bitmap, nfs4_threshold *res)
{
	int present = attr_present(bitmap, 2, FATTR4_WORD2_MDSTHRESHOLD);
	if (present <= 0)
		return present;
	if (!res)
		return -EREMOTEIO;
	u32 n;
	if (decode_uint32(xdr, &n))
		return -EIO;
	if (n == 0)
		return 1;
	if (n > 1)
		printk(KERN_INFO "%s: Warning: Multiple pNFS layout drivers per filesystem not supported\n",
		       "decode_attr_mdsthreshold");
	u32 hint[3];
	u32 hint_len;
	if (decode_uint32(xdr, &res->l_type) || decode_attr_bitmap(xdr, hint) || decode_uint32(xdr, &hint_len))
		return -EIO;
	unsigned start = xdr_stream_pos(xdr);
	u64 *sizes[] = { &res->rd_sz, &res->wr_sz, &res->rd_io_sz, &res->wr_io_sz };
	for (unsigned i = 0; i < 4; i++) {
		*sizes[i] = 0;
		// Bit i announces the i-th size, and a size not announced is 0. The order of the table is
		// therefore the wire order and cannot be rearranged.
		if ((hint[0] & (1u << i)) && decode_uint64(xdr, sizes[i]))
			return -EIO;
	}
	// The hint's own length must match what the sizes took: hint[0] of 0x3 means two 8-byte sizes,
	// so hint_len has to be 16. Data that belongs to higher bits is not read and shows up here as
	// a mismatch.
	if (hint_len > 0xFFFFFFFCu || xdr_align_size(hint_len) != xdr_stream_pos(xdr) - start)
		return -EIO;
	res->bm = hint[0];
	return 1;
}

} // namespace

int decode_attr_bitmap(xdr_stream *xdr, u32 *bitmap)
{
	u32 n;
	bitmap[0] = bitmap[1] = bitmap[2] = 0;
	// Bounding n by the words left comes before the shift: 0x40000001 << 2 is 4 in 32 bits, so the
	// decode would take one word and the loop would read past it.
	if (decode_uint32(xdr, &n) || n > xdr->nwords)
		return -EIO;
	__be32 *p = xdr_inline_decode(xdr, n << 2);
	if (!p)
		return -EIO;
	// A longer bitmap is consumed whole, but only three words are kept; words not sent stay 0.
	for (u32 i = 0; i < n && i < 3; i++)
		bitmap[i] = be32_to_cpu(p[i]);
	return 0;
}

// savep is taken after the length word, so it marks where the values begin; verify_attr_len
// measures from there and must be given the same value.
int decode_attr_length(xdr_stream *xdr, u32 *attrlen, unsigned *savep)
{
	if (decode_uint32(xdr, attrlen))
		return -EIO;
	*savep = xdr_stream_pos(xdr);
	return 0;
}

int verify_attr_len(xdr_stream *xdr, unsigned savep, u32 attrlen)
{
	// Above 0xFFFFFFFC, rounding up to four reaches 2^32, which is 0 in 32 bits and would match a
	// list that consumed nothing, so that test comes first. An attrlen of 10 passes if 12 bytes
	// were used.
	if (attrlen > 0xFFFFFFFCu || xdr_align_size(attrlen) != xdr_stream_pos(xdr) - savep)
		return -EIO;
	return 0;
}

// Walks the attributes in ascending bit order within each word, so a new decoder has to go in at
// its place. Most fields get a default before their decoder runs, and a valid bit only if the
// value arrived. valid itself is only added to, so the caller must have initialised it; bitmap is
// used up. Returns 0 or a negative error, and after an error the earlier fields are already filled
// in.
int decode_getfattr_attrs(xdr_stream *xdr, u32 *bitmap, nfs_fattr *fattr, nfs_fh *fh, nfs4_fs_locations *fs_loc,
			  const nfs_server *server)
{
	int r;
	u32 v32;
	fattr->mode = 0;
	if (bitmap[0] & FATTR4_WORD0_SUPPORTED_ATTRS)
		return -EIO;
	r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_TYPE, &v32);
	if (r < 0)
		return r;
	if (r) {
		if (v32 < NF4REG || v32 > NF4NAMEDATTR)
			return -EIO;
		fattr->mode = (u16)nfs4_type2fmt[v32];
		fattr->valid |= NFS_ATTR_FATTR_TYPE;
	}
	fattr->change_attr = 0;
	r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_CHANGE, &fattr->change_attr);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_CHANGE;
	fattr->size = 0;
	r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_SIZE, &fattr->size);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_SIZE;
	fattr->fsid.major = fattr->fsid.minor = 0;
	r = attr_present(bitmap, 0, FATTR4_WORD0_FSID);
	if (r < 0)
		return r;
	if (r) {
		if (decode_uint64(xdr, &fattr->fsid.major) || decode_uint64(xdr, &fattr->fsid.minor))
			return -EIO;
		fattr->valid |= NFS_ATTR_FATTR_FSID;
	}
	r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_RDATTR_ERROR, &v32);
	if (r < 0)
		return r;
	// Cleared whether or not the attribute arrives, so a handle that was left out shows as size 0.
	if (fh)
		memset(fh, 0, sizeof(*fh));
	r = attr_present(bitmap, 0, FATTR4_WORD0_FILEHANDLE);
	if (r < 0)
		return r;
	if (r) {
		u32 len;
		const u8 *data;
		if (decode_opaque_inline(xdr, NFS4_FHSIZE, &len, &data))
			return -EIO;
		if (fh) {
			fh->size = (u16)len;
			memcpy(fh->data, data, len);
		}
	}
	fattr->fileid = 0;
	r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_FILEID, &fattr->fileid);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_FILEID;
	r = decode_attr_fs_locations(xdr, bitmap, fs_loc);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_V4_LOCATIONS;

	r = decode_attr_u32(xdr, bitmap, 1, FATTR4_WORD1_MODE, &v32);
	if (r < 0)
		return r;
	if (r) {
		// The file type was put into mode earlier from its own attribute, hence the |=. The mask
		// keeps the server from altering that type through the mode value.
		fattr->mode |= (u16)(v32 & 07777);
		fattr->valid |= NFS_ATTR_FATTR_MODE;
	}
	fattr->nlink = 1;
	r = decode_attr_u32(xdr, bitmap, 1, FATTR4_WORD1_NUMLINKS, &fattr->nlink);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_NLINK;
	fattr->uid = (u32)-2;
	r = decode_attr_name(xdr, bitmap, FATTR4_WORD1_OWNER, server, fattr, false);
	if (r < 0)
		return r;
	fattr->gid = (u32)-2;
	r = decode_attr_name(xdr, bitmap, FATTR4_WORD1_OWNER_GROUP, server, fattr, true);
	if (r < 0)
		return r;
	fattr->rdev = 0;
	r = attr_present(bitmap, 1, FATTR4_WORD1_RAWDEV);
	if (r < 0)
		return r;
	if (r) {
		u32 major, minor;
		if (decode_uint32(xdr, &major) || decode_uint32(xdr, &minor))
			return -EIO;
		// 12 bits of major and 20 of minor fit the packed form: 8 and 1 give 0x800001. Larger
		// numbers would spill into each other, so rdev stays 0 for them, though it still counts as
		// received.
		if (major < (1u << 12) && minor < (1u << 20))
			fattr->rdev = major << 20 | minor;
		fattr->valid |= NFS_ATTR_FATTR_RDEV;
	}
	fattr->du.nfs3.used = 0;
	r = decode_attr_u64(xdr, bitmap, 1, FATTR4_WORD1_SPACE_USED, &fattr->du.nfs3.used);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_SPACE_USED;
	const struct {
		u32 bit, valid;
		timespec *t;
	} times[] = {
		{ FATTR4_WORD1_TIME_ACCESS, NFS_ATTR_FATTR_ATIME, &fattr->atime },
		{ FATTR4_WORD1_TIME_METADATA, NFS_ATTR_FATTR_CTIME, &fattr->ctime },
		{ FATTR4_WORD1_TIME_MODIFY, NFS_ATTR_FATTR_MTIME, &fattr->mtime },
	};
	for (const auto &t : times) {
		t.t->tv_sec = t.t->tv_nsec = 0;
		r = decode_attr_time(xdr, bitmap, 1, t.bit, t.t);
		if (r < 0)
			return r;
		if (r)
			fattr->valid |= t.valid;
	}
	fattr->mounted_on_fileid = 0;
	r = decode_attr_u64(xdr, bitmap, 1, FATTR4_WORD1_MOUNTED_ON_FILEID, &fattr->mounted_on_fileid);
	if (r < 0)
		return r;
	if (r)
		fattr->valid |= NFS_ATTR_FATTR_MOUNTED_ON_FILEID;
	// The 1 for present has to become 0, as decode_getfattr_generic takes any non-zero result for
	// a failure.
	r = decode_attr_mdsthreshold(xdr, bitmap, fattr->mdsthreshold);
	return r < 0 ? r : 0;
}

/* A GETATTR result: header, bitmap, length, the list, and the length check. */
int decode_getfattr_generic(xdr_stream *xdr, nfs_fattr *fattr, nfs4_fs_locations *fs_loc, const nfs_server *server)
{
	u32 bitmap[3], attrlen;
	unsigned savep;
	int status = decode_op_hdr(xdr, OP_GETATTR);
	if (status)
		return status;
	if (decode_attr_bitmap(xdr, bitmap) || decode_attr_length(xdr, &attrlen, &savep))
		return -EIO;
	status = decode_getfattr_attrs(xdr, bitmap, fattr, nullptr, fs_loc, server);
	if (status)
		return status;
	return verify_attr_len(xdr, savep, attrlen);
}

int decode_getfattr(xdr_stream *xdr, nfs_fattr *fattr, const nfs_server *server)
{
	return decode_getfattr_generic(xdr, fattr, nullptr, server);
}

namespace {

/* The GETATTR framing of the fixed-set decoders; the body decodes between the length and its check. */
template <typename Body> int decode_fixed_getattr(xdr_stream *xdr, Body body)
{
	u32 bitmap[3], attrlen;
	unsigned savep;
	int status = decode_op_hdr(xdr, OP_GETATTR);
	if (status)
		return status;
	if (decode_attr_bitmap(xdr, bitmap) || decode_attr_length(xdr, &attrlen, &savep))
		return -EIO;
	// A body must return 0 on success: a leftover 1 from a decoder would end the call here and
	// skip the length check.
	status = body(bitmap);
	if (status)
		return status;
	return verify_attr_len(xdr, savep, attrlen);
}

/* MAXREAD and MAXWRITE: a size above 31 bits counts as the largest that is not. */
u32 clamp_io_size(u64 v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)v; }

} // namespace

int decode_fsinfo(xdr_stream *xdr, nfs_fsinfo *fsinfo)
{
	fsinfo->rtmult = fsinfo->wtmult = 512;
	return decode_fixed_getattr(xdr, [&](u32 *bitmap) {
		int r;
		fsinfo->lease_time = 60;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_LEASE_TIME, &fsinfo->lease_time)) < 0)
			return r;
		fsinfo->maxfilesize = 0;
		if ((r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_MAXFILESIZE, &fsinfo->maxfilesize)) < 0)
			return r;
		u64 v;
		u32 rt = 1024, wt = 1024;
		if ((r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_MAXREAD, &v)) < 0)
			return r;
		if (r)
			rt = clamp_io_size(v);
		if ((r = decode_attr_u64(xdr, bitmap, 0, FATTR4_WORD0_MAXWRITE, &v)) < 0)
			return r;
		if (r)
			wt = clamp_io_size(v);
		fsinfo->rtmax = fsinfo->rtpref = fsinfo->dtpref = rt;
		fsinfo->wtmax = fsinfo->wtpref = wt;
		fsinfo->time_delta.tv_sec = fsinfo->time_delta.tv_nsec = 0;
		if ((r = decode_attr_time(xdr, bitmap, 1, FATTR4_WORD1_TIME_DELTA, &fsinfo->time_delta)) < 0)
			return r;
		fsinfo->layouttype = 0;
		if ((r = attr_present(bitmap, 1, FATTR4_WORD1_FS_LAYOUT_TYPES)) < 0)
			return r;
		if (r) {
			u32 n;
			if (decode_uint32(xdr, &n) || n > xdr->nwords)
				return -EIO;
			if (n > 1)
				printk(KERN_INFO "NFS: %s: Warning: Multiple pNFS layout drivers per filesystem not supported\n",
				       "decode_first_pnfs_layout_type");
			// All n words are consumed to keep the position right, but only the first type is
			// used; an empty list leaves layouttype at 0.
			__be32 *p = xdr_inline_decode(xdr, n << 2);
			if (!p)
				return -EIO;
			if (n)
				fsinfo->layouttype = be32_to_cpu(*p);
		}
		/* no order check: word 2's other bits are left to the length check */
		fsinfo->blksize = 0;
		if (bitmap[2] & FATTR4_WORD2_LAYOUT_BLKSIZE) {
			bitmap[2] &= ~FATTR4_WORD2_LAYOUT_BLKSIZE;
			if (decode_uint32(xdr, &fsinfo->blksize))
				return -EIO;
		}
		return 0;
	});
}

int decode_statfs(xdr_stream *xdr, nfs_fsstat *fsstat)
{
	return decode_fixed_getattr(xdr, [&](u32 *bitmap) {
		// Rows go up by word and then by bit, as attr_present needs; a value the server leaves out
		// is 0.
		const struct {
			unsigned w;
			u32 bit;
			u64 *v;
		} rows[] = {
			{ 0, FATTR4_WORD0_FILES_AVAIL, &fsstat->afiles }, { 0, FATTR4_WORD0_FILES_FREE, &fsstat->ffiles },
			{ 0, FATTR4_WORD0_FILES_TOTAL, &fsstat->tfiles }, { 1, FATTR4_WORD1_SPACE_AVAIL, &fsstat->abytes },
			{ 1, FATTR4_WORD1_SPACE_FREE, &fsstat->fbytes },  { 1, FATTR4_WORD1_SPACE_TOTAL, &fsstat->tbytes },
		};
		for (const auto &row : rows) {
			*row.v = 0;
			int r = decode_attr_u64(xdr, bitmap, row.w, row.bit, row.v);
			if (r < 0)
				return r;
		}
		return 0;
	});
}

int decode_pathconf(xdr_stream *xdr, nfs_pathconf *pathconf)
{
	return decode_fixed_getattr(xdr, [&](u32 *bitmap) {
		int r;
		pathconf->max_link = 1;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_MAXLINK, &pathconf->max_link)) < 0)
			return r;
		pathconf->max_namelen = 1024;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_MAXNAME, &pathconf->max_namelen)) < 0)
			return r;
		return 0;
	});
}

int decode_server_caps(xdr_stream *xdr, nfs4_server_caps_res *res)
{
	return decode_fixed_getattr(xdr, [&](u32 *bitmap) {
		int r;
		res->attr_bitmask[0] = res->attr_bitmask[1] = res->attr_bitmask[2] = 0;
		// Handled apart because its value is itself a bitmap. The bit has to be cleared, or the
		// next decoder would take it for an attribute nobody consumed and fail the list.
		if (bitmap[0] & FATTR4_WORD0_SUPPORTED_ATTRS) {
			bitmap[0] &= ~FATTR4_WORD0_SUPPORTED_ATTRS;
			if (decode_attr_bitmap(xdr, res->attr_bitmask))
				return -EIO;
		}
		res->fh_expire_type = 0;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_FH_EXPIRE_TYPE, &res->fh_expire_type)) < 0)
			return r;
		res->has_links = 0;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_LINK_SUPPORT, &res->has_links)) < 0)
			return r;
		res->has_symlinks = 0;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_SYMLINK_SUPPORT, &res->has_symlinks)) < 0)
			return r;
		res->acl_bitmask = ACL4_SUPPORT_ALLOW_ACL | ACL4_SUPPORT_DENY_ACL;
		if ((r = decode_attr_u32(xdr, bitmap, 0, FATTR4_WORD0_ACLSUPPORT, &res->acl_bitmask)) < 0)
			return r;
		return 0;
	});
}

namespace {

/*
 * A name the directory cache may take: not empty, within the longest
 * name a component may have here, no '/' or NUL. "." and ".." only as
 * the client places them itself before a listing's first entries, with
 * the cookies 1 and 2 that no server hands out.
 */
bool nfs4_dirent_name_ok(const nfs_server *server, const char *name, u32 len, u64 cookie)
{
	// The smaller of the server's limit and NFS4_MAXNAMLEN; without a server, or with a namelen of
	// 0, only the latter applies.
	u32 max = server && server->namelen && server->namelen < NFS4_MAXNAMLEN ? server->namelen : NFS4_MAXNAMLEN;
	if (len == 0 || len > max)
		return false;
	if (memchr(name, '/', len) || memchr(name, '\0', len))
		return false;
	if (name[0] == '.' && len == 1)
		return cookie == 1;
	if (name[0] == '.' && name[1] == '.' && len == 2)
		return cookie == 2;
	return true;
}

} // namespace

// Returns 0 with one usable entry, -EBADCOOKIE with eof set at the end of the directory, and
// -EAGAIN when the data at hand runs out or cannot be decoded. An entry is a non-zero word, the
// cookie, the name and the attributes.
int nfs4_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int)
{
	for (;;) {
		__be32 *p = xdr_inline_decode(xdr, 4);
		if (!p)
			return -EAGAIN;
		if (*p == 0) {
			p = xdr_inline_decode(xdr, 4);
			// No entry follows; the second word tells whether the directory ends here or only this
			// reply does, and in the latter case more has to be fetched.
			if (!p || *p == 0)
				return -EAGAIN;
			entry->eof = 1;
			return -EBADCOOKIE;
		}
		p = xdr_inline_decode(xdr, 12);
		if (!p)
			return -EAGAIN;
		// Moves on for skipped entries as well, so prev_cookie is the cookie just before the entry
		// returned, even if that one was passed over.
		entry->prev_cookie = entry->cookie;
		p = xdr_decode_hyper(p, &entry->cookie);
		entry->len = be32_to_cpu(*p);
		p = xdr_inline_decode(xdr, entry->len);
		if (!p)
			return -EAGAIN;
		entry->name = reinterpret_cast<const char *>(p);

		entry->ino = 1;
		// Has to be emptied for each entry, as decode_getfattr_attrs only adds bits and those of
		// the last entry would show through.
		entry->fattr->valid = 0;
		u32 bitmap[3], attrlen;
		unsigned savep;
		if (decode_attr_bitmap(xdr, bitmap) || decode_attr_length(xdr, &attrlen, &savep))
			return -EAGAIN;
		if (decode_getfattr_attrs(xdr, bitmap, entry->fattr, entry->fh, nullptr, entry->server) < 0)
			return -EAGAIN;
		/* a name that cannot be a component here is passed over; its cookie still counts */
		if (nfs4_dirent_name_ok(entry->server, entry->name, entry->len, entry->cookie))
			break;
	}
	// On a mount point the two numbers differ, and the one of the directory underneath belongs to
	// this listing, so it wins. With neither, ino stays 1.
	if (entry->fattr->valid & NFS_ATTR_FATTR_MOUNTED_ON_FILEID)
		entry->ino = entry->fattr->mounted_on_fileid;
	else if (entry->fattr->valid & NFS_ATTR_FATTR_FILEID)
		entry->ino = entry->fattr->fileid;
	entry->d_type = DT_UNKNOWN;
	// The format bits shifted down by 12 are the DT_ values: S_IFDIR is 0040000, which becomes 4,
	// DT_DIR.
	if (entry->fattr->valid & NFS_ATTR_FATTR_TYPE)
		entry->d_type = (unsigned char)((entry->fattr->mode & S_IFMT) >> 12);
	return 0;
}
