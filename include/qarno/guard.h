/*
 * Scoped guards: guard<kind> g(&object) enters a critical section and its
 * end leaves it, on every path out of the scope. A kind is a record of
 * two plain functions and the state that passes from one to the other:
 *
 *	struct kind {
 *		using object = ...;               // what is locked; void for none
 *		using state = ...;                // what lock returns for unlock
 *		static state lock(object *);
 *		static void unlock(object *, state);
 *	};
 *
 * The kinds are defined beside their locks: irqsave (qarno/irqflags.h),
 * mutex_held (qarno/mutex.h), seqcount_write (qarno/seqlock.h), desc_lock
 * (kernel/irq/internals.h);
 * a spin lock with storage would get spinlock and spinlock_irqsave of the
 * same shape. Code that must end a section on another path than it began
 * calls the plain functions the kind calls. Guards are local objects only.
 */
#pragma once

#include <qarno/compiler.h>

template <typename Kind> class [[nodiscard]] guard {
	using object = typename Kind::object;
	using state = typename Kind::state;

	object *obj_;
	state state_;

public:
	__always_inline explicit guard(object *obj) : obj_(obj), state_(Kind::lock(obj)) {}
	__always_inline guard()
		requires __is_same(object, void)
		: guard(nullptr)
	{
	}
	__always_inline ~guard() { Kind::unlock(obj_, state_); }
	guard(const guard &) = delete;
	guard &operator=(const guard &) = delete;
};
