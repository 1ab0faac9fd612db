/*
 * Compiled by the cross compiler as a module is (no PIC, no small data):
 * references to symbols it does not define, which the relocation test
 * resolves against a symbol table of its own.
 */
extern int counter;
extern int table[];
extern void hook(int);
extern int maybe __attribute__((weak));

int bump(void)
{
	counter += 1;
	return table[3] + table[2000];
}

void call_hook(void) { hook(counter); }

int has_maybe(void) { return &maybe != 0; }

int *const where[] = { &counter, &table[2], &maybe };
