/*
 * NFS version 4 attribute lists as the decoders read them, from bytes
 * packed from the protocol's XDR (tests/vectors/nfs4-xdr-vectors): a file's
 * attributes, the order and length checks, file-system information,
 * referral locations, and directory entries, whose names must be ones a
 * directory can hold.
 */
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include <asm/page.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/slab.h>

namespace {

constinit nfs4xt::world w;
nfs_fattr fattr;

int getattr_reply(nfsxt::call &c, const char *vec)
{
	nfs4_getattr_res res = {};
	res.server = &w.server;
	res.fattr = &fattr;
	memset(&fattr, 0, sizeof(fattr));
	return nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, vec, &res);
}

} // namespace

KTEST(nfs4_xdr_attr, a_files_attributes_fill_the_attribute_record)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	/* names kept for the identity mapping to do later */
	nfs4_string owner = {}, group = {};
	nfs4_getattr_res res = {};
	res.server = &w.server;
	res.fattr = &fattr;
	memset(&fattr, 0, sizeof(fattr));
	fattr.owner_name = &owner;
	fattr.group_name = &group;
	KT_ASSERT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, "r_getattr", &res), 0);
	KT_EXPECT_EQ(fattr.valid, NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_CHANGE | NFS_ATTR_FATTR_SIZE |
					  NFS_ATTR_FATTR_FSID | NFS_ATTR_FATTR_FILEID | NFS_ATTR_FATTR_MODE |
					  NFS_ATTR_FATTR_NLINK | NFS_ATTR_FATTR_OWNER_NAME | NFS_ATTR_FATTR_GROUP_NAME |
					  NFS_ATTR_FATTR_RDEV | NFS_ATTR_FATTR_SPACE_USED | NFS_ATTR_FATTR_ATIME |
					  NFS_ATTR_FATTR_CTIME | NFS_ATTR_FATTR_MTIME | NFS_ATTR_FATTR_MOUNTED_ON_FILEID);
	KT_EXPECT_EQ(fattr.mode, 0100644u);
	KT_EXPECT_EQ(fattr.change_attr, 0x123456789ull);
	KT_EXPECT_EQ(fattr.size, 5000u);
	KT_EXPECT_EQ(fattr.fsid.major, 7u);
	KT_EXPECT_EQ(fattr.fsid.minor, 8u);
	KT_EXPECT_EQ(fattr.fileid, 0x55667788u);
	KT_EXPECT_EQ(fattr.nlink, 2u);
	KT_EXPECT_EQ(owner.len, 13u);
	KT_EXPECT_MEMEQ(owner.data, "alice@example", 13);
	KT_EXPECT_MEMEQ(group.data, "staff@example", 13);
	KT_EXPECT_EQ(fattr.uid, (u32)-2);
	KT_EXPECT_EQ(fattr.rdev, (5u << 20) | 6);
	KT_EXPECT_EQ(fattr.du.nfs3.used, 40960u);
	KT_EXPECT_EQ(fattr.atime.tv_sec, 1700000000);
	KT_EXPECT_EQ(fattr.atime.tv_nsec, 11);
	KT_EXPECT_EQ(fattr.ctime.tv_sec, 1700000001); /* TIME_METADATA comes before TIME_MODIFY */
	KT_EXPECT_EQ(fattr.mtime.tv_nsec, 33);
	KT_EXPECT_EQ(fattr.mounted_on_fileid, 0x99u);
	kfree(owner.data);
	kfree(group.data);
}

KTEST(nfs4_xdr_attr, attributes_out_of_order_unknown_or_of_the_wrong_length_fail_the_list)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	struct {
		const char *vec;
		int result;
	} rows[] = {
		{ "r_attr_supported", -EIO },   /* SUPPORTED_ATTRS has no place in a GETATTR result */
		{ "r_attr_type0", -EIO },
		{ "r_attr_type10", -EIO },
		{ "r_attr_len_long", -EIO },    /* the length one word more than the attributes */
		{ "r_attr_len_short", -EIO },
		{ "r_attr_unknown_low", -EIO }, /* FH_EXPIRE_TYPE left unread below SIZE */
		{ "r_attr_bitmap_huge", -EIO }, /* a bitmap count whose bytes pass 32 bits */
		{ "r_attr_unasked_locations", -EIO },
		{ "r_attr_type8", 0 },
		{ "r_attr_rawdev_big", 0 },
	};
	for (const auto &row : rows)
		KT_EXPECT_EQ(getattr_reply(c, row.vec), row.result);

	KT_EXPECT_EQ(getattr_reply(c, "r_attr_type8"), 0);
	KT_EXPECT_EQ(fattr.valid, NFS_ATTR_FATTR_TYPE);
	KT_EXPECT_EQ(fattr.mode, 0u);
	KT_EXPECT_EQ(getattr_reply(c, "r_attr_rawdev_big"), 0); /* a major above 12 bits: no number, but valid */
	KT_EXPECT_EQ(fattr.valid, NFS_ATTR_FATTR_RDEV);
	KT_EXPECT_EQ(fattr.rdev, 0u);
	KT_EXPECT_EQ(getattr_reply(c, "r_attr_rawdev"), 0);
	KT_EXPECT_EQ(fattr.rdev, (5u << 20) | 1);
}

KTEST(nfs4_xdr_attr, file_system_information_has_defaults_and_clamps_sizes_to_31_bits)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_fsinfo info;
	memset(&info, 0xff, sizeof(info));
	nfs4_fsinfo_res res = {};
	res.fsinfo = &info;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FSINFO, "r_fsinfo", &res), 0);
	KT_EXPECT_EQ(info.lease_time, 90u);
	KT_EXPECT_EQ(info.maxfilesize, 1ull << 40);
	KT_EXPECT_EQ(info.rtmax, 0x7FFFFFFFu); /* MAXREAD 2^32 */
	KT_EXPECT_EQ(info.rtpref, 0x7FFFFFFFu);
	KT_EXPECT_EQ(info.dtpref, 0x7FFFFFFFu);
	KT_EXPECT_EQ(info.wtmax, 1024u);       /* no MAXWRITE */
	KT_EXPECT_EQ(info.rtmult, 512u);
	KT_EXPECT_EQ(info.time_delta.tv_nsec, 1000);
	KT_EXPECT_EQ(info.layouttype, 1u);     /* the first of two */
	KT_EXPECT_EQ(info.blksize, 4096u);
	memset(&info, 0xff, sizeof(info));
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FSINFO, "r_fsinfo_none", &res), 0);
	KT_EXPECT_EQ(info.lease_time, 60u);
	KT_EXPECT_EQ(info.rtmax, 1024u);
	KT_EXPECT_EQ(info.maxfilesize, 0u);
	KT_EXPECT_EQ(info.layouttype, 0u);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FSINFO, "r_fsinfo_word2_low", &res), 0);
	KT_EXPECT_EQ(info.blksize, 8192u);

	nfs_fsstat st;
	nfs4_statfs_res sres = {};
	sres.fsstat = &st;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_STATFS, "r_statfs", &sres), 0);
	KT_EXPECT_EQ(st.afiles, 1u);
	KT_EXPECT_EQ(st.tfiles, 3u);
	KT_EXPECT_EQ(st.abytes, 4u);
	KT_EXPECT_EQ(st.tbytes, 6u);
	nfs_pathconf pc;
	nfs4_pathconf_res pres = {};
	pres.pathconf = &pc;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_PATHCONF, "r_pathconf", &pres), 0);
	KT_EXPECT_EQ(pc.max_link, 1u);
	KT_EXPECT_EQ(pc.max_namelen, 255u);
	nfs4_server_caps_res caps = {};
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SERVER_CAPS, "r_server_caps", &caps), 0);
	KT_EXPECT_EQ(caps.attr_bitmask[0], 0xffffffffu);
	KT_EXPECT_EQ(caps.attr_bitmask[2], 0x800u); /* the fourth word is not kept */
	KT_EXPECT_EQ(caps.fh_expire_type, 2u);
	KT_EXPECT_EQ(caps.has_links, 1u);
	KT_EXPECT_EQ(caps.has_symlinks, 0u);
	KT_EXPECT_EQ(caps.acl_bitmask, 0xfu);
}

KTEST(nfs4_xdr_attr, locations_keep_ten_servers_and_ten_locations_and_point_into_the_page)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	auto *locs = static_cast<nfs4_fs_locations *>(kmalloc(sizeof(nfs4_fs_locations), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(locs);
	locs->server = &w.server;
	nfs_fh dir = nfs4xt::FH;
	hashed_name name = nfs4xt::NAME;
	nfs4_fs_locations_arg args = {};
	args.dir_fh = &dir;
	args.name = &name;
	args.page = c.pg[0];
	args.bitmask = nfs4xt::ALL_BITS;
	nfs4_fs_locations_res res = {};
	res.fs_locations = locs;
	nfs4xt::encode(c, NFSPROC4_CLNT_FS_LOCATIONS, &args);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FS_LOCATIONS, "r_fs_locations", &res), 0);
	KT_EXPECT_TRUE(locs->fattr.valid & NFS_ATTR_FATTR_V4_LOCATIONS);
	KT_EXPECT_EQ(locs->fs_path.ncomponents, 1u); /* the root: one empty component */
	KT_EXPECT_EQ(locs->fs_path.components[0].len, 0u);
	KT_EXPECT_EQ(locs->nlocations, 10);
	KT_EXPECT_EQ(locs->locations[0].nservers, 10u);
	KT_EXPECT_EQ(locs->locations[0].servers[9].len, 4u);
	KT_EXPECT_MEMEQ(locs->locations[0].servers[9].data, "srv9", 4);
	KT_EXPECT_EQ(locs->locations[9].nservers, 1u);
	KT_EXPECT_EQ(locs->locations[9].rootpath.ncomponents, 1u);
	KT_EXPECT_MEMEQ(locs->locations[9].rootpath.components[0].data, "export", 6);
	/* the names lie in the page the reply went to */
	const u8 *pg = c.page_bytes(0);
	KT_EXPECT_TRUE(reinterpret_cast<const u8 *>(locs->locations[0].servers[0].data) >= pg &&
		       reinterpret_cast<const u8 *>(locs->locations[0].servers[0].data) < pg + PAGE_SIZE);

	nfs4xt::encode(c, NFSPROC4_CLNT_FS_LOCATIONS, &args);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FS_LOCATIONS, "r_fs_locations_none", &res), -EIO);
	kfree(locs);
}

namespace {

struct dirent_case {
	nfs_fattr fattr;
	nfs_fh fh;
	nfs_entry entry;
	void reset()
	{
		memset(this, 0, sizeof(*this));
		entry.fattr = &fattr;
		entry.fh = &fh;
		entry.server = &w.server;
	}
};
dirent_case d;

int next(nfsxt::entries &e) { return nfs4_decode_dirent(&e.xdr, &d.entry, 1); }

} // namespace

KTEST(nfs4_xdr_attr, directory_entries_take_their_inode_number_and_type_from_the_attributes)
{
	w.setup(0);
	const nfs_xdr_vector *v = nfs4_xdr_vector_find("d_entries");
	KT_ASSERT_NOT_NULL(v);
	nfsxt::entries e(v->bytes, v->len);
	KT_ASSERT_NOT_NULL(e.pg);
	d.reset();
	KT_EXPECT_EQ(next(e), 0);
	KT_EXPECT_EQ(d.entry.len, 5u);
	KT_EXPECT_MEMEQ(d.entry.name, "plain", 5);
	KT_EXPECT_EQ(d.entry.cookie, 3u);
	KT_EXPECT_EQ(d.entry.ino, 100u);
	KT_EXPECT_EQ(d.entry.d_type, DT_REG);
	KT_EXPECT_EQ(next(e), 0); /* the mounted-on file id wins over the file id */
	KT_EXPECT_EQ(d.entry.prev_cookie, 3u);
	KT_EXPECT_EQ(d.entry.ino, 200u);
	KT_EXPECT_EQ(d.entry.d_type, DT_DIR);
	KT_EXPECT_EQ(next(e), 0); /* neither: inode 1, no type */
	KT_EXPECT_EQ(d.entry.ino, 1u);
	KT_EXPECT_EQ(d.entry.d_type, DT_UNKNOWN);
	KT_EXPECT_EQ(next(e), -EBADCOOKIE);
	KT_EXPECT_EQ(d.entry.eof, 1);

	v = nfs4_xdr_vector_find("d_entries_noeof");
	nfsxt::entries e2(v->bytes, v->len);
	d.reset();
	KT_EXPECT_EQ(next(e2), 0);
	KT_EXPECT_EQ(next(e2), -EAGAIN);
	KT_EXPECT_EQ(d.entry.eof, 0);

	/* an owner of 1024 bytes is not mapped: nobody, and the entry stands */
	v = nfs4_xdr_vector_find("d_entries_owner");
	nfsxt::entries e4(v->bytes, v->len);
	d.reset();
	KT_EXPECT_EQ(next(e4), 0);
	KT_EXPECT_EQ(d.fattr.uid, (u32)-2);
	KT_EXPECT_FALSE(d.fattr.valid & NFS_ATTR_FATTR_OWNER);
	KT_EXPECT_EQ(d.entry.ino, 11u);
	KT_EXPECT_EQ(next(e4), 0);
	KT_EXPECT_EQ(d.entry.ino, 12u);

	v = nfs4_xdr_vector_find("d_entries_cut");
	nfsxt::entries e3(v->bytes, v->len);
	d.reset();
	KT_EXPECT_EQ(next(e3), -EAGAIN);
}

KTEST(nfs4_xdr_attr, entries_whose_names_no_directory_can_hold_are_passed_over)
{
	w.setup(0);
	/* "a/b", 300 bytes, "." and ".." from the server (cookies 5, 6), a NUL inside, the empty name: then "good" */
	const nfs_xdr_vector *v = nfs4_xdr_vector_find("d_entries_bad");
	KT_ASSERT_NOT_NULL(v);
	nfsxt::entries e(v->bytes, v->len);
	KT_ASSERT_NOT_NULL(e.pg);
	d.reset();
	KT_EXPECT_EQ(next(e), 0);
	KT_EXPECT_EQ(d.entry.len, 4u);
	KT_EXPECT_MEMEQ(d.entry.name, "good", 4);
	KT_EXPECT_EQ(d.entry.cookie, 9u);
	KT_EXPECT_EQ(d.entry.prev_cookie, 8u); /* the next READDIR goes on after the last one passed over */
	KT_EXPECT_EQ(d.entry.ino, 7u);
	KT_EXPECT_EQ(next(e), -EBADCOOKIE);

	/* the client's own "." and ".." (cookies 1 and 2) stand */
	v = nfs4_xdr_vector_find("d_entries_dots");
	nfsxt::entries e3(v->bytes, v->len);
	d.reset();
	KT_EXPECT_EQ(next(e3), 0);
	KT_EXPECT_EQ(d.entry.len, 1u);
	KT_EXPECT_EQ(d.entry.ino, 40u);
	KT_EXPECT_EQ(next(e3), 0);
	KT_EXPECT_EQ(d.entry.len, 2u);
	KT_EXPECT_EQ(d.entry.ino, 41u);
	KT_EXPECT_EQ(next(e3), 0);
	KT_EXPECT_EQ(d.entry.ino, 42u);

	/* a mount's shorter name limit counts too */
	w.server.namelen = 3;
	v = nfs4_xdr_vector_find("d_entries_bad");
	nfsxt::entries e2(v->bytes, v->len);
	d.reset();
	KT_EXPECT_EQ(next(e2), -EBADCOOKIE);
}

KTEST(nfs4_xdr_attr, pnfs_thresholds_need_a_record_and_a_hint_list_of_the_length_announced)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	KT_EXPECT_EQ(getattr_reply(c, "r_attr_threshold"), -EREMOTEIO); /* no record to take them */
	nfs4_threshold thr;
	memset(&thr, 0xff, sizeof(thr));
	nfs4_getattr_res res = {};
	res.server = &w.server;
	res.fattr = &fattr;
	memset(&fattr, 0, sizeof(fattr));
	fattr.mdsthreshold = &thr;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, "r_attr_threshold", &res), 0);
	KT_EXPECT_EQ(thr.bm, 0x9u);
	KT_EXPECT_EQ(thr.l_type, 1u);
	KT_EXPECT_EQ(thr.rd_sz, 1u << 20);
	KT_EXPECT_EQ(thr.wr_sz, 0u);
	KT_EXPECT_EQ(thr.rd_io_sz, 0u);
	KT_EXPECT_EQ(thr.wr_io_sz, 1u << 16);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, "r_attr_threshold_badlen", &res), -EIO);
}

KTEST(nfs4_xdr_attr, getacl_finds_the_acl_in_the_page_data_and_flags_one_cut_short)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_fh f = nfs4xt::FH;
	nfs_getaclargs a = {};
	a.fh = &f;
	a.acl_len = 2 * PAGE_SIZE;
	a.acl_pages = c.pg;
	nfs_getaclres res = {};
	nfs4xt::encode(c, NFSPROC4_CLNT_GETACL, &a);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETACL, "r_getacl", &res), 0);
	KT_EXPECT_EQ(res.acl_len, 28u);
	KT_EXPECT_EQ(res.acl_flags, 0);
	/* the offset is into the page data, where the ACL's 28 bytes are: one ACE for OWNER@ */
	KT_ASSERT_LT(res.acl_data_offset, 64u);
	const u8 *acl = c.page_bytes(0) + res.acl_data_offset;
	KT_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const __be32 *>(acl)), 1u);
	KT_EXPECT_MEMEQ(acl + 20, "OWNER@", 6);
	KT_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const __be32 *>(acl - 4)), 28u);

	nfs4xt::encode(c, NFSPROC4_CLNT_GETACL, &a);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETACL, "r_getacl", &res, 60), 0);
	KT_EXPECT_EQ(res.acl_flags & NFS4_ACL_TRUNC, NFS4_ACL_TRUNC);
	nfs4xt::encode(c, NFSPROC4_CLNT_GETACL, &a);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETACL, "r_getacl_noacl", &res), -EOPNOTSUPP);

	w.setup(1);
	c.reset();
	static nfs4_session got;
	nfs41_bind_conn_to_session_res b = { &got, 0, false };
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_BIND_CONN_TO_SESSION, "r_bind_conn", &b), 0);
	KT_EXPECT_EQ(b.dir, 3u);
	KT_EXPECT_EQ(got.sess_id.data[15], 0x1fu);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_BIND_CONN_TO_SESSION, "r_bind_conn_dir7", &b), -EIO);
}

KTEST(nfs4_xdr_attr, readdir_leaves_its_entries_in_the_pages_and_returns_their_bytes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_fh f = nfs4xt::FH;
	nfs4_readdir_arg a = {};
	a.fh = &f;
	a.count = PAGE_SIZE;
	a.pages = c.pg;
	a.bitmask = nfs4xt::ALL_BITS;
	nfs4xt::encode(c, NFSPROC4_CLNT_READDIR, &a);
	nfs4_readdir_res res = {};
	/* one entry of 52 bytes and the end: value-follows 0, end of directory 1 */
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_READDIR, "r_readdir", &res), 52 + 8);
	KT_EXPECT_EQ(res.verifier.data[0], 0x21u);
	KT_EXPECT_EQ(res.verifier.data[7], 0x28u);
	nfsxt::entries e(c.page_bytes(0), 60);
	d.reset();
	KT_EXPECT_EQ(next(e), 0);
	KT_EXPECT_MEMEQ(d.entry.name, "plain", 5);
	KT_EXPECT_EQ(next(e), -EBADCOOKIE);
}
