/*
 * Decodes PNG bytes held in memory into RGBA pixels with two libpng calls: the first reads the
 * header and so gives the size, the second writes the pixels straight into the image's own buffer.
 */
#include "shell_host/png_image.hpp"

#include <png.h>

#include <string>

namespace vexolin_lib {

Result<platform::Image> decode_png(std::span<const std::uint8_t> png) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, png.data(), png.size()))
    return err(std::string(reader.message));
  reader.format = PNG_FORMAT_RGBA;
  platform::Image image;
  image.width = reader.width;
  image.height = reader.height;
  // Four bytes a pixel, so a 16 by 16 icon takes 1024.
  image.rgba.resize(PNG_IMAGE_SIZE(reader));
  if (!png_image_finish_read(&reader, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = reader.message;
    png_image_free(&reader);
    return err(message);
  }
  return image;
}

}  // namespace vexolin_lib
