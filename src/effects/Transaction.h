#pragma once
/// A group of layer changes that show together, with an optional completion block that runs
/// (from `fx::tick()`) once every animation added while it was open has finished or was
/// removed, or at the next tick when none was added. Transactions nest; changes are reported
/// at the outermost commit. Our layers have no implicit animations, so disabling actions
/// only records the wish. The destructor commits a transaction not yet committed.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hub::fx {

class Layer;

class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void setDisableActions(bool disable) { disableActions_ = disable; }
  bool disableActions() const { return disableActions_; }
  void setCompletion(std::function<void()> block) { completion_ = std::move(block); }
  void commit();
  /// Draws what has been committed as soon as possible.
  static void flush();

  /// For layers: records an animation added while this transaction is open.
  static void noteAdded(const std::shared_ptr<Layer>& layer, std::uint64_t id);

 private:
  bool open_ = true;
  bool disableActions_ = false;
  std::function<void()> completion_;
  std::vector<std::pair<std::weak_ptr<Layer>, std::uint64_t>> added_;
  Transaction* outer_ = nullptr;
};

}  // namespace hub::fx
