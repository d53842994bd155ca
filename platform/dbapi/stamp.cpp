/*
 * A file's commit stamp from SQLite's WAL index, the shared memory every
 * connection to the file maps: its header (two copies of 48 bytes, written
 * second copy first at each commit, under the writer's lock) names the last
 * commit, by frame count, salts and checksums. A reader compares it without
 * a system call and without a read transaction, whose shared-memory locks
 * cost two fcntl() calls each. The header's layout is SQLite's file format,
 * kept by every version that shares a file with another. The region stays
 * mapped where it is until the connection closes, so it is asked for once.
 */
#include <atomic>
#include <cstring>

#include "database.h"
#include "dbapi_table.h"
#include "table.h"

namespace {

constexpr int header_words = 12;	/* one copy */
constexpr int index_page = 32768;	/* SQLite's WAL-index region size */

static_assert(sizeof(db_stamp_t) == header_words * sizeof(unsigned int), "a stamp is one header copy");

} // namespace

int db_table_stamp(db_table_t *t, db_stamp_t *stamp)
{
	dbapi::TableState *s = t ? dbapi::state_of(t) : nullptr;
	if (!s || !stamp)
		return 0;
	std::lock_guard<std::recursive_mutex> guard(s->db().mutex());
	volatile void *&region = s->db().wal_index();
	if (!region) {
		sqlite3_file *file = nullptr;
		if (sqlite3_file_control(s->db().conn(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
		    !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
			return 0;
		/* the region the connection's own reads map; never grown here */
		volatile void *mapped = nullptr;
		if (file->pMethods->xShmMap(file, 0, index_page, 0, &mapped) != SQLITE_OK || !mapped)
			return 0;
		region = mapped;
	}
	const volatile unsigned int *hdr = static_cast<const volatile unsigned int *>(region);
	unsigned int first[header_words], second[header_words];
	for (int i = 0; i < header_words; i++)
		first[i] = hdr[i];
	/* the writer's order, read backwards: equal copies are one whole header */
	std::atomic_thread_fence(std::memory_order_acquire);
	for (int i = 0; i < header_words; i++)
		second[i] = hdr[header_words + i];
	/* byte 12 is "isInit": an index not yet built names no commit */
	if (memcmp(first, second, sizeof(first)) != 0 || reinterpret_cast<const unsigned char *>(first)[12] == 0)
		return 0;
	memcpy(stamp->words, first, sizeof(first));
	return 1;
}

int db_stamp_equal(const db_stamp_t *a, const db_stamp_t *b)
{
	return memcmp(a->words, b->words, sizeof(a->words)) == 0;
}
