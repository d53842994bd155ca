/* Limits of the RF bridge's waits, in milliseconds of device time. */
#ifndef ATE_RF_H
#define ATE_RF_H

/* For the tool to open art.in at start-up, and again before a later "qca". */
#define ATE_RF_OPEN_LIMIT_MS 3000
#define ATE_RF_REOPEN_LIMIT_MS 1000
/* For the piece with "CONTROL DONE" after a command. */
#define ATE_RF_ANSWER_LIMIT_MS 10000
/*
 * After a command timed out, for its late answer: the next command is
 * written only once that answer is dropped or this much time has passed.
 */
#define ATE_RF_LATE_LIMIT_MS 10000

#endif
