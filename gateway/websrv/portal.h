/* The portal a login page is for, read from "portal-auth" as the firmware's web server does. */
#ifndef WEBSRV_PORTAL_H
#define WEBSRV_PORTAL_H

#include "gateway/websrv/page.h"

namespace websrv {

enum class Found { yes, no_row, no_table };

/* Fills `p` from row `id`; without the table, `p` has only the id and shows every form. */
Found find_portal(int id, Portal *p);

} // namespace websrv

#endif
