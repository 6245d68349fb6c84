#include "types/qor_path.h"

#include <algorithm>

#include "platform/crt/crt.h"

const std::string QOR_NULL_PATH = "/....";

namespace {

// `text` with every separator of the other kind turned into the one of `fwslash`.
std::string Converted(std::string text, bool fwslash) {
  const char from = fwslash ? '\\' : '/';
  const char to = fwslash ? '/' : '\\';
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace

int icomp(const std::string& a, const std::string& b) { return _strcmpi(a.c_str(), b.c_str()); }

CQORPath::CQORPath(bool fwslash) : fwslash_(fwslash) {}
CQORPath::CQORPath(const CQORPath& other) = default;

CQORPath::CQORPath(const std::string& text, bool fwslash) : text_(text), fwslash_(fwslash) {
  SetSlashes();
}

CQORPath::CQORPath(const char* text, bool fwslash)
    : text_(text != nullptr ? text : ""), fwslash_(fwslash) {
  SetSlashes();
}

CQORPath::CQORPath(char text, bool fwslash) : text_(1, text), fwslash_(fwslash) {
  SetSlashes();
}

CQORPath& CQORPath::operator=(const CQORPath& other) = default;

CQORPath& CQORPath::operator=(const std::string& text) {
  text_ = text;
  SetSlashes();
  return *this;
}

CQORPath& CQORPath::operator=(const char* text) {
  text_ = text != nullptr ? text : "";
  SetSlashes();
  return *this;
}

void CQORPath::FWSlash(bool fwslash) {
  fwslash_ = fwslash;
  SetSlashes();
}

void CQORPath::SetSlashes() { text_ = Converted(std::move(text_), fwslash_); }

bool CQORPath::HasTrailingSeparator() const {
  return !text_.empty() && text_.back() == GetSlashChar();
}

bool CQORPath::operator==(const CQORPath& other) const {
  if (fwslash_ == other.fwslash_) return text_ == other.text_;
  return text_ == Converted(other.text_, fwslash_);
}

bool CQORPath::operator<(const CQORPath& other) const {
  if (fwslash_ == other.fwslash_) return text_ < other.text_;
  return text_ < Converted(other.text_, fwslash_);
}

CQORPath CQORPath::operator+(const CQORPath& other) const {
  return CQORPath(text_ + other.text_, fwslash_);
}

// C:\a\b -> C:\a, C:\a\ -> C:\a, \x -> \, a lone \ stays, abc -> a.
CQORPath& CQORPath::StripNode() {
  std::string::size_type pos = text_.rfind(GetSlashChar());
  if (pos != std::string::npos && pos > 0) {
    text_.resize(pos);
  } else if (text_.size() >= 2) {
    text_.resize(1);
  }
  return *this;
}

bool CQORPath::MakeRelativeTo(const CQORPath& base, bool case_sensitive) {
  CQORPath copy(*this);
  copy.FWSlash(base.fwslash_);
  if (!base.IsPrefixOf(copy.text_, case_sensitive)) return false;
  std::string::size_type n = base.text_.size();
  if (base.HasTrailingSeparator()) --n;
  copy.text_.erase(0, n);
  *this = copy;
  return true;
}

CQORPath CQORPath::WithoutTrailingSeparator() const {
  CQORPath p(*this);
  if (p.text_.size() > 1 && p.HasTrailingSeparator()) p.StripNode();
  return p;
}

// The characters are taken as a forward-slash path and so compare with either separator; the
// case-insensitive form converts them to this path's flag as well before folding letters.
bool CQORPath::IsPrefixOf(const std::string& text, bool case_sensitive) const {
  if (text.size() < text_.size()) return false;
  CQORPath head(text.substr(0, text_.size()), true);
  if (case_sensitive) return *this == head;
  return icomp(text_, Converted(head.text_, fwslash_)) == 0;
}

bool CQORPath::IsParentOf(const CQORPath& other, bool case_sensitive) const {
  return WithoutTrailingSeparator().IsPrefixOf(other.text_, case_sensitive);
}

bool CQORPath::IsChildOf(const CQORPath& other, bool case_sensitive) const {
  return other.WithoutTrailingSeparator().IsPrefixOf(text_, case_sensitive);
}

CQORPath CQORPath::GetFilePath(bool with_separator) const {
  std::string::size_type pos = text_.rfind(GetSlashChar());
  if (text_.empty() || pos == std::string::npos) return CQORPath(fwslash_);
  std::string head = text_.substr(0, pos);
  if (with_separator) head += GetSlashChar();
  return CQORPath(head, fwslash_);
}

std::string CQORPath::GetFileName() const {
  std::string::size_type pos = text_.rfind(GetSlashChar());
  if (pos == std::string::npos) return text_;
  return text_.substr(pos + 1);
}

std::string CQORPath::GetFileTitle() const {
  std::string name = GetFileName();
  std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CQORPath::GetFileExt(bool with_dot) const {
  std::string name = GetFileName();
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return name.substr(with_dot ? dot : dot + 1);
}
