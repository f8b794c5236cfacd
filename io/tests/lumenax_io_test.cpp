#include "io/lumenax_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bitmap/errors.h"
#include "bitmap/stream.h"
#include "bitmap/tbitmap.h"
#include "io/network.h"
#include "io/replace_file.h"
#include "tests/support/test_support.h"

namespace lumenax {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- a format added at run time
//
// "TSTF", width and height (16-bit little-endian), then blue-green-red pixels row by row.
// It lets the component's frames be driven to success while the built-in codecs are
// placeholders, and lets a test decide how the reader and the writer behave.

constexpr FileType kTestType = 230;

struct TestFormat {
  int64_t dpiX = 0, dpiY = 0;
  bool writerAborts = false;
  bool writerThrows = false;
  bool withAlpha = false;
  std::atomic<int> rowsRead{0};
  std::atomic<std::thread::id> readerThread;

  FormatRecord Record() {
    FormatRecord r;
    r.FileType = kTestType;
    r.FullName = "Test format";
    r.Extensions = "TSTF";
    r.ReadFunction = [this](TStream& s, TLxBitmap& bitmap, TIOParamsVals& params, bool infoOnly,
                            ProgressRecord& progress) {
      readerThread = std::this_thread::get_id();
      uint8_t h[8];
      if (s.Read(h, 8) != 8 || std::memcmp(h, "TSTF", 4) != 0) return progress.Abort();
      int w = h[4] | h[5] << 8, ht = h[6] | h[7] << 8;
      params.Width = w;
      params.Height = ht;
      if (dpiX) params.DpiX = int32_t(dpiX);
      if (dpiY) params.DpiY = int32_t(dpiY);
      if (infoOnly) return;
      if (!bitmap.Allocate(w, ht, lx24RGB)) return progress.Abort();
      progress.BeginRows(ht);
      for (int y = 0; y < ht && !progress.Aborting(); ++y) {
        if (s.Read(bitmap.ScanLine(y), w * 3) != w * 3) return progress.Abort();
        ++rowsRead;
        progress.RowDone();
      }
      if (withAlpha) bitmap.AlphaChannel()->SetPixels8(0, 0, 7);
    };
    r.WriteFunction = [this](TStream& s, TLxBitmap& bitmap, TIOParamsVals&,
                             ProgressRecord& progress) {
      if (writerThrows) throw EWriteError("disk gone");
      uint8_t h[8] = {'T',
                      'S',
                      'T',
                      'F',
                      uint8_t(bitmap.Width()),
                      uint8_t(bitmap.Width() >> 8),
                      uint8_t(bitmap.Height()),
                      uint8_t(bitmap.Height() >> 8)};
      s.WriteBuffer(h, 8);
      if (writerAborts) return progress.Abort();
      for (int y = 0; y < bitmap.Height(); ++y)
        s.WriteBuffer(bitmap.ScanLine(y), bitmap.Width() * 3);
    };
    r.TryFunction = [](TStream& s, FileType) {
      char h[4];
      return s.Read(h, 4) == 4 && std::memcmp(h, "TSTF", 4) == 0;
    };
    return r;
  }
};

// Registers the format for one test.
class TestFormatGuard {
 public:
  explicit TestFormatGuard(TestFormat& f) { RegisterFormat(f.Record()); }
  ~TestFormatGuard() { UnregisterFormat(kTestType); }
};

std::vector<uint8_t> TestImage(int w, int h, uint8_t seed = 1) {
  std::vector<uint8_t> b = {
      'T', 'S', 'T', 'F', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
  for (int i = 0; i < w * h * 3; ++i) b.push_back(uint8_t(seed + i));
  return b;
}

// The bytes of a literal (zero bytes included), padded with zeros to size.
template <size_t N>
std::vector<uint8_t> Head(const char (&magic)[N], size_t size) {
  std::vector<uint8_t> b(magic, magic + N - 1);
  b.resize(size, 0);
  return b;
}

// Counts what a component tells its listeners.
struct Listener {
  int finished = 0;
  std::vector<int> progress;
  std::vector<std::thread::id> finishThreads;
  void Attach(TLumenaxIO& io) {
    io.OnProgress = [this](TLumenaxIO&, int p) { progress.push_back(p); };
    io.OnFinishWork = [this](TLumenaxIO&) {
      ++finished;
      finishThreads.push_back(std::this_thread::get_id());
    };
  }
  int Hundreds() const { return int(std::count(progress.begin(), progress.end(), 100)); }
};

// Names in a folder, to see that saves leave no temporary files behind.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- construction and steps

TEST(LumenaxIO, FreshComponent) {
  TLumenaxIO io;
  ASSERT_NE(io.Bitmap(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_TRUE(io.Bitmap()->IsEmpty());
  EXPECT_FALSE(io.Aborting);
  EXPECT_FALSE(io.NativePixelFormat());
  EXPECT_EQ(io.Background(), 0u);
  EXPECT_EQ(io.AttachedLumenax(), nullptr);
  EXPECT_EQ(io.GetPlatformBitmap(), nullptr);
  io.SetNativePixelFormat(true);
  EXPECT_TRUE(io.Params.IsNativePixelFormat);
  io.SetBackground(0x123456);
  EXPECT_EQ(io.Background(), 0x123456u);
}

TEST(LumenaxIO, CheckDpiAndConsistentBitmap) {
  TLumenaxIO io;
  io.Params.DpiX = 1;
  io.Params.DpiY = 2;
  io.CheckDPI();
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_EQ(io.Params.DpiY, 2);
  EXPECT_TRUE(io.MakeConsistentBitmap(0));
  io.Bitmap()->Allocate(2, 2, lx24RGB);
  EXPECT_TRUE(io.MakeConsistentBitmap(1 << lx24RGB | 1 << lx1g));
  EXPECT_FALSE(io.MakeConsistentBitmap(1 << lx8g));
}

TEST(LumenaxIO, RowRuleOfTheProgressRecord) {
  std::vector<int> seen;
  bool aborting = false;
  ProgressRecord p;
  p.AbortingPtr = &aborting;
  p.OnProgressData = &seen;
  p.OnProgressCode = [](void* data, void*, int percent) {
    static_cast<std::vector<int>*>(data)->push_back(percent);
  };
  p.BeginRows(200);
  EXPECT_DOUBLE_EQ(p.Per1, 0.5);
  for (int i = 0; i < 200; ++i) p.RowDone();
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ((std::vector<int>(seen.begin(), seen.begin() + 5)), (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(seen.back(), 100);

  // Without a progress method nothing is called, and failing still works.
  ProgressRecord quiet;
  quiet.AbortingPtr = &aborting;
  quiet.BeginRows(3);
  quiet.RowDone();
  EXPECT_FALSE(quiet.Assigned());
  quiet.Abort();
  EXPECT_TRUE(aborting);
  EXPECT_TRUE(quiet.Aborting());
}

// ---------------------------------------------------------------- failure table of the loads

TEST(LumenaxIO, BmpLoadThatFailsStillNamesTheFormat) {
  TempDir dir;
  test::WriteFileBytes(dir / "a.bmp", Head("BM", 60));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.LoadFromFileBmp(dir / "a.bmp");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, ftBmp);
  EXPECT_EQ(io.Params.FileName, dir / "a.bmp");
  EXPECT_EQ(l.finished, 1);
  EXPECT_EQ(l.Hundreds(), 1);
  EXPECT_EQ(l.progress.back(), 100);

  // Through content detection, whatever the name.
  test::WriteFileBytes(dir / "b.png", Head("BM", 60));
  TLumenaxIO io2;
  Listener l2;
  l2.Attach(io2);
  io2.LoadFromFile(dir / "b.png");
  EXPECT_TRUE(io2.Aborting);
  EXPECT_EQ(io2.Params.FileType, ftBmp);
  EXPECT_EQ(l2.finished, 1);
}

TEST(LumenaxIO, MissingBmpRaisesAndKeepsAborting) {
  TempDir dir;
  for (bool before : {false, true}) {
    TLumenaxIO io;
    Listener l;
    l.Attach(io);
    io.Aborting = before;
    EXPECT_THROW(io.LoadFromFileBmp(dir / "missing.bmp"), EFOpenError);
    EXPECT_EQ(io.Aborting, before);
    EXPECT_EQ(l.finished, 0);
    EXPECT_TRUE(l.progress.empty());
  }
}

TEST(LumenaxIO, MissingPngRaisesWithAbortingAndOneNotification) {
  TempDir dir;
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  try {
    io.LoadFromFilePng(dir / "missing.png");
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \""), std::string::npos);
  }
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(l.finished, 1);
  EXPECT_EQ(l.Hundreds(), 1);

  // The same through the dispatcher: nothing to detect, so the extension decides.
  TLumenaxIO io2;
  Listener l2;
  l2.Attach(io2);
  EXPECT_THROW(io2.LoadFromFile(dir / "missing.png"), EFOpenError);
  EXPECT_TRUE(io2.Aborting);
  EXPECT_EQ(l2.finished, 1);
}

TEST(LumenaxIO, StreamLoadsClearTheName) {
  TMemoryStream bmp(Head("BM", 60));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.Params.FileName = "old";
  io.LoadFromStreamBmp(bmp);
  EXPECT_TRUE(io.Aborting);  // the placeholder reader fails
  EXPECT_EQ(io.Params.FileType, ftBmp);
  EXPECT_TRUE(io.Params.FileName.empty());
  TMemoryStream png(Head("\x89PNG", 60));
  io.Params.FileName = "old";
  io.LoadFromStreamPng(png);
  EXPECT_EQ(io.Params.FileType, ftPng);
  EXPECT_TRUE(io.Params.FileName.empty());
  EXPECT_EQ(l.finished, 2);
  EXPECT_EQ(l.Hundreds(), 2);
}

TEST(LumenaxIO, NamesWithoutAReader) {
  TempDir dir;
  struct Case {
    fs::path name;
  };
  // Empty name, unknown extension, a row without a reader (.ps).
  test::WriteFileBytes(dir / "x.qqq", std::vector<uint8_t>(40, 'z'));
  test::WriteFileBytes(dir / "x.ps", std::vector<uint8_t>(40, 'z'));
  for (const fs::path& name : {fs::path(), dir / "x.qqq", dir / "x.ps"}) {
    TLumenaxIO io;
    Listener l;
    l.Attach(io);
    io.LoadFromFileByExtension(name);
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_EQ(l.finished, 1) << name;
    EXPECT_EQ(l.Hundreds(), 1) << name;
    TLumenaxIO io2;
    Listener l2;
    l2.Attach(io2);
    io2.LoadFromFile(name);
    EXPECT_TRUE(io2.Aborting) << name;
    EXPECT_EQ(l2.finished, 1) << name;
  }
  // A network address whose download fails (nothing listens on port 1 of this machine).
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.LoadFromFileByExtension("HTTPS://127.0.0.1:1/a.png");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.FailureReason.Text(), "download failed");
  EXPECT_EQ(l.finished, 1);
}

TEST(LumenaxIO, DetectedTypeWithoutRowDoesNothingAtAll) {
  TempDir dir;
  std::vector<uint8_t> avi = Head("RIFF\x10\0\0\0AVI LIST", 64);
  test::WriteFileBytes(dir / "movie.png", avi);
  for (bool before : {false, true}) {
    TLumenaxIO io;
    Listener l;
    l.Attach(io);
    io.Aborting = before;
    io.Params.FileType = ftGif;
    io.Params.FileName = "kept";
    io.LoadFromFile(dir / "movie.png");
    EXPECT_EQ(io.Aborting, before);
    EXPECT_EQ(io.Params.FileType, ftGif);
    EXPECT_EQ(io.Params.FileName, "kept");
    EXPECT_EQ(l.finished, 0);
    EXPECT_TRUE(l.progress.empty());
    io.LoadFromFileByType(dir / "movie.png", ftRawPixels);
    io.LoadFromFileByType(dir / "movie.png", 22);
    EXPECT_EQ(l.finished, 0);
  }
  // Named .avi and not recognised by content: the frame cannot be read, and that is said.
  test::WriteFileBytes(dir / "clip.avi", std::vector<uint8_t>(64, 'q'));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.LoadFromFile(dir / "clip.avi");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, ftAvi);
  EXPECT_EQ(l.finished, 1);
}

TEST(LumenaxIO, FormatsWithoutReaderEndThroughAborting) {
  TempDir dir;
  std::vector<std::pair<std::string, FileType>> files = {
      {"a.tif", ftTiff}, {"a.jpg", ftJpeg}, {"a.psd", ftPsd}};
  test::WriteFileBytes(dir / "a.tif", Head("TIFF", 40));
  test::WriteFileBytes(dir / "a.jpg", Head("\xFF\xD8\xFF\xE0", 40));
  std::vector<uint8_t> psd = Head("8BPS\0\1", 40);
  psd[13] = 3;
  psd[23] = 8;
  psd[25] = 3;
  test::WriteFileBytes(dir / "a.psd", psd);
  for (const auto& [file, type] : files) {
    TLumenaxIO io;
    Listener l;
    l.Attach(io);
    io.LoadFromFile(dir / file);
    EXPECT_TRUE(io.Aborting) << file;
    EXPECT_EQ(io.Params.FileType, type) << file;
    EXPECT_EQ(io.Params.FileName, dir / file) << file;
    EXPECT_EQ(l.finished, 1) << file;
    EXPECT_EQ(l.Hundreds(), 1) << file;
  }
  // A missing file of such a format raises after arming the notification.
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  EXPECT_THROW(io.LoadFromFileByType(dir / "none.gif", ftGif), EFOpenError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(l.finished, 1);
  // The viewer's own formats need a viewer that can load them: only the type is set.
  test::WriteFileBytes(dir / "v.lxv", Head("LXV1", 10));
  TLumenaxIO v;
  Listener lv;
  lv.Attach(v);
  v.LoadFromFile(dir / "v.lxv");
  EXPECT_EQ(v.Params.FileType, ftVectObjects);
  EXPECT_FALSE(v.Aborting);
  EXPECT_EQ(lv.finished, 0);
}

// ---------------------------------------------------------------- run-time formats

TEST(LumenaxIO, RunTimeFormatLoadsByContentTypeAndName) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "img.bin", TestImage(3, 2));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.Aborting = true;
  io.LoadFromFile(dir / "img.bin");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, kTestType);
  EXPECT_EQ(io.Params.FileName, dir / "img.bin");
  ASSERT_EQ(io.Bitmap()->Width(), 3);
  ASSERT_EQ(io.Bitmap()->Height(), 2);
  EXPECT_EQ(io.Bitmap()->ScanLine(1)[0], uint8_t(1 + 9));
  EXPECT_EQ(l.finished, 1);
  EXPECT_EQ(l.progress, (std::vector<int>{50, 100, 100}));  // two rows, then the end

  // By type and by extension, also with content that no probe recognises.
  TLumenaxIO io2;
  io2.LoadFromFileByType(dir / "img.bin", kTestType);
  EXPECT_FALSE(io2.Aborting);
  test::WriteFileBytes(dir / "img.tstf", TestImage(1, 1));
  TLumenaxIO io3;
  io3.LoadFromFileByExtension(dir / "img.tstf");
  EXPECT_FALSE(io3.Aborting);
  EXPECT_EQ(io3.Params.FileType, kTestType);

  // Bad data: the reader fails, the frame finishes.
  test::WriteFileBytes(dir / "bad.tstf", Head("TSTF\5\0\5\0", 12));
  TLumenaxIO io4;
  Listener l4;
  l4.Attach(io4);
  io4.LoadFromFile(dir / "bad.tstf");
  EXPECT_TRUE(io4.Aborting);
  EXPECT_EQ(l4.finished, 1);
}

TEST(LumenaxIO, ProgressHandlerCancelsTheLoad) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "img.tstf", TestImage(4, 10));
  TLumenaxIO io;
  int finished = 0;
  io.OnProgress = [](TLumenaxIO& sender, int) { sender.Aborting = true; };
  io.OnFinishWork = [&](TLumenaxIO&) { ++finished; };
  io.LoadFromFile(dir / "img.tstf");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(fmt.rowsRead, 1);
  EXPECT_EQ(finished, 1);
}

TEST(LumenaxIO, RunTimeRowWithoutReader) {
  TempDir dir;
  FormatRecord r;
  r.FileType = 231;
  r.Extensions = "NORD";
  RegisterFormat(r);
  test::WriteFileBytes(dir / "a.nord", std::vector<uint8_t>(10, 1));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.Params.FileType = ftPng;
  io.LoadFromFile(dir / "a.nord");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, ftUnknown);
  EXPECT_EQ(l.finished, 1);
  UnregisterFormat(231);
}

TEST(LumenaxIO, ReaderThatRaisesStillNotifiesOnce) {
  FormatRecord r;
  r.FileType = 232;
  r.Extensions = "BOOM";
  r.ReadFunction = [](TStream&, TLxBitmap&, TIOParamsVals&, bool, ProgressRecord&) {
    throw std::runtime_error("reader blew up");
  };
  RegisterFormat(r);
  TempDir dir;
  test::WriteFileBytes(dir / "a.boom", std::vector<uint8_t>(10, 1));
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  EXPECT_THROW(io.LoadFromFile(dir / "a.boom"), std::runtime_error);
  EXPECT_EQ(l.finished, 1);
  UnregisterFormat(232);
}

TEST(LumenaxIO, AdjustDpiMakesSquarePixels) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  fmt.dpiX = 300;
  fmt.dpiY = 150;
  fmt.withAlpha = true;
  test::WriteFileBytes(dir / "wide.tstf", TestImage(100, 50));
  test::WriteFileBytes(dir / "tall.tstf", TestImage(50, 100));
  for (bool filtered : {false, true}) {
    TLumenaxIO io;
    io.AutoAdjustDPI = true;
    io.FilteredAdjustDPI = filtered;
    io.LoadFromFile(dir / "wide.tstf");
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.Bitmap()->Width(), 100);
    EXPECT_EQ(io.Bitmap()->Height(), 100);
    EXPECT_EQ(io.Params.Height, 100);
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.DpiY, 300);
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Bitmap()->AlphaChannel()->Height(), 100);
    EXPECT_EQ(io.Bitmap()->GetAlphaValue(0, 1), 7);  // row 0 stretched over rows 0 and 1
    // The width does not change: with or without filtering, the columns stay as they were
    // (not blurred with their right neighbours).
    const uint8_t* top = io.Bitmap()->ScanLine(0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(top[i], uint8_t(1 + i)) << i;

    io.LoadFromFile(dir / "tall.tstf");
    EXPECT_EQ(io.Bitmap()->Width(), 25);
    EXPECT_EQ(io.Bitmap()->Height(), 100);
    EXPECT_EQ(io.Params.DpiX, 150);
    EXPECT_EQ(io.Params.DpiY, 150);
    // Pixel 1 of the result: source pixel 2 unfiltered; filtered, the mean of source pixels
    // 2 to 4 (the fast linear rule takes both ends of each span) of row 0 alone, since the
    // height does not change.
    const uint8_t* row = io.Bitmap()->ScanLine(0);
    EXPECT_EQ(row[3], filtered ? uint8_t((7 + 10 + 13) / 3) : uint8_t(7));
  }
  // Equal resolutions leave the image alone.
  fmt.dpiY = 300;
  TLumenaxIO io;
  io.AutoAdjustDPI = true;
  io.LoadFromFile(dir / "wide.tstf");
  EXPECT_EQ(io.Bitmap()->Height(), 50);
}

// ---------------------------------------------------------------- saves

TEST(LumenaxIO, FailedWritersLeaveTheTargetAlone) {
  TempDir dir;
  std::vector<uint8_t> old = {'o', 'l', 'd'};
  // The save is cancelled from the progress handler at the writer's first row: the writer
  // stops with Aborting set, as it does when it fails.
  auto cancelling = [](TLumenaxIO& io, Listener& l) {
    l.Attach(io);
    io.OnProgress = [&l](TLumenaxIO& sender, int percent) {
      l.progress.push_back(percent);
      sender.Aborting = true;
    };
  };
  for (const char* name : {"t.png", "t.bmp", "t.dib", "t.rle"}) {
    test::WriteFileBytes(dir / name, old);
    TLumenaxIO io;
    io.Bitmap()->Allocate(4, 4, lx24RGB);
    io.Bitmap()->Fill(0);
    Listener l;
    cancelling(io, l);
    io.SaveToFile(dir / name);
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_EQ(test::ReadFileBytes(dir / name), old) << name;
    EXPECT_EQ(l.finished, 1) << name;
    EXPECT_EQ(l.Hundreds(), 1) << name;
    EXPECT_EQ(l.progress.back(), 100) << name;
    EXPECT_EQ(io.Params.FileName, dir / name);
  }
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"t.bmp", "t.dib", "t.png", "t.rle"}));
  // A failed save of a new file leaves no file at all.
  TLumenaxIO io;
  io.Bitmap()->Allocate(4, 4, lx24RGB);
  io.Bitmap()->Fill(0);
  Listener l;
  cancelling(io, l);
  io.SaveToFilePng(dir / "new.png");
  EXPECT_TRUE(io.Aborting);
  io.SaveToFileBmp(dir / "new.bmp");
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(fs::exists(dir / "new.png"));
  EXPECT_FALSE(fs::exists(dir / "new.bmp"));
  EXPECT_EQ(Listing(dir.path()).size(), 4u);
  EXPECT_EQ(io.Params.FileType, ftBmp);
}

TEST(LumenaxIO, BmpAlphaFollowsBmpKeepAlpha) {
  TempDir dir;
  TLumenaxIO writer;
  writer.Bitmap()->Allocate(3, 2, lx24RGB);
  writer.Bitmap()->Fill(0);
  writer.Bitmap()->SetAlphaValue(1, 0, 40);
  writer.Params.BmpKeepAlpha = true;
  test::WriteFileBytes(dir / "a.bmp", {'o', 'l', 'd'});
  ::chmod((dir / "a.bmp").c_str(), 0604);
  Listener l;
  l.Attach(writer);
  writer.SaveToFile(dir / "a.bmp");
  ASSERT_FALSE(writer.Aborting);
  EXPECT_EQ(l.finished, 1);
  EXPECT_TRUE(writer.Bitmap()->HasAlphaChannel());  // the save leaves the bitmap alone
  struct stat st;
  ASSERT_EQ(::stat((dir / "a.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.bmp"}));

  // Read with BmpKeepAlpha: the alpha comes back.
  TLumenaxIO io;
  io.Params.BmpKeepAlpha = true;
  io.LoadFromFile(dir / "a.bmp");
  ASSERT_FALSE(io.Aborting);
  ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Bitmap()->GetAlphaValue(1, 0), 40);
  // Read again without it: no alpha channel, although the previous image had one.
  io.Params.BmpKeepAlpha = false;
  io.LoadFromFile(dir / "a.bmp");
  ASSERT_FALSE(io.Aborting);
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());

  // Written without BmpKeepAlpha, the alpha channel does not go into the file.
  writer.Params.BmpKeepAlpha = false;
  writer.SaveToFileBmp(dir / "b.bmp");
  ASSERT_FALSE(writer.Aborting);
  io.Params.BmpKeepAlpha = true;
  io.LoadFromFileBmp(dir / "b.bmp");
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.FileName, dir / "b.bmp");
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel() && !io.Bitmap()->AlphaChannel()->AllOpaque);
}

TEST(LumenaxIO, ExtensionsWithoutWriterCreateNothing) {
  TempDir dir;
  for (const char* name : {"a.xif", "a.pix", "a.qqq", "noext"}) {
    TLumenaxIO io;
    Listener l;
    l.Attach(io);
    io.SaveToFile(dir / name);
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_EQ(l.finished, 0) << name;
  }
  for (const char* name : {"a.png", "a.BMP", "a.dib", "a.rle", "a.jpg", "a.gif", "a.tif", "a.psd",
                           "a.ps", "a.eps", "a.PDF"})
    EXPECT_TRUE(TLumenaxIO::SaveToFileSupported(name)) << name;
  for (const char* name : {"a.xif", "a.qqq", "noext", ""})
    EXPECT_FALSE(TLumenaxIO::SaveToFileSupported(name)) << name;
  TLumenaxIO io;
  io.SaveToFile("");  // nothing at all
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(LumenaxIO, RunTimeWriterReplacesTheTargetKeepingItsMode) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "src.tstf", TestImage(2, 2, 5));
  test::WriteFileBytes(dir / "out.tstf", {'o', 'l', 'd'});
  ::chmod((dir / "out.tstf").c_str(), 0640);
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  EXPECT_TRUE(TLumenaxIO::SaveToFileSupported(dir / "out.tstf"));
  io.LoadFromFile(dir / "src.tstf");
  io.SaveToFile(dir / "out.tstf");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(l.finished, 2);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.tstf"), TestImage(2, 2, 5));
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.tstf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(io.Params.FileName, dir / "out.tstf");
  EXPECT_EQ(io.Params.FileType, kTestType);

  // A new file gets the permissions any new file would get.
  io.SaveToFile(dir / "fresh.tstf");
  ASSERT_EQ(::stat((dir / "fresh.tstf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~CurrentUmask());

  // Through a symbolic link: the link stays, the file it names is replaced.
  fs::create_symlink("out.tstf", dir / "link.tstf");
  io.Bitmap()->ScanLine(0)[0] = 99;
  io.SaveToFile(dir / "link.tstf");
  EXPECT_TRUE(fs::is_symlink(dir / "link.tstf"));
  EXPECT_EQ(test::ReadFileBytes(dir / "out.tstf")[8], 99);

  // A writer that fails or raises leaves the target as it was, and no temporary file.
  std::vector<uint8_t> before = test::ReadFileBytes(dir / "out.tstf");
  fmt.writerAborts = true;
  io.SaveToFile(dir / "out.tstf");
  EXPECT_TRUE(io.Aborting);
  fmt.writerAborts = false;
  fmt.writerThrows = true;
  EXPECT_THROW(io.SaveToFile(dir / "out.tstf"), EWriteError);
  EXPECT_EQ(l.finished, 6);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.tstf"), before);
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"fresh.tstf", "link.tstf", "out.tstf", "src.tstf"}));
}

TEST(LumenaxIO, FolderThatRefusesWrites) {
  TempDir dir;
  fs::create_directory(dir / "ro");
  test::WriteFileBytes(dir / "ro" / "t.png", {'o', 'l', 'd'});
  std::vector<fs::path> targets = {dir / "nowhere" / "t.png"};  // a folder that does not exist
  if (::geteuid() != 0) {
    ::chmod((dir / "ro").c_str(), 0555);
    targets.push_back(dir / "ro" / "t.png");
    // A read-only file in a writable folder is not replaced either.
    test::WriteFileBytes(dir / "locked.png", {'o', 'l', 'd'});
    ::chmod((dir / "locked.png").c_str(), 0444);
    targets.push_back(dir / "locked.png");
  } else {
    std::printf(
        "running as root: permission bits do not stop writes; "
        "only the missing-folder case runs\n");
  }
  for (const fs::path& target : targets) {
    for (bool png : {true, false}) {
      TLumenaxIO io;
      io.Bitmap()->Allocate(2, 2, lx24RGB);
      Listener l;
      l.Attach(io);
      try {
        if (png)
          io.SaveToFilePng(target);
        else
          io.SaveToFileBmp(target);
        ADD_FAILURE() << "no exception for " << target;
      } catch (const EFCreateError& e) {
        std::string expected = "Cannot create file \"" + target.string() + "\". ";
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
      }
      EXPECT_TRUE(io.Aborting);
      // The PNG save armed its notification before creating the file; the BMP save did not.
      EXPECT_EQ(l.finished, png ? 1 : 0);
    }
  }
  ::chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(test::ReadFileBytes(dir / "ro" / "t.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  if (::geteuid() != 0) {
    EXPECT_EQ(test::ReadFileBytes(dir / "locked.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

TEST(LumenaxIO, StreamSavesNotifyOnce) {
  TLumenaxIO io;
  io.Bitmap()->Allocate(2, 2, lx24RGB);
  io.Bitmap()->AlphaChannel();
  Listener l;
  l.Attach(io);
  TMemoryStream s;
  io.SaveToStreamBmp(s);
  io.SaveToStreamPng(s);
  EXPECT_EQ(l.finished, 2);
  EXPECT_GE(l.Hundreds(), 2);
  EXPECT_TRUE(io.Bitmap()->HasAlphaChannel());  // saves never take the alpha channel away
  EXPECT_TRUE(io.Params.FileName.empty());
  EXPECT_EQ(io.Params.FileType, ftUnknown);
}

// ---------------------------------------------------------------- viewers

class TestViewer : public TLxViewer {
 public:
  TLxBitmap* bitmap = nullptr;
  TBitmap* platform = nullptr;
  TColor background = 0;
  int32_t dpiX = 72, dpiY = 72;
  int repaints = 0, changes = 0;
  bool hasWindow = true;
  std::vector<std::function<void()>> queue;
  std::mutex queueLock;
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<int> touchedFromOtherThread{0};

  ~TestViewer() override { Fire(TLxViewerChange::Destroying); }

  void Touch() {
    if (std::this_thread::get_id() != owner) ++touchedFromOtherThread;
  }
  TLxBitmap* ViewerBitmap() override { return bitmap; }
  TBitmap* ViewerPlatformBitmap() override { return platform; }
  TColor Background() const override { return background; }
  void SetBackground(TColor c) override {
    Touch();
    background = c;
  }
  int32_t DpiX() const override { return dpiX; }
  int32_t DpiY() const override { return dpiY; }
  void SetDpiX(int32_t d) override {
    Touch();
    dpiX = d;
  }
  void SetDpiY(int32_t d) override {
    Touch();
    dpiY = d;
  }
  void Repaint() override {
    Touch();
    ++repaints;
  }
  void ImageChanged() override {
    Touch();
    ++changes;
  }
  bool QueueOnViewerThread(std::function<void()> call) override {
    if (!hasWindow) return false;
    std::lock_guard lock(queueLock);
    queue.push_back(std::move(call));
    return true;
  }
  void RunQueue() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(queueLock);
      calls.swap(queue);
    }
    for (auto& c : calls) c();
  }
  int RegisterChangeCallback(std::function<void(TLxViewerChange)> cb) override {
    callbacks[next] = std::move(cb);
    return next++;
  }
  void UnregisterChangeCallback(int handle) override { callbacks.erase(handle); }
  void Fire(TLxViewerChange change) {
    auto copy = callbacks;
    for (auto& [h, cb] : copy) cb(change);
  }
  std::map<int, std::function<void(TLxViewerChange)>> callbacks;
  int next = 0;

  // Layers, for formats that carry them.
  TLxLayerList layers;
  int layerHandOvers = 0;
  const TLxLayerList* ViewerLayers() override { return &layers; }
  void TakeLayers(TLxLayerList taken, bool replace) override {
    Touch();
    ++layerHandOvers;
    if (replace) layers.clear();
    for (auto& l : taken) layers.push_back(std::move(l));
  }
};

TEST(LumenaxIO, LayersTravelBetweenPsdFilesAndTheViewer) {
  // Two layers of the viewer are saved with their picture flattened into the merged image,
  // and come back into a viewer as layers when the record asks for them.
  TLxBitmap viewerBitmap;
  viewerBitmap.Allocate(6, 4, lx24RGB);
  TestViewer viewer;
  viewer.bitmap = &viewerBitmap;
  for (int i = 0; i < 2; ++i) {
    auto l = std::make_unique<TLxLayer>();
    l->Bitmap->Allocate(i ? 2 : 6, i ? 2 : 4, lx24RGB);
    for (int y = 0; y < l->Bitmap->Height(); ++y)
      for (int x = 0; x < l->Bitmap->Width(); ++x)
        l->Bitmap->SetPixelsRGB24(x, y, CreateRGB(uint8_t(i ? 200 : 10), 20, 30));
    l->PosX = i ? 3 : 0;
    l->PosY = i ? 1 : 0;
    l->Name = i ? "top" : "bottom";
    viewer.layers.push_back(std::move(l));
  }
  TempDir dir;
  {
    TLumenaxIO io;
    io.SetAttachedLumenax(&viewer);
    io.SaveToFile(dir / "layers.psd");
    ASSERT_FALSE(io.Aborting) << io.FailureReason.Text();
  }
  TLumenaxIO plain;
  plain.LoadFromFile(dir / "layers.psd");
  ASSERT_FALSE(plain.Aborting) << plain.FailureReason.Text();
  EXPECT_EQ(plain.Bitmap()->PixelsRGB24(4, 2), CreateRGB(200, 20, 30));
  EXPECT_EQ(plain.Bitmap()->PixelsRGB24(1, 1), CreateRGB(10, 20, 30));

  TestViewer other;
  TLxBitmap otherBitmap;
  other.bitmap = &otherBitmap;
  TLumenaxIO io;
  io.SetAttachedLumenax(&other);
  io.Params.PsdLoadLayers = true;
  io.LoadFromFile(dir / "layers.psd");
  ASSERT_FALSE(io.Aborting) << io.FailureReason.Text();
  EXPECT_EQ(other.layerHandOvers, 1);
  ASSERT_EQ(other.layers.size(), 2u);
  EXPECT_EQ(other.layers[1]->Name, "top");
  EXPECT_EQ(other.layers[1]->PosX, 3);
  EXPECT_EQ(other.layers[1]->Bitmap->PixelsRGB24(0, 0), CreateRGB(200, 20, 30));
}

TEST(LumenaxIO, AttachedViewerLendsItsBitmap) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "a.tstf", TestImage(3, 2));
  TLxBitmap viewerBitmap;
  TestViewer viewer;
  viewer.bitmap = &viewerBitmap;
  fmt.dpiX = 96;
  fmt.dpiY = 120;
  {
    TLumenaxIO io;
    io.SetAttachedLumenax(&viewer);
    EXPECT_EQ(io.Bitmap(), &viewerBitmap);
    EXPECT_FALSE(io.OwnsBitmap());
    EXPECT_EQ(viewer.callbacks.size(), 1u);
    io.LoadFromFile(dir / "a.tstf");
    EXPECT_EQ(viewerBitmap.Width(), 3);
    EXPECT_EQ(viewer.repaints, 1);
    EXPECT_EQ(viewer.changes, 1);
    EXPECT_EQ(viewer.dpiX, 96);
    EXPECT_EQ(viewer.dpiY, 120);
    io.Params.SetDpiX(200);
    EXPECT_EQ(viewer.dpiX, 200);

    // Background: read from the viewer; written to it only with write-through.
    viewer.background = 0xABCDEF;
    EXPECT_EQ(io.Background(), 0xABCDEFu);
    io.SetBackground(1);
    EXPECT_EQ(viewer.background, 0xABCDEFu);
    io.BackgroundWriteThrough = true;
    io.SetBackground(1);
    EXPECT_EQ(viewer.background, 1u);

    // The viewer replaces its bitmap: the component follows and takes its resolution.
    TLxBitmap other;
    viewer.bitmap = &other;
    viewer.dpiX = 50;
    viewer.dpiY = 60;
    viewer.Fire(TLxViewerChange::BitmapReplaced);
    EXPECT_EQ(io.Bitmap(), &other);
    EXPECT_EQ(io.Params.DpiX, 50);
    EXPECT_EQ(io.Params.DpiY, 60);
    viewer.bitmap = &viewerBitmap;
    viewer.Fire(TLxViewerChange::BitmapReplaced);

    io.SetAttachedLumenax(nullptr);
    EXPECT_TRUE(io.OwnsBitmap());
    EXPECT_NE(io.Bitmap(), &viewerBitmap);
    EXPECT_TRUE(viewer.callbacks.empty());
    EXPECT_EQ(viewerBitmap.Width(), 3);  // still the viewer's, untouched
    io.SetAttachedLumenax(&viewer);
  }
  EXPECT_TRUE(viewer.callbacks.empty());  // the component unregistered when it went
}

TEST(LumenaxIO, ViewerWithOnlyAPlatformBitmap) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "a.tstf", TestImage(3, 2));
  TBitmap platform;
  platform.SetPixelFormat(pf24bit);
  platform.SetSize(5, 4);
  TestViewer viewer;
  viewer.platform = &platform;
  TLumenaxIO io;
  io.SetAttachedLumenax(&viewer);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_EQ(io.PlatformBitmap(), &platform);
  EXPECT_EQ(io.Bitmap()->Width(), 5);
  EXPECT_EQ(io.GetPlatformBitmap(), &platform);
  platform.SetSize(7, 4);  // someone drew on it: the next operation binds again
  EXPECT_TRUE(io.MakeConsistentBitmap(0));
  EXPECT_EQ(io.Bitmap()->Width(), 7);
  io.LoadFromFile(dir / "a.tstf");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(platform.Width(), 3);  // the image went into the platform bitmap
  EXPECT_EQ(platform.ScanLine(0)[0], 1);
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
}

TEST(LumenaxIO, ViewerThatGoesAwayIsForgotten) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "a.tstf", TestImage(3, 2));
  TLumenaxIO io;
  {
    TLxBitmap viewerBitmap;
    TestViewer viewer;
    viewer.bitmap = &viewerBitmap;
    io.SetAttachedLumenax(&viewer);
  }
  EXPECT_EQ(io.AttachedLumenax(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  io.LoadFromFile(dir / "a.tstf");  // works on its own bitmap, not the viewer's
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap()->Width(), 3);
}

TEST(LumenaxIO, BackgroundWorkReachesTheViewerOnlyThroughItsQueue) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "a.tstf", TestImage(3, 2));
  TLxBitmap viewerBitmap;
  TestViewer viewer;
  viewer.bitmap = &viewerBitmap;
  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.SetAttachedLumenax(&viewer);
  io.AsyncMode = true;
  io.LoadFromFile(dir / "a.tstf");
  io.WaitThreads(false);
  EXPECT_NE(fmt.readerThread, std::this_thread::get_id());
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(l.finished, 0);  // still queued
  EXPECT_EQ(viewer.touchedFromOtherThread, 0);
  viewer.RunQueue();
  EXPECT_EQ(l.finished, 1);
  EXPECT_EQ(l.progress, (std::vector<int>{50, 100, 100}));  // two rows, then the end
  EXPECT_EQ(l.finishThreads[0], std::this_thread::get_id());
  EXPECT_EQ(viewer.repaints, 1);
  EXPECT_EQ(viewer.changes, 1);
  EXPECT_EQ(viewerBitmap.Width(), 3);

  // An exception on the background thread becomes Aborting.
  io.LoadFromFileBmp(dir / "missing.bmp");
  io.WaitThreads(false);
  EXPECT_TRUE(io.Aborting);

  // A viewer without a window to post to: the events are called from the worker itself.
  viewer.hasWindow = false;
  io.LoadFromFile(dir / "a.tstf");
  io.WaitThreads(false);
  EXPECT_EQ(l.finished, 2);
  EXPECT_NE(l.finishThreads[1], std::this_thread::get_id());
  EXPECT_EQ(viewer.touchedFromOtherThread, 0);

  // Calls still queued when the component goes do nothing.
  viewer.hasWindow = true;
  {
    TLumenaxIO gone;
    int calls = 0;
    gone.OnFinishWork = [&](TLumenaxIO&) { ++calls; };
    gone.SetAttachedLumenax(&viewer);
    gone.AsyncMode = true;
    gone.LoadFromFile(dir / "a.tstf");
    gone.WaitThreads(false);
    EXPECT_EQ(calls, 0);
  }
  viewer.RunQueue();
}

TEST(LumenaxIO, PictureControlBindsItsPlatformBitmap) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  test::WriteFileBytes(dir / "a.tstf", TestImage(2, 2));
  struct Picture : TLxPictureControl {
    TBitmap bitmap;
    int modified = 0;
    std::function<void()> onDestroy;
    ~Picture() override {
      if (onDestroy) onDestroy();
    }
    TBitmap* PictureBitmap() override { return &bitmap; }
    void PictureModified() override { ++modified; }
    int RegisterDestroyCallback(std::function<void()> cb) override {
      onDestroy = std::move(cb);
      return 0;
    }
    void UnregisterDestroyCallback(int) override { onDestroy = nullptr; }
  };
  TLumenaxIO io;
  {
    Picture picture;
    picture.bitmap.SetPixelFormat(pf24bit);
    picture.bitmap.SetSize(4, 4);
    io.SetAttachedTImage(&picture);
    EXPECT_EQ(io.AttachedTImage(), &picture);
    EXPECT_EQ(io.Bitmap()->Width(), 4);
    io.LoadFromFile(dir / "a.tstf");
    EXPECT_EQ(picture.modified, 1);
    EXPECT_EQ(picture.bitmap.Width(), 2);
  }
  EXPECT_EQ(io.AttachedTImage(), nullptr);
  EXPECT_EQ(io.PlatformBitmap(), nullptr);
  io.LoadFromFile(dir / "a.tstf");  // on its own bitmap again
  EXPECT_EQ(io.Bitmap()->Width(), 2);
}

TEST(LumenaxIO, ComponentsWorkOnSeveralThreadsAtOnce) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TempDir dir;
  for (int i = 0; i < 4; ++i)
    test::WriteFileBytes(dir / ("in" + std::to_string(i) + ".tstf"), TestImage(16, 16, uint8_t(i)));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        TLumenaxIO io;
        io.LoadFromFile(dir / ("in" + std::to_string(i) + ".tstf"));
        io.SaveToFile(dir / ("out" + std::to_string(i) + ".tstf"));
        if (!io.Aborting && io.Bitmap()->ScanLine(0)[0] == uint8_t(i)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(test::ReadFileBytes(dir / ("out" + std::to_string(i) + ".tstf")),
              TestImage(16, 16, uint8_t(i)));
}

}  // namespace
}  // namespace lumenax

// ---------------------------------------------------------------- network addresses

namespace lumenax {
namespace {

TEST(Network, AddressesTakenApart) {
  NetworkAddress a;
  ASSERT_TRUE(ParseNetworkAddress("http://example.org/a/b.png", a));
  EXPECT_EQ(a.Scheme, "http");
  EXPECT_EQ(a.Host, "example.org");
  EXPECT_EQ(a.Port, 80);
  EXPECT_EQ(a.Path, "/a/b.png");
  ASSERT_TRUE(ParseNetworkAddress("HTTPS://me:secret@host:8443/p?q=1", a));
  EXPECT_EQ(a.Scheme, "https");
  EXPECT_EQ(a.User, "me");
  EXPECT_EQ(a.Password, "secret");
  EXPECT_EQ(a.Host, "host");
  EXPECT_EQ(a.Port, 8443);
  EXPECT_EQ(a.Path, "/p?q=1");
  ASSERT_TRUE(ParseNetworkAddress("ftp://h/f.bmp", a));
  EXPECT_EQ(a.Port, 21);
  ASSERT_TRUE(ParseNetworkAddress("https://h/f", a));
  EXPECT_EQ(a.Port, 443);
  ASSERT_TRUE(ParseNetworkAddress("http://h:abc/x", a));
  EXPECT_EQ(a.Port, 80);  // a port that is not a number
  ASSERT_TRUE(ParseNetworkAddress("http://[::1]:81/x", a));
  EXPECT_EQ(a.Host, "[::1]");
  EXPECT_EQ(a.Port, 81);
  EXPECT_FALSE(ParseNetworkAddress("http://host-without-path", a));
  EXPECT_FALSE(ParseNetworkAddress("http://user@host/x", a));  // "@" without a password
  EXPECT_FALSE(ParseNetworkAddress("http:///x", a));
  EXPECT_FALSE(ParseNetworkAddress("file:///etc/passwd", a));
  EXPECT_FALSE(IsNetworkAddress("/tmp/http://x"));
}

// A one-connection-at-a-time HTTP server on the loopback interface.
class TinyHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool withLength = true;
  };

  TinyHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      Reply reply{404, "not found", true};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        size_t sp = request.find(' ');
        std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                         (reply.status == 200 ? " OK" : " Not Found") + "\r\nConnection: close\r\n";
      if (reply.withLength) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      std::string all = head + "\r\n" + reply.body;
      for (size_t sent = 0; sent < all.size();) {
        ssize_t n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
};

std::string AsText(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST(Network, LoadsFromAnAddress) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TinyHttpServer server;
  std::string image = AsText(TestImage(300, 300));
  server.Set("/img.tstf", {200, image, true});
  server.Set("/stream", {200, image, false});
  server.Set("/page.html", {200, "<html>not an image</html>", true});

  TLumenaxIO io;
  Listener l;
  l.Attach(io);
  io.Aborting = true;  // left over from an earlier operation
  io.LoadFromFile(server.Url("/img.tstf"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, kTestType);
  EXPECT_EQ(io.Bitmap()->Width(), 300);
  EXPECT_EQ(l.finished, 1);
  EXPECT_EQ(l.progress.back(), 100);

  // Without a length (the answer ends when the connection closes).
  TLumenaxIO io2;
  io2.LoadFromURL(server.Url("/stream"));
  EXPECT_FALSE(io2.Aborting);
  EXPECT_EQ(io2.Bitmap()->Height(), 300);

  // Credentials travel to the server.
  TLumenaxIO io3;
  io3.LoadFromURL("http://me:secret@127.0.0.1:" + server.Url("/img.tstf").substr(17));
  EXPECT_FALSE(io3.Aborting);
  bool sawAuth = false;
  for (const std::string& r : server.Requests())
    sawAuth |= r.find("Authorization: Basic bWU6c2VjcmV0") != std::string::npos;
  EXPECT_TRUE(sawAuth);

  // Failures: an error answer, content that nothing reads, a bad address, a closed port.
  int closedPort;
  {
    TinyHttpServer gone;
    closedPort = std::stoi(gone.Url("/").substr(17));
  }
  for (const std::string& address :
       {server.Url("/missing.tstf"), server.Url("/page.html"), std::string("http://no-path"),
        "http://127.0.0.1:" + std::to_string(closedPort) + "/x.tstf"}) {
    TLumenaxIO bad;
    Listener lb;
    lb.Attach(bad);
    bad.LoadFromFileByExtension(address);
    EXPECT_TRUE(bad.Aborting) << address;
    EXPECT_EQ(lb.finished, 1) << address;
  }
}

TEST(Network, ProgressHandlerCancelsTheDownload) {
  TestFormat fmt;
  TestFormatGuard guard(fmt);
  TinyHttpServer server;
  server.Set("/big.tstf", {200, AsText(TestImage(1000, 1000)), true});
  TLumenaxIO io;
  int finished = 0;
  io.OnProgress = [](TLumenaxIO& sender, int) { sender.Aborting = true; };
  io.OnFinishWork = [&](TLumenaxIO&) { ++finished; };
  io.LoadFromURL(server.Url("/big.tstf"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(fmt.rowsRead, 0);  // nothing of the partial download was decoded
}

}  // namespace
}  // namespace lumenax
