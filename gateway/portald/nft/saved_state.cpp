#include "gateway/portald/nft/saved_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <cjson/cJSON.h>

#include "fw_root.h"

namespace portald {
namespace nft {

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::vector<std::string> read_list(const cJSON *o, const char *name)
{
	std::vector<std::string> list;
	const cJSON *e;
	cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(o, name))
		if (cJSON_IsString(e))
			list.push_back(e->valuestring);
	return list;
}

long number(const cJSON *o, const char *name)
{
	const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, name);
	return cJSON_IsNumber(n) ? static_cast<long>(n->valuedouble) : 0;
}

std::string text(const cJSON *o, const char *name)
{
	const cJSON *s = cJSON_GetObjectItemCaseSensitive(o, name);
	return cJSON_IsString(s) ? s->valuestring : "";
}

std::vector<Interface> read_interfaces(const cJSON *o, const char *name)
{
	std::vector<Interface> list;
	const cJSON *e;
	cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(o, name)) {
		Interface i;
		i.redirect_port = static_cast<int>(number(e, "RedirectPort"));
		i.name = text(e, "Interface");
		i.ip = text(e, "Ip");
		i.url = text(e, "Url");
		list.push_back(i);
	}
	return list;
}

} // namespace

bool save_state(const std::string &body)
{
	std::string path = fw_path(std::string(kSavedStatePath));
	std::string tmp = path + ".tmp";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return false;
	bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && fsync(fd) == 0;
	ok = close(fd) == 0 && ok;
	if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

bool load_state(State *s)
{
	std::ifstream in(fw_path(std::string(kSavedStatePath)));
	if (!in)
		return false;
	std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	json_ptr root(cJSON_ParseWithLength(body.data(), body.size()), cJSON_Delete);
	const cJSON *r = root.get();
	if (!cJSON_IsObject(r))
		return false;
	s->settings.enabled = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(r, "Enabled"));
	s->settings.ap_auth = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(r, "AccessPointAuth"));
	s->settings.online_time = number(r, "OnlineTime");
	s->settings.aging_time = number(r, "AgingTime");
	s->settings.interfaces = read_interfaces(r, "Interfaces");
	s->settings.kept = read_interfaces(r, "KeptInterfaces");
	const cJSON *white = cJSON_GetObjectItemCaseSensitive(r, "WhiteList");
	s->white_mac = read_list(white, "Mac");
	s->white_ip = read_list(white, "Ip");
	s->white_url = read_list(white, "Url");
	return true;
}

void remove_saved_state()
{
	unlink(fw_path(std::string(kSavedStatePath)).c_str());
}

} // namespace nft
} // namespace portald
