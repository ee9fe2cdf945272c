#pragma once
// A command's row, declared beside its code: its name, sync or async, the named struct
// its arguments are read into and the function that runs it.
//
//   struct LoadHistory {
//     std::string symbol;
//     std::optional<std::uint32_t> days;
//   };
//   constexpr auto kLoadHistory = cmd::fields(cmd::field("symbol", &LoadHistory::symbol),
//                                             cmd::opt("days", &LoadHistory::days));
//   rt::awaitable<Result<Json>> cmd_load_history(cmd::Ctx, LoadHistory);
//
//   constexpr cmd::Entry kRows[] = {
//       cmd::async_row<kLoadHistory, &cmd_load_history>("load_history"),
//   };
//
// The parameter types follow the member types (std::string: a string, std::int64_t: i64,
// std::vector<std::string>: a list of strings, std::vector<std::uint8_t>: bytes, Json:
// any value); a structured record kept as JSON is tagged with its Type. Keys are checked
// in the order the fields are listed, so that order decides which error a request with
// several faults gets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmd/commands.hpp"

namespace lode::cmd {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
consteval Type type_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return Type::Str;
  else if constexpr (std::is_same_v<T, bool>)
    return Type::Bool;
  else if constexpr (std::is_same_v<T, double>)
    return Type::F64;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return Type::I32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return Type::I64;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return Type::U32;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return Type::StrList;
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
    return Type::Bytes;
  else if constexpr (std::is_same_v<T, Json>)
    return Type::Any;
  else
    static_assert(sizeof(T) == 0, "no parameter type for this member type");
}

}  // namespace detail

// One argument: its key as the interface sends it and the member it is read into.
template <class S, class M>
struct Field {
  const char* key;
  M S::*member;
  Type type;
  bool optional;
};

// A required argument; its type follows the member's.
template <class S, class M>
consteval Field<S, M> field(const char* key, M S::*member) {
  static_assert(!detail::is_optional<M>::value, "an optional member is declared with opt()");
  return {key, member, detail::type_of<M>(), false};
}
// A required structured record (JournalRows, Universe, ChatMessages, Candles), kept as
// checked JSON with each element in its object form.
template <class S>
consteval Field<S, Json> field(const char* key, Json S::*member, Type record) {
  return {key, member, record, false};
}
// An optional argument: absent or null leaves the member empty.
template <class S, class M>
consteval Field<S, std::optional<M>> opt(const char* key, std::optional<M> S::*member) {
  return {key, member, detail::type_of<M>(), true};
}

// An optional structured record.
template <class S>
consteval Field<S, std::optional<Json>> opt(const char* key, std::optional<Json> S::*member, Type record) {
  return {key, member, record, true};
}

// The fields of one argument struct, in checking order, and the parameter list they make.
template <class S, class... M>
struct Fields {
  using Struct = S;
  std::tuple<Field<S, M>...> list;
  std::array<Param, sizeof...(M)> params;
};

template <class S, class... M>
consteval Fields<S, M...> fields(Field<S, M>... f) {
  return {{f...}, {Param{f.key, f.type, f.optional}...}};
}

// The argument struct of a command without arguments.
struct NoArgs {};
inline constexpr Fields<NoArgs> kNoArgs{};

namespace detail {

template <class S, class M>
void assign(S& s, const Field<S, M>& f, Args& a, std::size_t i) {
  if constexpr (std::is_same_v<M, std::vector<std::uint8_t>>) {
    s.*f.member = std::move(a.bytes(i));
  } else if constexpr (std::is_same_v<M, Json>) {
    s.*f.member = std::move(a.values[i]);
  } else if constexpr (is_optional<M>::value) {
    if (a.has(i)) s.*f.member = a.values[i].template get<typename M::value_type>();
  } else {
    s.*f.member = a.values[i].template get<M>();
  }
}

// Arguments already checked against F.params, moved into F's struct.
template <const auto& F>
auto read(Args& a) {
  using S = typename std::remove_cvref_t<decltype(F)>::Struct;
  S s{};
  constexpr std::size_t n = std::tuple_size_v<decltype(F.list)>;
  [&]<std::size_t... I>(std::index_sequence<I...>) { (assign(s, std::get<I>(F.list), a, I), ...); }
  (std::make_index_sequence<n>{});
  return s;
}

template <const auto& F, auto Fn>
Result<Json> call_sync(Ctx& ctx, Args& a) {
  auto s = read<F>(a);
  return Fn(ctx, s);
}

// The struct is bound to a named local and the call to another before the co_await
// (g++ 12 can destroy temporaries inside a co_await expression twice).
template <const auto& F, auto Fn>
rt::awaitable<Result<Json>> call_async(Ctx ctx, Args a) {
  auto s = read<F>(a);
  auto op = Fn(ctx, std::move(s));
  co_return co_await std::move(op);
}

}  // namespace detail

// A synchronous command: Fn is Result<Json>(Ctx&, S&), run on the calling thread.
template <const auto& F, auto Fn>
constexpr Entry sync_row(std::string_view name) {
  return Entry{name, F.params, SyncFn{&detail::call_sync<F, Fn>}};
}
// An asynchronous command: Fn is rt::awaitable<Result<Json>>(Ctx, S), run as a task.
template <const auto& F, auto Fn>
constexpr Entry async_row(std::string_view name) {
  return Entry{name, F.params, AsyncFn{&detail::call_async<F, Fn>}};
}

// A module's rows, as each module's commands.hpp exports them for the command list.
using Rows = std::span<const Entry>;

}  // namespace lode::cmd
