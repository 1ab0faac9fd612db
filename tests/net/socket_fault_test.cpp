/*
 * A socket made while each of its allocations fails in turn (the inode
 * with its socket, the wait record, the family's sock, the dentry, the
 * file): a refused socket(2) or kernel accept leaves no object, no count
 * in sockets_in_use and no result behind. Hosted only (a chosen
 * allocation fails).
 */
#include <qarno/errno.h>
#include <qarno/net.h>
#include "tests/kernel/alloc_fault_steps.h"
#include "tests/ktest/log_text.h"
#include "tests/net/socket_fixture.h"

using namespace sockt;

KTEST_AT(KT_STAGE_MOUNTS, net_socket_fault, a_socket_not_made_leaves_nothing)
{
	family_up f;
	int in_use = sockets_in_use;
	int no_file = 0;
	u64 mark = ring_mark();
	each_allocation_failing(
		40, [] { return (int)open_socket(); },
		[&](int fd) {
			if (fd < 0) {
				KT_EXPECT_TRUE(fd == -ENFILE || fd == -ENOMEM);
				no_file += fd == -ENFILE;
				KT_EXPECT_EQ(sockets_in_use, in_use);
				return;
			}
			KT_EXPECT_EQ(sockets_in_use, in_use + 1);
			KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
			KT_EXPECT_EQ(sockets_in_use, in_use);
		});
	/* No socket record: the file table's error, said on the log. */
	KT_EXPECT_GT(no_file, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "socket: no more sockets\n"));
	/* Every socket the family made went back through its release. */
	KT_EXPECT_EQ(rec.releases, rec.creates - 1);

	socket *s;
	KT_ASSERT_EQ(sock_create_kern(PF_TEST, SOCK_STREAM, 0, &s), 0);
	in_use = sockets_in_use;
	static socket *n;
	each_allocation_failing(
		40,
		[&] {
			n = s;
			return kernel_accept(s, &n, 0);
		},
		[&](int err) {
			if (err) {
				KT_EXPECT_EQ(err, -ENOMEM);
				KT_EXPECT_NULL(n);
				KT_EXPECT_EQ(sockets_in_use, in_use);
				return;
			}
			KT_EXPECT_TRUE(n->ops == &test_ops);
			sock_release(n);
		});
	sock_release(s);
}
