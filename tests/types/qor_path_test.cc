// CQORPath: separator conversion, comparisons, composition, containment, relative paths and
// file parts, as tables of inputs and expected results; icomp and the null path.
#include <gtest/gtest.h>

#include <string>

#include "types/qor_path.h"

namespace {

const bool kFw = true;   // forward-slash flag
const bool kBw = false;  // backslash flag

TEST(QORPath, ConstructionConvertsToTheFlag) {
  struct {
    CQORPath path;
    const char* text;
    bool fwslash;
  } const cases[] = {
      {CQORPath(kFw), "", kFw},
      {CQORPath(), "", kBw},
      {CQORPath("a\\b/c", kFw), "a/b/c", kFw},
      {CQORPath(std::string("a\\b/c"), kBw), "a\\b\\c", kBw},
      {CQORPath('\\', kFw), "/", kFw},
      {CQORPath('x', kBw), "x", kBw},
      {CQORPath("C://a\\\\", kFw), "C://a//", kFw},  // nothing collapsed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.path.Text(), c.text);
    EXPECT_EQ(c.path.FWSlash(), c.fwslash);
    EXPECT_EQ(c.path.GetSlashChar(), c.fwslash ? '/' : '\\');
  }
}

TEST(QORPath, FlagChangesAndAssignment) {
  CQORPath p("a\\b/c", kFw);
  p.FWSlash(kBw);
  EXPECT_EQ(p.Text(), "a\\b\\c");
  p = "x/y";  // text assignment converts to the path's own flag
  EXPECT_EQ(p.Text(), "x\\y");
  p = std::string("u/v");
  EXPECT_EQ(p.Text(), "u\\v");
  EXPECT_FALSE(p.FWSlash());

  CQORPath copy(kFw);
  copy = p;  // copies text and flag as they are
  EXPECT_EQ(copy.Text(), "u\\v");
  EXPECT_FALSE(copy.FWSlash());
  copy.CheckSlashes();
  EXPECT_EQ(copy.Text(), "u\\v");
}

TEST(QORPath, TrailingSeparator) {
  EXPECT_FALSE(CQORPath(kFw).HasTrailingSeparator());
  EXPECT_TRUE(CQORPath("a/", kFw).HasTrailingSeparator());
  EXPECT_TRUE(CQORPath("a\\", kBw).HasTrailingSeparator());
  EXPECT_FALSE(CQORPath("a", kFw).HasTrailingSeparator());
}

TEST(QORPath, Comparisons) {
  struct {
    CQORPath a;
    CQORPath b;
    bool equal;
    bool less;
  } const cases[] = {
      {CQORPath("C:/a", kFw), CQORPath("C:\\a", kBw), true, false},
      {CQORPath("C:\\a", kBw), CQORPath("C:/a", kFw), true, false},
      {CQORPath("C:/a", kFw), CQORPath("c:/a", kFw), false, true},  // byte for byte
      {CQORPath("C:/a", kFw), CQORPath("C:/ab", kFw), false, true},  // a prefix is less
      {CQORPath("C:/b", kFw), CQORPath("C:\\a", kBw), false, false},
      {CQORPath("a", kFw), CQORPath("\xe9", kFw), false, true},  // bytes order unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.Text() + " vs " + c.b.Text());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_EQ(c.a < c.b, c.less);
  }
}

TEST(QORPath, ConcatenationKeepsTheLeftFlag) {
  const CQORPath joined = CQORPath("C:/a", kFw) + CQORPath("\\b\\c", kBw);
  EXPECT_EQ(joined.Text(), "C:/a/b/c");
  EXPECT_TRUE(joined.FWSlash());
  EXPECT_EQ((CQORPath("x", kBw) + CQORPath("y", kBw)).Text(), "xy");  // no separator added
}

TEST(QORPath, StripNode) {
  struct {
    const char* before;
    const char* after;
  } const cases[] = {{"C:\\a\\b", "C:\\a"}, {"C:\\a\\", "C:\\a"}, {"\\x", "\\"}, {"\\", "\\"},
                     {"abc", "a"},          {"", ""},             {"a", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    CQORPath p(c.before, kBw);
    EXPECT_EQ(&p.StripNode(), &p);
    EXPECT_EQ(p.Text(), c.after);
  }
}

TEST(QORPath, Containment) {
  struct {
    CQORPath path;
    CQORPath other;
    bool case_sensitive;
    bool parent;  // path.IsParentOf(other)
    bool child;   // path.IsChildOf(other)
  } const cases[] = {
      {CQORPath("C:\\a\\", kBw), CQORPath("C:\\a\\b", kBw), true, true, false},
      {CQORPath("C:\\a\\", kBw), CQORPath("C:\\a", kBw), true, true, true},
      {CQORPath("C:\\a", kBw), CQORPath("C:\\ab", kBw), true, true, false},  // prefix test
      {CQORPath("C:/a/b", kFw), CQORPath("C:/a/", kFw), true, false, true},
      {CQORPath("C:/a/b", kFw), CQORPath("C:/a/b/c", kFw), true, true, false},
      {CQORPath("C:/A/b", kFw), CQORPath("C:/a/", kFw), false, false, true},
      {CQORPath("C:/A/b", kFw), CQORPath("C:/a/", kFw), true, false, false},
      {CQORPath("C:/a/b", kFw), CQORPath("C:/a/b", kFw), true, true, true},  // itself
      {CQORPath("/", kFw), CQORPath("/x", kFw), true, true, false},
      {CQORPath(kFw), CQORPath("anything", kFw), true, true, false},
      // Either separator matches, with and without regard to case.
      {CQORPath("C:\\A\\", kBw), CQORPath("C:/a/b", kFw), false, true, false},
      {CQORPath("C:\\a\\", kBw), CQORPath("C:/a/b", kFw), true, true, false},
      {CQORPath("C:/a/b", kFw), CQORPath("c:\\A\\", kBw), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.Text() + " / " + c.other.Text() + (c.case_sensitive ? " exact" : " any case"));
    EXPECT_EQ(c.path.IsParentOf(c.other, c.case_sensitive), c.parent);
    EXPECT_EQ(c.path.IsChildOf(c.other, c.case_sensitive), c.child);
  }
}

TEST(QORPath, MakeRelativeTo) {
  struct {
    CQORPath path;
    CQORPath base;
    bool case_sensitive;
    bool result;
    const char* text;
    bool fwslash;
  } const cases[] = {
      {CQORPath("C:\\a\\b\\c", kBw), CQORPath("C:\\a\\", kBw), true, true, "\\b\\c", kBw},
      {CQORPath("C:\\a\\b\\c", kBw), CQORPath("C:\\a", kBw), true, true, "\\b\\c", kBw},
      {CQORPath("C:\\x\\y", kBw), CQORPath("D:\\", kBw), true, false, "C:\\x\\y", kBw},
      {CQORPath("C:\\A\\b", kBw), CQORPath("c:/a/", kFw), true, false, "C:\\A\\b", kBw},
      {CQORPath("C:\\A\\b", kBw), CQORPath("c:/a/", kFw), false, true, "/b", kFw},
      {CQORPath("C:/a", kFw), CQORPath("C:/a/b", kFw), true, false, "C:/a", kFw},
      {CQORPath("C:/a", kFw), CQORPath("C:/a", kFw), true, true, "", kFw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.Text() + " from " + c.base.Text());
    CQORPath p = c.path;
    EXPECT_EQ(p.MakeRelativeTo(c.base, c.case_sensitive), c.result);
    EXPECT_EQ(p.Text(), c.text);
    EXPECT_EQ(p.FWSlash(), c.fwslash);
  }
}

TEST(QORPath, FileParts) {
  struct {
    const char* path;
    const char* dir;
    const char* dir_with_sep;
    const char* name;
    const char* title;
    const char* ext;
    const char* ext_with_dot;
  } const cases[] = {
      {"C:\\dir\\f.txt", "C:\\dir", "C:\\dir\\", "f.txt", "f", "txt", ".txt"},
      {"C:\\d\\archive.tar.gz", "C:\\d", "C:\\d\\", "archive.tar.gz", "archive.tar", "gz", ".gz"},
      {"C:\\d\\README", "C:\\d", "C:\\d\\", "README", "README", "", ""},
      {"name.ext", "", "", "name.ext", "name", "ext", ".ext"},
      {"C:\\d\\", "C:\\d", "C:\\d\\", "", "", "", ""},
      {"\\f", "", "\\", "f", "f", "", ""},
      {"", "", "", "", "", "", ""},
      {"C:\\d.x\\noext", "C:\\d.x", "C:\\d.x\\", "noext", "noext", "", ""},
      {"C:\\d\\.hidden", "C:\\d", "C:\\d\\", ".hidden", "", "hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CQORPath p(c.path, kBw);
    EXPECT_EQ(p.GetFilePath(false).Text(), c.dir);
    EXPECT_EQ(p.GetFilePath(true).Text(), c.dir_with_sep);
    EXPECT_FALSE(p.GetFilePath(true).FWSlash());
    EXPECT_EQ(p.GetFileName(), c.name);
    EXPECT_EQ(p.GetFileTitle(), c.title);
    EXPECT_EQ(p.GetFileExt(false), c.ext);
    EXPECT_EQ(p.GetFileExt(true), c.ext_with_dot);
  }
}

TEST(QORPath, Icomp) {
  struct {
    std::string a;
    std::string b;
    int sign;
  } const cases[] = {
      {"abc", "ABC", 0},  {"C:/Dir", "c:/dIR", 0}, {"a", "b", -1},
      {"b", "A", 1},      {"ab", "abc", -1},       {"_", "a", -1},  // folded to lower case
      {std::string("ab\0x", 4), "AB", 0},  // zero-terminated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const int r = icomp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(QORPath, NullPath) { EXPECT_EQ(QOR_NULL_PATH, "/...."); }

}  // namespace
