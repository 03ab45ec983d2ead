/*
 * Turns a tree of Values into PHP serialize text. Marshal starts an Encoder through Run; Encode
 * picks the arm for the value's kind and either appends a scalar or goes into Slice, MapOf or
 * Struct, which call Encode again for their members, all on one output string. An unsupported
 * value makes each level return false, and Run then gives the kept error and drops the partial
 * text. Map keys are ordered by lessValue, which rests on numericalValue and TypeName.
 */
#include "nightly/phpserialize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace phpserialize {

namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the arm by
// overload resolution. An exact type beats a conversion, which keeps bool and the integer widths
// apart.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void AppendInt(std::string& out, std::int64_t v) {
  fmt::format_to(std::back_inserter(out), "i:{};", v);
}
// Apart from AppendInt because values above the signed 64-bit maximum would turn negative there:
// 18446744073709551615 would come out as -1.
void AppendUint(std::string& out, std::uint64_t v) {
  fmt::format_to(std::back_inserter(out), "i:{};", v);
}

// Shortest round-trip digits at the width, spelled out positionally.
template <class F>
void AppendPositional(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // signbit and not v < 0, since negative zero is not below zero; it comes out as -0.
  if (std::signbit(v)) out += '-';
  v = std::fabs(v);
  if (v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // The type of v sets the digits: 0.1 as a float gives 1e-01, while the same float widened to
  // double would give 1.0000000149011612e-01. The scientific form splits cleanly into digits and
  // exponent; 1.25e+02 becomes 125 and 2.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes a minus but no plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // For 1.5e-03 the exponent is -3: two zeros follow the point, then 15, giving 0.0015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // Digits before the point. 1.25e+01 has whole 2 and gives 12.5; 1e+21 has whole 22, so its one
  // digit is followed by 21 zeros and no point.
  std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
}

// With 32 bits the value is narrowed first, so a widened float prints its own shortest digits:
// d:0.1; for 0.1. Any other width counts as 64.
void AppendFloat(std::string& out, double v, int bits) {
  out += "d:";
  if (bits == 32)
    AppendPositional(out, static_cast<float>(v));
  else
    AppendPositional(out, v);
  out += ';';
}

// The length precedes the text, so the apostrophes are counted first: it's is 4 bytes plus 1
// backslash and gives s:5:"it\'s"; here. Double quotes and backslashes go out as they are, since
// the format is read by length.
void AppendString(std::string& out, std::string_view v) {
  std::size_t quotes = static_cast<std::size_t>(std::count(v.begin(), v.end(), '\''));
  fmt::format_to(std::back_inserter(out), "s:{}:\"", v.size() + quotes);
  for (char c : v) {
    if (c == '\'') out += '\\';
    out += c;
  }
  out += "\";";
}

void AppendBytes(std::string& out, const ByteList& v) {
  fmt::format_to(std::back_inserter(out), "s:{}:\"", v.size());
  for (std::uint8_t b : v) fmt::format_to(std::back_inserter(out), "\\x{:02x}", b);
  out += "\";";
}

// Lives for one encoding. After a false result the output holds a partial text, so every caller
// has to stop at once and pass the false on.
class Encoder {
 public:
  explicit Encoder(const MarshalOptions& options) : options_(options) {}

  // False on an unsupported kind, with the error kept.
  bool Encode(const Value& value, std::string& out) {
    return std::visit(Overload{
                          [&](std::monostate) {
                            out += "N;";
                            return true;
                          },
                          [&](bool b) {
                            out += b ? "b:1;" : "b:0;";
                            return true;
                          },
                          [&](std::int8_t i) { return Int(out, i); },
                          [&](std::int16_t i) { return Int(out, i); },
                          [&](std::int32_t i) { return Int(out, i); },
                          [&](std::int64_t i) { return Int(out, i); },
                          [&](std::uint8_t u) { return Uint(out, u); },
                          [&](std::uint16_t u) { return Uint(out, u); },
                          [&](std::uint32_t u) { return Uint(out, u); },
                          [&](std::uint64_t u) { return Uint(out, u); },
                          [&](float f) {
                            AppendFloat(out, f, 32);
                            return true;
                          },
                          [&](double d) {
                            AppendFloat(out, d, 64);
                            return true;
                          },
                          [&](const std::string& s) {
                            AppendString(out, s);
                            return true;
                          },
                          [&](const ByteList& b) {
                            AppendBytes(out, b);
                            return true;
                          },
                          [&](const List& l) { return Slice(l, out); },
                          [&](const Map& m) { return MapOf(m, out); },
                          [&](const Record& r) { return Struct(r, out); },
                          [&](const Reference& r) {
                            if (!r) {
                              out += "N;";
                              return true;
                            }
                            return Encode(*r, out);
                          },
                          [&](const Unsupported& u) {
                            error_ = core::Error(fmt::format("can not encode: {}", u.TypeName));
                            return false;
                          },
                      },
                      value.v);
  }

  // PHP arrays carry their keys, so each element follows its index: a list of "a" and true gives
  // a:2:{i:0;s:1:"a";i:1;b:1;}.
  bool Slice(const List& list, std::string& out) {
    fmt::format_to(std::back_inserter(out), "a:{}:{{", list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      AppendInt(out, static_cast<std::int64_t>(i));
      if (!Encode(list[i], out)) return false;
    }
    out += '}';
    return true;
  }

  // Sorts pointers, which leaves the caller's map as it is and copies no values. The sort is
  // stable: keys that compare equal keep their order, and duplicates are all written and counted.
  bool MapOf(const Map& map, std::string& out) {
    std::vector<const std::pair<Value, Value>*> entries;
    entries.reserve(map.size());
    for (const auto& e : map) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return lessValue(a->first, b->first); });
    fmt::format_to(std::back_inserter(out), "a:{}:{{", map.size());
    for (const auto* e : entries) {
      if (!Encode(e->first, out) || !Encode(e->second, out)) return false;
    }
    out += '}';
    return true;
  }

  // The field count stands before the fields, so they are gone through twice, and both loops must
  // use the same test. A record Point with X = 1 and y = 2 gives O:5:"Point":1:{s:1:"x";i:1;}.
  bool Struct(const Record& record, std::string& out) {
    auto exported = [](const std::string& name) {
      return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    };
    std::size_t count = 0;
    for (const auto& field : record.Fields) count += exported(field.first) ? 1 : 0;
    std::string_view cls = options_.UseStdClass ? std::string_view("stdClass") : record.Name;
    fmt::format_to(std::back_inserter(out), "O:{}:\"{}\":{}:{{", cls.size(), cls, count);
    for (const auto& [name, value] : record.Fields) {
      if (!exported(name)) continue;
      std::string key = name;
      key[0] = static_cast<char>(key[0] - 'A' + 'a');  // lowerCaseFirstLetter: the first byte only
      AppendString(out, key);
      if (!Encode(value, out)) return false;
    }
    out += '}';
    return true;
  }

  const core::Error& error() const { return error_; }

 private:
  template <class I>
  bool Int(std::string& out, I i) {
    AppendInt(out, i);
    return true;
  }
  template <class U>
  bool Uint(std::string& out, U u) {
    AppendUint(out, u);
    return true;
  }

  MarshalOptions options_;
  core::Error error_;
};

template <class F>
core::Result<std::string> Run(const MarshalOptions* options, F&& encode) {
  Encoder encoder(options ? *options : DefaultMarshalOptions());
  std::string out;
  if (!encode(encoder, out)) return std::unexpected(encoder.error());
  return out;
}

}  // namespace

MarshalOptions DefaultMarshalOptions() { return {}; }

core::Result<std::string> Marshal(const Value& value, const MarshalOptions* options) {
  return Run(options, [&](Encoder& e, std::string& out) { return e.Encode(value, out); });
}

// Encode holds the same texts for null and bool as literals of its own, so a change of form has to
// be made in both places.
std::string MarshalNil() { return "N;"; }
std::string MarshalBool(bool value) { return value ? "b:1;" : "b:0;"; }
std::string MarshalInt(std::int64_t value) {
  std::string out;
  AppendInt(out, value);
  return out;
}
std::string MarshalUint(std::uint64_t value) {
  std::string out;
  AppendUint(out, value);
  return out;
}
std::string MarshalFloat(double value, int bits) {
  std::string out;
  AppendFloat(out, value, bits);
  return out;
}
std::string MarshalString(std::string_view value) {
  std::string out;
  AppendString(out, value);
  return out;
}
std::string MarshalBytes(const ByteList& value) {
  std::string out;
  AppendBytes(out, value);
  return out;
}
// This and the two functions below enter the encoder past Encode, but nested values still go
// through it, so they too can fail on an unsupported kind.
core::Result<std::string> MarshalStruct(const Record& value, const MarshalOptions* options) {
  return Run(options, [&](Encoder& e, std::string& out) { return e.Struct(value, out); });
}
core::Result<std::string> marshalSlice(const List& value, const MarshalOptions* options) {
  return Run(options, [&](Encoder& e, std::string& out) { return e.Slice(value, out); });
}
core::Result<std::string> marshalMap(const Map& value, const MarshalOptions* options) {
  return Run(options, [&](Encoder& e, std::string& out) { return e.MapOf(value, out); });
}

// Brings every number type to double so that mixed keys can be compared, such as int8 3 and double
// 3.5. Above 2^53 neighbouring integers may round to the same double; they then compare equal and
// stay in map order. Bool falls to the last, generic arm and is no number.
Numerical numericalValue(const Value& value) {
  return std::visit(Overload{
                        [](std::int8_t i) {
                          return Numerical{true, static_cast<double>(i)};
                        },
                        [](std::int16_t i) {
                          return Numerical{true, static_cast<double>(i)};
                        },
                        [](std::int32_t i) {
                          return Numerical{true, static_cast<double>(i)};
                        },
                        [](std::int64_t i) {
                          return Numerical{true, static_cast<double>(i)};
                        },
                        [](std::uint8_t u) {
                          return Numerical{true, static_cast<double>(u)};
                        },
                        [](std::uint16_t u) {
                          return Numerical{true, static_cast<double>(u)};
                        },
                        [](std::uint32_t u) {
                          return Numerical{true, static_cast<double>(u)};
                        },
                        [](std::uint64_t u) {
                          return Numerical{true, static_cast<double>(u)};
                        },
                        [](float f) {
                          return Numerical{true, static_cast<double>(f)};
                        },
                        [](double d) {
                          return Numerical{true, d};
                        },
                        [](const auto&) { return Numerical{}; },
                    },
                    value.v);
}

// Follows references, so one to a bool is named *bool. lessValue compares these names, so changing
// one may change the order of map keys.
std::string TypeName(const Value& value) {
  return std::visit(
      Overload{
          [](std::monostate) { return std::string("invalid"); },
          [](bool) { return std::string("bool"); },
          [](std::int8_t) { return std::string("int8"); },
          [](std::int16_t) { return std::string("int16"); },
          [](std::int32_t) { return std::string("int32"); },
          [](std::int64_t) { return std::string("int64"); },
          [](std::uint8_t) { return std::string("uint8"); },
          [](std::uint16_t) { return std::string("uint16"); },
          [](std::uint32_t) { return std::string("uint32"); },
          [](std::uint64_t) { return std::string("uint64"); },
          [](float) { return std::string("float32"); },
          [](double) { return std::string("float64"); },
          [](const std::string&) { return std::string("string"); },
          [](const ByteList&) { return std::string("[]uint8"); },
          [](const List&) { return std::string("[]interface {}"); },
          [](const Map&) { return std::string("map[interface {}]interface {}"); },
          [](const Record& r) { return r.Name; },
          [](const Reference& r) { return r ? "*" + TypeName(*r) : std::string("*interface {}"); },
          [](const Unsupported& u) { return u.TypeName; },
      },
      value.v);
}

// The number 10 comes before the text 2, and the text 10 before the text 2, as bytes decide there.
// Other kinds compare by their placeholder, whose leading < puts them after texts starting with a
// digit and before those starting with a letter; true and false compare equal.
bool lessValue(const Value& a, const Value& b) {
  Numerical na = numericalValue(a), nb = numericalValue(b);
  if (na.is_number && nb.is_number) return na.value < nb.value;
  if (na.is_number) return true;
  if (nb.is_number) return false;
  auto text = [](const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v.v)) return *s;
    return "<" + TypeName(v) + " Value>";
  };
  return text(a) < text(b);
}

}  // namespace phpserialize
