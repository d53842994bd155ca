#include "evbus.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/main.h"
#include "lychgate/login/login.h"
#include "lychgate/portal/portal.h"
#include "lychgate/sessions/sessions.h"

namespace {

struct topic_sub {
	const char *topic;
	evbus_handler_t handler;
};

void url_white_list_changed(const char *type, void *data, unsigned int len)
{
	(void)type;
	(void)data;
	(void)len;
	reset_url_white_list();
}

// The portal's topics, subscribed by the portal side during initialize().
const topic_sub portal_topics[] = {
	{"portal.ssid.change", ssid_change_to_portal},
	{"portal.rule.change", portal_rule_change},
	{"portal.restart", restart_service},
	{"portal.reset.redirect", reset_redirect_cfg},
	{"portal.request.auth", portal_auth},
	{"portal.update.aging.time", reset_global_cfg},
	{"portal.update.online.time", reset_global_cfg},
	{"portal.temp.pass.ip", set_temp_pass_ip},
	{"portal.user.kick.ip", del_online_by_kernel},
	{"portal.update.white.url", url_white_list_changed},
	{nullptr, nullptr},
};

// The daemon's own topics, subscribed after start-up in this order; a topic
// listed twice has both handlers run, the earlier row first (here and with
// the portal's topics, which come first).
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

void subscribe(const topic_sub *table)
{
	for (const topic_sub *t = table; t->topic; t++)
		evbus_subscribe(t->topic, t->handler);
}

} // namespace

void subscribe_portal_topics(void)
{
	subscribe(portal_topics);
}

void subscribe_session_topics(void)
{
	subscribe(session_topics);
}
