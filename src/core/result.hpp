/*
 * Holds either a value or an error message, so a caller tests ok() before reading one side.
 * Result<void> serves steps that yield no value, with a flag instead of a variant.
 */
#pragma once
// Failures are values: a fallible step returns its value or one message.
#include <string>
#include <utility>
#include <variant>

namespace lode {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by index, so index 0 means success whatever T is.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // On a successful result std::get throws std::bad_variant_access, as value() does on a failed
  // one.
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Unlike the general template, this does not throw on success: the message is just empty.
  const Error& error() const { return e_; }
  const std::string& message() const { return e_.message; }

 private:
  Error e_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace lode
