/*
 * Another process on the test table, for the lock tests:
 *   dbapi_test_peer count      prints "count N"
 *   dbapi_test_peer add NAME   prints "ready", adds a row, prints "added ID"
 * Exit status 0 when the operation succeeded.
 */
#include <stdio.h>
#include <string.h>

#include "test_table.h"

using namespace storetest;

int main(int argc, char **argv)
{
	db_table_t t{};
	if (argc < 2 || !db_table_init(test_db, &t, test_table, test_cols, COL_NUM))
		return 2;
	if (!strcmp(argv[1], "count")) {
		printf("count %d\n", t.count(&t));
		return 0;
	}
	if (!strcmp(argv[1], "add") && argc == 3) {
		printf("ready\n");
		fflush(stdout);
		Values v(argv[2], 1);
		int id = t.add(&t, v.v);
		printf("added %d\n", id);
		return id ? 0 : 1;
	}
	return 2;
}
