#pragma once
// The tray item's picture as StatusNotifierItem hosts read it, and the answer to their reads on
// the bus's worker thread.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The picture as hosts read it, shared with the bus's worker thread: IconPixmap is answered
// there, so a host reading every new frame never wakes the UI thread. It is kept as hosts
// read it, ARGB32 in network byte order, converted once per picture into the buffer the
// replies share; the XEmbed icon, which wants it back as RGBA, is drawn only while it shows.
class Picture {
 public:
  // One thread replaces; any may read. The renderer hands over only pictures that differ from
  // the one before, so no host is sent the picture it shows already.
  void replace(const Image& image) {
    const std::size_t size = image.rgba.size() / 4 * 4;
    auto* argb = static_cast<std::uint8_t*>(g_malloc(size));
    for (std::size_t i = 0; i < size; i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    GBytes* bytes = g_bytes_new_take(argb, size);
    std::lock_guard<std::mutex> held(mutex_);
    width_ = image.width;
    height_ = image.height;
    if (bytes_) g_bytes_unref(bytes_);
    bytes_ = bytes;
  }

  Image image() {
    std::lock_guard<std::mutex> held(mutex_);
    Image image{width_, height_, {}};
    if (!bytes_) return image;
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes_, &size));
    image.rgba.resize(size);
    for (std::size_t i = 0; i < size; i += 4) {
      image.rgba[i] = argb[i + 1];
      image.rgba[i + 1] = argb[i + 2];
      image.rgba[i + 2] = argb[i + 3];
      image.rgba[i + 3] = argb[i];
    }
    return image;
  }

  GVariant* pixmap() {
    std::lock_guard<std::mutex> held(mutex_);
    GVariant* entry =
        g_variant_new("(ii@ay)", static_cast<gint32>(width_), static_cast<gint32>(height_),
                      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes_, TRUE));
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
  }

  ~Picture() {
    if (bytes_) g_bytes_unref(bytes_);
  }

 private:
  std::mutex mutex_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  GBytes* bytes_ = nullptr;
};

// Answers every Get(IconPixmap) of the item on the bus's worker thread, from `picture`, within
// each caller's allowance; the filter's id, for g_dbus_connection_remove_filter.
guint answer_picture_reads_on_the_bus_thread(GDBusConnection* bus,
                                             std::shared_ptr<Picture> picture);

}  // namespace vexolin_lib::platform::linux_backend
