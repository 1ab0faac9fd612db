/*
 * run_until_stop: a saved host context that the machine's end resumes.
 * Only the callee-saved registers, the stack pointer and the resume
 * address are kept (the 32-bit x86 calling convention).
 */
#include "sim.h"
#include "stop.h"

namespace {

struct host_context {
	u32 ebx, esi, edi, ebp, esp, eip;
};

} // namespace

extern "C" __attribute__((returns_twice)) int sim_context_save(host_context *ctx);
extern "C" __attribute__((noreturn)) void sim_context_resume(host_context *ctx, int value);

asm(".text\n"
    ".globl sim_context_save\n"
    "sim_context_save:\n"
    "	mov 4(%esp), %eax\n"
    "	mov %ebx, 0(%eax)\n"
    "	mov %esi, 4(%eax)\n"
    "	mov %edi, 8(%eax)\n"
    "	mov %ebp, 12(%eax)\n"
    "	lea 4(%esp), %ecx\n"
    "	mov %ecx, 16(%eax)\n"
    "	mov (%esp), %ecx\n"
    "	mov %ecx, 20(%eax)\n"
    "	xor %eax, %eax\n"
    "	ret\n"
    ".globl sim_context_resume\n"
    "sim_context_resume:\n"
    "	mov 4(%esp), %edx\n"
    "	mov 8(%esp), %eax\n"
    "	mov 0(%edx), %ebx\n"
    "	mov 4(%edx), %esi\n"
    "	mov 8(%edx), %edi\n"
    "	mov 12(%edx), %ebp\n"
    "	mov 16(%edx), %esp\n"
    "	jmp *20(%edx)\n");

namespace sim {

namespace {
constinit host_context catcher;
constinit bool armed;
} // namespace

stop_reason run_until_stop(void (*fn)(void *), void *arg)
{
	if (armed)
		fatal("run_until_stop nested", 0);
	armed = true;
	int why = sim_context_save(&catcher);
	if (why == STOP_NONE)
		fn(arg);
	armed = false;
	return (stop_reason)why;
}

bool stop_catch_armed() { return armed; }

void stop_catch_return(stop_reason why)
{
	if (!armed || why == STOP_NONE)
		fatal("stop_catch_return without a catcher", why);
	sim_context_resume(&catcher, why);
}

} // namespace sim
