// The module's authorised clients: the end of their passes, as the clock's
// tick takes them out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/portald/users.h"

using portald::User;
using portald::Users;

namespace {

User user(const std::string &ip, long expires_at)
{
	User u;
	u.ip = ip;
	u.expires_at = expires_at;
	return u;
}

std::string ips(const std::vector<User> &users)
{
	std::string out;
	for (const User &u : users)
		out += (out.empty() ? "" : " ") + u.ip;
	return out;
}

std::string ips(const Users &users) { return ips(std::vector<User>(users.begin(), users.end())); }

/* .1 ends at 30, .2 never, .3 at 10, .4 at 30, .5 at 20: admitted in that order */
Users held()
{
	Users users;
	for (const User &u : {user("10.0.0.1", 30), user("10.0.0.2", 0), user("10.0.0.3", 10), user("10.0.0.4", 30),
			      user("10.0.0.5", 20)})
		users.put(u);
	return users;
}

TEST(Users, TakesWhatEndedByNowInTheOrderOfAdmission)
{
	struct {
		long now;
		const char *taken, *left;
	} cases[] = {
		{9, "", "10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5"},
		{10, "10.0.0.3", "10.0.0.1 10.0.0.2 10.0.0.4 10.0.0.5"},
		{29, "10.0.0.3 10.0.0.5", "10.0.0.1 10.0.0.2 10.0.0.4"},
		{30, "10.0.0.1 10.0.0.3 10.0.0.4 10.0.0.5", "10.0.0.2"},	/* equal ends, in their order */
		{1L << 40, "10.0.0.1 10.0.0.3 10.0.0.4 10.0.0.5", "10.0.0.2"},
	};
	for (const auto &c : cases) {
		Users users = held();
		EXPECT_EQ(ips(users.take_expired(c.now)), c.taken) << c.now;
		EXPECT_EQ(ips(users), c.left) << c.now;
		for (const char *ip : {"10.0.0.1", "10.0.0.3", "10.0.0.5"})
			EXPECT_EQ(users.find(ip) != nullptr, std::string(c.left).find(ip) != std::string::npos) << ip;
	}
}

TEST(Users, AClientPutAgainEndsWhenItsNewPassDoes)
{
	Users users = held();
	users.put(user("10.0.0.3", 40));	/* later: no longer due at 10 */
	users.put(user("10.0.0.1", 0));	/* for ever */
	users.put(user("10.0.0.2", 5));	/* now due, in its place */
	EXPECT_EQ(ips(users.take_expired(30)), "10.0.0.2 10.0.0.4 10.0.0.5");
	EXPECT_EQ(ips(users), "10.0.0.1 10.0.0.3");
	EXPECT_EQ(users.find("10.0.0.3")->expires_at, 40);
	EXPECT_EQ(ips(users.take_expired(1L << 40)), "10.0.0.3");
	EXPECT_EQ(ips(users), "10.0.0.1");
}

TEST(Users, AnErasedClientNeverEnds)
{
	Users users = held();
	EXPECT_TRUE(users.erase("10.0.0.3"));
	EXPECT_FALSE(users.erase("10.0.0.3"));
	users.put(user("10.0.0.3", 25));	/* admitted again: last in the order */
	EXPECT_EQ(ips(users.take_expired(30)), "10.0.0.1 10.0.0.4 10.0.0.5 10.0.0.3");
	users.clear();
	users.put(user("10.0.0.6", 50));
	EXPECT_EQ(ips(users.take_expired(60)), "10.0.0.6");
	EXPECT_TRUE(users.empty());
}

TEST(Users, ACopyEndsAsTheOriginal)
{
	Users original = held();
	Users copy = original;
	EXPECT_EQ(ips(copy.take_expired(20)), "10.0.0.3 10.0.0.5");
	EXPECT_EQ(ips(original), "10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5");
	original = copy;
	Users moved = std::move(copy);
	EXPECT_EQ(ips(moved.take_expired(30)), "10.0.0.1 10.0.0.4");
	EXPECT_EQ(ips(original.take_expired(30)), "10.0.0.1 10.0.0.4");
}

} // namespace
