#include <glib.h>

#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {
namespace {

using Block = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Block*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) {
  (*static_cast<Block*>(data))();
  return G_SOURCE_CONTINUE;
}

void destroy(gpointer data) { delete static_cast<Block*>(data); }

guint milliseconds(double seconds) { return seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5); }

}  // namespace

void GLibMainQueue::post(Block block) {
  // Default priority, not idle priority, so posted blocks keep their order relative to
  // other default-priority sources and are not starved by redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Block(std::move(block)), destroy);
}

void GLibMainQueue::after(double seconds, Block block) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), runOnce, new Block(std::move(block)), destroy);
}

void GLibMainQueue::every(double seconds, Block block) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), runRepeating, new Block(std::move(block)),
                     destroy);
}

}  // namespace hub::platform::linux_
