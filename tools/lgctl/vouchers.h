/*
 * Vouchers: accounts sold by the hour, made in batches with random names
 * and passwords. A voucher is an account whose remark begins with
 * "voucher " (then the batch, the time it was made); used once its
 * account counted time or has a session.
 */
#ifndef LGCTL_VOUCHERS_H
#define LGCTL_VOUCHERS_H

#include <string>
#include <vector>

namespace lgctl {

/* lgctl voucher ...: `words` from its verb on. */
int voucher_command(const std::vector<std::string> &words, bool json);

} // namespace lgctl

#endif
