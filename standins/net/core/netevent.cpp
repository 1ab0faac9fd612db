/* Network events, until the destination cache brings its chain: nobody listens, so events go nowhere. */
#include <net/netevent.h>

int register_netevent_notifier(notifier_block *) { return 0; }
int unregister_netevent_notifier(notifier_block *) { return 0; }
int call_netevent_notifiers(unsigned long, void *) { return 0; }
