#include <signal.h>
#include <unistd.h>

#include "lychgate/main.h"
#include "prod_common_debug.h"

void signal_handler(int signo)
{
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", "KILLed (signo=%d), exiting ...", signo);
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
