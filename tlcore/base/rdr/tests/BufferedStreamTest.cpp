#include "rdr/BufferedInStream.h"
#include "rdr/BufferedOutStream.h"

#include <limits.h>

#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rdr/Exception.h"
#include "rdr/TextWriter.h"

namespace {

// A sink that takes nothing unless the stream waits; then it takes all.
class StallingOut : public rdr::BufferedOutStream {
public:
  StallingOut(int bufSize, int maxBufSize) : BufferedOutStream(bufSize, maxBufSize) {}
  int firstWaitBufSize = -1;
  std::string taken;

protected:
  int writeOut(const uint8_t* data, int len, bool wait) override
  {
    if (!wait)
      return 0;
    if (firstWaitBufSize < 0)
      firstWaitBufSize = bufSize_;
    taken.append((const char*)data, len);
    return len;
  }
};

// Takes everything at once, storing nothing.
class SwallowingOut : public rdr::BufferedOutStream {
public:
  using BufferedOutStream::BufferedOutStream;
  std::string taken;
  bool keep = true;
  int calls = 0;

protected:
  int writeOut(const uint8_t* data, int len, bool) override
  {
    calls++;
    if (keep)
      taken.append((const char*)data, len);
    return len;
  }
};

// Takes at most budget bytes in all, then nothing; shows its buffer.
class MeteredOut : public rdr::BufferedOutStream {
public:
  using BufferedOutStream::BufferedOutStream;
  size_t budget = 0;
  std::string buffer() const { return std::string((const char*)start_, bufSize_); }
  void discard() { discardBuffer(); }

protected:
  int writeOut(const uint8_t*, int len, bool) override
  {
    int n = (int)std::min<size_t>(len, budget);
    budget -= n;
    return n;
  }
};

// Delivers the chunks given to it, one data event at a time.
class ChunkIn : public rdr::BufferedNonBlockableInStream {
public:
  std::deque<std::string> chunks;

protected:
  int fillBuffer(uint8_t* buf, int maxLen) override
  {
    if (chunks.empty())
      return 0;
    std::string& c = chunks.front();
    int n = std::min<int>(maxLen, (int)c.size());
    memcpy(buf, c.data(), n);
    c.erase(0, n);
    if (c.empty())
      chunks.pop_front();
    return n;
  }
};

// Endless input that is never looked at.
class EndlessIn : public rdr::BufferedInStream {
public:
  EndlessIn() { setRewindable(false); }

protected:
  int fillBuffer(uint8_t*, int maxLen) override { return maxLen; }
};

std::string pattern(int n)
{
  std::string s(n, 0);
  for (int i = 0; i < n; i++)
    s[i] = (char)('a' + i % 26);
  return s;
}

} // namespace

TEST(BufferedOutStream, SlowPeerGrowsTheBufferToItsMaximumBeforeWaiting)
{
  struct Case {
    int bufSize, maxBufSize;
    std::vector<int> sizes; // buffer sizes seen before the first waiting write
  } cases[] = {
      {16384, 131072, {16384, 32768, 65536, 131072}},
      {16384, 3 * 16384, {16384, 32768, 49152}}, // the last step is clamped
      {16384, 16384, {16384}},                   // no growth: waits at once
      {16384, -1, {16384}},                      // MaxOutBufferSize, below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxBufSize);
    int maxBufSize = c.maxBufSize;
    std::vector<int> expected = c.sizes;
    if (maxBufSize < 0) {
      // The parameter's value (128 MiB) is far too much to fill here.
      maxBufSize = rdr::MaxOutBufferSize.getValue();
      expected.clear();
    }
    StallingOut out(c.bufSize, c.maxBufSize);
    EXPECT_EQ(maxBufSize, out.getMaxBufSize());
    if (expected.empty())
      continue;
    std::string data = pattern(1000);
    std::vector<int> sizes{out.getBufSize()};
    int64_t written = 0;
    while (out.firstWaitBufSize < 0) {
      out.writeBytes(data.data(), (int)data.size());
      written += data.size();
      if (out.getBufSize() != sizes.back())
        sizes.push_back(out.getBufSize());
    }
    EXPECT_EQ(expected, sizes);
    EXPECT_EQ(expected.back(), out.firstWaitBufSize);
    out.flushBuffer(true);
    EXPECT_EQ(written, (int64_t)out.taken.size());
    EXPECT_EQ(written, out.length());
  }
}

TEST(BufferedOutStream, RoomForAnItemOrAClearError)
{
  struct Case {
    int bufSize, maxBufSize, itemSize;
    const char* error; // null: room for one item
  } cases[] = {
      {16384, 65536, 65537, "BufferedOutStream overrun: buffer size exceeded"},
      {16384, 16384, 16385, "BufferedOutStream overrun: buffer size exceeded"},
      {0, 0, 1, "OutStream full"},
      {16384, 65536, 65536, nullptr},
      {16384, 1 << 20, 40000, nullptr}, // wider than the 16 KiB window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemSize);
    StallingOut out(c.bufSize, c.maxBufSize);
    if (c.bufSize > 0)
      out.writeU8(1);
    if (c.error) {
      try {
        out.overrun(c.itemSize, 1);
        ADD_FAILURE() << "no exception";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(c.error, e.str());
      }
    } else {
      EXPECT_EQ(1, out.overrun(c.itemSize, 3));
      EXPECT_GE(out.nFree(), c.itemSize);
      EXPECT_EQ(1, out.length());
    }
  }
}

TEST(BufferedOutStream, FormattedTextWiderThanTheWindow)
{
  SwallowingOut out(-1, 1 << 20);
  rdr::TextWriter w(&out);
  std::string text = pattern(40000);
  w.printf("<%s>", text.c_str());
  out.flushBuffer(true);
  EXPECT_EQ("<" + text + ">", out.taken);
}

// A write batch holds bulk data until the flush: one write, same bytes.
TEST(BufferedOutStream, WriteBatchGathersUntilTheFlush)
{
  const std::string item = pattern(4113);
  for (int batch : {0, 256 * 1024}) {
    SwallowingOut out;
    if (batch)
      out.setWriteBatch(batch);
    std::string all;
    for (int i = 0; i < 60; i++) {
      out.writeBytes(item.data(), (int)item.size());
      all += item;
    }
    out.flush();
    EXPECT_EQ(all, out.taken);
    if (batch) {
      EXPECT_EQ(1, out.calls);
    } else {
      EXPECT_GT(out.calls, 10);
    }
  }
}

TEST(BufferedStreams, PositionsPass2GiB)
{
  const int64_t k3GiB = 3LL << 30;
  SwallowingOut out(-1, -1);
  out.keep = false;
  for (int i = 0; i < 3; i++)
    out.skipBytes(1 << 30);
  EXPECT_EQ(k3GiB, out.length());

  EndlessIn in;
  in.skip(k3GiB);
  EXPECT_EQ(k3GiB, in.pos());
}

// A secure stream keeps no copy of credentials once they are sent or
// dropped; a plain one does.
TEST(BufferedOutStream, SecureStreamWipesWhatItSentOrDropped)
{
  const std::string line = "Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n";
  const std::string secret = "dXNlcjpwYXNzd29yZA";
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure" : "plain");
    MeteredOut out(256, 256);
    out.setSecure(secure);
    out.writeBytes(line.data(), (int)line.size());
    out.budget = 30; // cuts the secret in two
    EXPECT_FALSE(out.flushBuffer(false));
    out.budget = line.size();
    EXPECT_TRUE(out.flushBuffer(false));
    EXPECT_EQ(!secure, out.buffer().find(secret) != std::string::npos);
    out.writeBytes(line.data(), (int)line.size());
    out.discard();
    EXPECT_EQ(!secure, out.buffer().find(secret) != std::string::npos);
  }
}

TEST(BufferedOutStream, GrowthAtTheLargestSizeIsClamped)
{
  // Neither buffer is touched beyond its first bytes, so this costs address
  // space, not memory.
  try {
    StallingOut out(1 << 30, INT_MAX);
    EXPECT_EQ(1, out.overrun((1 << 30) + 1, 1));
    EXPECT_EQ(INT_MAX, out.getBufSize());
    EXPECT_GE(out.nFree(), (1 << 30) + 1);
  } catch (std::bad_alloc&) {
    GTEST_SKIP() << "not enough address space";
  }
}

TEST(ByteReader, ItemAcrossDataEvents)
{
  struct Case {
    std::vector<std::string> events;
    std::vector<int> lengths; // read's length after each event
    bool inPlace;             // the item was returned from the window
  } cases[] = {
      {{"abcd", "efgh", "ijkl"}, {0, 0, 12}, false},
      {{"abcdefghijkl"}, {12}, true},
      {{"", "abcdefghijk", "l+"}, {0, 0, 12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events.size());
    ChunkIn in;
    in.setNonBlocking(true);
    rdr::ByteReader reader;
    reader.init(&in, 12);
    rdr::ByteReader::Result r{0, nullptr};
    for (size_t i = 0; i < c.events.size(); i++) {
      in.chunks.push_back(c.events[i]);
      r = reader.read(false);
      EXPECT_EQ(c.lengths[i], r.len) << "event " << i;
    }
    ASSERT_NE(nullptr, r.data);
    EXPECT_EQ("abcdefghijkl", std::string((const char*)r.data, 12));
    EXPECT_EQ(c.inPlace, r.data != reader.buf);
    EXPECT_THROW(reader.init(&in, 13), plat::Exception);
  }
}

TEST(ByteReader, StringAcrossDataEvents)
{
  ChunkIn in;
  in.setNonBlocking(true);
  rdr::ByteReader reader;
  const char* events[] = {"\0\0\0\x05he", "l", "lo\xff"};
  const int sizes[] = {6, 1, 3};
  plat::String s;
  for (int i = 0; i < 3; i++) {
    in.chunks.push_back(std::string(events[i], sizes[i]));
    s = rdr::ByteReader::readString(reader, &in, 1024, false);
    EXPECT_EQ(i == 2, !s.isNull()) << i;
  }
  EXPECT_STREQ("hello", s.str());
  EXPECT_FALSE(reader.started());
  EXPECT_EQ(0xff, in.readU8());

  in.chunks.push_back(std::string("\0\0\x04\x01", 4));
  EXPECT_THROW(rdr::ByteReader::readString(reader, &in, 1024, false),
               rdr::StringTooLongException);
}

// A grown buffer keeps the unread bytes and the position.
TEST(BufferedInStream, GrowBufferKeepsTheWindow)
{
  ChunkIn in;
  const std::string data = pattern(300);
  in.chunks.push_back(data);
  in.setNonBlocking(true);
  uint8_t head[10];
  in.readBytes(head, 10);
  int64_t pos = in.pos();
  in.growBuffer(1 << 16);
  EXPECT_EQ(1 << 16, in.getBufSize());
  EXPECT_EQ(pos, in.pos());
  in.growBuffer(100);  // smaller: nothing changes
  EXPECT_EQ(1 << 16, in.getBufSize());
  in.chunks.push_back(pattern(40000));
  std::vector<uint8_t> rest(290 + 40000);
  in.readBytes(rest.data(), (int)rest.size());
  EXPECT_EQ(data.substr(10) + pattern(40000), std::string(rest.begin(), rest.end()));
}
