// The text form of PHP's serialize for the program's generic values, so that the vendor's PHP
// endpoint can read the nightly report. Encoding only. Two particularities: apostrophes in texts
// are escaped with a backslash (counted in the length), and byte lists are written as texts of
// \xNN escapes whose length is the byte count.
//
// Floating-point numbers are written as the shortest digits that read back at their width (32 or
// 64 bits), always positional (1e21 is a 1 and 21 zeros, 1e-7 is 0.0000001; digits past the
// shortest ones are zeros), -0 as -0, and NaN, +Inf, -Inf as such.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace phpserialize {

struct Value;

using ByteList = std::vector<std::uint8_t>;
using List = std::vector<Value>;
// Entries in any order: the encoder sorts them by key (lessValue).
using Map = std::vector<std::pair<Value, Value>>;
// A reference to a value; an empty one is written as null.
using Reference = std::shared_ptr<const Value>;

// A record: its type's own name (without a package) and its fields in declaration order. Fields
// whose names do not begin with a capital letter are not exported and not written.
struct Record {
  std::string Name;
  std::vector<std::pair<std::string, Value>> Fields;
};

// A value of a kind the notation has no form for (an unsigned integer of the platform width, a
// function, ...), carrying its type's name for the error.
struct Unsupported {
  std::string TypeName;
};

struct Value {
  std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
               std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
               std::string, ByteList, List, Map, Record, Reference, Unsupported>
      v;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<decltype(v), T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& x) : v(std::forward<T>(x)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
};

struct MarshalOptions {
  bool UseStdClass = false;
};
MarshalOptions DefaultMarshalOptions();

// The dispatcher. An unsupported kind anywhere inside fails the whole encoding with
// "can not encode: %T"; nothing partial is returned. No options count as the default.
core::Result<std::string> Marshal(const Value& value, const MarshalOptions* options = nullptr);

std::string MarshalNil();
std::string MarshalBool(bool value);
std::string MarshalInt(std::int64_t value);
std::string MarshalUint(std::uint64_t value);
// bits: 32 or 64.
std::string MarshalFloat(double value, int bits);
std::string MarshalString(std::string_view value);
std::string MarshalBytes(const ByteList& value);
core::Result<std::string> MarshalStruct(const Record& value, const MarshalOptions* options);
core::Result<std::string> marshalSlice(const List& value, const MarshalOptions* options);
core::Result<std::string> marshalMap(const Map& value, const MarshalOptions* options);

// The key order of maps: numbers by value before everything else; texts byte by byte; other keys
// by the placeholder "<" type name " Value>".
struct Numerical {
  bool is_number = false;
  double value = 0;
};
Numerical numericalValue(const Value& value);
bool lessValue(const Value& a, const Value& b);

// The name of the value's type as the error and the key order show it.
std::string TypeName(const Value& value);

}  // namespace phpserialize
