/*
 * Takes a page's call from the isolated world's message handler, turns it into an invocation for
 * the program, and sends the outcome back through WebKit's reply object. A call lives in a shared
 * object until its answer has been posted to the loop and written there. Byte replies take a
 * second path: the bytes wait in a table under a random ticket, and the page gets only an address
 * to fetch them from. Successful listen calls mark the view, and event delivery reads those marks
 * to choose its targets.
 */
#include "platform/gtk/page_bridge.h"

#include <memory>

#include "core/json_message.h"
#include "core/page_call.h"
#include "platform/gtk/page_scripts.h"
#include "platform/gtk/random_token.h"
#include "platform/gtk/scheme_requests.h"

namespace kw::gtk_platform {

namespace {

using platform::Json;

// A byte reply not fetched within this time belonged to a page that went away.
constexpr auto kTicketLifetime = std::chrono::seconds(60);

// Invalid UTF-8 is replaced rather than thrown on, so a stray byte in an error text or id cannot
// keep a reply from being built.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// One page call waiting for its reply.
struct PageBridge::Call {
  // The call owns one reference to the reply and one to the context, and drops both when the last
  // holder of the shared object lets go.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::uint64_t view_id = 0;
  std::uint64_t generation = 0;
  Json id;
  std::string command;
  std::string event;  // for "event:listen"

  ~Call() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
};

PageBridge::PageBridge(ViewTable& views, Post post, std::string local_origin)
    : views_(views), post_(std::move(post)), local_origin_(std::move(local_origin)) {}

void PageBridge::set_handler(std::function<void(platform::Invocation)> handler) {
  handler_ = std::move(handler);
}

void PageBridge::attach(WebKitUserContentManager* content, const std::string& page_script,
                        const std::string& world_script) {
  WebKitUserScript* api =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, api);
  webkit_user_script_unref(api);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  // Registering the handler for the bridge world makes it visible to the relay script and not to
  // scripts in the page's own world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The signal carries a bare `this`, so the bridge must outlive the content managers it is
  // attached to.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
}

gboolean PageBridge::on_message(WebKitUserContentManager* content, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->receive(content, value, reply);
  // TRUE tells WebKit that the message is taken care of, though the answer itself may come later
  // through the referenced reply.
  return TRUE;
}

void PageBridge::receive(WebKitUserContentManager* content, JSCValue* value,
                         WebKitScriptMessageReply* reply) {
  // Every message gets its answer. One that yields no id is refused as an error of the
  // message itself: the relay, which knows the id it sent, hands that to the page.
  const auto refuse = [reply](const char* text) {
    webkit_script_message_reply_return_error_message(reply, text);
  };
  // The view is found from the content manager that raised the signal, so nothing in the message
  // can name another window.
  View* view = views_.by_content(content);
  if (!view || !jsc_value_is_string(value)) {
    refuse("The page's call cannot be read");
    return;
  }

  char* raw = jsc_value_to_string(value);
  // The relay's message: [page URL, page origin, the page's call as JSON text]. The first two are
  // read by the relay in its own world, out of the page's reach.
  const JsonMessage outer = read_json_message(std::string("{\"m\":") + raw + "}");
  g_free(raw);
  const auto m = outer.value.find("m");
  if (!outer.error.empty() || m == outer.value.end() || !m->is_array() || m->size() != 3 ||
      !(*m)[0].is_string() || !(*m)[1].is_string() || !(*m)[2].is_string()) {
    refuse("The page's call cannot be read");
    return;
  }
  // The id is checked before other errors, because a failure with an id can go back as an ordinary
  // reply to that call, while one without can only fail the message.
  PageCall page_call = read_page_call((*m)[2].get_ref<const std::string&>());
  if (!page_call.has_id) {
    refuse(page_call.error.empty() ? "The page's call has no id" : page_call.error.c_str());
    return;
  }

  auto call = std::make_shared<Call>();
  // The answer may be given after this signal handler returns, so the reply and the context need
  // references of their own.
  call->reply = webkit_script_message_reply_ref(reply);
  call->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The view is remembered by id and generation instead of by pointer, as it may be gone or
  // changed when the answer comes.
  call->view_id = view->id;
  call->generation = view->generation;
  call->id = std::move(page_call.id);

  if (!page_call.error.empty() || !handler_) {
    finish(*call,
           platform::Reply::fail(handler_ ? page_call.error : "The page bridge is not ready"));
    return;
  }
  // This is read only once the error is known to be empty, so read_page_call has to set a command
  // whenever it reports no error.
  call->command = *page_call.command;
  const Json& args = page_call.args;
  // The event name is copied now because `args` refers to the value that is moved into the
  // invocation below.
  if (call->command == "event:listen" && args.is_object() && args.contains("event") &&
      args["event"].is_string())
    call->event = args["event"].get<std::string>();

  platform::Invocation inv;
  inv.command = call->command;
  inv.payload = std::move(page_call.args);
  inv.payload_error = std::move(page_call.args_error);
  inv.window = view->label;
  inv.url = (*m)[0].get<std::string>();
  // The whole origin must match, and it comes from the relay's part of the message, not from the
  // page's call text.
  inv.local_page = (*m)[1].get<std::string>() == local_origin_;
  // The responder only posts, so `finish` touches the tickets, the views and WebKit's objects on
  // the loop. Its copy of `call` keeps the reply alive until then.
  inv.respond = [this, call](platform::Reply r) {
    post_([this, call, r = std::move(r)]() mutable { finish(*call, std::move(r)); });
  };
  handler_(std::move(inv));
}

// Writes one JSON object with the id and a single outcome, such as {"id":7,"ok":null}. The page
// script tells the outcomes apart by the key: "err", "bytes" or "ok".
void PageBridge::finish(Call& call, platform::Reply reply) {
  std::string text = "{\"id\":" + dump(call.id) + ",";
  switch (reply.kind) {
    case platform::Reply::Kind::kError:
      text += "\"err\":" + dump(Json(reply.error)) + "}";
      break;
    case platform::Reply::Kind::kBytes:
      text += "\"bytes\":" +
              dump(Json(bytes_base_ + keep_bytes(call.view_id, std::move(reply.bytes)))) + "}";
      break;
    case platform::Reply::Kind::kJson:
      // A ready `json_text` is put in as it stands, so it must be one complete JSON value.
      text += "\"ok\":" + (reply.json_text.empty() ? dump(reply.value) : reply.json_text) + "}";
      // Listening counts only after the program has accepted it, and only if the view still has
      // the generation it had at the time of the call.
      if (!call.event.empty())
        if (View* v = views_.by_id(call.view_id); v && v->generation == call.generation)
          v->listened.insert(call.event);
      break;
  }
  JSCValue* v = jsc_value_new_string(call.context, text.c_str());
  webkit_script_message_reply_return_value(call.reply, v);
  g_object_unref(v);
}

std::string PageBridge::keep_bytes(std::uint64_t view_id, platform::Bytes bytes) {
  const auto now = std::chrono::steady_clock::now();
  // Old tickets are cleared only when a new one is made, so an unfetched reply can stay longer
  // than the lifetime if no other byte reply follows.
  for (auto it = tickets_.begin(); it != tickets_.end();)
    it = now - it->second.made > kTicketLifetime ? tickets_.erase(it) : std::next(it);
  std::string ticket = random_token(16);
  tickets_[ticket] = Ticket{view_id, std::move(bytes), now};
  return ticket;
}

void PageBridge::forget(std::uint64_t view_id) {
  for (auto it = tickets_.begin(); it != tickets_.end();)
    it = it->second.view_id == view_id ? tickets_.erase(it) : std::next(it);
}

std::optional<platform::Bytes> PageBridge::take_bytes(const std::string& ticket) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return std::nullopt;
  platform::Bytes bytes = std::move(it->second.bytes);
  tickets_.erase(it);
  return bytes;
}

void PageBridge::serve_bytes(WebKitURISchemeRequest* request) {
  const std::string path = webkit_uri_scheme_request_get_path(request)
                               ? webkit_uri_scheme_request_get_path(request)
                               : "";
  const std::string prefix = "/bytes/";
  View* view = views_.by_web_view(webkit_uri_scheme_request_get_web_view(request));
  // For "/bytes/ab12" the ticket looked up is "ab12". Finding it does not use it up, so a request
  // from the wrong view leaves it for the right one.
  auto it = path.starts_with(prefix) ? tickets_.find(path.substr(prefix.size())) : tickets_.end();
  // A ticket is good once, and only for the view whose page made the call.
  if (it == tickets_.end() || !view || it->second.view_id != view->id) {
    finish_scheme_request(request, {404, {{"access-control-allow-origin", "*"}}, {}});
    return;
  }
  platform::Bytes bytes = std::move(it->second.bytes);
  tickets_.erase(it);
  finish_scheme_request(request, {200,
                                  {{"content-type", "application/octet-stream"},
                                   {"access-control-allow-origin", "*"},
                                   {"cache-control", "no-store"}},
                                  std::move(bytes)});
}

void PageBridge::deliver(const std::string& target, const std::string& event,
                         const std::string& payload_json) {
  std::string detail;
  for (const auto& v : views_.all()) {
    if ((target != "*" && v->label != target) || !v->listened.count(event)) continue;
    // The text is built at the first matching view and shared by the rest. `payload_json` goes in
    // unquoted and must already be valid JSON.
    if (detail.empty())
      detail = "{\"event\":" + dump(Json(event)) + ",\"payload\":" + payload_json + "}";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The key "d" becomes the variable `d` in the delivery body, so the two names must stay the
    // same.
    g_variant_dict_insert_value(&args, "d", g_variant_new_string(detail.c_str()));
    webkit_web_view_call_async_javascript_function(
        v->web_view, event_delivery_body(), -1, g_variant_dict_end(&args), kBridgeWorld, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* r = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (r) g_object_unref(r);
          if (error) g_error_free(error);  // the page went away meanwhile: nothing to tell
        },
        nullptr);
  }
}

}  // namespace kw::gtk_platform
