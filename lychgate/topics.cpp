#include "evbus.h"
#include "lychgate/lychgate.h"
#include "lychgate/main.h"

namespace {

struct topic_sub {
	const char *topic;
	evbus_handler_t handler;
};

// The daemon's own topics, subscribed after start-up in this order; a topic
// listed twice has both handlers run, the earlier row first. The portal's
// topics are subscribed by the portal side during initialize().
const topic_sub session_topics[] = {
	{"auth.update.account", upd_account},
	{"auth.delete.account", del_account},
	{"auth.reset.account.all", auth_reset_accounts},
	{"auth.update.white", auth_upd_white},
	{"auth.update.hostname", upd_hostname},
	{"auth.update.ip", upd_userip},
	{"auth.update.speed", upd_speed},
	{"auth.update.speed.all", upd_all_speed},
	{"auth.request.auth", req_auth},
	{"auth.user.online", user_online},
	{"auth.user.offline", user_offline},
	{"auth.user.kick.id", kick_by_acct_id},
	{"auth.user.kick.interface", kick_by_intf},
	{"auth.user.kick.type", kick_by_type},
	{"auth.send.sms", async_send_sms},
	{"auth.send.email", async_send_email},
	{"portal.restart", reload_account},
	{"auth.update.account", reload_account},
	{"auth.delete.account", reload_account},
	{"auth.reset.account.all", reload_account},
	{"auth.update.online.users", upd_online_users},
	{nullptr, nullptr},
};

} // namespace

void subscribe_session_topics(void)
{
	for (const topic_sub *t = session_topics; t->topic; t++)
		evbus_subscribe(t->topic, t->handler);
}
