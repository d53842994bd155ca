/*
 * cfm: reads and writes the settings, default and factory stores of a
 * device root, as a firmware shell would.
 *
 *   cfm [--root DIR] [--default|--factory] [--no-commit] get KEY | set KEY VALUE |
 *       unset KEY | list | commit
 *
 * get prints the value as stored; list prints "KEY=VALUE" lines sorted by
 * key, with the store file's escapes so that each key is one line.
 * Exit status: 0 done, 1 key not found, store not written or output lost, 2 usage.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_cmdline.h"
#include "platform/cfm/cfm_store.h"

namespace {

const char usage_text[] =
	"usage: cfm [--root DIR] [--default|--factory] [--no-commit] COMMAND\n"
	"       cfm --help\n"
	"  get KEY          print the value of KEY\n"
	"  set KEY VALUE    set KEY and commit\n"
	"  unset KEY        remove KEY and commit\n"
	"  list             print all KEY=VALUE, sorted\n"
	"  commit           commit pending changes\n";

int usage()
{
	fputs(usage_text, stderr);
	return 2;
}

int commit(cfm::Store &store)
{
	std::string err;
	if (store.commit(&err))
		return 0;
	fprintf(stderr, "cfm: %s\n", err.c_str());
	return 1;
}

int run(cfm::Store &store, bool autocommit, int argc, char **argv)
{
	std::string cmd = argv[0];
	if (cmd == "get" && argc == 2) {
		std::string value;
		if (!store.get(argv[1], &value))
			return 1;
		printf("%s\n", value.c_str());
		return 0;
	}
	if (cmd == "set" && argc == 3) {
		if (!store.set(argv[1], argv[2]))
			return usage();
		return autocommit ? commit(store) : 0;
	}
	if (cmd == "unset" && argc == 2) {
		if (!store.unset(argv[1]))
			return usage();
		return autocommit ? commit(store) : 0;
	}
	if (cmd == "list" && argc == 1) {
		for (const auto &kv : store.list())
			printf("%s=%s\n", cfm::escape(kv.first, true).c_str(),
			       cfm::escape(kv.second, false).c_str());
		return 0;
	}
	if (cmd == "commit" && argc == 1)
		return commit(store);
	if (cmd != "get" && cmd != "set" && cmd != "unset" && cmd != "list" && cmd != "commit")
		fw_bad_argument("cfm", argv[0]);
	return usage();
}

} // namespace

int main(int argc, char **argv)
{
	cfm::Store *store = &cfm::settings();
	bool autocommit = true;
	int i = 1;
	for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
		if (!strcmp(argv[i], "--help")) {
			fputs(usage_text, stdout);
			return 0;
		} else if (!strcmp(argv[i], "--version")) {
			return fw_print_version("cfm");
		} else if (!strcmp(argv[i], "--default")) {
			store = &cfm::defaults();
		} else if (!strcmp(argv[i], "--factory")) {
			store = &cfm::factory();
		} else if (!strcmp(argv[i], "--no-commit")) {
			autocommit = false;
		} else if (!strcmp(argv[i], "--root") && i + 1 < argc) {
			setenv("FW_ROOT", argv[++i], 1);
		} else {
			fw_bad_argument("cfm", argv[i]);
			return usage();
		}
	}
	if (i == argc)
		return usage();
	int rc;
	try {
		rc = run(*store, autocommit, argc - i, argv + i);
	} catch (const std::exception &e) {
		fprintf(stderr, "cfm: %s\n", e.what());
		return 1;
	}
	/* a caller reading a value must not take a lost one for an empty one */
	if (fflush(stdout) != 0 || ferror(stdout)) {
		fprintf(stderr, "cfm: cannot write the output: %s\n", strerror(errno));
		return 1;
	}
	return rc;
}
