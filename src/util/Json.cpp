/*
 * Reads JSON values by key without throwing on a missing or mistyped one, and parses, writes and
 * measures whole documents. The typed readers go through find() and then test the type before they
 * convert. parse() drives nlohmann's event parser into BoundedReader, which builds the value and
 * stops at the depth limit. depth() and prettySize() walk a finished value with their own stack,
 * so nesting costs them heap and not call stack.
 */
#include "util/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace hub::json {

// The pointer leads into obj, so it is valid only while obj lives and that entry is not removed.
const Json* find(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> optString(const Json& obj, const std::string& key) {
  const Json* v = find(obj, key);
  // Nothing is converted: the number 5 under the key gives nullopt, not "5".
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string string(const Json& obj, const std::string& key, const std::string& def) {
  return optString(obj, key).value_or(def);
}

std::optional<bool> optBool(const Json& obj, const std::string& key) {
  const Json* v = find(obj, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

Json object(const Json& obj, const std::string& key) {
  const Json* v = find(obj, key);
  return v && v->is_object() ? *v : Json::object();
}

Json objects(const Json& obj, const std::string& key) {
  Json out = Json::array();
  const Json* v = find(obj, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_object()) out.push_back(e);
  return out;
}

std::int64_t int64(const Json& obj, const std::string& key, std::int64_t def) {
  const Json* v = find(obj, key);
  if (!v) return def;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // NaN has no integer value, so it counts as missing.
    if (std::isnan(d)) return def;
    // Casting a real outside the 64-bit range is undefined, so the limits apply slightly before
    // it, at 9.2e18 either way. Inside them the cast truncates toward zero: 3.9 gives 3 and -3.9
    // gives -3.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return def;
}

bool isArrayOfObjects(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_object()) return false;
  // An empty array passes too.
  return true;
}

std::string write(const Json& v) {
  return v.dump();
}

std::string writePretty(const Json& v) {
  // prettySize() counts on this indent of 2; change both together.
  return v.dump(2);
}

namespace {

// Builds the value as nlohmann's own reader does, but gives up at the first array or object
// past the depth limit, before anything deeper is read.
class BoundedReader {
 public:
  // The false turns off exceptions in the inner builder, so bad text is reported through return
  // values.
  explicit BoundedReader(Json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  // The depth check runs first, so a container past the limit is never handed to the builder.
  // Returning false from an event makes sax_parse stop.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  bool enter() {
    // With maxDepth at 512, the 512th open container passes and the 513th fails. The end events
    // lower the count again, so siblings do not add up.
    if (++depth_ <= maxDepth) return true;
    failed_ = true;
    return false;
  }

  // The builder writes straight into the Json given to the constructor, which must outlive this
  // reader and may hold a partial value after a failure.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<Json> parse(const std::string& text) {
  Json v;
  BoundedReader reader(v);
  // The last argument asks for strict parsing: anything but white space after the value is an
  // error.
  const bool ok = Json::sax_parse(text, &reader, Json::input_format_t::json, true);
  if (!ok || reader.failed() || v.is_discarded()) return std::nullopt;
  return v;
}

std::size_t prettySize(const Json& v) {
  std::size_t total = 0;
  // Each entry pairs a value with its depth, and the root has depth 0. The pointers stay valid
  // because v is not changed during the walk.
  std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [at, d] = todo.back();
    todo.pop_back();
    // A line of indentation, the value or its brackets, a separator and a line break.
    total += 2 * d + 4;
    if (at->is_object()) {
      // Containers get a second line of indentation, for the closing bracket.
      total += 2 * d + 2;
      for (const auto& [key, child] : at->items()) {
        // The 4 covers the key's two quotes, the colon and the space. For {"a":1} the sum is 6 for
        // the object, 5 for the key and 30 for the number, 41 in all against 12 characters
        // printed.
        total += key.size() + 4;
        todo.emplace_back(&child, d + 1);
      }
    } else if (at->is_array()) {
      total += 2 * d + 2;
      for (const auto& child : *at) todo.emplace_back(&child, d + 1);
    } else if (at->is_string()) {
      total += at->get_ref<const std::string&>().size() + 2;
    } else {
      // A flat allowance for numbers, booleans and null, whose printed length is not worked out.
      total += 24;
    }
  }
  return total;
}

std::size_t depth(const Json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [at, d] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    // A container counts itself, so an empty array gives 1 and [[1], 2] gives 2; scalars were
    // skipped above.
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *at) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace hub::json
