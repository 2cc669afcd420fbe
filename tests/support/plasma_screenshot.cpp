// Saves a region of a KWin session's screen as PNG, through KWin's screenshot interface
// (org.kde.KWin.ScreenShot2), which gives the picture as raw pixels through a pipe:
//   plasma-screenshot <output.png> <x> <y> <width> <height>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// QImage's formats that KWin hands out, by their numbers in Qt 5.
enum QtFormat : guint32 {
  kRgb32 = 4,
  kArgb32 = 5,
  kArgb32Premultiplied = 6,
  kRgbx8888 = 16,
  kRgba8888 = 17,
  kRgba8888Premultiplied = 18,
};

std::uint32_t number(GVariant* results, const char* key) {
  guint32 value = 0;
  g_variant_lookup(results, key, "u", &value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: plasma-screenshot <output.png> <x> <y> <width> <height>\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "plasma-screenshot: %s\n", error->message);
    return 1;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 1;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the writing end
  // KWin writes the picture once it has replied: the pipe is drained meanwhile.
  std::vector<guint8> data;
  std::thread reader([&] {
    guint8 chunk[65536];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;)
      if (got > 0)
        data.insert(data.end(), chunk, chunk + got);
      else if (errno != EINTR)
        break;
  });
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
      g_variant_new("(iiuua{sv}h)", std::atoi(argv[2]), std::atoi(argv[3]),
                    static_cast<guint32>(std::atoi(argv[4])),
                    static_cast<guint32>(std::atoi(argv[5])), &options, 0),
      G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr, nullptr, &error);
  g_object_unref(fds);  // closes our copy of the writing end
  if (!reply) {
    // The reader ends with the pipe, which KWin never held.
    reader.join();
    std::fprintf(stderr, "plasma-screenshot: %s\n", error->message);
    return 1;
  }
  reader.join();
  GVariant* results = g_variant_get_child_value(reply, 0);
  const std::uint32_t width = number(results, "width"), height = number(results, "height");
  const std::uint32_t stride = number(results, "stride"), format = number(results, "format");
  g_variant_unref(results);
  g_variant_unref(reply);
  if (width == 0 || height == 0 || data.size() < static_cast<std::size_t>(stride) * height) {
    std::fprintf(stderr, "plasma-screenshot: %zu bytes for %ux%u (stride %u)\n", data.size(), width,
                 height, stride);
    return 1;
  }
  const bool bgra = format == kRgb32 || format == kArgb32 || format == kArgb32Premultiplied;
  const bool rgba = format == kRgbx8888 || format == kRgba8888 || format == kRgba8888Premultiplied;
  if (!bgra && !rgba) {
    std::fprintf(stderr, "plasma-screenshot: picture format %u is not known here\n", format);
    return 1;
  }
  // The screen is opaque: its pixels are written as RGB whatever their alpha says.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                                      static_cast<int>(height));
  guint8* out = gdk_pixbuf_get_pixels(picture);
  const int out_stride = gdk_pixbuf_get_rowstride(picture);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const guint8* in = data.data() + y * stride + x * 4;
      guint8* pixel = out + y * out_stride + x * 3;
      pixel[0] = bgra ? in[2] : in[0];
      pixel[1] = in[1];
      pixel[2] = bgra ? in[0] : in[2];
    }
  const bool saved = gdk_pixbuf_save(picture, argv[1], "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    std::fprintf(stderr, "plasma-screenshot: %s\n", error->message);
    return 1;
  }
  return 0;
}
