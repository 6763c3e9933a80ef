#include "platform/gtk/local_file_guard.h"

#include <gtk/gtk.h>

#include <string_view>

namespace kw::gtk_platform {

namespace {

bool is_file_uri(const char* uri) {
  // Lower case and interned, so it is compared, never freed; null for a text that is no URI.
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  return scheme && std::string_view(scheme) == "file";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (!is_file_uri(webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The drop targets that make a web view load what was dropped.
bool is_uri_target(std::string_view name) {
  return name == "text/uri-list" || name == "_NETSCAPE_URL" || name == "text/x-moz-url";
}

}  // namespace

void guard_against_local_files(WebKitWebView* web_view) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  GtkWidget* widget = GTK_WIDGET(web_view);
  GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
  if (!targets) return;
  int n = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &n);
  GtkTargetList* kept = gtk_target_list_new(nullptr, 0);
  for (int i = 0; i < n; ++i)
    if (!is_uri_target(entries[i].target))
      gtk_target_list_add(kept, gdk_atom_intern(entries[i].target, FALSE), entries[i].flags,
                          entries[i].info);
  gtk_target_table_free(entries, n);
  gtk_drag_dest_set_target_list(widget, kept);
  gtk_target_list_unref(kept);
}

}  // namespace kw::gtk_platform
