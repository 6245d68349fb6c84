// The one table of the option set: for each of the sixty-six options its name (also its
// registry value name), the field that holds it, its construction value, the default that Load
// puts in place of an unreadable value, and its position in the stream form (0: not streamed).
// The table is in registry order, the order in which Load reads and Save writes the values.
// The construction, Load, Save, the accessors by name and the stream form all iterate it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "config/option_manager.h"

enum class OptionWidth { kU16, kU32, kU64, kString };

// The field of one option: a member of COptionManager, or the process-wide static
// EnableDebugMessages.
using OptionField =
    std::variant<std::uint16_t COptionManager::*, std::uint32_t COptionManager::*,
                 std::uint64_t COptionManager::*, std::string COptionManager::*,
                 std::uint16_t*>;

constexpr std::size_t kOptionCount = 66;
constexpr std::size_t kStreamedOptionCount = 65;

struct OptionDef {
  std::string_view name;
  OptionField field;
  // Numeric options use the number, string options the text.
  std::uint64_t construction_number;
  std::string_view construction_text;
  std::uint64_t load_default_number;
  std::string_view load_default_text;
  int stream_position;  // 1..65, or 0 for an option that is not streamed

  OptionWidth Width() const;
  // "u16", "u32", "u64" or "string".
  std::string_view WidthName() const;
  bool IsString() const { return Width() == OptionWidth::kString; }
  bool IsStatic() const { return std::holds_alternative<std::uint16_t*>(field); }

  // Calls fn with a reference to the option's storage in `manager` (or to the static).
  template <typename Fn>
  void Visit(COptionManager& manager, Fn&& fn) const {
    std::visit(
        [&](auto member) {
          if constexpr (std::is_pointer_v<decltype(member)>) {
            fn(*member);
          } else {
            fn(manager.*member);
          }
        },
        field);
  }
  template <typename Fn>
  void Visit(const COptionManager& manager, Fn&& fn) const {
    std::visit(
        [&](auto member) {
          if constexpr (std::is_pointer_v<decltype(member)>) {
            fn(static_cast<const std::uint16_t&>(*member));
          } else {
            fn(manager.*member);
          }
        },
        field);
  }

  // The numeric value, zero-extended; 0 for a string option.
  std::uint64_t Number(const COptionManager& manager) const;
  // Stores the low bits that fit the width; does nothing for a string option.
  void SetNumber(COptionManager& manager, std::uint64_t value) const;
  // The string value; empty for a numeric option.
  std::string Text(const COptionManager& manager) const;
  void SetText(COptionManager& manager, const std::string& value) const;

  // The construction value or the Load default, stored into the option.
  void StoreConstruction(COptionManager& manager) const;
  void StoreLoadDefault(COptionManager& manager) const;

  // All options, in registry order.
  static const std::array<OptionDef, kOptionCount>& All();
  // The streamed options, in stream order.
  static const std::array<const OptionDef*, kStreamedOptionCount>& StreamOrder();
  // The option of that name without regard to ASCII case, or null.
  static const OptionDef* Find(std::string_view name);
};
