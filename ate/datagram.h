/*
 * One request datagram, from its ciphertext to the command's result: decrypts
 * it, logs it (a repeat within a second only once), splits it and runs its
 * command. Touches no socket, so the server and the fuzz targets both call
 * it; the commands write the stores under the device root.
 */
#ifndef ATE_DATAGRAM_H
#define ATE_DATAGRAM_H

/*
 * `buf` holds ATE_RECV_BUF bytes: the `len` received ones (the datagram's
 * real length, which may be more than was kept), then zeros, which complete
 * a short last block. `out`, ATE_TEXT_SIZE bytes, gets the reply data. The
 * result follows the reply convention: 0, -1 or another value.
 */
int ate_handle_datagram(const unsigned char *buf, long len, char *out);

#endif
