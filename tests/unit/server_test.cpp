#include <gtest/gtest.h>

#include <array>

#include "server/connection_slots.h"
#include "server/origin_policy.h"
#include "server/request_intake.h"
#include "server/websocket_codec.h"
#include "support/websocket_frames.h"

namespace tovel {
namespace {

using Kind = RequestAssembly::Kind;

std::string bigHeader(std::size_t blockSize) {
  std::string head = "GET / HTTP/1.1\r\nX: ";
  return head + std::string(blockSize - head.size() - 4, 'a') + "\r\n\r\n";
}

TEST(RequestAssembly, FindsTheRequestAtTheStartOfWhatArrived) {
  const std::string post = "POST /move HTTP/1.1\r\nContent-Length: 7\r\n\r\n";
  // What arrived; the request's method, target and body; what is left for the next request.
  const std::array<std::string, 5> requests[] = {
      // Without Content-Length the body is everything after the empty line.
      {"POST /move HTTP/1.1\r\nHost: h\r\n\r\n{\"x\":3}", "POST", "/move", "{\"x\":3}"},
      {"GET /a HTTP/1.1\r\n\r\nOPTIONS / HTTP/1.1\r\n\r\nrest\r\n", "GET", "/a",
       "OPTIONS / HTTP/1.1\r\n\r\nrest\r\n"},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/"},
      // With it, exactly that many bytes; the rest is the next request's.
      {post + "{\"x\":3}POST /next", "POST", "/move", "{\"x\":3}", "POST /next"},
      {"POST / HTTP/1.1\r\ncontent-LENGTH: \t 2 \r\n\r\nabcd", "POST", "/", "ab", "cd"},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET", "POST", "/", "", "GET"},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nabc", "POST", "/", "ab",
       "c"},
      // Names that are not exactly Content-Length do not count.
      {"POST / HTTP/1.1\r\nX-Content-Length: 1\r\nContent-Length : 1\r\n\r\nab", "POST", "/", "ab"},
      // Line ends before a request are skipped.
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", "GET", "/"},
      // Pieces of the request line are runs between single spaces; only CR LF ends a line.
      {"GET   /a b c\r\n\r\n", "GET", "/a"},
      {"GET /x\ny HTTP/1.1\r\n\r\n", "GET", "/x\ny"},
      {"GET\t/ HTTP/1.1\r\n\r\n", "GET\t/", "HTTP/1.1"},
      {"POST /log HTTP/1.1\r\n\r\n{\"text\":\"caf\xc3\xa9\"}", "POST", "/log",
       "{\"text\":\"caf\xc3\xa9\"}"},
      // The upgrade header counts in the header block only, and only written like this.
      {"GET / HTTP/1.1\r\nupgrade: websocket\r\n\r\n", "GET", "/"},
      {"GET / HTTP/1.1\r\n\r\nUpgrade: websocket", "GET", "/", "Upgrade: websocket"},
      {bigHeader(65536), "GET", "/"}};
  for (const auto& [input, method, target, body, rest] : requests) {
    SCOPED_TRACE(input.substr(0, 80));
    RequestAssembly r = assembleRequest(input);
    ASSERT_EQ(r.kind, Kind::request);
    EXPECT_FALSE(r.headerWhole);
    EXPECT_EQ(r.request.method, method);
    EXPECT_EQ(r.request.target, target);
    EXPECT_EQ(r.request.body, body);
    std::size_t used = input.size() - rest.size();
    EXPECT_EQ(r.used, used);
    // The text is the request's own bytes, leading line ends aside.
    EXPECT_TRUE(input.substr(0, used).ends_with(r.request.text));
    EXPECT_TRUE(r.request.text.ends_with(r.request.body));
  }
  const std::pair<Kind, std::vector<std::string>> others[] = {
      // Still on its way: the request line, the header block, the declared body.
      {Kind::incomplete,
       {"", "\r", "\r\n\r\n", "GET /inde", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: h",
        "GET / HTTP/1.1\n\nbody", "GET / HTTP/1.1\r\r\n\nbody",
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nX: y", post + "{\"x\":"}},
      // A request line of fewer than two pieces (as soon as it ends), text that is not UTF-8, a
      // Content-Length that cannot be trusted.
      {Kind::dropped,
       {"GET\r\n", "GET/nospaces\r\nHost: h", "   \r\n\r\n", "X\r\nUpgrade: websocket\r\n\r\n",
        "POST /log HTTP/1.1\r\n\r\n{\"text\":\"\xff\"}",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n\xc3",
        "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nab",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}},
      // Larger than a request may be, known before the bytes arrive.
      {Kind::tooLarge,
       {"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + std::string(65536, 'a'), bigHeader(65537)}}};
  for (const auto& [kind, inputs] : others) {
    for (const std::string& input : inputs) {
      RequestAssembly r = assembleRequest(input);
      EXPECT_EQ(r.kind, kind) << input.substr(0, 80);
      // Only the declared body is missing: the header time limit no longer applies.
      EXPECT_EQ(r.headerWhole, input.starts_with(post)) << input.substr(0, 80);
    }
  }
}

TEST(RequestAssembly, AnUpgradeEndsWithItsHeaderBlock) {
  const std::string head = "GET /ws HTTP/1.1\r\nContent-Length: 99\r\nUpgrade: websocket\r\n"
                           "Sec-WebSocket-Key: k\r\n\r\n";
  RequestAssembly r = assembleRequest(head + "\x81\x80" + "abcd");
  ASSERT_EQ(r.kind, Kind::webSocketUpgrade);
  EXPECT_EQ(r.used, head.size());
  EXPECT_EQ(r.request.text, head);
  EXPECT_EQ(r.request.target, "/ws");
}

using test::maskedFrame;

TEST(WebSocketHandshake, KeyIsTakenFromTheFirstLineNamingIt) {
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n"), "abc");
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nX-Sec-WebSocket-Key-Y: first\r\n"
                                    "Sec-WebSocket-Key: second\r\n\r\n"),
            "first");
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nSec-WebSocket-Key: abc \r\n"), "abc ");
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nSec-WebSocket-Key: a: b: c\r\n"), "a");
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nsec-websocket-key: abc\r\n"), std::nullopt);
  EXPECT_EQ(webSocketKeyFromRequest("GET / HTTP/1.1\r\nSec-WebSocket-Key:abc\r\n"), std::nullopt);
  EXPECT_EQ(webSocketKeyFromRequest("GET /Sec-WebSocket-Key HTTP/1.1\r\n\r\n"), std::nullopt);
}

using FrameKind = WebSocketFrame::Kind;

// Text frames decode to their payload; frames this host does not take are refused but still
// measured, so that they can be skipped whole. Either way the size is the frame's own.
TEST(WebSocketFrames, WholeFramesDecodeOrAreRefusedWithTheirSize) {
  const std::string hello("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
  std::string rsv = hello; // RSV bits are not looked at
  rsv[0] = char(0xC1);
  const std::string medium(300, 'm'), largest(kMaximumWebSocketPayload, 'L');
  const struct {
    std::string bytes;
    FrameKind kind;
    std::string text;
    std::size_t size;
  } cases[] = {
      {hello + "trailing bytes", FrameKind::text, "Hello", 11},
      {rsv, FrameKind::text, "Hello", 11},
      {maskedFrame(""), FrameKind::text, "", 6},
      {maskedFrame(std::string(125, 's')), FrameKind::text, std::string(125, 's'), 2 + 4 + 125},
      {maskedFrame(medium) + maskedFrame("next"), FrameKind::text, medium, 2 + 2 + 4 + 300},
      {maskedFrame(largest), FrameKind::text, largest, 2 + 8 + 4 + largest.size()},
      {std::string("\x81\x05Hello", 7), FrameKind::refused, "", 7}, // unmasked: no masking key
      {maskedFrame("Hel", 0x1, 1, /*fin=*/false) + "more", FrameKind::refused, "", 9},
      {maskedFrame("lo", 0x0), FrameKind::refused, "", 8}, // continuation
      {maskedFrame("", 0x8), FrameKind::refused, "", 6},   // close
      {maskedFrame("", 0x9), FrameKind::refused, "", 6},   // ping
      {maskedFrame(std::string(200, 'b'), 0x2), FrameKind::refused, "", 2 + 2 + 4 + 200},
      {maskedFrame("\xff"), FrameKind::refused, "", 7} // not UTF-8
  };
  for (const auto& c : cases) {
    WebSocketFrame frame = parseWebSocketFrame(c.bytes);
    EXPECT_EQ(frame.kind, c.kind) << c.size;
    EXPECT_EQ(frame.text, c.text) << c.size;
    EXPECT_EQ(frame.size, c.size);
  }
}

TEST(OriginPolicy, ServesOwnPagesAndHeaderlessClientsAndRefusesOthers) {
  std::vector<std::string> ignored;
  OriginPolicy policy = OriginPolicy::forThisMachine(
      "https://app.example/start", " http://Phone.LAN:8080/ ,not an origin,https://x.test:443",
      &ignored);
  policy.machineNames = {"desk", "desk.local"};
  EXPECT_EQ(
      policy.allowedOrigins,
      (std::vector<std::string>{"https://app.example", "http://phone.lan:8080", "https://x.test"}));
  EXPECT_EQ(ignored, (std::vector<std::string>{"not an origin"}));

  // Header lines of requests to port 8096 of the LAN address, by the header that refuses them.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt,
       {"", "Host: 192.168.1.20:8096", "Host: [fe80::1]:8096\r\nOrigin: http://192.168.1.20:8096",
        "origin:   http://DESK.local.:8096  ",
        "Origin: http://localhost:8096\r\nHost: localhost:8096", "Origin: http://127.0.0.1:8096",
        "Origin: http://[::1]:8096", "Origin: http://[::ffff:192.168.1.20]:8096",
        "Origin: https://app.example", "Origin: http://phone.lan:8080\r\nHost: phone.lan:8096",
        "Origin: https://x.test:443"}},
      // Another page: another port, address, scheme or site; odd or unreadable origins.
      {"Origin",
       {"Origin: http://192.168.1.20:9000", "Origin: http://192.168.1.21:8096",
        "Origin: https://192.168.1.20:8096", "Origin: http://localhost",
        "Origin: https://evil.example", "Origin: http://app.example", "Origin: null",
        "Origin: ", "Origin: http://desk:8096@evil.example", "Origin: http://desk:99999",
        "Origin: http://desk:", "Origin: http://[::1", "Origin: file://",
        "Origin: http://desk:8096\r\nOrigin: http://evil.example"}},
      // A name this machine does not go by (DNS rebinding), whatever the origin.
      {"Host",
       {"Host: rebind.example:8096", "Host: rebind.example\r\nOrigin: http://rebind.example:8096",
        "Host: desk.evil.example:8096", "Host: ", "Host: ::1"}}};
  auto refusedBy = [&](const std::string& headers, RequestArrival arrival) {
    std::string block = "GET / HTTP/1.1\r\n" + headers + (headers.empty() ? "\r\n" : "\r\n\r\n");
    auto refusal = refusalOf(policy, block, arrival);
    return refusal ? std::optional(refusal->header) : std::nullopt;
  };
  for (const auto& [header, lines] : cases)
    for (const std::string& headers : lines)
      EXPECT_EQ(refusedBy(headers, {"192.168.1.20", 8096}), header) << headers;
  // The port is the one the request came in on.
  EXPECT_EQ(refusedBy("Origin: http://127.0.0.1:8097", {"127.0.0.1", 8097}), std::nullopt);
  EXPECT_EQ(refusedBy("Origin: http://127.0.0.1:8096", {"127.0.0.1", 8097}), "Origin");
}

// A client is an IPv4 address (also when mapped into IPv6) or an IPv6 device's /64 network.
TEST(ConnectionSlots, ClientsAreAddressesAndIpv6Networks) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::1", "::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"fe80::1234:5678", "fe80::/64"}};
  for (const auto& [peer, client] : cases)
    EXPECT_EQ(ConnectionSlots::describe(ConnectionSlots::clientOf(asio::ip::make_address(peer))),
              client)
        << peer;
}

} // namespace
} // namespace tovel
