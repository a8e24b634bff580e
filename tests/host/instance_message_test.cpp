/*
 * Tests the steps that carry an open request over a per-user socket: a socket name is derived,
 * arguments become URLs, the URLs are encoded into one binary frame, and a reader decodes it. A
 * frame is a magic prefix, a four-byte length and a JSON object whose single member `urls` is a
 * list of strings. The reader keeps its state between calls to feed, so each request or refused
 * input gets a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/instance_message.h"
#include "host/core/open_paths.h"

using Strings = std::vector<std::string>;
using liro::OpenRequestReader;
using State = OpenRequestReader::State;

namespace {
// Puts a correct magic and length before any text, so a refused case fails for its body and not
// for its header.
std::string frame(const std::string& json) {
  std::string out(liro::kOpenRequestMagic);
  auto size = static_cast<std::uint32_t>(json.size());
  // The most significant byte goes first: a body of 258 bytes gives 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  return out + json;
}
}  // namespace

TEST(SingleInstanceSocketName, OnePerUserAndDataFolder) {
  std::string a = liro::singleInstanceSocketName("anna", "/home/anna/.local/share/LIRO");
  EXPECT_EQ(a, liro::singleInstanceSocketName("anna", "/home/anna/.local/share/LIRO"));
  EXPECT_NE(a, liro::singleInstanceSocketName("anna", "/tmp/test-data"));
  EXPECT_NE(a, liro::singleInstanceSocketName("bert", "/home/anna/.local/share/LIRO"));
  EXPECT_EQ(a.rfind("liro-desktop-anna-", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("liro-desktop-anna-").size() + 16);
  // Nothing from the user name can leave the socket's folder or grow the name without bound.
  std::string odd = liro::singleInstanceSocketName("../x y/" + std::string(100, 'z'), "/d");
  EXPECT_EQ(odd.find('/'), std::string::npos) << odd;
  EXPECT_EQ(odd.find(' '), std::string::npos) << odd;
  // The user name passed in has 107 characters; at most 32 of them may remain beside the 16 of the
  // tail.
  EXPECT_LE(odd.size(), std::string("liro-desktop--").size() + 32 + 16);
  EXPECT_EQ(liro::singleInstanceSocketName("", "/d").rfind("liro-desktop-user-", 0), 0u);
}

TEST(ForwardedOpenUrls, PathsBecomeAbsoluteFileUrlsAndUrlsStayAsTheyAre) {
  struct Case {
    Strings arguments;
    Strings urls;
  } cases[] = {
      {{"a.liro", "./docs/../b.LIRO"}, {"file:///home/u/work/a.liro", "file:///home/u/work/b.LIRO"}},
      {{"/abs/My Report.liro"}, {"file:///abs/My%20Report.liro"}},
      {{"보고서#1?.liro"}, {"file:///home/u/work/%EB%B3%B4%EA%B3%A0%EC%84%9C%231%3F.liro"}},
      {{"liro://open", "FILE:///x/a.liro", "notes.txt"},
       {"liro://open", "FILE:///x/a.liro", "file:///home/u/work/notes.txt"}},
      {{"", "https://h/a.liro"}, {"file:///home/u/work/https%3A/h/a.liro"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(liro::forwardedOpenUrls(c.arguments, "/home/u/work"), c.urls);
}

TEST(ForwardedOpenUrls, TheRunningAppGetsBackTheSamePaths) {
  // Every byte a file name may hold survives the trip through a file URL.
  std::string name = "/tmp/a b%c#d?e&f+g;h=é€😀\x01\x7f.liro";
  // An unescaped `#` or `?` would cut the path short, because the receiving side drops query and
  // fragment.
  auto urls = liro::forwardedOpenUrls({name}, "/");
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(liro::dedupe_liro_urls(urls), Strings{name});
}

TEST(OpenRequest, RoundTripsWhetherTheBytesArriveAtOnceOrOneByOne) {
  Strings urls = {"file:///x/a.liro", "liro://open", "file:///x/%EB%B3%B4.liro"};
  std::string bytes = liro::encodeOpenRequest(urls);

  OpenRequestReader whole;
  ASSERT_EQ(whole.feed(bytes), State::Complete) << whole.error();
  EXPECT_EQ(whole.urls(), urls);

  OpenRequestReader trickle;
  // Stops one byte early, so every incomplete prefix must answer NeedMore and only the last byte
  // completes the request.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    ASSERT_EQ(trickle.feed(bytes.substr(i, 1)), State::NeedMore) << i;
  ASSERT_EQ(trickle.feed(bytes.substr(bytes.size() - 1)), State::Complete);
  EXPECT_EQ(trickle.urls(), urls);

  OpenRequestReader empty;
  ASSERT_EQ(empty.feed(liro::encodeOpenRequest({})), State::Complete);
  EXPECT_TRUE(empty.urls().empty());
}

TEST(OpenRequest, RefusesAnythingMalformed) {
  // The explicit length 4 keeps the leading zero byte, which would otherwise end the literal. The
  // header announces 1,048,577 bytes and no body follows, so the refusal must come from the length
  // alone.
  std::string huge = std::string(liro::kOpenRequestMagic) + std::string("\x00\x10\x00\x01", 4);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"wrong magic", "HTTP/1.1 200 OK\r\n"},
      {"wrong magic after one byte", "LX"},
      {"zero length", frame("")},
      {"over the size bound", huge},
      {"not JSON", frame("{urls:[]}")},
      {"invalid UTF-8", frame("{\"urls\":[\"\xC3\x28\"]}")},
      {"not an object", frame("[\"file:///x/a.liro\"]")},
      {"no urls member", frame("{\"paths\":[]}")},
      {"extra member", frame("{\"urls\":[],\"run\":\"rm -rf\"}")},
      {"urls not a list", frame("{\"urls\":\"file:///x/a.liro\"}")},
      {"a URL that is not text", frame("{\"urls\":[\"file:///x/a.liro\",7]}")},
      {"bytes after the frame", liro::encodeOpenRequest({"liro:x"}) + "z"},
  };
  for (const auto& c : cases) {
    OpenRequestReader reader;
    EXPECT_EQ(reader.feed(c.bytes), State::Invalid) << c.name;
    EXPECT_FALSE(reader.error().empty()) << c.name;
    EXPECT_TRUE(reader.urls().empty()) << c.name;
    // Once refused, nothing more is taken.
    EXPECT_EQ(reader.feed(liro::encodeOpenRequest({"liro:x"})), State::Invalid) << c.name;
  }
}

TEST(OpenRequest, TooManyUrlsAreNotSentAndNotTaken) {
  Strings many(liro::kMaxOpenRequestUrls + 1, "liro:x");
  EXPECT_THROW(liro::encodeOpenRequest(many), std::length_error);
  // Only two URLs, but each is longer than half the byte limit, so the size check must fire and
  // not the count.
  Strings longOnes(2, "file:///" + std::string(liro::kMaxOpenRequestBytes / 2, 'a') + ".liro");
  EXPECT_THROW(liro::encodeOpenRequest(longOnes), std::length_error);

  std::string json = "{\"urls\":[";
  // `<=` gives one entry more than the limit. The body is built by hand because encodeOpenRequest
  // throws for such a list.
  for (std::size_t i = 0; i <= liro::kMaxOpenRequestUrls; ++i) json += i ? ",\"\"" : "\"\"";
  json += "]}";
  OpenRequestReader reader;
  EXPECT_EQ(reader.feed(frame(json)), State::Invalid);
}
