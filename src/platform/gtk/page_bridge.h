// The page bridge of the GTK shell: page calls arrive through a message handler of an isolated
// script world (so the caller's window and page origin are learned, not told), replies go back as
// JSON text, and the page fetches byte replies as an ArrayBuffer from a one-time address: the
// loopback server's when it runs (WebKit hands custom-scheme bodies over in small pieces, which
// caps them near 100 MB/s), else the "kwbridge" scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/gtk/views.h"
#include "platform/platform.h"

namespace kw::gtk_platform {

class PageBridge {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `local_origin` is the origin of the program's own pages ("kwapp://localhost").
  PageBridge(ViewTable& views, Post post, std::string local_origin);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  void set_handler(std::function<void(platform::Invocation)> handler);

  // Where pages fetch byte replies: the address is this followed by the reply's ticket.
  void set_bytes_base(std::string base) { bytes_base_ = std::move(base); }

  // The bytes of one reply, once; nullopt for an unknown or used ticket. [loop]
  std::optional<platform::Bytes> take_bytes(const std::string& ticket);

  // Adds the page scripts and the message handler to a new view's content manager. [loop]
  void attach(WebKitUserContentManager* content, const std::string& page_script,
              const std::string& world_script);

  // A view is gone: its unfetched byte replies are dropped. [loop]
  void forget(std::uint64_t view_id);

  // A request of the "kwbridge" scheme: the bytes of one reply, once, to the view it was for.
  void serve_bytes(WebKitURISchemeRequest* request);  // [loop]

  // Sends one event to the pages of the matching views that listen to it. [loop]
  void deliver(const std::string& target, const std::string& event,
               const std::string& payload_json);

 private:
  struct Call;
  struct Ticket {
    std::uint64_t view_id = 0;
    platform::Bytes bytes;
    std::chrono::steady_clock::time_point made;
  };

  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply);
  void finish(Call& call, platform::Reply reply);  // [loop]
  std::string keep_bytes(std::uint64_t view_id, platform::Bytes bytes);

  ViewTable& views_;
  Post post_;
  std::string local_origin_;
  std::function<void(platform::Invocation)> handler_;
  std::map<std::string, Ticket> tickets_;
  std::string bytes_base_ = "kwbridge://localhost/bytes/";
};

}  // namespace kw::gtk_platform
