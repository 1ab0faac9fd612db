/*
 * A service, a thread's request and the transports made with each
 * allocation failing in turn: a refusal gives back every object and page
 * it took, and leaves the service as it was. Hosted only: it needs the
 * wrapped allocators.
 */
#include <qarno/mm.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "tests/net/sunrpc/gss_svc_fixture.h"
#include "tests/net/sunrpc/svc_fixture.h"

using namespace svct;

namespace {

/*
 * Runs make with each allocation failing in turn until one run fails none;
 * make returns true when it refused. Free pages are compared where the
 * code under test takes pages itself (a socket's caches keep theirs).
 */
template <typename Make, typename Undo>
void sweep(const char *what, Make make, Undo undo, bool count_pages = false)
{
	int n = 1;
	for (; n < 200; n++) {
		int held = allocfault::settled_objects();
		unsigned long pages = nr_free_pages();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		bool refused = make();
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		if (refused) {
			KT_EXPECT_EQ(allocfault::settled_objects(), held);
			if (count_pages)
				KT_EXPECT_EQ(nr_free_pages(), pages);
		} else {
			undo();
		}
		if (!failed_one)
			break;
		if (refused != failed_one)
			printk("%s: allocation %d\n", what, n);
		KT_EXPECT_TRUE(refused);
	}
	KT_EXPECT_GT(n, 1);
}

} // namespace

KTEST(svc_fault, every_allocation_of_a_service_its_threads_and_transports)
{
	udpt::lo_up lo;
	svc_init_xprt_sock();
	svc_server *made = nullptr;
	sweep("svc_create", [&] { return (made = svc_create(&program, 0, nullptr)) == nullptr; }, [&] { svc_destroy(made); });

	svc_server *serv = svc_create(&program, 0, nullptr);
	KT_ASSERT_NOT_NULL(serv);
	svc_rqst *rqstp = nullptr;
	sweep("svc_prepare_thread",
	      [&] {
		      rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], 0);
		      if (!IS_ERR(rqstp))
			      return false;
		      KT_EXPECT_EQ(PTR_ERR(rqstp), -ENOMEM);
		      KT_EXPECT_EQ(serv->sv_nrthreads, 1u);
		      KT_EXPECT_EQ(serv->sv_pools[0].sp_nrthreads, 0u);
		      return true;
	      },
	      [&] {
		      /* svc_exit_thread drops the thread's reference to the service as well */
		      serv->sv_nrthreads++;
		      svc_exit_thread(rqstp);
	      },
	      true);

	static const char *const classes[] = { "udp", "tcp" };
	for (const char *cl : classes) {
		sweep(cl,
		      [&] {
			      int port = svc_create_xprt(serv, cl, &init_net, AF_INET, UDP_PORT, SVC_SOCK_ANONYMOUS);
			      if (port >= 0)
				      return false;
			      KT_EXPECT_TRUE(list_empty(&serv->sv_permsocks));
			      return true;
		      },
		      [&] {
			      svc_close_net(serv, &init_net);
			      udpt::settle();
		      });
	}
	svc_destroy(serv);
}

KTEST(svc_fault, every_allocation_of_the_rpcsec_caches_and_a_context_downcall)
{
	gsst::gss_server g; /* makes the caches when start-up has not */
	/* Neither cache has a content file: unregistering removes only the files it made, and quietly. */
	u64 mark = ring_mark();
	gss_svc_shutdown_net(&init_net);
	size_t len;
	KT_EXPECT_NULL(strstr(ring_text_since(mark, &len), "WARNING"));
	file *gone = filp_open("/proc/net/rpc/auth.rpcsec.init/channel", O_RDWR, 0);
	KT_EXPECT_TRUE(IS_ERR(gone));
	if (!IS_ERR(gone))
		proct::close(gone);
	sunrpc_net *sn = g.sn;
	sweep("gss_svc_init_net",
	      [&] {
		      int err = gss_svc_init_net(&init_net);
		      if (!err)
			      return false;
		      KT_EXPECT_EQ(err, -ENOMEM);
		      KT_EXPECT_NULL(sn->rsc_cache);
		      KT_EXPECT_NULL(sn->rsi_cache);
		      return true;
	      },
	      [&] { gss_svc_shutdown_net(&init_net); });
	KT_ASSERT_EQ(gss_svc_init_net(&init_net), 0);

	/* Over a page, so that the write takes the static buffer and every allocation is the parse's. */
	static char line[4200], principal[4096];
	memset(principal, 'p', sizeof(principal) - 1);
	snprintf(line, sizeof(line), "\\xc001d00d %ld 1000 100 2 10 20 testmech \\x2a %s\n", gsst::wall_in(60), principal);
	gsst::cache_file ch("auth.rpcsec.context", "channel");
	KT_ASSERT_FALSE(IS_ERR(ch.f));
	sweep("context downcall",
	      [&] {
		      long r;
		      {
			      gsst::irqs_on on;
			      r = ch.write(line);
		      }
		      /* An entry the failed downcall looked up stays unanswered until purged, as any lookup's does. */
		      cache_purge(sn->rsc_cache);
		      if (r > 0)
			      return false;
		      KT_EXPECT_EQ(r, -ENOMEM);
		      return true;
	      },
	      [&] {});
}
