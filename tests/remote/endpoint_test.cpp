#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/client.h"

namespace corvane::remote {
namespace {

TEST(EndpointTest, BaseURLs) {
  constexpr char kRequired[] = "valid Corvane server URL is required";
  constexpr char kHttps[] = "Corvane server URL must use HTTPS";
  struct Case {
    std::string base;
    bool insecure;
    std::string want;  // the endpoint, or the error
  };
  const std::vector<Case> cases = {
      {"https://consult.example.com", false, "https://consult.example.com/v1/consultations"},
      {"https://consult.example.com/", false, "https://consult.example.com/v1/consultations"},
      {"https://consult.example.com/base/", false,
       "https://consult.example.com/base/v1/consultations"},
      {"https://consult.example.com/base//", false,
       "https://consult.example.com/base/v1/consultations"},
      {" \tHTTPS://Consult.Example.com:8443/base?x=1#top\n", false,
       "https://Consult.Example.com:8443/base/v1/consultations"},
      {"https://consult.example.com#top", false, "https://consult.example.com/v1/consultations"},
      {"https://[::1]:8443/a b/%41", false, "https://[::1]:8443/a%20b/%41/v1/consultations"},
      {"http://127.0.0.1:8080", false, kHttps},
      {"ftp://consult.example.com", false, kHttps},
      {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080/v1/consultations"},
      {"", false, kRequired},
      {"garbage", true, kRequired},
      {"consult.example.com/base", false, kRequired},
      {"https://", false, kRequired},
      {"https:///base", false, kRequired},
      {"https:consult.example.com", false, kRequired},
      {"://consult.example.com", false, kRequired},
      {"https://consult.example.com:port", false, kRequired},
      {"https://consult example.com", false, kRequired},
      {"https://consult.example.com/%zz", false, kRequired},
      {"https://consult.example.com/\x7f", false, kRequired},
      // What the URL parser must keep: userinfo, IPv6 zones, the path as
      // written (dot segments included), escapes in upper-case hex.
      {"https://u:p%40@consult.example.com/x", false,
       "https://u:p%40@consult.example.com/x/v1/consultations"},
      {"https://[fe80::1%25eth0]:8443", false, "https://[fe80::1%25eth0]:8443/v1/consultations"},
      {"https://consult.example.com/a/../b/\xC3\xA9(1)", false,
       "https://consult.example.com/a/../b/%C3%A9(1)/v1/consultations"},
      {"https:/consult.example.com", false, kRequired},
      {"https://[::1", false, kRequired},
      {"https://consult.example.com#%zz", false, kRequired},
      {"https://consult.example.com:65536", false, kRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ClientOptions options;
    options.BaseURL = c.base;
    options.AllowInsecureForTests = c.insecure;
    auto endpoint = Client(std::move(options)).endpoint();
    EXPECT_EQ(endpoint ? *endpoint : endpoint.error().message(), c.want);
  }
}

}  // namespace
}  // namespace corvane::remote
