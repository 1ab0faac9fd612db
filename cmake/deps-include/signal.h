/* Private C library shim for the dependency sources: liblzma's single-threaded
 * helpers declare a signal-mask wrapper that the decoder never calls. */
#ifndef QARNO_DEPS_SIGNAL_H
#define QARNO_DEPS_SIGNAL_H

typedef unsigned long sigset_t;

static inline int sigprocmask(int how, const sigset_t *set, sigset_t *oset)
{
	(void)how;
	(void)set;
	(void)oset;
	return 0;
}

#endif
