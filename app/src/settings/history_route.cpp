/*
 * Keeps one process-wide route behind a lock; callers get their own shared_ptr copy, so replacing
 * the route never frees one still in use.
 */
#include "settings/history_route.h"

#include <mutex>

namespace settings {
namespace {
std::mutex g_route_lock;
std::shared_ptr<HistoryLimitsRoute> g_route;
}  // namespace

void set_history_route(std::shared_ptr<HistoryLimitsRoute> route) {
  std::lock_guard lock(g_route_lock);
  g_route = std::move(route);
}

std::shared_ptr<HistoryLimitsRoute> history_route() {
  std::lock_guard lock(g_route_lock);
  return g_route;
}

}  // namespace settings
