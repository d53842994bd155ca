#include "platform/http/response.h"

namespace http {

const http_parser_settings ResponseReader::settings_ = [] {
	http_parser_settings s{};
	s.on_message_complete = on_message_complete;
	return s;
}();

ResponseReader::ResponseReader()
{
	http_parser_init(&parser_, HTTP_RESPONSE);
	parser_.data = this;
}

int ResponseReader::on_message_complete(http_parser *p)
{
	auto *self = static_cast<ResponseReader *>(p->data);
	/* 100 Continue and its kind come before the answer itself */
	if (p->status_code >= 100 && p->status_code < 200 && p->status_code != 101)
		return 0;
	self->status_ = done;
	self->keep_alive_ = http_should_keep_alive(p) != 0;
	http_parser_pause(p, 1);
	return 0;
}

ResponseReader::Status ResponseReader::feed(const char *data, size_t len)
{
	if (status_ != need_more) {
		if (status_ == done && len)
			status_ = bad;
		return status_;
	}
	if (!len)	/* to the library, no bytes is the end of the stream */
		return need_more;
	size_t taken = http_parser_execute(&parser_, &settings_, data, len);
	if (text_.size() + taken > max_answer)
		return status_ = too_large;
	text_.append(data, taken);
	if (status_ == done)
		return taken == len ? done : status_ = bad;
	if (HTTP_PARSER_ERRNO(&parser_) != HPE_OK || taken != len)
		return status_ = bad;
	return need_more;
}

ResponseReader::Status ResponseReader::finish()
{
	if (status_ != need_more)
		return status_;
	http_parser_execute(&parser_, &settings_, nullptr, 0);
	if (status_ == done)
		keep_alive_ = false;
	else
		status_ = bad;
	return status_;
}

} // namespace http
