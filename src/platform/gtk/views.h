// The shell's table of web-view windows, in creation order. Touched on the event-loop thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/normal_geometry.h"

namespace kw::gtk_platform {

struct View {
  std::uint64_t id = 0;  // never reused: replies and tickets name a view by it
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;  // one per view: it tells which window called
  // Every committed page load starts a new generation; a reply meant for an earlier page changes
  // nothing for the current one.
  std::uint64_t generation = 0;
  // Events the current page listens to (a listen that the bridge granted). Only these are sent.
  std::set<std::string> listened;
  bool fullscreen_requested = false;  // what was asked before the window system could tell
  NormalGeometry normal;
  // Where it stood just before it was last hidden: GTK forgets a hidden window's place and state.
  std::optional<platform::Placement> shown;
};

class ViewTable {
 public:
  View& add(std::unique_ptr<View> v) {
    v->id = next_id_++;
    views_.push_back(std::move(v));
    return *views_.back();
  }
  void remove(const View* v) {
    for (auto it = views_.begin(); it != views_.end(); ++it)
      if (it->get() == v) {
        views_.erase(it);
        return;
      }
  }
  View* by_label(const std::string& label) {
    for (auto& v : views_)
      if (v->label == label) return v.get();
    return nullptr;
  }
  View* by_id(std::uint64_t id) {
    for (auto& v : views_)
      if (v->id == id) return v.get();
    return nullptr;
  }
  View* by_content(WebKitUserContentManager* content) {
    for (auto& v : views_)
      if (v->content == content) return v.get();
    return nullptr;
  }
  View* by_web_view(WebKitWebView* web_view) {
    for (auto& v : views_)
      if (v->web_view == web_view) return v.get();
    return nullptr;
  }
  const std::vector<std::unique_ptr<View>>& all() const { return views_; }

 private:
  std::vector<std::unique_ptr<View>> views_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kw::gtk_platform
