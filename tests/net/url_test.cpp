#include "net/url.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

// The host decides, in every spelling libcurl would connect with; a name
// that merely looks local (or hides a loopback address in userinfo) is some
// other computer.
TEST(IsLoopbackURLTest, OnlyHostsOfThisComputer) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8000/v1", true},
      {"https://127.200.3.4/v1", true},
      {"http://localhost:9000", true},
      {"http://LocalHost:9000/v1", true},
      {"http://[::1]:8000/v1", true},
      {"http://127.1:8000/v1", true},       // shorthand IPv4, read as 127.0.0.1
      {"http://2130706433:8000/v1", true},  // 127.0.0.1 as one number
      {"http://0x7f.0.0.1:8000/v1", true},  // hexadecimal first part
      {"http://api.example.com/v1", false},
      {"https://api.openai.com/v1", false},
      {"http://128.0.0.1/v1", false},
      {"http://10.0.0.5:8000/v1", false},
      {"http://0.0.0.0:8000/v1", false},
      {"http://[::ffff:8.8.8.8]/v1", false},
      {"http://[fe80::1]/v1", false},
      {"http://127.0.0.1.nip.io/v1", false},
      {"http://localhost.example.com/v1", false},
      {"http://127.0.0.1@example.com/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"file:///tmp/socket", false},
      {"127.0.0.1:8000", false},  // no scheme: not an absolute URL
      {"", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopbackURL(c.url), c.loopback) << c.url;
  }
}

}  // namespace
}  // namespace corvane::net
