/* The daemon's own log lines (module "lychgate"). */
#ifndef LYCHGATE_LOG_H
#define LYCHGATE_LOG_H

#include "prod_common_debug.h"

#define LG_ERROR(fmt, ...) prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "lychgate", fmt, ##__VA_ARGS__)
#define LG_DEBUG(fmt, ...) prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "lychgate", fmt, ##__VA_ARGS__)

#endif
