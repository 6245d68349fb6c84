// CQORPath: a path text with a forward-slash flag that names its separator ("/" when true,
// "\" when false). Every constructor and text assignment converts the text to the flag (the
// other separator becomes the path's own; nothing else changes). Comparisons convert the other
// path's text to this path's flag first; the containment tests are prefix tests on the text.
// No operation fails: tests answer false and getters answer empty values.
//
// icomp compares two texts as zero-terminated strings with ASCII letters folded to lower case
// (the runtime's _strcmpi): 0 when equal in that sense, else negative or positive.
#pragma once

#include <string>

// The path that stands for "no path".
extern const std::string QOR_NULL_PATH;

int icomp(const std::string& a, const std::string& b);

class CQORPath {
 public:
  explicit CQORPath(bool fwslash = false);
  CQORPath(const CQORPath& other);
  CQORPath(const std::string& text, bool fwslash);
  CQORPath(const char* text, bool fwslash);
  CQORPath(char text, bool fwslash);

  CQORPath& operator=(const CQORPath& other);  // copies text and flag as they are
  CQORPath& operator=(const std::string& text);
  CQORPath& operator=(const char* text);

  void FWSlash(bool fwslash);
  bool FWSlash() const { return fwslash_; }
  void CheckSlashes() { SetSlashes(); }
  char GetSlashChar() const { return fwslash_ ? '/' : '\\'; }
  bool HasTrailingSeparator() const;

  const std::string& Text() const { return text_; }

  bool operator==(const CQORPath& other) const;
  bool operator!=(const CQORPath& other) const { return !(*this == other); }
  bool operator<(const CQORPath& other) const;

  // This text followed directly by the other's, in this path's flag.
  CQORPath operator+(const CQORPath& other) const;

  // Cuts the text at its last separator (see qor_path.cc for the short cases).
  CQORPath& StripNode();
  // Makes this path relative to `base`, keeping its leading separator; false (and unchanged)
  // when `base` is not a prefix of it.
  bool MakeRelativeTo(const CQORPath& base, bool case_sensitive);

  bool IsParentOf(const CQORPath& other, bool case_sensitive) const;
  bool IsChildOf(const CQORPath& other, bool case_sensitive) const;

  CQORPath GetFilePath(bool with_separator) const;
  std::string GetFileName() const;
  std::string GetFileTitle() const;
  std::string GetFileExt(bool with_dot) const;

 private:
  void SetSlashes();
  // This path with a trailing separator dropped, as the containment tests take it.
  CQORPath WithoutTrailingSeparator() const;
  // Whether the first Text().size() characters of `text` name this path.
  bool IsPrefixOf(const std::string& text, bool case_sensitive) const;

  std::string text_;
  bool fwslash_;
};
