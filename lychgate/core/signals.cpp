#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "lychgate/core/main.h"
#include "prod_common_debug.h"

void signal_handler(int signo)
{
	// Only async-signal-safe calls here: the signal may interrupt a thread
	// that holds the log's lock.
	char text[48] = "KILLed (signo=";
	size_t len = strlen(text);
	if (signo >= 10)
		text[len++] = static_cast<char>('0' + signo / 10 % 10);
	text[len++] = static_cast<char>('0' + signo % 10);
	memcpy(text + len, "), exiting ...", sizeof("), exiting ..."));
	prod_debug_signal(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", text);

	// Nothing is saved: the next start resets every session. Die as the
	// signal's default action says.
	signal(signo, SIG_DFL);
	kill(getpid(), signo);
}

void set_signal_handler(void)
{
	signal(SIGPIPE, SIG_IGN);
	signal(SIGINT, signal_handler);
	signal(SIGUSR1, signal_handler);
	signal(SIGUSR2, signal_handler);
	signal(SIGTERM, signal_handler);
	signal(SIGHUP, signal_handler);
	signal(SIGCHLD, SIG_IGN);
	signal(SIGIO, signal_handler);
	signal(SIGPROF, signal_handler);
	signal(SIGVTALRM, signal_handler);
}
