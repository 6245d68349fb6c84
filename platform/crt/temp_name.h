// The form of the names _tempnam makes: the directory as the caller wrote it, a separator of
// the caller's kind, the caller's prefix and six random letters or digits.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kTempNameCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr int kTempNameRandomCharacters = 6;

// `dir` followed by the separator a caller who wrote it expects ('\' for drive paths and paths
// holding a backslash, '/' otherwise), unless it already ends in one or is a bare drive ("c:").
std::string TempNameDirectory(std::string_view dir);

// True when `leaf` is `prefix` followed by exactly six letters or digits.
bool IsTempName(std::string_view leaf, std::string_view prefix);
