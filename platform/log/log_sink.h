/* Where the log lines go: standard output, or syslog once asked. */
#ifndef PLATFORM_LOG_SINK_H
#define PLATFORM_LOG_SINK_H

#include <string>

namespace prodlog {

const char *level_name(int level);
/* The syslog priority of a prod_debug level. */
int level_priority(int level);
/* One line (its newline added when missing), to standard output or syslog. */
void write_line(int priority, const std::string &text);
/*
 * For a signal handler, which may not call syslog(3): a datagram socket
 * connected to the syslog daemon (-1 when lines go to standard output) and
 * the name lines go under.
 */
int signal_syslog_socket();
const char *syslog_ident();

} // namespace prodlog

#endif
