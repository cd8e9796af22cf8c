#pragma once
// What layers and transactions share with the animation clock. Not part of the API.

#include <cstdint>
#include <memory>

namespace hub::fx {
class Layer;
namespace scene {
/// Something that shows changed: reported now, or at the outermost commit.
void changed();
/// The layer holds animations; the clock looks after it until they are gone.
void watch(const std::shared_ptr<Layer>& layer);
std::uint64_t nextId();
}  // namespace scene
}  // namespace hub::fx
