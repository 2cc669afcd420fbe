#pragma once
// A StatusNotifierWatcher and host of our own for tests: it owns the watcher name on the
// session bus, records the items that register, and reads and drives them as a panel would
// (IconPixmap, Activate, the dbusmenu layout and its click events).

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexolin_test {

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // network byte order, as sent
};

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::string type;  // "separator" or empty
};

class SniHost {
 public:
  // A watcher that answers each registration only `answer_after` it came, as a shell still
  // starting does.
  explicit SniHost(std::chrono::milliseconds answer_after = std::chrono::milliseconds(0));
  ~SniHost();
  SniHost(const SniHost&) = delete;

  bool wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string item() const;
  std::vector<Pixmap> icon_pixmaps();
  std::string string_property(const std::string& name);
  int new_icon_signals() const { return new_icons_; }
  // From now on the host reads the picture after every NewIcon, as desktops' hosts do.
  void read_every_picture() { reads_every_picture_ = true; }
  int pictures_read() const { return pictures_read_; }
  int registrations() const { return registrations_; }
  // How many registrations had come when the first was answered; -1 before.
  int registrations_when_answered() const { return registrations_when_answered_; }
  void activate(int x, int y);
  // A middle click, as hosts report it.
  void secondary_activate(int x, int y);
  // Asks the item to show its own menu at that point.
  void context_menu(int x, int y);
  std::vector<MenuEntry> menu();
  void click_menu(int id);
  // Drops the item as a host that failed to set it up does, telling its watcher's clients.
  void drop_item();

 private:
  void serve();
  GVariant* call(const std::string& interface, const std::string& path, const std::string& method,
                 GVariant* parameters, const GVariantType* reply_type);

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string item_;
  std::mutex read_mutex_;
  std::chrono::steady_clock::time_point last_picture_read_;
  std::atomic<int> new_icons_{0};
  std::atomic<bool> reads_every_picture_{false};
  std::atomic<int> pictures_read_{0};
  const std::chrono::milliseconds answer_after_;
  std::atomic<int> registrations_{0};
  std::atomic<int> registrations_when_answered_{-1};
  guint owner_ = 0;
  guint registration_ = 0;
  guint subscription_ = 0;
};

}  // namespace vexolin_test
