/* The redirect counter's step: past INT_MAX it starts again at 1, never overflowing. */
#ifndef LYCHGATE_REDIRECT_COUNT_H
#define LYCHGATE_REDIRECT_COUNT_H

#include <climits>

static inline int next_redirect_count(int count)
{
	return count >= INT_MAX || count < 0 ? 1 : count + 1;
}

#endif
