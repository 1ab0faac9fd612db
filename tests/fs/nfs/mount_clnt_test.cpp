/*
 * The MOUNT client's reply decoders over replies built word by word as
 * RFC 1094 and RFC 1813 lay them out: statuses, handles of every length
 * a server may send, and flavour lists longer than the room for them.
 */
#include <net/sunrpc/xdr.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "fs/nfs/internal.h"

namespace {

struct reply {
	__be32 words[64];
	unsigned n = 0;
	nfs_fh fh = {};
	u32 flavours[12] = {};
	unsigned room = 12;
	nfs_mount_result res = {0, &fh, &room, flavours};

	reply &w(u32 v)
	{
		words[n++] = cpu_to_be32(v);
		return *this;
	}
	reply &bytes(unsigned len, unsigned char fill)
	{
		unsigned char *p = reinterpret_cast<unsigned char *>(&words[n]);
		memset(p, 0, (len + 3) & ~3u);
		memset(p, fill, len);
		n += (len + 3) / 4;
		return *this;
	}
	int decode(u32 version)
	{
		xdr_buf buf = {};
		buf.head = {words, n * 4};
		buf.len = buf.buflen = n * 4;
		xdr_stream xdr;
		xdr_init_decode(&xdr, &buf, words);
		return mnt_program.version[version]->procs[1].p_decode(nullptr, &xdr, &res);
	}
};

KTEST(nfs_mount_clnt, version_1_statuses_and_the_32_byte_handle)
{
	struct {
		u32 status;
		int err;
	} cases[] = {{1, -EPERM}, {2, -ENOENT}, {13, -EACCES}, {22, -EINVAL}, {70, -EACCES}};
	for (auto &c : cases) {
		reply r;
		KT_EXPECT_EQ(r.w(c.status).decode(1), 0);
		KT_EXPECT_EQ(r.res.errno_, c.err);
	}
	reply ok;
	KT_EXPECT_EQ(ok.w(0).bytes(32, 0xab).decode(1), 0);
	KT_EXPECT_EQ(ok.res.errno_, 0);
	KT_EXPECT_EQ(ok.fh.size, 32);
	KT_EXPECT_EQ(ok.fh.data[31], 0xab);
	reply shorter;
	KT_EXPECT_EQ(shorter.w(0).bytes(28, 0xab).decode(1), -EIO);
}

KTEST(nfs_mount_clnt, version_3_statuses_map_through_their_table)
{
	struct {
		u32 status;
		int err;
	} cases[] = {{1, -EPERM}, {5, -EIO}, {20, -ENOTDIR}, {63, -ENAMETOOLONG}, {10004, -ENOTSUPP},
		     {10006, -EREMOTEIO}, {9999, -EACCES}};
	for (auto &c : cases) {
		reply r;
		KT_EXPECT_EQ(r.w(c.status).decode(3), 0);
		KT_EXPECT_EQ(r.res.errno_, c.err);
	}
	reply none;
	KT_EXPECT_EQ(none.decode(3), -EIO);
}

KTEST(nfs_mount_clnt, version_3_handles_of_0_or_65_bytes_are_bad_handles)
{
	static const unsigned lens[] = {0, 65, 1000};
	for (unsigned len : lens) {
		reply r;
		r.w(0).w(len);
		if (len == 65)
			r.bytes(65, 1);
		KT_EXPECT_EQ(r.decode(3), 0);
		KT_EXPECT_EQ(r.res.errno_, -EBADHANDLE);
		KT_EXPECT_EQ(r.fh.size, 0);
	}
	reply cut; /* a length of 64 with only 32 bytes behind it */
	KT_EXPECT_EQ(cut.w(0).w(64).bytes(32, 1).decode(3), 0);
	KT_EXPECT_EQ(cut.res.errno_, -EBADHANDLE);
	/* the mount path shows it to user space as a stale handle */
	KT_EXPECT_EQ(nfs_user_errno(-EBADHANDLE), -ESTALE);
	KT_EXPECT_EQ(nfs_user_errno(-ENOTSUPP), -EOPNOTSUPP);
}

KTEST(nfs_mount_clnt, version_3_flavour_lists_are_cut_to_the_room)
{
	reply twenty;
	twenty.w(0).w(64).bytes(64, 7).w(20);
	for (u32 i = 0; i < 20; i++)
		twenty.w(390000 + i);
	KT_EXPECT_EQ(twenty.decode(3), 0);
	KT_EXPECT_EQ(twenty.res.errno_, 0);
	KT_EXPECT_EQ(twenty.fh.size, 64);
	KT_EXPECT_EQ(twenty.room, 12u);
	KT_EXPECT_EQ(twenty.flavours[11], 390011u);

	reply little;
	little.room = 2;
	little.w(0).w(4).bytes(4, 7).w(3).w(1).w(390003).w(390004);
	KT_EXPECT_EQ(little.decode(3), 0);
	KT_EXPECT_EQ(little.room, 2u);
	KT_EXPECT_EQ(little.flavours[1], 390003u);
	KT_EXPECT_EQ(little.flavours[2], 0u);

	reply ends; /* nothing after the handle */
	KT_EXPECT_EQ(ends.w(0).w(4).bytes(4, 7).decode(3), -EIO);
	reply promised; /* a count of 3 with two flavours behind it */
	KT_EXPECT_EQ(promised.w(0).w(4).bytes(4, 7).w(3).w(1).w(1).decode(3), -EIO);
}

} // namespace
