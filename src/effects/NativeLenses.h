#pragma once
/// Native glass lenses over page elements, kept in step with the page's lens records (the
/// bridge's "lens" request). One box per lens id, reused: a record hides its lens (alpha below
/// 0.005, no numeric alpha, or width below 1) or shows it snapped to device pixels; hidden
/// boxes are removed only when more than 12 boxes exist. Lenses whose ids are not sent stay
/// as they are. Main thread only.

#include <map>
#include <string>

#include "effects/Glass.h"
#include "util/Json.h"

namespace hub {

class NativeLenses {
 public:
  explicit NativeLenses(Glass& glass) : glass_(glass) {}

  /// Applies the records (a list of lens objects; anything else counts as none). False,
  /// changing nothing, when there is no glass or no web view.
  bool sync(const Json& records);

  /// The fade inset in device pixels for alpha: 1 at alpha ≥ 1, 4 at alpha ≤ 0.7.
  static double cut(double alpha);

  const std::map<std::string, Glass::Box>& views() const { return views_; }

 private:
  void show(const std::string& id, double x, double y, double w, double h, double alpha);
  void hide(const std::string& id);

  Glass& glass_;
  std::map<std::string, Glass::Box> views_;
};

}  // namespace hub
