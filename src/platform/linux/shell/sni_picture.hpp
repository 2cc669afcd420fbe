#pragma once
// The tray item's picture as StatusNotifierItem hosts read it, and the answer to their reads on
// the bus's worker thread.

#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

class BusLink;

// The picture as hosts read it, shared with the bus link's thread: IconPixmap is answered
// there, so a host reading every new frame never wakes the UI thread. It is kept as hosts
// read it, ARGB32 in network byte order, converted once per picture; the XEmbed icon, which
// wants it back as RGBA, is drawn only while it shows.
class Picture {
 public:
  // One thread replaces; any may read. The renderer hands over only pictures that differ from
  // the one before, so no host is sent the picture it shows already.
  void replace(const Image& image) {
    const std::size_t size = image.rgba.size() / 4 * 4;
    std::vector<std::uint8_t> argb(size);
    for (std::size_t i = 0; i < size; i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    std::lock_guard<std::mutex> held(mutex_);
    width_ = image.width;
    height_ = image.height;
    argb_.swap(argb);
  }

  Image image() {
    std::lock_guard<std::mutex> held(mutex_);
    Image image{width_, height_, {}};
    image.rgba.resize(argb_.size());
    for (std::size_t i = 0; i < argb_.size(); i += 4) {
      image.rgba[i] = argb_[i + 1];
      image.rgba[i + 1] = argb_[i + 2];
      image.rgba[i + 2] = argb_[i + 3];
      image.rgba[i + 3] = argb_[i];
    }
    return image;
  }

  // Appends the picture as a(iiay): one pixmap.
  void append_pixmap(DBusMessageIter* into);

 private:
  std::mutex mutex_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> argb_;
};

// Answers the hosts' Get(IconPixmap) of the item on the link's thread, within each caller's
// allowance.
class PictureReads {
 public:
  explicit PictureReads(std::shared_ptr<Picture> picture);
  ~PictureReads();
  // Whether the message was such a read, now answered.
  bool answer(BusLink& link, DBusMessage* message);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexolin_lib::platform::linux_backend
