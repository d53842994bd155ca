/*
 * SMS verification codes: the send job, the settings of one send, the
 * gateway request and its answer, and the stored codes.
 *
 * The job parser and the answer check touch no socket, store or clock;
 * the workers run send_sms(); check_phone_code() runs on the bus loop.
 */
#ifndef LYCHGATE_SMS_H
#define LYCHGATE_SMS_H

/*
 * Send results, as the web server is told them. 3 and 4 are refusals of
 * the send caps (send_limit.h): nothing was sent.
 */
enum {
	SMS_SUCCESS = 0,
	SMS_TIMEOUT = 1,
	SMS_FAILED = 2,
	SMS_NUMBER_LIMIT = 3,	/* the number had "sms.limit.number" codes in the last hour */
	SMS_DEVICE_LIMIT = 4,	/* the device sent "sms.limit.device" codes in the last minute */
};

enum { SMS_CODE_LEN = 4, SMS_INTERVAL = 30, SMS_CODE_LIFE = 3600, SMS_MAX_WRONG = 5 };

/* Characters of the job's fields: the tag and the phone number. */
enum { SMS_TAG_CHARS = 99, SMS_PHONE_CHARS = 16 };

typedef struct {
	char name[64];		/* account name or API key */
	char pwd[64];		/* password or API secret */
	char content[256];	/* message template, "$$CODE$$" for the code */
	char api_url[255];	/* custom provider: "$$PHONENUM$$" and "$$MSG$$" */
	char encode[64];	/* character set of the message */
	char fail_feature[64];	/* custom provider: the failure marker */
	int provider;
} sms_t;

/* "tag~phone~portal id~", as the web server publishes it. */
typedef struct {
	char tag[4 * SMS_TAG_CHARS + 1];
	char phone[SMS_PHONE_CHARS + 1];
	int id;			/* "portal-auth" row; 0 for a test send */
} sms_job_t;

/*
 * Reads a job. 1 when it is whole and its phone number is one (an optional
 * "+" and 3 to 16 digits) and its portal id a number >= 0; otherwise 0,
 * with the fields read before the fault kept (for the notification).
 */
int parse_sms_job(const char *text, sms_job_t *job);
/* 1 for an optional "+" followed by 3 to 16 digits, and nothing else. */
int is_phone_number(const char *phone);

/* SMS_SUCCESS, SMS_TIMEOUT (no "200 OK") or SMS_FAILED, by the provider's failure marker. */
int check_sms_rsp(const char *rsp, const sms_t *sms);

/* The settings of one send: the test settings when `is_test`, else portal `id`. 1 on success. */
int get_sms_info(sms_t *sms, int id, int is_test);
/* The message with the code, in its character set, percent-encoded; allocated, or NULL. */
char *gen_sms_content(const char *code, const sms_t *sms);
/* The provider's URL template; allocated, or NULL. */
char *get_api_url(const sms_t *sms);
/* The request URL for `phone` (percent-encoded: "+" is %2B) and the encoded message; allocated, or NULL. */
char *gen_sms_url(const char *phone, const char *content, const sms_t *sms);

/*
 * 1 when a code may be sent to `phone` now: none stored, or stored 30 s ago
 * or more. A code withdrawn after wrong guesses keeps its row and so its time.
 */
int check_interval(const char *phone);
/* 1 when the code stored for `phone` was withdrawn after wrong guesses. */
int code_withdrawn(const char *phone);
/* Four digits into `code` (5 bytes, zeroed by the caller). 1 on success. */
int sms_gen_rand_code(char *code);
/* Stores (phone, code, uptime now), replacing the number's old code. 1 on success. */
int sms_save_code(const char *phone, const char *code);

/* One job, from the queue: send, store, notify. */
void send_sms(const char *job);

/* Bus handler of "auth.send.sms": queues the job "TAG~PHONE~PORTAL_ID~" for the SMS workers. */
void async_send_sms(const char *type, void *data, unsigned int len);
/*
 * Login of kind "sms": the phone number in `username`, the typed code in
 * `password` of an auth_info_t. 1 when accepted (the code is used up), 0
 * when refused, -1 when the code store failed; after 5 wrong codes for a
 * number its code is withdrawn. Bus loop only.
 */
int check_phone_code(void *arg);

#endif
