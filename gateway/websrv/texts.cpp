/* The page texts in Chinese, by their English. */
#include <cstring>

#include "gateway/websrv/lang.h"

namespace websrv {

namespace {

struct Text {
	const char *en, *zh;
};

const Text kTexts[] = {
	{"Guest Wi-Fi", "访客 Wi-Fi"},
	{"One-click access", "一键上网"},
	{"Connect", "连接"},
	{"Guest account", "访客账号"},
	{"User name", "用户名"},
	{"Password", "密码"},
	{"Phone number", "手机号码"},
	{"E-mail address", "电子邮箱"},
	{"Send me a code", "获取验证码"},
	{"Code", "验证码"},
	{"Log in", "登录"},
	{"Logged in", "已登录"},
	{"Login failed", "登录失败"},
	{"Continue to {}", "继续访问 {}"},
	{"Your session", "我的上网状态"},
	{"Back to the login page", "返回登录页"},
	{"To the login page", "前往登录页"},
	{"no time limit", "不限时"},
	{"less than a minute", "不到一分钟"},
	{"{} d {} h", "{} 天 {} 小时"},
	{"{} h {} min", "{} 小时 {} 分钟"},
	{"{} min", "{} 分钟"},
	{"This device is online.", "本设备已连接网络。"},
	{"This device is not logged in.", "本设备尚未登录。"},
	{"Time left", "剩余时间"},
	{"Log out", "退出登录"},
	{"You are logged out.", "您已退出登录。"},
	{"The gateway did not end the session in time; please try again.", "网关未及时结束会话，请重试。"},
	{"Request refused", "请求被拒绝"},
	{"Welcome, {}. You are logged in.", "欢迎，{}。您已登录。"},
	{"You are logged in.", "您已登录。"},
	{"The login timed out.", "登录超时。"},
	{"The gateway could not record the login.", "网关无法记录本次登录。"},
	{"Wrong user name or password for {}.", "{} 的用户名或密码错误。"},
	{"The login was refused.", "登录被拒绝。"},
	{"The account has expired.", "账号已过期。"},
	{"This code has been used as often as it may.", "此验证码的使用次数已达上限。"},
	{"The account has as many users online as it allows.", "此账号的在线用户数已达上限。"},
	{"This device is logged in already.", "本设备已登录。"},
	{"The code is wrong or has expired.", "验证码错误或已过期。"},
	{"The login failed (result {}).", "登录失败（结果 {}）。"},
	{"A code was sent to {}.", "验证码已发送至 {}。"},
	{"The SMS gateway did not answer; please try again.", "短信网关没有响应，请重试。"},
	{"The mail server did not answer; please try again.", "邮件服务器没有响应，请重试。"},
	{"Enough codes were sent to {} for this hour; please use the last one.",
	 "本小时已向 {} 发送足够多的验证码，请使用最近一条。"},
	{"The device is sending many codes just now; please try again in a minute.",
	 "设备正忙于发送验证码，请一分钟后重试。"},
	{"The code could not be sent to {}.", "无法向 {} 发送验证码。"},
	{"The gateway gave no answer in time; please try again.", "网关未及时响应，请重试。"},
	{"Logins and code requests are posted.", "登录和验证码请求须以 POST 提交。"},
	{"Log-outs are posted.", "退出登录须以 POST 提交。"},
	{"The log-out came from another site.", "退出登录请求来自其他网站。"},
	{"The form must be sent as application/x-www-form-urlencoded.",
	 "表单须以 application/x-www-form-urlencoded 提交。"},
	{"The form is not well encoded.", "表单编码有误。"},
	{"The login page is only read.", "登录页只能读取。"},
	{"The address of the page is not well encoded.", "页面地址编码有误。"},
	{"The address of the page names no portal (ID=n).", "页面地址未指明门户（ID=n）。"},
	{"There is no portal {}.", "没有门户 {}。"},
	{"The gateway does not know this device's MAC address.", "网关不知道本设备的 MAC 地址。"},
	{"The login cannot wait.", "登录无法等待结果。"},
	{"The request cannot wait.", "请求无法等待结果。"},
};

const char *translated(Lang l, const char *english)
{
	if (l == Lang::zh)
		for (const Text &t : kTexts)
			if (strcmp(t.en, english) == 0)
				return t.zh;
	return english;
}

} // namespace

std::string say(Lang l, const char *english, std::initializer_list<std::string> args)
{
	std::string text = translated(l, english), out;
	auto arg = args.begin();
	for (size_t pos = 0;;) {
		size_t at = text.find("{}", pos);
		if (at == std::string::npos || arg == args.end()) {
			out += text.substr(pos);
			return out;
		}
		out += text.substr(pos, at - pos) + *arg++;
		pos = at + 2;
	}
}

} // namespace websrv
