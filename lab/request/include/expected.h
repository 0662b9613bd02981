#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvan::lab {

// Why a value could not be had: one line for the user.
struct Refusal {
  std::string Message;
  int Status =
      2; // the exit status the program ends with for it: 2 for what the user gave, 1 for what the machine lacks
};

// A value, or the refusal that stands in its place: the result of anything
// that reads what a user gave, so that a fault travels as a value and never
// as an exception. The subset of C++23's std::expected the lab uses.
template <class T> class Expected {
public:
  Expected(T value) : held_(std::move(value)) {}           // NOLINT(google-explicit-constructor)
  Expected(Refusal refusal) : held_(std::move(refusal)) {} // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return held_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T&& operator*() && { return std::get<0>(std::move(held_)); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }

  const std::string& error() const { return std::get<1>(held_).Message; }
  Refusal refusal() const { return std::get<1>(held_); }

private:
  std::variant<T, Refusal> held_;
};

// Nothing, or the refusal that stands in its place.
template <> class Expected<void> {
public:
  Expected() = default;
  Expected(Refusal refusal) : refusal_(std::move(refusal)), refused_(true) {} // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return !refused_; }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& error() const { return refusal_.Message; }
  Refusal refusal() const { return refusal_; }

private:
  Refusal refusal_;
  bool refused_ = false;
};

// Refuses with the message: `return Refuse("...")` from a function returning Expected<T>.
inline Refusal Refuse(std::string message, int status = 2) { return Refusal{std::move(message), status}; }

} // namespace quorvan::lab
