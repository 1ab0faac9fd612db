/*
 * The namespace and attribute procedures with the minor version's
 * synchronous call replaced by a script of results: what each one sends
 * (checked in the script's steps), what it makes of the answer, and the
 * answers it gives itself without a call.
 */
#include "tests/fs/nfs/nfs4_names_script.h"
#include "tests/fs/nfs/nfs4proc_vectors.h"
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"

using namespace nfs4names;

// Each test builds a mount, queues the results its calls should meet with m.expect, runs one real
// procedure and compares the return value, the recorded calls and the state left in the server or
// inode records. A step's lambda stands where the server would: it copies the arguments out and
// fills in the reply. These lambdas capture nothing, so whatever they share with a test body sits
// in static locals that are set before the call and read after it. Steps are queued in the order
// the procedure makes its calls, and ncalls shows that no retry or extra call took place.
KTEST(nfs4_names, reading_a_directory_from_its_start_places_dot_and_dot_dot_first)
{
	/* entry4 of RFC 7530 for "." (cookie 1, the directory's file id) and ".." (cookie 2, the parent's) */
	const nfs_xdr_vector *dot = nfs4_proc_vector("readdir_dot"), *dotdot = nfs4_proc_vector("readdir_dotdot");
	KT_ASSERT_TRUE(dot && dotdot && dot->len == 40 && dotdot->len == 40);
	static nfs4_readdir_arg seen;
	struct {
		// The row's cookie is where the caller resumes. At 0 both made-up entries go in front, at
		// 1 only the one for the parent, and from 2 on none. Cookies up to 2 are the client's own,
		// so the server is sent 0 for them; 7 came from the server and goes out unchanged.
		u64 cookie;
		unsigned fake_bytes;
		u64 sent_cookie;
		bool sends_verifier;
	} rows[] = {
		{ 0, 80, 0, false },
		{ 1, 40, 0, false },
		{ 2, 0, 0, false },
		{ 7, 0, 7, true },
	};
	for (auto &r : rows) {
		mount m;
		// A recognisable old verifier tells the two cases apart: it has to go out with cookie 7,
		// and must not go out when the listing starts from the beginning.
		memcpy(m.dir.n->cookieverf, "OLDVERF!", 8);
		page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
		KT_ASSERT_NOT_NULL(pg);
		m.expect(NFSPROC4_CLNT_READDIR, 100, [](rpc_message *msg) {
			seen = *static_cast<nfs4_readdir_arg *>(msg->rpc_argp);
			memcpy(static_cast<nfs4_readdir_res *>(msg->rpc_resp)->verifier.data, "NEWVERF!", 8);
		});
		page *pages[1] = { pg };
		int n = nfs4_proc_readdir(&m.dd, nullptr, r.cookie, pages, 4096, 0);
		// The scripted reply counts 100 bytes and the made-up entries are added to it, so the row
		// for cookie 0 returns 180 and the row for cookie 1 returns 140.
		KT_EXPECT_EQ(n, static_cast<int>(100 + r.fake_bytes));
		KT_EXPECT_EQ(m.sc.ncalls, 1u);
		KT_EXPECT_EQ(m.sc.cache_this[0], 0);
		KT_EXPECT_EQ(seen.cookie, r.sent_cookie);
		KT_EXPECT_MEMEQ(seen.verifier.data, r.sends_verifier ? "OLDVERF!" : "\0\0\0\0\0\0\0\0", 8);
		// The reply must land behind the made-up entries and still fit the page: with 80 bytes
		// used, the server may fill 4096 - 80 = 4016 bytes starting at offset 80.
		KT_EXPECT_EQ(seen.pgbase, r.fake_bytes);
		KT_EXPECT_EQ(seen.count, 4096u - r.fake_bytes);
		KT_EXPECT_TRUE(seen.bitmask == m.s.srv.attr_bitmask);
		const u8 *data = static_cast<const u8 *>(page_address(pg));
		if (r.fake_bytes == 80) {
			KT_EXPECT_MEMEQ(data, dot->bytes, 40);
			KT_EXPECT_MEMEQ(data + 40, dotdot->bytes, 40);
		} else if (r.fake_bytes == 40) {
			KT_EXPECT_MEMEQ(data, dotdot->bytes, 40);
		} else {
			static const u8 zero[8] = {};
			// The page was allocated zeroed and the script writes no listing data, so zero bytes
			// at its start show that no made-up entry was placed.
			KT_EXPECT_MEMEQ(data, zero, 8);
		}
		// The verifier of the reply replaces the stored one in each row, because the next call
		// with a server cookie has to present it.
		KT_EXPECT_MEMEQ(m.dir.n->cookieverf, "NEWVERF!", 8);
		KT_EXPECT_TRUE(m.dir.n->cache_validity & NFS_INO_INVALID_ATIME);
		__free_page(pg);
	}
}

KTEST(nfs4_names, pathconf_without_the_limits_is_answered_without_a_call)
{
	mount m;
	nfs_fattr fattr;
	nfs_pathconf pc;
	pc.fattr = &fattr;
	// Nonzero starting values make it visible that the procedure clears the limits itself when the
	// server lists neither of them.
	pc.max_link = 7;
	pc.max_namelen = 9;
	nfs_fh fh = {};
	KT_EXPECT_EQ(nfs4_proc_pathconf(&m.s.srv, &fh, &pc), 0);
	KT_EXPECT_EQ(m.sc.ncalls, 0u);
	// The answer given without a call clears the attribute pointer along with the limits, so a
	// caller that uses the record again has to set the pointer first, as is done before the second
	// call below.
	KT_EXPECT_NULL(pc.fattr);
	KT_EXPECT_EQ(pc.max_link, 0u);
	KT_EXPECT_EQ(pc.max_namelen, 0u);
	/* with MAXNAME listed the server is asked */
	m.s.srv.attr_bitmask[0] |= FATTR4_WORD0_MAXNAME;
	pc.fattr = &fattr;
	m.expect(NFSPROC4_CLNT_PATHCONF, 0, [](rpc_message *msg) {
		static_cast<nfs4_pathconf_res *>(msg->rpc_resp)->pathconf->max_namelen = 255;
	});
	KT_EXPECT_EQ(nfs4_proc_pathconf(&m.s.srv, &fh, &pc), 0);
	KT_EXPECT_EQ(m.sc.ncalls, 1u);
	KT_EXPECT_EQ(pc.max_namelen, 255u);
}

KTEST(nfs4_names, the_capability_probe_follows_what_the_server_lists)
{
	mount m;
	nfs_fh fh = {};
	// These three capabilities do not come from the probe. They are set beforehand to show that it
	// changes only the bits it owns and leaves the others standing.
	m.s.srv.caps = NFS_CAP_READDIRPLUS | NFS_CAP_ATOMIC_OPEN | NFS_CAP_UIDGID_NOMAP;
	m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0, [](rpc_message *msg) {
		auto *res = static_cast<nfs4_server_caps_res *>(msg->rpc_resp);
		res->attr_bitmask[0] = FATTR4_WORD0_ACL | FATTR4_WORD0_FILEID | FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE |
				       FATTR4_WORD0_FSID;
		res->attr_bitmask[1] = FATTR4_WORD1_MODE | FATTR4_WORD1_NUMLINKS | FATTR4_WORD1_OWNER |
				       FATTR4_WORD1_OWNER_GROUP | FATTR4_WORD1_TIME_ACCESS | FATTR4_WORD1_TIME_METADATA |
				       FATTR4_WORD1_TIME_MODIFY | FATTR4_WORD1_SPACE_USED;
		res->attr_bitmask[2] = 0x800;
		res->has_links = 1;
		res->has_symlinks = 1;
		res->acl_bitmask = 3;
		res->fh_expire_type = 2;
	});
	KT_EXPECT_EQ(nfs4_server_capabilities(&m.s.srv, &fh), 0);
	KT_EXPECT_EQ(m.s.srv.caps, 0xBFDFu); /* bits 0 to 4, 6 to 13 and 15; 0, 4 and 15 are not the probe's */
	KT_EXPECT_EQ(m.s.srv.caps, NFS_CAP_READDIRPLUS | NFS_CAP_ATOMIC_OPEN | NFS_CAP_UIDGID_NOMAP | NFS_CAP_ACLS |
					    NFS_CAP_HARDLINKS | NFS_CAP_SYMLINKS | NFS_CAP_FILEID | NFS_CAP_MODE |
					    NFS_CAP_NLINK | NFS_CAP_OWNER | NFS_CAP_OWNER_GROUP | NFS_CAP_ATIME |
					    NFS_CAP_CTIME | NFS_CAP_MTIME);
	// The consistency mask is the part of the server's list that reveals a change: here CHANGE
	// (0x8) and SIZE (0x10) in word 0, with TIME_METADATA (0x100000) and TIME_MODIFY (0x200000) in
	// word 1. The access time is listed too but stays out.
	KT_EXPECT_EQ(m.s.srv.cache_consistency_bitmask[0], 0x18u);
	KT_EXPECT_EQ(m.s.srv.cache_consistency_bitmask[1], 0x300000u);
	KT_EXPECT_EQ(m.s.srv.attr_bitmask[2], 0x800u);
	KT_EXPECT_EQ(m.s.srv.acl_bitmask, 3u);
	KT_EXPECT_EQ(m.s.srv.fh_expire_type, 2u);
	/* the server stops listing ACL, links and the times: those capabilities go */
	m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0, [](rpc_message *msg) {
		auto *res = static_cast<nfs4_server_caps_res *>(msg->rpc_resp);
		res->attr_bitmask[0] = FATTR4_WORD0_SIZE;
		res->attr_bitmask[1] = FATTR4_WORD1_MODE;
	});
	KT_EXPECT_EQ(nfs4_server_capabilities(&m.s.srv, &fh), 0);
	// Capabilities are worked out afresh on each probe, not added up. MODE is the only probed one
	// still listed, so owner, group and file id go as well, while the three set by hand remain.
	KT_EXPECT_EQ(m.s.srv.caps, NFS_CAP_READDIRPLUS | NFS_CAP_ATOMIC_OPEN | NFS_CAP_UIDGID_NOMAP | NFS_CAP_MODE);
	// With only SIZE left of the four consistency attributes, word 0 shrinks to 0x10 and word 1
	// becomes empty.
	KT_EXPECT_EQ(m.s.srv.cache_consistency_bitmask[0], 0x10u);
	KT_EXPECT_EQ(m.s.srv.cache_consistency_bitmask[1], 0u);
	KT_EXPECT_EQ(m.sc.ncalls, 2u);
	KT_EXPECT_EQ(m.sc.cache_this[0], 0);
}

KTEST(nfs4_names, lookups_of_bad_names_referrals_and_other_flavours)
{
	static nfs4_fs_locations_arg seen;
	static u32 seen_bitmask[2];
	static u64 reported_fsid;
	// One step serves both referral cases. The file-system id it reports, compared with the
	// server's own, is what decides between a referral and an error.
	auto moved_fill = [](rpc_message *msg) {
		seen = *static_cast<nfs4_fs_locations_arg *>(msg->rpc_argp);
		seen_bitmask[0] = seen.bitmask[0]; /* the caller's words live only during the call */
		seen_bitmask[1] = seen.bitmask[1];
		nfs4_fs_locations *loc = static_cast<nfs4_fs_locations_res *>(msg->rpc_resp)->fs_locations;
		loc->fattr.valid |= NFS_ATTR_FATTR_FSID | NFS_ATTR_FATTR_FILEID | NFS_ATTR_FATTR_V4_LOCATIONS;
		loc->fattr.fsid = { reported_fsid, 0 };
		loc->fattr.fileid = 99;
		loc->nlocations = 1;
	};
	hashed_name name = name_of("away");
	{
		mount m;
		nfs_fh fh;
		nfs_fattr fattr;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_BADNAME);
		// A name the server rejects as malformed cannot exist there, so the caller sees the
		// ordinary "no such entry" after a single call.
		KT_EXPECT_EQ(nfs4_proc_lookup(m.dir.i(), &name, &fh, &fattr), -ENOENT);
		KT_EXPECT_EQ(m.sc.ncalls, 1u);
	}
	{
		/* a referral: FS_LOCATIONS of the name gives a made-up directory and no file handle */
		mount m;
		m.s.srv.fsid = { 1, 0 };
		reported_fsid = 5;
		nfs_fh fh;
		// The handle is filled with a pattern so that the size of 0 checked below must have been
		// written by the lookup and cannot be left over.
		memset(&fh, 0x5a, sizeof(fh));
		nfs_fattr fattr = {};
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, moved_fill);
		KT_EXPECT_EQ(nfs4_proc_lookup(m.dir.i(), &name, &fh, &fattr), 0);
		KT_EXPECT_EQ(m.sc.ncalls, 2u);
		// 0x416D is octal 040555: the directory type 0x4000 plus read and search permission for
		// everyone, 0x16D.
		KT_EXPECT_EQ(fattr.mode, 0x416Du);
		KT_EXPECT_EQ(fattr.nlink, 2u);
		KT_EXPECT_EQ(fattr.valid & (NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_MODE | NFS_ATTR_FATTR_NLINK |
					    NFS_ATTR_FATTR_V4_REFERRAL),
			     NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_MODE | NFS_ATTR_FATTR_NLINK | NFS_ATTR_FATTR_V4_REFERRAL);
		KT_EXPECT_EQ(fattr.fileid, 99u);
		KT_EXPECT_EQ(fh.size, 0u);
		/* FSID and FS_LOCATIONS, with FILEID in word 0 since the server lists no mounted-on id */
		KT_EXPECT_EQ(seen_bitmask[0], 0x1000100u | 0x100000u);
		KT_EXPECT_EQ(seen_bitmask[1], 0u);
		KT_EXPECT_TRUE(seen.name == &name);
	}
	{
		/* the same file system reported back: no referral */
		mount m;
		m.s.srv.fsid = { 5, 0 };
		m.s.srv.attr_bitmask[1] |= FATTR4_WORD1_MOUNTED_ON_FILEID;
		reported_fsid = 5;
		nfs_fh fh;
		nfs_fattr fattr = {};
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, moved_fill);
		// MOVED promises another file system, yet the locations report id 5, which is the server's
		// own. Following that would lead back to the same place, so the lookup ends in an I/O
		// error.
		KT_EXPECT_EQ(nfs4_proc_lookup(m.dir.i(), &name, &fh, &fattr), -EIO);
		KT_EXPECT_EQ(seen_bitmask[0], 0x1000100u);
		// Because this server lists the mounted-on file id, that is requested in word 1
		// (0x800000), and the FILEID bit 0x100000 disappears from word 0.
		KT_EXPECT_EQ(seen_bitmask[1], 0x800000u);
	}
	{
		/* another flavour below the name, and the server will not list it */
		mount m;
		nfs_fh fh;
		nfs_fattr fattr;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_WRONGSEC);
		m.expect(NFSPROC4_CLNT_SECINFO, -EACCES);
		// The error of SECINFO itself reaches the caller, and without a list of flavours LOOKUP is
		// not tried a second time.
		KT_EXPECT_EQ(nfs4_proc_lookup(m.dir.i(), &name, &fh, &fattr), -EACCES);
		KT_EXPECT_EQ(m.sc.ncalls, 2u);
	}
}

KTEST(nfs4_names, directory_changes_keep_cached_lookups_only_when_atomic_from_the_cached_change)
{
	// The directory's cached change value is 40 in each row. Only an atomic change that starts
	// from exactly 40 proves that nobody else altered the directory in between; a start at 39, or
	// a change that is not atomic, leaves that open and makes cached lookups revalidate.
	struct {
		u32 atomic;
		u64 before;
		bool revalidates;
	} rows[] = {
		{ 1, 40, false },
		{ 1, 39, true },
		{ 0, 40, true },
	};
	static nfs4_change_info cinfo;
	for (auto &r : rows) {
		mount m;
		m.dir.i()->i_version = 40;
		unsigned long gen = m.dir.n->cache_change_attribute;
		cinfo = { r.atomic, r.before, 41 };
		m.expect(NFSPROC4_CLNT_REMOVE, 0, [](rpc_message *msg) {
			static_cast<nfs_removeres *>(msg->rpc_resp)->cinfo = cinfo;
		});
		hashed_name name = name_of("gone");
		KT_EXPECT_EQ(nfs4_proc_remove(m.dir.i(), &name), 0);
		// A removal repeated after a lost reply would find the name gone, so the call asks for its
		// reply to be kept. The readdir and capability calls above pass 0.
		KT_EXPECT_EQ(m.sc.cache_this[0], 1);
		KT_EXPECT_EQ(m.dir.n->cache_change_attribute != gen, r.revalidates);
		// The version moves on to the reply's after value, and attributes and data are marked
		// stale, in all three rows; only the revalidation of lookups depends on the row.
		KT_EXPECT_EQ(m.dir.i()->i_version, 41u);
		KT_EXPECT_EQ(m.dir.n->cache_validity & (NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA),
			     NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA);
	}
}

KTEST(nfs4_names, special_files_and_links_are_checked_before_any_call)
{
	static nfs4_create_arg seen;
	auto keep = [](rpc_message *msg) { seen = *static_cast<nfs4_create_arg *>(msg->rpc_argp); };
	// Regular files and directories are refused with no call. The scripted -EEXIST ends the other
	// rows once the arguments have been copied, so no reply needs filling in. A device number
	// keeps the major above 20 minor bits: (8 << 20) | 17 splits into 8 and 17, and the last row
	// uses the largest value of both fields.
	struct {
		u16 mode;
		dev_t rdev;
		int err;
		u32 ftype, major, minor;
	} rows[] = {
		{ S_IFREG | 0644, 0, -EINVAL, 0, 0, 0 },
		{ S_IFDIR | 0755, 0, -EINVAL, 0, 0, 0 },
		{ S_IFIFO | 0644, 0, -EEXIST, NF4FIFO, 0, 0 },
		{ S_IFSOCK | 0644, 0, -EEXIST, NF4SOCK, 0, 0 },
		{ S_IFBLK | 0600, (8u << 20) | 17, -EEXIST, NF4BLK, 8, 17 },
		{ S_IFCHR | 0600, (4095u << 20) | 0xFFFFF, -EEXIST, NF4CHR, 4095, 0xFFFFF },
	};
	for (auto &r : rows) {
		mount m;
		dentry d = {};
		d.d_name = name_of("node");
		d.d_parent = &m.dd;
		attr_change sattr = {};
		sattr.valid = ATTR_MODE;
		sattr.mode = r.mode;
		seen = {};
		m.expect(NFSPROC4_CLNT_CREATE, -EEXIST, keep);
		KT_EXPECT_EQ(nfs4_proc_mknod(m.dir.i(), &d, &sattr, r.rdev), r.err);
		KT_EXPECT_EQ(m.sc.ncalls, r.err == -EINVAL ? 0u : 1u);
		if (r.err == -EINVAL)
			continue;
		KT_EXPECT_EQ(m.sc.cache_this[0], 1);
		KT_EXPECT_EQ(seen.ftype, r.ftype);
		// Only block and character devices carry numbers. For a fifo or socket the union has no
		// meaning, so it is not looked at.
		if (r.ftype == NF4BLK || r.ftype == NF4CHR) {
			KT_EXPECT_EQ(seen.u.device.specdata1, r.major);
			KT_EXPECT_EQ(seen.u.device.specdata2, r.minor);
		}
	}
	/* a link target over 4096 bytes */
	mount m;
	dentry d = {};
	d.d_name = name_of("ln");
	attr_change sattr = {};
	// The length is checked before the page is used, so a null page is enough here. The next call
	// passes exactly 4096 bytes to show that the limit itself is still allowed.
	KT_EXPECT_EQ(nfs4_proc_symlink(m.dir.i(), &d, nullptr, 4097, &sattr), -ENAMETOOLONG);
	KT_EXPECT_EQ(m.sc.ncalls, 0u);
	m.expect(NFSPROC4_CLNT_SYMLINK, -EEXIST, keep);
	KT_EXPECT_EQ(nfs4_proc_symlink(m.dir.i(), &d, nullptr, 4096, &sattr), -EEXIST);
	KT_EXPECT_EQ(seen.ftype, NF4LNK);
	KT_EXPECT_EQ(seen.u.symlink.len, 4096u);
}

KTEST(nfs4_names, access_asks_for_the_bits_of_the_inode_type)
{
	static nfs4_accessargs seen;
	// Write access asks for 0x1C on a directory but 0xC on a file, as the delete bit 0x10 concerns
	// entries only; execute becomes 0x2 on a directory and 0x20 on a file. A single granted bit of
	// the write group is enough for PERM_WRITE, as 0x4 in the second row and 0x10 in the last
	// show.
	struct {
		u16 mode;
		int mask;
		u32 asked;
		u32 granted;
		int mask_after;
	} rows[] = {
		{ S_IFDIR | 0755, PERM_READ | PERM_WRITE | PERM_EXEC, 0x1 | 0x1C | 0x2, 0x1 | 0x2, PERM_READ | PERM_EXEC },
		{ S_IFREG | 0644, PERM_READ | PERM_WRITE | PERM_EXEC, 0x1 | 0xC | 0x20, 0x4, PERM_WRITE },
		{ S_IFREG | 0644, PERM_EXEC, 0x20, 0x20, PERM_EXEC },
		{ S_IFDIR | 0755, PERM_WRITE, 0x1C, 0x10, PERM_WRITE },
	};
	static u32 granted;
	for (auto &r : rows) {
		mount m;
		nfsit::nfs_ino ino(m.s, r.mode);
		m.s.srv.cache_consistency_bitmask[0] = 0x18;
		granted = r.granted;
		m.expect(NFSPROC4_CLNT_ACCESS, 0, [](rpc_message *msg) {
			seen = *static_cast<nfs4_accessargs *>(msg->rpc_argp);
			static_cast<nfs4_accessres *>(msg->rpc_resp)->access = granted;
		});
		nfs_access_entry entry = {};
		// The mask works both ways: it goes in as the permissions wanted and comes back as those
		// the server granted.
		entry.mask = r.mask;
		KT_EXPECT_EQ(nfs4_proc_access(ino.i(), &entry), 0);
		KT_EXPECT_EQ(seen.access, r.asked);
		KT_EXPECT_TRUE(seen.bitmask == m.s.srv.cache_consistency_bitmask);
		KT_EXPECT_EQ(entry.mask, r.mask_after);
	}
}

KTEST(nfs4_names, the_root_with_a_fixed_flavour_is_refused_and_otherwise_searched)
{
	nfs_fh fh;
	nfs_fattr fattr;
	nfs_fsinfo info = {};
	info.fattr = &fattr;
	{
		mount m;
		// With the flavour fixed by the mount, a WRONGSEC answer is final: it becomes -EPERM and
		// the search for another flavour is never entered.
		m.s.srv.flags = NFS_MOUNT_SECFLAVOUR;
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, -NFS4ERR_WRONGSEC);
		KT_EXPECT_EQ(nfs4_proc_get_rootfh(&m.s.srv, &fh, &info), -EPERM);
		KT_EXPECT_EQ(m.sc.ncalls, 1u);
		KT_EXPECT_EQ(m.sc.find_root_sec_calls, 0u);
	}
	{
		mount m;
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, -NFS4ERR_WRONGSEC);
		m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0);
		m.expect(NFSPROC4_CLNT_FSINFO, 0, [](rpc_message *msg) {
			static_cast<nfs4_fsinfo_res *>(msg->rpc_resp)->fsinfo->lease_time = 90;
		});
		info.lease_time = 0;
		KT_EXPECT_EQ(nfs4_proc_get_rootfh(&m.s.srv, &fh, &info), 0);
		KT_EXPECT_EQ(m.sc.find_root_sec_calls, 1u);
		// The three calls are LOOKUP_ROOT, SERVER_CAPS and FSINFO. The scripted search is counted
		// separately in find_root_sec_calls and sends nothing.
		KT_EXPECT_EQ(m.sc.ncalls, 3u);
		KT_EXPECT_EQ(m.sc.procs[1], static_cast<unsigned>(NFSPROC4_CLNT_SERVER_CAPS));
		KT_EXPECT_EQ(info.lease_time, 90u);
	}
	{
		/* an answer of the server's own kind maps as the error handling says */
		mount m;
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, -NFS4ERR_RESOURCE);
		KT_EXPECT_EQ(nfs4_proc_get_rootfh(&m.s.srv, &fh, &info), -EREMOTEIO);
	}
}

KTEST(nfs4_names, a_mount_root_must_be_a_directory_and_not_a_referral)
{
	static u32 valid;
	static u16 mode;
	// The first row has a directory mode but no TYPE bit in valid: a mode that was not reported as
	// valid does not count, so the root is treated as no directory.
	struct {
		u32 valid;
		u16 mode;
		int result;
		const char *text;
	} rows[] = {
		{ NFS_ATTR_FATTR_FSID, S_IFDIR | 0755, -ENOTDIR, "nfs4_get_rootfh: getroot encountered non-directory\n" },
		{ NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_FSID, S_IFREG | 0644, -ENOTDIR,
		  "nfs4_get_rootfh: getroot encountered non-directory\n" },
		{ NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_FSID | NFS_ATTR_FATTR_V4_REFERRAL, S_IFDIR | 0755, -EREMOTE,
		  "nfs4_get_rootfh: getroot obtained referral\n" },
		{ NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_FSID, S_IFDIR | 0755, 0, "" },
	};
	for (auto &r : rows) {
		mount m;
		valid = r.valid;
		mode = r.mode;
		m.s.srv.fsid = { 1, 2 };
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, 0, [](rpc_message *msg) {
			nfs_fattr *f = static_cast<nfs4_lookup_res *>(msg->rpc_resp)->fattr;
			f->valid = valid;
			f->mode = mode;
			f->fsid = { 0x1122334455667788ull, 0x99 };
		});
		m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0);
		m.expect(NFSPROC4_CLNT_FSINFO, 0);
		nfs_fh fh;
		// Marking the log position first limits the later comparison to text from this row, and
		// the good root must log nothing.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(nfs4_get_rootfh(&m.s.srv, &fh), r.result);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len), r.text);
		if (r.text[0])
			KT_EXPECT_EQ(newest_level(), 3u);
		/* the server's file-system id is taken only from a root that is usable */
		KT_EXPECT_EQ(m.s.srv.fsid.major, (r.result ? 1ull : 0x1122334455667788ull));
		KT_EXPECT_EQ(m.s.srv.fsid.minor, (r.result ? 2ull : 0x99ull));
	}
}

KTEST(nfs4_names, setattr_through_a_read_only_open_is_refused_as_the_open_would_be)
{
	static nfs_setattrargs seen;
	auto keep = [](rpc_message *msg) { seen = *static_cast<nfs_setattrargs *>(msg->rpc_argp); };
	mount m;
	nfsit::nfs_ino file(m.s, S_IFREG | 0644);
	static nfs4_state state;
	state = {};
	// Zeroing leaves null links, while an empty list head has to point to itself, so the three
	// lists are set up after the state is cleared.
	INIT_LIST_HEAD(&state.open_states);
	INIT_LIST_HEAD(&state.inode_states);
	INIT_LIST_HEAD(&state.lock_states);
	state.inode = file.i();
	// The state is open for reading only. That is why OPENMODE is final here: no other open could
	// supply write access, so the error is translated at once, to -EBADF for a plain size change
	// and -EACCES for one that belongs to an open.
	state.state = FMODE_NFS_READ;
	memset(state.stateid.data, 0x42, sizeof(state.stateid.data));
	state.open_stateid = state.stateid;
	nfs_fattr fattr;
	attr_change sattr = {};
	sattr.valid = ATTR_SIZE;
	m.expect(NFSPROC4_CLNT_SETATTR, -NFS4ERR_OPENMODE, keep);
	KT_EXPECT_EQ(nfs4_do_setattr(file.i(), nullptr, &fattr, &sattr, &state), -EBADF);
	KT_EXPECT_MEMEQ(seen.stateid.data, state.stateid.data, 16);
	KT_EXPECT_EQ(m.sc.cache_this[0], 1);
	sattr.valid = ATTR_SIZE | ATTR_OPEN; /* the truncate of an open */
	m.expect(NFSPROC4_CLNT_SETATTR, -NFS4ERR_OPENMODE, keep);
	KT_EXPECT_EQ(nfs4_do_setattr(file.i(), nullptr, &fattr, &sattr, &state), -EACCES);
	/* a success through the state renews the lease at the call's time */
	m.s.clnt.cl_last_renewal = jiffies - 1000;
	m.expect(NFSPROC4_CLNT_SETATTR, 0, keep);
	KT_EXPECT_EQ(nfs4_do_setattr(file.i(), nullptr, &fattr, &sattr, &state), 0);
	// The comparison relies on jiffies standing still between the call and this line, as does the
	// one after the call without a state.
	KT_EXPECT_EQ(m.s.clnt.cl_last_renewal, jiffies);
	/* without a state or delegation: the all-zero stateid, no renewal */
	m.s.clnt.cl_last_renewal = jiffies - 1000;
	m.expect(NFSPROC4_CLNT_SETATTR, 0, keep);
	KT_EXPECT_EQ(nfs4_do_setattr(file.i(), nullptr, &fattr, &sattr, nullptr), 0);
	static const u8 zero[16] = {};
	KT_EXPECT_MEMEQ(seen.stateid.data, zero, 16);
	KT_EXPECT_EQ(m.s.clnt.cl_last_renewal, jiffies - 1000);
	// Four requests produced four calls, so neither OPENMODE answer was retried.
	KT_EXPECT_EQ(m.sc.ncalls, 4u);
}

KTEST(nfs4_names, the_mount_root_takes_the_file_system_id_its_attributes_report)
{
	mount m;
	m.s.srv.fsid = { 1, 1 };
	nfs_fh fh = {};
	nfs_fattr fattr;
	nfs_fsinfo info = {};
	info.fattr = &fattr;
	m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0);
	m.expect(NFSPROC4_CLNT_GETATTR, 0, [](rpc_message *msg) {
		auto *args = static_cast<nfs4_getattr_arg *>(msg->rpc_argp);
		auto *res = static_cast<nfs4_getattr_res *>(msg->rpc_resp);
		/* the supported attributes the probe just stored */
		KT_EXPECT_TRUE(args->bitmask == res->server->attr_bitmask);
		res->fattr->valid |= NFS_ATTR_FATTR_FSID;
		// The major number needs more than 32 bits, so a copy through a narrower type would lose
		// its upper half and fail the check below.
		res->fattr->fsid = { 0x100000002ull, 7 };
	});
	KT_EXPECT_EQ(nfs4_proc_get_root(&m.s.srv, &fh, &info), 0);
	KT_EXPECT_EQ(m.s.srv.fsid.major, 0x100000002ull);
	KT_EXPECT_EQ(m.s.srv.fsid.minor, 7ull);
	/* a refused probe ends it before GETATTR */
	m.expect(NFSPROC4_CLNT_SERVER_CAPS, -EACCES);
	KT_EXPECT_EQ(nfs4_proc_get_root(&m.s.srv, &fh, &info), -EACCES);
	// Two calls from the successful run plus the refused probe make three; a GETATTR after the
	// refusal would make four.
	KT_EXPECT_EQ(m.sc.ncalls, 3u);
}

KTEST(nfs4_names, the_root_security_search_tries_the_other_flavours)
{
	kt_irqs_on irqs;
	static nfs4_minor_ops searching;
	static rpc_clnt clnt;
	nfs_fh fh;
	nfs_fattr fattr;
	nfs_fsinfo info = {};
	info.fattr = &fattr;
	struct {
		u32 minor;
		int first;       /* the root looked up with the mount's flavour */
		int secinfo;     /* 4.1: SECINFO_NO_NAME, or 1 for none */
		int second;      /* the root looked up with the flavour found */
		int result;
		// A success in 4.0 takes both root lookups, SERVER_CAPS and FSINFO, which is 4;
		// SECINFO_NO_NAME makes it 5 in 4.1. A failed search stops after the second lookup, and
		// both WRONGSEC and -EACCES from the last candidate come out as -EPERM.
		unsigned calls;
		u32 flavour;
	} rows[] = {
		/* 4.0: AUTH_UNIX was the mount's; AUTH_NULL is the only other one here */
		{ 0, -NFS4ERR_WRONGSEC, 1, 0, 0, 4, RPC_AUTH_NULL },
		{ 0, -NFS4ERR_WRONGSEC, 1, -NFS4ERR_WRONGSEC, -EPERM, 2, RPC_AUTH_NULL },
		{ 0, -NFS4ERR_WRONGSEC, 1, -EACCES, -EPERM, 2, RPC_AUTH_NULL },
		/* 4.1: the flavour the server lists, or the 4.0 search when it has no SECINFO_NO_NAME */
		{ 1, -NFS4ERR_WRONGSEC, 0, 0, 0, 5, RPC_AUTH_UNIX },
		{ 1, -NFS4ERR_WRONGSEC, -NFS4ERR_NOTSUPP, 0, 0, 5, RPC_AUTH_NULL },
	};
	for (auto &r : rows) {
		mount m;
		// The table is a copy of the scripted one with the real search put in, so the calls made
		// by the search still run through the script and the shared table stays unchanged.
		searching = scripted_ops;
		searching.find_root_sec = r.minor ? nfs41_find_root_sec : nfs4_find_root_sec;
		m.s.clnt.cl_mvops = &searching;
		clnt = {};
		m.s.srv.client = &clnt;
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, r.first);
		if (r.minor)
			m.expect(NFSPROC4_CLNT_SECINFO_NO_NAME, r.secinfo, [](rpc_message *msg) {
				nfs4_secinfo_flavors *f = static_cast<nfs4_secinfo_res *>(msg->rpc_resp)->flavors;
				f->num_flavors = 1;
				// The step fills in this flavour even when it returns NOTSUPP. The last row still
				// ends with AUTH_NULL, so a list that came with an error is ignored.
				f->flavors[0].flavor = RPC_AUTH_UNIX;
			});
		m.expect(NFSPROC4_CLNT_LOOKUP_ROOT, r.second);
		m.expect(NFSPROC4_CLNT_SERVER_CAPS, 0);
		m.expect(NFSPROC4_CLNT_FSINFO, 0);
		KT_EXPECT_EQ(nfs4_proc_get_rootfh(&m.s.srv, &fh, &info), r.result);
		KT_EXPECT_EQ(m.sc.ncalls, r.calls);
		KT_ASSERT_NOT_NULL(clnt.cl_auth);
		KT_EXPECT_EQ(clnt.cl_auth->au_flavor, r.flavour);
		// The client is cleared at the start of the next row, which would drop the pointer, so the
		// authentication made by the search has to be released here.
		rpcauth_release(clnt.cl_auth);
	}
}

KTEST(nfs4_names, the_entry_decoder_reads_the_dot_entries_a_listing_starts_with)
{
	mount m;
	page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KT_ASSERT_NOT_NULL(pg);
	m.expect(NFSPROC4_CLNT_READDIR, 0);
	page *pages[1] = { pg };
	KT_ASSERT_EQ(nfs4_proc_readdir(&m.dd, nullptr, 0, pages, 4096, 0), 80);
	xdr_buf buf = {};
	xdr_stream xdr;
	// The buffer ends right after the two made-up entries, since the scripted reply adds 0 bytes.
	// The third decode therefore runs out of data and returns -EAGAIN, which asks for more and
	// does not signal the end of the directory.
	kvec head = { page_address(pg), 80 };
	xdr_buf_from_iov(&head, &buf);
	xdr_init_decode(&xdr, &buf, static_cast<__be32 *>(page_address(pg)));
	nfs_fh fh;
	nfs_fattr fattr;
	nfs_entry entry = {};
	entry.fh = &fh;
	entry.fattr = &fattr;
	entry.server = &m.s.srv;
	// The cookies are the values a caller hands back to resume: 1 after the first entry and 2
	// after the second, matching the rows of the first test.
	const struct {
		const char *name;
		u64 cookie, ino;
	} want[] = { { ".", 1, 0x1122334455667788ull }, { "..", 2, 2 } };
	for (auto &w : want) {
		KT_ASSERT_EQ(nfs4_decode_dirent(&xdr, &entry, 0), 0);
		KT_EXPECT_EQ(entry.len, strlen(w.name));
		KT_EXPECT_MEMEQ(entry.name, w.name, entry.len);
		KT_EXPECT_EQ(entry.cookie, w.cookie);
		KT_EXPECT_EQ(entry.ino, w.ino);
	}
	KT_EXPECT_EQ(nfs4_decode_dirent(&xdr, &entry, 0), -EAGAIN);
	// The stream reads straight from the page, so the page may be freed only after the last
	// decode.
	__free_page(pg);
}
