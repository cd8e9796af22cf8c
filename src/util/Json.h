#pragma once
/// Typed readers for loosely typed JSON from the page, the server and files.
/// Each takes only the key it needs and applies the stated default on a missing or mistyped
/// value, so outside input can never throw through an unchecked `at()` or `get<>()`.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hub {

using Json = nlohmann::json;

namespace json {

/// obj[key] when obj is an object holding that key, else nullptr.
const Json* find(const Json& obj, const std::string& key);

std::optional<std::string> optString(const Json& obj, const std::string& key);
std::string string(const Json& obj, const std::string& key, const std::string& def = "");
std::optional<bool> optBool(const Json& obj, const std::string& key);
/// An object under key, or an empty object.
Json object(const Json& obj, const std::string& key);
/// Elements of the array under key that are objects; anything else gives an empty array.
Json objects(const Json& obj, const std::string& key);
/// A number under key as a 64-bit integer (truncating a real); def when missing or not a number.
std::int64_t int64(const Json& obj, const std::string& key, std::int64_t def);

/// True when v is an array whose every element is an object.
bool isArrayOfObjects(const Json& v);

/// Compact text; throws nlohmann::json::exception on text that is not UTF-8.
std::string write(const Json& v);
/// Pretty-printed text with sorted keys (nlohmann objects are always sorted).
std::string writePretty(const Json& v);
/// Deepest nesting of arrays and objects that outside JSON may have: past it, a value would
/// cost every recursive copy and dump its depth in stack.
constexpr std::size_t maxDepth = 512;
/// Parsed value, or nullopt when the text is not JSON or nests deeper than maxDepth.
std::optional<Json> parse(const std::string& text);
/// Nesting depth of v: 0 for a scalar, 1 for a flat array or object. Walks without recursion.
std::size_t depth(const Json& v);
/// About the length of writePretty(v), found without writing it: indentation grows with depth,
/// so a small deep value can print huge.
std::size_t prettySize(const Json& v);

}  // namespace json
}  // namespace hub
