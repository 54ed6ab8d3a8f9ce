/*
 * Turns the JSON arguments of a command into C++ values, with one ArgDecoder specialisation for
 * each kind of type. Args::get looks up the key and hands the value to the decoder chosen by its
 * template argument. A decoder that fails returns nullopt and may explain itself in reason; if
 * reason stays empty, the caller builds an "invalid type" message from the value and the decoder's
 * expected text. Vector and optional decoders call the decoder of their element type, so they
 * nest.
 */
#pragma once
// Argument decoders of the command table (included by commands/table.h).

#include <cmath>
#include <limits>
#include <type_traits>

namespace kobarin {

template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static constexpr const char* expected = "a string";
  static std::optional<std::string> decode(const Json& v, std::string&) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static constexpr const char* expected = "a boolean";
  static std::optional<bool> decode(const Json& v, std::string&) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
struct ArgDecoder<U> {
  static constexpr const char* expected = sizeof(U) == 1 ? "u8" : sizeof(U) == 4 ? "u32" : "u64";
  static std::optional<U> decode(const Json& v, std::string& reason) {
    if (v.is_number_unsigned()) {
      auto n = v.get<uint64_t>();
      // Checked before the cast, which would otherwise wrap: 300 for a u8 is refused instead of
      // becoming 44.
      if (n > std::numeric_limits<U>::max()) {
        reason = "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
        return std::nullopt;
      }
      return static_cast<U>(n);
    }
    // Parsed negative numbers arrive here. So does a positive number that C++ code put into the
    // Json as a signed int, so callers inside the program must pass unsigned values.
    if (v.is_number_integer()) {
      reason = "invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected " + expected;
      return std::nullopt;
    }
    return std::nullopt;
  }
};

template <>
struct ArgDecoder<double> {
  static constexpr const char* expected = "f64";
  static std::optional<double> decode(const Json& v, std::string&) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
};

template <>
struct ArgDecoder<Json> {
  static constexpr const char* expected = "any valid JSON value";
  // Accepts null as well, so for this type a null argument is a value and not an error.
  static std::optional<Json> decode(const Json& v, std::string&) { return v; }
};

template <>
struct ArgDecoder<KobarinConfig> {
  static constexpr const char* expected = "struct KobarinConfig";
  static std::optional<KobarinConfig> decode(const Json& v, std::string& reason) {
    auto r = config_from_json(v);
    if (!r) {
      reason = r.error();
      return std::nullopt;
    }
    return std::move(*r);
  }
};

template <>
struct ArgDecoder<std::pair<std::string, std::string>> {
  static constexpr const char* expected = "a tuple of size 2";
  static std::optional<std::pair<std::string, std::string>> decode(const Json& v, std::string& reason) {
    if (!v.is_array()) return std::nullopt;
    if (v.size() != 2) {
      reason = "invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2";
      return std::nullopt;
    }
    if (!v[0].is_string() || !v[1].is_string()) {
      // Reports the first element that is not a string: [1, 2] names 1, ["a", 2] names 2.
      const Json& bad = v[0].is_string() ? v[1] : v[0];
      reason = "invalid type: " + describe_json_value(bad) + ", expected a string";
      return std::nullopt;
    }
    return std::pair{v[0].get<std::string>(), v[1].get<std::string>()};
  }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
  static constexpr const char* expected = "a sequence";
  static std::optional<std::vector<T>> decode(const Json& v, std::string& reason) {
    if (!v.is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto d = ArgDecoder<T>::decode(item, reason);
      if (!d) {
        // Built here so that the message names the bad item: ["a", 5] read as strings reports the
        // 5 and "expected a string", not the whole array.
        if (reason.empty()) reason = "invalid type: " + describe_json_value(item) + ", expected " + ArgDecoder<T>::expected;
        return std::nullopt;
      }
      out.push_back(std::move(*d));
    }
    return out;
  }
};

template <class T>
struct ArgDecoder<std::optional<T>> {
  static constexpr const char* expected = ArgDecoder<T>::expected;
  // The outer optional says whether decoding worked, the inner one whether there is a value. Null
  // must therefore return an empty inner optional, since a plain nullopt would mean failure.
  static std::optional<std::optional<T>> decode(const Json& v, std::string& reason) {
    if (v.is_null()) return std::optional<T>{};
    auto d = ArgDecoder<T>::decode(v, reason);
    if (!d) return std::nullopt;
    return std::optional<T>{std::move(*d)};
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
T Args::get(std::string_view key) {
  // Once an error is recorded, later calls return defaults and leave it alone, so the first
  // problem is the one reported.
  if (error_) return T{};
  const Json* v = find(key);
  if (!v) {
    // A missing key is allowed only for optional types and then reads the same as null.
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      error_ = "command " + command_ + " missing required key " + std::string(key);
      return T{};
    }
  }
  std::string reason;
  auto d = ArgDecoder<T>::decode(*v, reason);
  if (!d) {
    if (reason.empty()) reason = "invalid type: " + describe_json_value(*v) + ", expected " + ArgDecoder<T>::expected;
    set_error(key, reason);
    return T{};
  }
  return std::move(*d);
}

}  // namespace kobarin
