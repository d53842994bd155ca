#include "lychgate/core/repeat_limit.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(RepeatLimit, EachSubjectOncePerIntervalAndForgottenWhenFull)
{
	repeat_limit limit(1s, 2);
	const repeat_limit::clock::time_point t0{};
	struct Step {
		const char *subject;
		std::chrono::milliseconds at;
		bool due;
	} steps[] = {
		{"127.0.0.3 no sta found", 0ms, true},
		{"127.0.0.3 no sta found", 10ms, false},
		{"127.0.0.3 no sta found", 999ms, false},
		/* another subject is its own */
		{"127.0.0.4 no sta found", 999ms, true},
		{"127.0.0.3 no sta found", 1000ms, true},
		/* the interval runs from the line said, not from the last ask */
		{"127.0.0.3 no sta found", 1500ms, false},
		{"127.0.0.3 no sta found", 2000ms, true},
		/* a third subject fills it: all are forgotten, each says once more */
		{"127.0.0.5 no sta found", 2001ms, true},
		{"127.0.0.3 no sta found", 2002ms, true},
		{"127.0.0.5 no sta found", 2003ms, false},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(std::string(s.subject) + " at " + std::to_string(s.at.count()) + " ms");
		EXPECT_EQ(limit.due(s.subject, t0 + s.at), s.due);
	}
}
