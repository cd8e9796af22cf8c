#include "util/Json.h"

#include <cmath>
#include <limits>

namespace hub::json {

const Json* find(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> optString(const Json& obj, const std::string& key) {
  const Json* v = find(obj, key);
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
    if (std::isnan(d)) return def;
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
  return true;
}

std::string write(const Json& v) { return v.dump(); }

std::string writePretty(const Json& v) { return v.dump(2); }

std::optional<Json> parse(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace hub::json
