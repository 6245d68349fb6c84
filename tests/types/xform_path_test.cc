#include "types/xform_path.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "tests/types/stream_round_trip.h"
#include "thread/qor_thread.h"

namespace {

using PathPair = CXFormPath::PathPair;
using PathPairList = CXFormPath::PathPairList;

const CQORAddress kIp("10.0.0.1", 0);

PathPairList Pairs(const CXFormPath& x) {
  PathPairList out;
  x.GetList(out);
  return out;
}

// C:/data/ -> D:/backup/, as Add stores c:\data -> d:\backup.
CXFormPath DataToBackup(bool case_sensitive = true) {
  CXFormPath x(kIp, case_sensitive);
  EXPECT_TRUE(x.Add(PathPair("c:\\data", "d:\\backup")));
  return x;
}

TEST(FormatPathTest, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\data", "C:/data"},
      {"c:\\data\\Sub\\f.TXT", "C:/data/Sub/f.TXT"},
      {"\\\\server\\share", "//server/share"},
      {"\\\\server\\c:\\x", "//SERVER/C:/x"},
      {"abc:/x:/y", "ABC:/x:/y"},
      {"relative\\Path", "relative/Path"},
      {"c:", "c:"},
      {"c:relative", "c:relative"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "previous";
    FormatPath(c.in, out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(FormatPathTest, IsMatching) {
  EXPECT_TRUE(IsMatching("C:/a/", "C:/a/", true));
  EXPECT_FALSE(IsMatching("C:/A/", "C:/a/", true));
  EXPECT_TRUE(IsMatching("C:/A/", "C:/a/", false));
  EXPECT_FALSE(IsMatching("C:/a", "C:/a/", false));
  EXPECT_TRUE(IsMatching("", "", true));
  EXPECT_TRUE(IsMatching("", "", false));
}

TEST(XFormPathTest, Constructors) {
  EXPECT_EQ(CXFormPath(true).GetAddress().Protocol(), 0);
  EXPECT_TRUE(CXFormPath(true).IsCaseSensitive());
  EXPECT_FALSE(CXFormPath(kIp, false).IsCaseSensitive());
  EXPECT_TRUE(Pairs(CXFormPath(kIp, true)).empty());

  // The list is taken as given, unformatted.
  const PathPairList raw = {{"c:\\x", "y"}, {"c:\\x", "y"}};
  CXFormPath listed(kIp, raw, true);
  EXPECT_EQ(Pairs(listed), raw);

  // A target alone is added with an empty source.
  CXFormPath target_only(kIp, "d:\\root", true);
  EXPECT_EQ(Pairs(target_only), (PathPairList{{"", "D:/root/"}}));
  EXPECT_EQ(target_only.GetAddress(), kIp);
}

TEST(XFormPathTest, AddFormatsAndRejectsExactDuplicates) {
  for (bool case_sensitive : {true, false}) {
    SCOPED_TRACE(case_sensitive);
    CXFormPath x(kIp, case_sensitive);
    EXPECT_TRUE(x.Add(PathPair("c:\\data", "d:\\backup")));
    EXPECT_EQ(Pairs(x), (PathPairList{{"C:/data/", "D:/backup/"}}));
    EXPECT_FALSE(x.Add(PathPair("c:\\data", "d:\\backup")));
    EXPECT_FALSE(x.Add(PathPair("C:/data/", "D:/backup/")));
    // Duplicates are exact whatever the flag.
    EXPECT_TRUE(x.Add(PathPair("c:\\DATA", "d:\\backup")));
    EXPECT_TRUE(x.Add(PathPair("", "")));
    EXPECT_FALSE(x.Add(PathPair("", "")));
    EXPECT_EQ(Pairs(x), (PathPairList{{"C:/data/", "D:/backup/"},
                                      {"C:/DATA/", "D:/backup/"},
                                      {"", ""}}));
  }
}

TEST(XFormPathTest, XFormBothWays) {
  const struct {
    bool to_target;
    const char* path;
    bool case_sensitive;
    const char* want;
  } cases[] = {
      {true, "c:\\data\\sub\\f.txt", true, "D:/backup/sub/f.txt"},
      {true, "C:\\data", true, "D:/backup"},
      {true, "C:/data/", true, "D:/backup"},
      {true, "c:/data/x", true, "D:/backup/x"},
      {true, "C:/DATA/x", true, ""},
      {true, "C:/DATA/x", false, "D:/backup/x"},
      {true, "E:/data/x", true, ""},
      {true, "C:/", true, ""},
      {true, "", true, ""},
      // A source is a directory: a name that only starts like it is not inside it.
      {true, "C:/database", true, ""},
      {true, "C:/data.old/f", false, ""},
      {false, "D:/backup/x", true, "C:/data/x"},
      {false, "d:\\backup\\x\\y", true, "C:/data/x/y"},
      {false, "D:/backup", true, "C:/data"},
      {false, "D:/Backup/x", true, ""},
      {false, "D:/Backup/x", false, "C:/data/x"},
      {false, "D:/other/x", true, ""},
      {false, "D:/backups/x", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.to_target ? "to target " : "to source ") + c.path);
    const CXFormPath x = DataToBackup(c.case_sensitive);
    EXPECT_EQ(c.to_target ? x.XFormToTarget(c.path) : x.XFormToSource(c.path), c.want);
  }
}

TEST(XFormPathTest, FirstMatchingPairWins) {
  CXFormPath x(kIp, true);
  ASSERT_TRUE(x.Add(PathPair("C:/a/", "X:/")));
  ASSERT_TRUE(x.Add(PathPair("C:/a/b/", "Y:/")));
  EXPECT_EQ(x.XFormToTarget("C:/a/b/f"), "X:/b/f");
  EXPECT_EQ(x.XFormToSource("Y:/f"), "C:/a/b/f");
  EXPECT_EQ(x.XFormToSource("X:/f"), "C:/a/f");
}

TEST(XFormPathTest, EmptySourceTakesEveryPath) {
  CXFormPath x(kIp, "d:\\root", true);
  EXPECT_EQ(x.XFormToTarget("c:\\x\\y"), "D:/root/C:/x/y");
  EXPECT_EQ(x.XFormToSource("D:/root/C:/x/y"), "C:/x/y");
}

TEST(XFormPathTest, ModifyElseAdd) {
  struct Case {
    const char* name;
    PathPair pair;
    bool result;
    PathPairList want;
  } cases[] = {
      {"child replaces", {"c:\\data\\sub", "e:\\y"}, true, {{"C:/data/sub/", "E:/y/"}}},
      {"parent replaces", {"c:\\", "f:\\"}, true, {{"C:/", "F:/"}}},
      {"same source replaces", {"C:/data", "g:/z"}, true, {{"C:/data/", "G:/z/"}}},
      {"unrelated appends",
       {"c:\\other", "e:\\z"},
       true,
       {{"C:/data/", "D:/backup/"}, {"C:/other/", "E:/z/"}}},
      {"sibling with common prefix appends",
       {"c:\\database", "e:\\z"},
       true,
       {{"C:/data/", "D:/backup/"}, {"C:/database/", "E:/z/"}}},
      {"relation is exact", {"C:/DATA/sub", "e:/y"}, true,
       {{"C:/data/", "D:/backup/"}, {"C:/DATA/sub/", "E:/y/"}}},
      {"empty source", {"", "e:\\y"}, false, {{"C:/data/", "D:/backup/"}}},
      {"empty target", {"c:\\data\\sub", ""}, false, {{"C:/data/", "D:/backup/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CXFormPath x = DataToBackup(false);
    EXPECT_EQ(x.ModifyElseAdd(c.pair), c.result);
    EXPECT_EQ(Pairs(x), c.want);
  }
}

TEST(XFormPathTest, Remove) {
  struct Case {
    const char* path;
    bool by_source;
    bool case_sensitive;
    bool removed;
  } cases[] = {
      {"C:\\data", true, true, true},     {"C:/data/", true, true, true},
      {"C:\\data", false, true, false},   {"d:\\backup", false, true, true},
      {"c:\\DATA", true, true, false},    {"c:\\DATA", true, false, true},
      {"C:\\data\\sub", true, true, false}, {"", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.by_source ? " source" : " target"));
    CXFormPath x = DataToBackup(c.case_sensitive);
    EXPECT_EQ(x.Remove(c.path, c.by_source), c.removed);
    EXPECT_EQ(Pairs(x).size(), c.removed ? 0u : 1u);
  }

  CXFormPath x = DataToBackup();
  ASSERT_TRUE(x.Add(PathPair("", "e:\\all")));
  EXPECT_TRUE(x.Remove("", true));
  EXPECT_EQ(Pairs(x), (PathPairList{{"C:/data/", "D:/backup/"}}));
  x.RemoveAll();
  EXPECT_TRUE(Pairs(x).empty());
}

TEST(XFormPathTest, GetBySourceAndTarget) {
  struct Case {
    const char* path;
    bool by_source;
    bool prefix;
    bool case_sensitive;
    bool found;
  } cases[] = {
      {"c:\\data", true, false, true, true},
      {"c:\\data\\sub", true, false, true, false},
      {"c:\\data\\sub", true, true, true, true},
      {"c:\\", true, true, true, true},
      {"c:\\database", true, true, true, false},
      {"c:\\DATA", true, false, false, true},
      // The prefix relation is exact whatever the flag.
      {"c:\\DATA\\sub", true, true, false, false},
      {"d:\\backup\\x", false, true, true, true},
      {"d:\\backup", false, false, true, true},
      {"c:\\data", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.by_source ? " source" : " target") +
                 (c.prefix ? " prefix" : ""));
    const CXFormPath x = DataToBackup(c.case_sensitive);
    PathPair out("untouched", "untouched");
    const bool found = c.by_source ? x.GetBySource(c.path, out, c.prefix)
                                   : x.GetByTarget(c.path, out, c.prefix);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(out, c.found ? PathPair("C:/data/", "D:/backup/")
                           : PathPair("untouched", "untouched"));
  }
}

TEST(XFormPathTest, SwapSourceTargetReformatsAndDropsDuplicates) {
  CXFormPath x(kIp, PathPairList{{"c:\\a", "d:\\b"}, {"C:/a/", "D:/b/"}, {"x", "y"}}, true);
  x.SwapSourceTarget();
  EXPECT_EQ(Pairs(x), (PathPairList{{"D:/b/", "C:/a/"}, {"y/", "x/"}}));
}

TEST(XFormPathTest, WillCollideAndCompare) {
  const CXFormPath a(kIp, PathPairList{{"C:/x/", "D:/x/"}}, true);
  const CXFormPath b(CQORAddress("10.0.0.1", "255.0.0.0", 0), PathPairList{{"E:/", "F:/"}}, true);
  const CXFormPath c(CQORAddress("10.0.0.2", 0), PathPairList{{"C:/x/", "D:/x/"}}, true);
  EXPECT_TRUE(a.WillCollide(b));
  EXPECT_FALSE(a.WillCollide(c));
  EXPECT_EQ(a.Compare(c), 1);
  EXPECT_EQ(c.Compare(a), -1);
  EXPECT_LT(a.Compare(b), 0);  // equal addresses: C:/x/ sorts before E:/
  EXPECT_GT(b.Compare(a), 0);
  EXPECT_EQ(a.Compare(a), 0);
}

TEST(XFormPathTest, ComparePaths) {
  struct Case {
    PathPairList mine;
    PathPairList theirs;
    int sign;
  } cases[] = {
      {{}, {}, 0},
      {{{"a", "b"}}, {{"a", "b"}}, 0},
      {{{"a", "b"}}, {{"a", "c"}}, -1},
      {{{"a", "c"}}, {{"a", "b"}}, 1},
      {{{"a", "z"}}, {{"ab", "a"}}, -1},  // a proper prefix sorts first
      {{{"B", "z"}}, {{"a", "a"}}, -1},   // byte order, case-sensitive
      {{{"a", "b"}}, {{"a", "b"}, {"c", "d"}}, 1},
      {{{"a", "b"}, {"c", "d"}}, {{"a", "b"}}, -1},
      {{{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "e"}}, -1},
  };
  for (const Case& c : cases) {
    const short r = CXFormPath(kIp, c.mine, true).ComparePaths(CXFormPath(kIp, c.theirs, true));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(XFormPathTest, CheckPath) {
  struct Case {
    const char* name;
    PathPairList mine;
    PathPairList theirs;
    int want;
  } cases[] = {
      {"this has no pair", {}, {{"s", "C:/data/"}}, 0},
      {"other has no pair", {{"C:/data/", "t"}}, {}, 0},
      {"target inside source", {{"C:/data/", "t"}}, {{"s", "C:/data/sub/"}}, 1},
      {"same path", {{"C:/data/", "t"}}, {{"s", "C:/data/"}}, 1},
      {"target contains source", {{"C:/data/", "t"}}, {{"s", "C:/"}}, 2},
      {"unrelated", {{"C:/data/", "t"}}, {{"s", "E:/x/"}}, 3},
      {"common prefix only", {{"C:/data/", "t"}}, {{"s", "C:/database/"}}, 3},
      {"exact case", {{"C:/data/", "t"}}, {{"s", "C:/DATA/sub/"}}, 3},
      {"a later pair relates",
       {{"C:/a/", "t"}, {"C:/b/", "t"}},
       {{"s", "E:/"}, {"s", "C:/b/x/"}},
       1},
      {"first relation in list order", {{"C:/a/", "t"}}, {{"s", "C:/"}, {"s", "C:/a/x/"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CXFormPath mine(kIp, c.mine, true);
    CXFormPath theirs(kIp, c.theirs, true);
    EXPECT_EQ(mine.CheckPath(theirs), c.want);
  }
}

TEST(XFormPathTest, Printing) {
  std::ostringstream os;
  os << DataToBackup();
  EXPECT_EQ(os.str(), "ip://10.0.0.1::C:/data/ -> D:/backup/;");
  std::ostringstream two;
  two << CXFormPath(CQORAddress("c:\\x", 0), PathPairList{{"a", "b"}, {"c", "d"}}, true);
  EXPECT_EQ(two.str(), "file://c:\\x::a -> b;c -> d;");
  std::ostringstream none;
  none << CXFormPath(true);
  EXPECT_EQ(none.str(), "?://Unknown::");
}

TEST(XFormPathTest, StreamFormBytesAndReadBack) {
  const struct {
    const char* name;
    CXFormPath xform;
    const char* hex;
  } cases[] = {
      {"two pairs",
       CXFormPath(kIp, PathPairList{{"C:/a/", "D:/"}, {"c:\\raw", ""}}, true),
       "0001 00000000 0a000001 00000000 0000"
       "00000002 0005 433a2f612f 0003 443a2f 0006 633a5c726177 0000"
       "00000001"},
      {"no pair, case-insensitive", CXFormPath(CQORAddress("h", 4), false),
       "0004 0000000000000000 00000000 0001 68"
       "00000000"
       "00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << c.xform; });
    EXPECT_EQ(kxtest::Hex(bytes), kxtest::Hex(kxtest::Unhex(c.hex)));
    CXFormPath back(true);
    ASSERT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
    EXPECT_EQ(back.GetAddress(), c.xform.GetAddress());
    EXPECT_EQ(Pairs(back), Pairs(c.xform));
    EXPECT_EQ(back.IsCaseSensitive(), c.xform.IsCaseSensitive());
  }
}

TEST(XFormPathTest, ReadReplacesPairsAndTakesAnyNonZeroFlag) {
  CXFormPath back = DataToBackup(false);
  ASSERT_TRUE(kxtest::StreamRead(
      kxtest::Unhex("0003 0000000000000000 00000000 0000 00000001 0001 61 0001 62 00000007"),
      [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(Pairs(back), (PathPairList{{"a", "b"}}));
  EXPECT_TRUE(back.IsCaseSensitive());
  EXPECT_EQ(back.GetAddress().Protocol(), 3);
}

TEST(XFormPathTest, DamagedInputFailsWithBoundedList) {
  const std::string good = kxtest::StreamBytes([](CObjectStream& s) {
    s << CXFormPath(kIp, PathPairList{{"C:/a/", "D:/"}, {"E:/", "F:/"}}, true);
  });
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    CXFormPath back(true);
    EXPECT_FALSE(kxtest::StreamRead(good.substr(0, cut), [&](CObjectStream& s) { s >> back; }));
    EXPECT_LE(Pairs(back).size(), 2u);
  }
  // A pair count of 4294967295 with one pair after it.
  CXFormPath back(true);
  EXPECT_FALSE(kxtest::StreamRead(
      kxtest::Unhex("0001 0000000000000000 00000000 0000 ffffffff 0001 61 0001 62"),
      [&](CObjectStream& s) { s >> back; }));
  EXPECT_LE(Pairs(back).size(), 1u);
}

// Collects the console lines of the logging interface while debug messages are on.
class DebugMessages {
 public:
  DebugMessages() {
    CLoggingInterface::Make(kLogConsoleOnly);
    COptionManager::EnableDebugMessages = 1;
    testing::internal::CaptureStderr();
  }
  ~DebugMessages() {
    COptionManager::EnableDebugMessages = 0;
    CLoggingInterface::Destroy();
  }
  std::string Take() { return testing::internal::GetCapturedStderr(); }
};

TEST(XFormPathTest, DebugMessages) {
  const CXFormPath x = DataToBackup();
  const std::string tid = std::to_string(CQORThread::ThisTID());
  {
    DebugMessages log;
    EXPECT_EQ(x.XFormToTarget("c:\\data\\f"), "D:/backup/f");
    EXPECT_EQ(x.XFormToTarget("C:/data"), "D:/backup");
    EXPECT_EQ(x.XFormToTarget("E:/x"), "");
    EXPECT_EQ(x.XFormToSource("D:/backup"), "C:/data");
    EXPECT_EQ(log.Take(), tid + ":XFormToTarget: C:/data/f -> D:/backup/f\n" +
                              tid + ":XFormToTarget: EXECUTING SUSPECT CODE\n" +
                              tid + ":XFormToTarget: C:/data -> D:/backup\n" +
                              tid + ":XFormToTarget: E:/x -> \n" +
                              tid + ":XFormToSource: D:/backup -> C:/data\n");
  }
  // Switched off, nothing is logged.
  CLoggingInterface::Make(kLogConsoleOnly);
  testing::internal::CaptureStderr();
  EXPECT_EQ(x.XFormToTarget("C:/data"), "D:/backup");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  CLoggingInterface::Destroy();
}

}  // namespace
