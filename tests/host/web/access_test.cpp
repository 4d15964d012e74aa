// Who may see and who may change what is served.
#include "host/web/live/access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/host/support.h"

namespace {

using host::access_need;

const std::string kToken = "0123456789abcdefghij";

host::web_request request(const std::map<std::string, std::string>& headers, std::size_t bodySize = 2) {
  host::web_request made;
  made.headers = {{"host", "10.0.0.5:8080"}, {"content-type", "application/json"}};
  for (const auto& [name, value] : headers) {
    made.headers[name] = value;
  }
  made.body = std::string(bodySize, ' ');
  return made;
}

struct access_case {
  const char* what;
  std::map<std::string, std::string> headers;
  int look;    // the status that refuses it, 0: allowed
  int change;  // the same
  std::size_t bodySize = 2;
};

class access_rules : public testing::Test {
 protected:
  static void expect(const host::access_settings& settings, const std::vector<access_case>& cases) {
    const host::access_rules rules(settings);
    for (const access_case& each : cases) {
      const host::web_request made = request(each.headers, each.bodySize);
      const auto status = [&](access_need need) {
        const auto refused = rules.refuse(made, need);
        EXPECT_TRUE(!refused || !refused->reason.empty());
        return refused ? refused->status : 0;
      };
      EXPECT_EQ(status(access_need::look), each.look) << each.what;
      EXPECT_EQ(status(access_need::change), each.change) << each.what;
      EXPECT_EQ(status(access_need::open), 0) << each.what;
    }
  }

  const std::string bearer = "Bearer " + kToken;
};

TEST_F(access_rules, beyond_loopback_want_the_token_for_everything) {
  expect({.token = kToken, .hosts = {"10.0.0.5", "fe80::1", "mast"}, .isLoopback = false},
         {{"no token", {}, 401, 401},
          {"the token", {{"authorization", bearer}}, 0, 0},
          {"its beginning", {{"authorization", bearer.substr(0, 20)}}, 401, 401},
          {"more than it", {{"authorization", bearer + kToken}}, 401, 401},
          {"another of its length", {{"authorization", "Bearer 0123456789abcdefghiJ"}}, 401, 401},
          {"nothing behind the scheme", {{"authorization", "Bearer "}}, 401, 401},
          {"another scheme", {{"authorization", "Basic " + kToken}}, 401, 401},
          {"this machine's name", {{"authorization", bearer}, {"host", "MAST:1"}}, 0, 0},
          {"an address of version 6", {{"authorization", bearer}, {"host", "[fe80::1]:80"}}, 0, 0},
          {"a name of somebody else", {{"authorization", bearer}, {"host", "evil.example:8080"}}, 0, 403},
          {"no name at all", {{"authorization", bearer}, {"host", ""}}, 0, 403},
          {"its own origin", {{"authorization", bearer}, {"origin", "http://10.0.0.5:8080"}}, 0, 0},
          {"another origin", {{"authorization", bearer}, {"origin", "http://evil.example"}}, 0, 403},
          {"another port", {{"authorization", bearer}, {"origin", "http://10.0.0.5:81"}}, 0, 403},
          {"a page without an origin", {{"authorization", bearer}, {"origin", "null"}}, 0, 403},
          {"a form", {{"authorization", bearer}, {"content-type", "text/plain"}}, 0, 415},
          {"a body that is too long", {{"authorization", bearer}}, 413, 413, 8193}});
}

TEST_F(access_rules, on_loopback_let_this_machine_look_under_its_own_names) {
  expect({.token = kToken, .hosts = {"127.0.0.1", "localhost"}},
         {{"its address", {{"host", "127.0.0.1:80"}}, 0, 401},
          {"its name", {{"host", "LocalHost"}}, 0, 401},
          {"a foreign name that points here", {{"host", "evil.example"}}, 403, 401},
          {"a wrong token", {{"host", "localhost"}, {"authorization", "Bearer x"}}, 401, 401},
          {"the token", {{"host", "localhost"}, {"authorization", bearer}}, 0, 0}});
}

TEST_F(access_rules, let_nobody_change_anything_when_read_only) {
  const host::access_settings settings = {
      .token = kToken, .hosts = {"10.0.0.5"}, .isLoopback = false, .isReadOnly = true};
  expect(settings, {{"the token", {{"authorization", bearer}}, 0, 403}});
  EXPECT_NE(host::access_rules(settings).look_only_reason(request({{"authorization", bearer}})), "");
}

TEST_F(access_rules, compare_the_origin_with_the_scheme_that_is_spoken) {
  expect({.token = kToken, .hosts = {"10.0.0.5"}, .isLoopback = false, .isTls = true},
         {{"with TLS", {{"authorization", bearer}, {"origin", "https://10.0.0.5:8080"}}, 0, 0},
          {"without", {{"authorization", bearer}, {"origin", "http://10.0.0.5:8080"}}, 0, 403}});
}

using token = tests::host_files;

TEST_F(token, is_read_from_a_file_or_refused_with_the_reason) {
  const auto read = [&](const std::string& content) {
    std::ofstream(directory / "t") << content;
    return host::token_of_file(directory / "t");
  };
  EXPECT_EQ(read("  abcdefghijklmnop-_.~\r\n"), "abcdefghijklmnop-_.~");
  for (const std::string& wrong :
       {std::string(), std::string("short\n"), std::string("two words, long enough"), std::string(257, 'a'),
        std::string(5000, ' ') + "abcdefghijklmnop"}) {
    EXPECT_THROW(read(wrong), std::runtime_error) << wrong;
  }
  EXPECT_THROW(host::token_of_file(directory / "none"), std::runtime_error);
  EXPECT_THROW(host::token_of_file(directory), std::runtime_error);
}

TEST(random_token, is_long_and_never_the_same) {
  std::set<std::string> seen;
  for (int time = 0; time < 100; ++time) {
    seen.insert(host::random_token());
  }
  EXPECT_EQ(seen.size(), 100U);
  EXPECT_EQ(seen.begin()->size(), 32U);
}

TEST(host_names, are_the_addresses_that_a_server_listens_on) {
  for (const auto& [address, name, isThere] : {std::tuple{"127.0.0.1", "localhost", true},
                                               {"0.0.0.0", "127.0.0.1", true},
                                               {"10.0.0.5", "localhost", false},
                                               {"10.0.0.5", "gate.example", true}}) {
    const auto names = host::host_names(address, {"Gate.Example"});
    EXPECT_EQ(std::count(names.begin(), names.end(), name), isThere ? 1 : 0) << address << " " << name;
  }
}

TEST(is_loopback, is_true_for_addresses_that_only_this_machine_reaches) {
  for (const auto& [address, expected] : {std::pair{"127.1.2.3", true},
                                          {"::1", true},
                                          {"0.0.0.0", false},
                                          {"10.0.0.5", false},
                                          {"localhost", false}}) {
    EXPECT_EQ(host::is_loopback(address), expected) << address;
  }
}

}  // namespace
