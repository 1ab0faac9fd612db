/*
 * What a process has used: its CPU times and those of its waited-for
 * children, as clock ticks (times) or as the usage record with context
 * switches, faults, block counts and the largest resident size.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/resource.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

static task_struct *next_in_group(task_struct *t) { return container_of(t->thread_group.next, task_struct, thread_group); }

long sys_times(tms *tbuf)
{
	if (tbuf) {
		task_struct *me = get_current();
		unsigned long ut, st;
		tms t;
		{
			guard<irqsave> g;
			thread_group_cputime_adjusted(me, &ut, &st);
			t = { jiffies_to_clock_t(ut), jiffies_to_clock_t(st), jiffies_to_clock_t(me->signal->cutime),
			      jiffies_to_clock_t(me->signal->cstime) };
		}
		if (user_write_block(tbuf, &t, sizeof(t)))
			return -EFAULT;
	}
	/* May look negative: still a success. */
	return (long)jiffies_64_to_clock_t(get_jiffies_64());
}

static void raise(unsigned long &to, unsigned long v)
{
	if (v > to)
		to = v;
}

void k_getrusage(task_struct *p, int who, rusage *r)
{
	memset(r, 0, sizeof(*r));
	unsigned long ut = 0, st = 0, maxrss = 0;
	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(p, &ut, &st);
		r->ru_nvcsw = p->nvcsw;
		r->ru_nivcsw = p->nivcsw;
		r->ru_minflt = p->min_flt;
		r->ru_majflt = p->maj_flt;
		maxrss = p->signal->maxrss;
	} else {
		guard<irqsave> g;
		if (!p->sighand)
			return;
		group_signal_struct *s = p->signal;
		if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
			ut = s->cutime;
			st = s->cstime;
			r->ru_nvcsw = s->cnvcsw;
			r->ru_nivcsw = s->cnivcsw;
			r->ru_minflt = s->cmin_flt;
			r->ru_majflt = s->cmaj_flt;
			r->ru_inblock = s->cinblock;
			r->ru_oublock = s->coublock;
			maxrss = s->cmaxrss;
		}
		if (who != RUSAGE_CHILDREN) {
			unsigned long gu, gs;
			thread_group_cputime_adjusted(p, &gu, &gs);
			ut += gu;
			st += gs;
			r->ru_nvcsw += s->nvcsw;
			r->ru_nivcsw += s->nivcsw;
			r->ru_minflt += s->min_flt;
			r->ru_majflt += s->maj_flt;
			r->ru_inblock += s->inblock;
			r->ru_oublock += s->oublock;
			raise(maxrss, s->maxrss);
			task_struct *t = p;
			do {
				r->ru_nvcsw += t->nvcsw;
				r->ru_nivcsw += t->nivcsw;
				r->ru_minflt += t->min_flt;
				r->ru_majflt += t->maj_flt;
			} while ((t = next_in_group(t)) != p);
		}
	}
	jiffies_to_timeval(ut, &r->ru_utime);
	jiffies_to_timeval(st, &r->ru_stime);
	if (who != RUSAGE_CHILDREN && p->mm) {
		raise(maxrss, p->mm->hiwater_rss);
		raise(maxrss, get_mm_rss(p->mm));
	}
	r->ru_maxrss = maxrss * (PAGE_SIZE / 1024);
}

int getrusage(task_struct *p, int who, rusage *ru)
{
	rusage r;
	k_getrusage(p, who, &r);
	return user_write_block(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_getrusage(int who, rusage *ru)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	return getrusage(get_current(), who, ru);
}
