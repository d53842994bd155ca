/*
 * In-process job queues between the bus loop and worker threads, and the
 * thread helpers. Each queue holds a bounded number of messages; a put on a
 * full queue fails (0).
 */
#ifndef MSG_QUEUE_H
#define MSG_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

#define MQ_PORTAL_SEND_SMS   35073
#define MQ_PORTAL_SEND_EMAIL 35074

/* Queues a copy of `len` bytes. Non-zero when queued. `flags` is 1 in every call. */
int mq_put(int qid, const void *data, unsigned int len, int flags);
/*
 * Takes the oldest message, at most `size` bytes of it, into `buf`. Returns
 * the bytes copied, or 0 when the queue is empty (it does not wait).
 */
int mq_get(int qid, void *buf, unsigned int size, int flags);

/* Runs fn(arg) on a new, detached thread. 0 on failure, with errno set. */
int start_thread(void (*fn)(void *), void *arg);
/* Names the calling thread (at most 15 characters are kept). */
void set_thread_name(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
