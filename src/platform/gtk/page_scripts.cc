/*
 * Supplies the JavaScript that joins a page to the shell. The page script numbers each call,
 * stores its promise and raises a DOM event; the relay in the isolated world posts that call to
 * the native handler and raises the answer as another event, which settles the promise. Shell
 * events come in through the isolated world too and reach the handlers that the page script has
 * stored by event name.
 */
#include "platform/gtk/page_scripts.h"

#include <nlohmann/json.hpp>

namespace kw::gtk_platform {

// Calls, replies and events cross between the page's world and the isolated one as DOM events
// carrying JSON text: strings are the one kind of value both worlds read alike.
std::string page_api_script() {
  // A promise is stored before its call is dispatched, so the reply finds it, and it is removed on
  // the first reply, so a repeated id does nothing. The first call, invoke("x"), sends
  // {"id":1,"cmd":"x","args":{}}. A "bytes" answer is settled only after the fetch ends. Listener
  // ids are the values the program returns for "event:listen". An error thrown by one handler is
  // thrown again from a timer, so the remaining handlers still run.
  return R"JS((function () {
  "use strict";
  if (window.KestrelWing) return;
  var pending = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var videoBase = null;

  function send(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var detail;
      try {
        detail = JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String(err && err.message || err));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      window.dispatchEvent(new CustomEvent("kestrelwing:call", { detail: detail }));
    });
  }

  function fetchBytes(address) {
    return fetch(address, { method: "POST", cache: "no-store" }).then(function (res) {
      if (!res.ok) throw new Error("The reply's bytes are gone");
      return res.arrayBuffer();
    });
  }

  window.addEventListener("kestrelwing:reply", function (e) {
    var r;
    try { r = JSON.parse(e.detail); } catch (_) { return; }
    var p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (typeof r.err === "string") p.reject(r.err);
    else if (typeof r.bytes === "string")
      fetchBytes(r.bytes).then(p.resolve, function (err) { p.reject(String(err && err.message || err)); });
    else p.resolve(r.ok);
  });

  window.addEventListener("kestrelwing:event", function (e) {
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    var handlers = listeners.get(m.event);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (h) {
      try { h({ event: m.event, payload: m.payload }); }
      catch (err) { setTimeout(function () { throw err; }); }
    });
  });

  window.addEventListener("kestrelwing:init", function (e) {
    if (typeof e.detail === "string") videoBase = e.detail;
  });
  window.dispatchEvent(new CustomEvent("kestrelwing:hello"));

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The handler must be a function");
    return send("event:listen", { event: event }).then(function (id) {
      var handlers = listeners.get(event);
      if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
      handlers.set(id, handler);
      return function unlisten() {
        var hs = listeners.get(event);
        if (!hs || !hs.delete(id)) return Promise.resolve();
        if (hs.size === 0) listeners.delete(event);
        return send("event:unlisten", { event: event, eventId: id }).then(function () {});
      };
    });
  }

  var api = Object.freeze({
    invoke: function (command, args) { return send(command, args); },
    listen: listen,
    emit: function (event, payload) {
      return send("event:emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return send("event:emit_to",
                  { target: label, event: event, payload: payload === undefined ? null : payload });
    },
    videoUrl: function (vid) {
      return videoBase === null ? null : videoBase + encodeURIComponent(String(vid));
    }
  });
  Object.defineProperty(window, "KestrelWing", { value: api, enumerable: true });
})();
)JS";
}

// The video base gets across whichever script runs first. If the relay is first, its own
// announcement goes unheard but it answers the page script's hello; if the page script is first,
// its hello is lost but it already listens when the relay announces.
std::string bridge_world_script(const std::vector<std::string>& video_origins,
                                const std::string& video_base) {
  // JSON text is also a valid JavaScript literal, so quotes and backslashes in these values are
  // escaped and cannot end the string early.
  const std::string origins = nlohmann::json(video_origins).dump();
  const std::string base = nlohmann::json(video_base).dump();
  // The relay reads the id itself so that, when the native side refuses a message, it can still
  // reject the right promise. Call text that is not valid JSON is dropped, since there is no id to
  // answer.
  return "(function () {\n  \"use strict\";\n  var VIDEO_ORIGINS = " + origins +
         ";\n  var VIDEO_BASE = " + base + ";\n" +
         R"JS(  var handler = window.webkit.messageHandlers.kestrelwing;

  function announce() {
    if (VIDEO_ORIGINS.indexOf(location.origin) >= 0)
      window.dispatchEvent(new CustomEvent("kestrelwing:init", { detail: VIDEO_BASE }));
  }
  window.addEventListener("kestrelwing:hello", announce);
  announce();

  function reply(text) {
    window.dispatchEvent(new CustomEvent("kestrelwing:reply", { detail: text }));
  }

  window.addEventListener("kestrelwing:call", function (e) {
    if (typeof e.detail !== "string") return;
    var id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    handler.postMessage(JSON.stringify([location.href, location.origin, e.detail])).then(
      function (text) { reply(text); },
      function (err) { reply(JSON.stringify({ id: id, err: String(err && err.message || err) })); });
  });
})();
)JS";
}

// WebKit runs this text as a function body with `d` as its argument, so the event's JSON is passed
// as a value and needs no quoting into the script.
const char* event_delivery_body() {
  return "window.dispatchEvent(new CustomEvent('kestrelwing:event', { detail: d })); return null;";
}

}  // namespace kw::gtk_platform
