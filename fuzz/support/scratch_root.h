/*
 * A device root of its own for a fuzz target (FW_ROOT), laid out as on a
 * device, so that whatever the code under test reads or writes (settings,
 * table files, locks) stays there and no host state is touched; removed when
 * the process ends normally.
 */
#ifndef FUZZ_SCRATCH_ROOT_H
#define FUZZ_SCRATCH_ROOT_H

#include <string>

namespace fuzz {

/* Makes the root and sets FW_ROOT, once; its host path. Aborts when it cannot. */
const std::string &scratch_root();

} // namespace fuzz

#endif
