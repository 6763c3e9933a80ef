/*
 * Bundles the notification sender, the folder chooser and the key store into one GuiServices
 * value; the first two are lambdas that forward when called, while the store is built at once.
 */
#include "platform/gtk/linux_desktop_services.h"

#include "platform/gtk/folder_picker.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/secrets.h"

namespace kw::gtk_platform {

linux_platform::GuiServices make_gui_services(const std::string& identifier,
                                              const std::string& app_name) {
  linux_platform::GuiServices gui;
  // Captures a copy of app_name, because the caller's string may be gone when a notification is
  // sent.
  gui.notify = [app_name](const std::string& title, const std::string& body) {
    return send_notification(app_name, title, body);
  };
  gui.pick_folder = [](const std::string& title,
                       std::function<void(std::optional<std::string>)> done) {
    pick_folder(title, std::move(done));
  };
  // The caller owns the store through the returned value.
  gui.secret_store = std::make_unique<SecretServiceKeyStore>(identifier);
  return gui;
}

}  // namespace kw::gtk_platform
