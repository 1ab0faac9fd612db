/*
 * The trunking walk of minor version 1 sleeps on a client that is still
 * making its session; the list may change meanwhile, and the walk must go
 * on from the client it waited on. Freed objects are poisoned, so a walk
 * that goes on from a freed neighbour faults (hosted only, for the
 * poisoning).
 */
#include <net/net_namespace.h>
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/wait.h>
#include "fs/nfs/nfs4_fs.h"
#include "tests/fs/nfs/callback_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/slab_poison.h"

namespace {

/* A session client, listed in the namespace, whose server owner is that of all here. */
nfs_client *listed_v41(u64 clientid, int cons_state)
{
	nfs_client *clp = cbt::alloc_v4(1);
	if (IS_ERR(clp))
		return nullptr;
	clp->cl_clientid = clientid;
	clp->cl_cons_state = cons_state;
	auto *owner = static_cast<nfs41_server_owner *>(kmalloc(sizeof(nfs41_server_owner), GFP_KERNEL | __GFP_ZERO));
	owner->minor_id = 7;
	owner->major_id_sz = 3;
	memcpy(owner->major_id, "srv", 3);
	clp->cl_serverowner = owner;
	list_add_tail(&clp->cl_share_link, &nfs_net_of(&init_net)->nfs_client_list);
	return clp;
}

struct session_walk {
	nfs_client *new_clp;
	nfs_client *result;
	int status;
	bool done;
};

int walk(void *arg)
{
	auto *w = static_cast<session_walk *>(arg);
	w->status = nfs41_walk_client_list(w->new_clp, &w->result, nullptr);
	w->done = true;
	do_exit(0);
}

} // namespace

KTEST(nfs4_client_walk, a_session_walk_goes_on_from_the_client_whose_session_failed)
{
	kt_irqs_on irqs;
	bool was = slabpoison::enabled;
	slabpoison::enabled = true;
	/* Another mount's client is making its session; its manager is running. */
	nfs_client *making = listed_v41(0x5151, NFS_CS_SESSION_INITING);
	set_bit(NFS4CLNT_MANAGER_RUNNING, &making->cl_state);
	/* A client of another server, unmounted while the walk sleeps. */
	nfs_client *other = listed_v41(0x6161, NFS_CS_READY);
	/* The new client, after EXCHANGE_ID: it finds itself. */
	nfs_client *fresh = listed_v41(0x7171, NFS_CS_READY);
	KT_ASSERT_TRUE(making && other && fresh);

	static session_walk w;
	w = {};
	w.new_clp = fresh;
	long pid = kernel_thread(walk, &w, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	/* The walk holds the initialising client and waits for its manager. */
	for (int i = 0; i < 100 && !w.done && making->cl_count != 2; i++)
		msleep(1);
	KT_EXPECT_FALSE(w.done);
	KT_EXPECT_EQ(making->cl_count, 2);
	nfs_put_client(other);
	/* The session could not be made: the manager leaves the client failed. */
	nfs_mark_client_ready(making, -EPERM);
	clear_bit(NFS4CLNT_MANAGER_RUNNING, &making->cl_state);
	wake_up_bit(&making->cl_state, NFS4CLNT_MANAGER_RUNNING);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_TRUE(w.done);
	KT_EXPECT_EQ(w.status, 0);
	KT_EXPECT_TRUE(w.result == fresh);
	KT_EXPECT_EQ(fresh->cl_count, 2);
	KT_EXPECT_EQ(making->cl_count, 1);

	nfs_put_client(fresh);
	nfs_put_client(fresh);
	nfs_put_client(making);
	slabpoison::release_all(nullptr);
	slabpoison::enabled = was;
}
