/*
 * Verification codes and GUIDs drawn from the kernel's random source
 * (getrandom), so nobody who knows the clock can compute them. Any thread
 * may call these; they keep no state.
 */
#ifndef LYCHGATE_RANDOM_CODE_H
#define LYCHGATE_RANDOM_CODE_H

/*
 * Writes `n` characters of `alphabet`, each equally likely, and a NUL into
 * `out` (n + 1 bytes). 1 on success; 0 when the random source fails, with
 * `out` then empty.
 */
int random_text(char *out, int n, const char *alphabet);
/* `n` characters of "1234567890", as random_text. */
int random_digits(char *out, int n);

#endif
