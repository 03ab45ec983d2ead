// Failures as values. An operation returns Result<T>; an Error carries a short text, and wrapping
// puts a context, a colon and a blank in front of the inner text ("context: inner").
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that gives nothing but success or an error.
using Status = Result<void>;

// Fail("text") or Fail("format {}", args...) for `return Fail(...);` in a Result-returning function.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
template <class... Args>
  requires(sizeof...(Args) > 0)
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// The system's text for an errno value in lower case, as the core's messages have it
// ("no such file or directory"); "errno N" for a value the system has no text for. The one form
// for every error the core reports.
std::string ErrnoText(int error);

// "context: inner".
Error Wrap(const Error& inner, std::string_view context);
inline std::unexpected<Error> WrapFail(const Error& inner, std::string_view context) {
  return std::unexpected<Error>(Wrap(inner, context));
}

}  // namespace core

template <>
struct fmt::formatter<core::Error> : fmt::formatter<std::string_view> {
  auto format(const core::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
