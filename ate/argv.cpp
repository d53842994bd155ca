#include <cstring>

#include "ate/ate.h"

/*
 * Splits in place at runs of spaces; a double-quoted part keeps its spaces
 * and its quotes. An unclosed quote ends the split with 0, leaving the words
 * found so far (the open one running to the end) in the vector.
 */
int getArgv(char *text, char **argv)
{
	int count = 0;
	char *p = text;
	while (*p) {
		argv[count] = p;
		while (*p && *p != ' ') {
			if (*p == '"') {
				char *close = strchr(p + 1, '"');
				if (!close)
					return 0;
				p = close;
			}
			p++;
		}
		if (*p == ' ') {
			*p++ = '\0';
			while (*p == ' ')
				p++;
		}
		if (++count == ATE_MAX_ARGS)
			break;
	}
	return count;
}
