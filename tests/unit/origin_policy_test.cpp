#include <gtest/gtest.h>

#include "server/origin_policy.h"

namespace tovel {
namespace {

TEST(OriginPolicy, ServesOwnPagesAndHeaderlessClientsAndRefusesOthers) {
  std::vector<std::string> ignored;
  OriginPolicy policy = OriginPolicy::forThisMachine(
      "https://app.example/start", " http://Phone.LAN:8080/ ,not an origin,https://x.test:443",
      &ignored);
  policy.machineNames = {"desk", "desk.local"};
  EXPECT_EQ(policy.allowedOrigins,
            (std::vector<std::string>{"https://app.example", "http://phone.lan:8080",
                                      "https://x.test"}));
  EXPECT_EQ(ignored, (std::vector<std::string>{"not an origin"}));

  const RequestArrival lan{"192.168.1.20", 8096};
  struct Case {
    std::string headers; // lines after the request line
    std::optional<std::string> refusedBy;
    RequestArrival arrival;
  };
  const Case cases[] = {
      {"", std::nullopt, lan},
      {"Host: 192.168.1.20:8096\r\n", std::nullopt, lan},
      {"Host: [fe80::1]:8096\r\nOrigin: http://192.168.1.20:8096\r\n", std::nullopt, lan},
      {"origin:   http://DESK.local.:8096  \r\n", std::nullopt, lan},
      {"Origin: http://localhost:8096\r\nHost: localhost:8096\r\n", std::nullopt, lan},
      {"Origin: http://127.0.0.1:8096\r\n", std::nullopt, lan},
      {"Origin: http://[::1]:8096\r\n", std::nullopt, lan},
      {"Origin: http://[::ffff:192.168.1.20]:8096\r\n", std::nullopt, lan},
      {"Origin: https://app.example\r\n", std::nullopt, lan},
      {"Origin: http://phone.lan:8080\r\nHost: phone.lan:8096\r\n", std::nullopt, lan},
      {"Origin: https://x.test:443\r\n", std::nullopt, lan},
      // Another page: another port, address, scheme or site; odd or unreadable origins.
      {"Origin: http://192.168.1.20:9000\r\n", "Origin", lan},
      {"Origin: http://192.168.1.21:8096\r\n", "Origin", lan},
      {"Origin: https://192.168.1.20:8096\r\n", "Origin", lan},
      {"Origin: http://localhost\r\n", "Origin", lan},
      {"Origin: https://evil.example\r\n", "Origin", lan},
      {"Origin: http://app.example\r\n", "Origin", lan},
      {"Origin: null\r\n", "Origin", lan},
      {"Origin: \r\n", "Origin", lan},
      {"Origin: http://desk:8096@evil.example\r\n", "Origin", lan},
      {"Origin: http://desk:99999\r\n", "Origin", lan},
      {"Origin: http://desk:\r\n", "Origin", lan},
      {"Origin: http://[::1\r\n", "Origin", lan},
      {"Origin: file://\r\n", "Origin", lan},
      {"Origin: http://desk:8096\r\nOrigin: http://evil.example\r\n", "Origin", lan},
      // A name this machine does not go by (DNS rebinding), whatever the origin.
      {"Host: rebind.example:8096\r\n", "Host", lan},
      {"Host: rebind.example\r\nOrigin: http://rebind.example:8096\r\n", "Host", lan},
      {"Host: desk.evil.example:8096\r\n", "Host", lan},
      {"Host: \r\n", "Host", lan},
      {"Host: ::1\r\n", "Host", lan},
      // The port is the one the request came in on.
      {"Origin: http://127.0.0.1:8097\r\n", std::nullopt, RequestArrival{"127.0.0.1", 8097}},
      {"Origin: http://127.0.0.1:8096\r\n", "Origin", RequestArrival{"127.0.0.1", 8097}},
  };
  for (const Case& c : cases) {
    std::string block = "GET / HTTP/1.1\r\n" + c.headers + "\r\n";
    std::optional<OriginRefusal> refusal = refusalOf(policy, block, c.arrival);
    EXPECT_EQ(refusal ? std::optional(refusal->header) : std::nullopt, c.refusedBy) << c.headers;
  }
}

} // namespace
} // namespace tovel
