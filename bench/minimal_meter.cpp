// The least a tray meter of the program's rhythm can cost, to measure the program against (not
// shipped): it records the default output's monitor in the program's 50 ms fragments, runs one
// 2048-point FFT a packet, draws eight bars into a 64 × 64 picture and publishes it as a
// StatusNotifierItem's NewIcon on one libdbus connection, whose reads (the host's IconPixmap)
// it answers on the same one thread, the client library's loop. No smoothing, no panel, no
// rest in silence: a floor, not a product.
//   vexolin-minimal-meter

#include <dbus/dbus.h>
#include <fftw3.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// At 2400 frames this must stay no smaller than kFftSize: Meter::publish reads the last kFftSize
// frames of a fragment, and a shorter one would make its offset negative.
constexpr int kFragmentFrames = kRate / 20;  // 50 ms
constexpr int kFftSize = 2048;
constexpr int kSide = 64;
// Picture::draw gives each bar a cell of eight columns, so kBars * 8 must not exceed kSide.
constexpr int kBars = 8;
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The picture hosts read: ARGB32 in network byte order, as the protocol has it.
class Picture {
 public:
  // Starts from a zeroed buffer, so whatever no bar covers stays fully transparent, and swaps it
  // in once finished. Columns 1 to 6 of each eight-column cell are painted, which leaves two empty
  // columns between neighbours.
  void draw(const std::array<float, kBars>& levels) {
    std::vector<std::uint8_t> pixels(kSide * kSide * 4, 0);
    for (int bar = 0; bar < kBars; ++bar) {
      // Cut to whole rows, counted up from the bottom: 0.5 gives 32, so rows 32 to 63 are painted,
      // and a level below 1/64 paints none.
      const int height = static_cast<int>(std::clamp(levels[bar], 0.0f, 1.0f) * kSide);
      for (int y = kSide - height; y < kSide; ++y)
        for (int x = bar * 8 + 1; x < bar * 8 + 7; ++x) {
          std::uint8_t* pixel = &pixels[(y * kSide + x) * 4];
          pixel[0] = 0xFF;  // alpha
          pixel[1] = 0x40;
          pixel[2] = 0xD0;
          pixel[3] = 0x60;
        }
    }
    pixels_.swap(pixels);
  }

  // Appends the picture as the variant a(iiay) of a Get reply.
  void append(DBusMessageIter* reply) {
    // One iterator per nesting level. While a container is open its parent must not be appended
    // to, so they are closed innermost first.
    DBusMessageIter variant, array, entry, bytes;
    dbus_message_iter_open_container(reply, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(iiay)", &array);
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    const dbus_int32_t side = kSide;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
    const std::uint8_t* data = pixels_.data();
    // libdbus wants the address of the data pointer and a count of elements, here 64 * 64 * 4 =
    // 16384 bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                         static_cast<int>(pixels_.size()));
    dbus_message_iter_close_container(&entry, &bytes);
    dbus_message_iter_close_container(&array, &entry);
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(reply, &variant);
  }

 private:
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(kSide * kSide * 4, 0);
};

// Written through Meter::publish and read by on_message, both run from the one PulseAudio loop, so
// it needs no lock.
Picture g_picture;

void append_string_variant(DBusMessageIter* reply, const char* text) {
  DBusMessageIter variant;
  dbus_message_iter_open_container(reply, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
  dbus_message_iter_close_container(reply, &variant);
}

// Properties.Get of the item: the picture, and plain strings for what else a host asks.
DBusHandlerResult on_message(DBusConnection* connection, DBusMessage* message, void*) {
  // Other method calls on the item's path get an empty return, so their caller is not left
  // waiting; messages that are not calls are passed back to libdbus.
  if (!dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get")) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* empty = dbus_message_new_method_return(message);
    dbus_connection_send(connection, empty, nullptr);
    dbus_message_unref(empty);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  const char* interface = nullptr;
  const char* property = nullptr;
  // Both strings point into `message` and must not be freed. If the arguments do not match,
  // libdbus answers the call with an error itself.
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                             &property, DBUS_TYPE_INVALID))
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  DBusMessage* reply = dbus_message_new_method_return(message);
  DBusMessageIter arguments;
  dbus_message_iter_init_append(reply, &arguments);
  if (std::strcmp(property, "IconPixmap") == 0)
    g_picture.append(&arguments);
  else if (std::strcmp(property, "Status") == 0)
    append_string_variant(&arguments, "Active");
  else
    append_string_variant(&arguments, "minimal-meter");
  // The connection keeps its own reference to a queued message, so this one can be dropped right
  // after.
  dbus_connection_send(connection, reply, nullptr);
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_HANDLED;
}

// Eight bands, an octave each from 78 Hz, as levels from 0 to 1 on a 60 dB scale.
std::array<float, kBars> band_levels(const fftwf_complex* bins) {
  std::array<float, kBars> levels{};
  const double hertz_per_bin = static_cast<double>(kRate) / kFftSize;
  for (int band = 0; band < kBars; ++band) {
    // At 23.4375 Hz a bin, band 0 (78 to 156 Hz) spans 3.3 to 6.7 and sums bins 3 to 5; band 1
    // starts at bin 6, so neighbours share none. Bin 0, the constant offset, is kept out.
    const int first = std::max(1, static_cast<int>(78.0 * std::pow(2.0, band) / hertz_per_bin));
    const int end =
        std::min(kFftSize / 2, static_cast<int>(78.0 * std::pow(2.0, band + 1) / hertz_per_bin));
    double power = 0;
    for (int bin = first; bin < std::max(end, first + 1); ++bin)
      power += bins[bin][0] * bins[bin][0] + bins[bin][1] * bins[bin][1];
    // The 1e-12 keeps the logarithm finite in silence, which gives -120 dB and level 0. A
    // full-scale sine exactly on a bin has power 1024 squared there, 0.25 after the division:
    // about -6 dB, level 0.9.
    const double decibels = 10 * std::log10(power / (kFftSize * kFftSize) + 1e-12);
    levels[band] = static_cast<float>(std::clamp((decibels + 60.0) / 60.0, 0.0, 1.0));
  }
  return levels;
}

// Analyses, draws and announces one picture a packet.
struct Meter {
  // Set by main before the loop runs; publish and on_bus use it unchecked.
  DBusConnection* connection = nullptr;
  std::vector<float> fragment = std::vector<float>(kFragmentFrames * kChannels);
  std::size_t filled = 0;  // bytes of `fragment`
  float* samples = fftwf_alloc_real(kFftSize);
  fftwf_complex* bins = fftwf_alloc_complex(kFftSize / 2 + 1);
  // Must be declared after both arrays, as members initialise in declaration order. FFTW_MEASURE
  // overwrites the arrays while planning, so the plan has to exist before samples are written.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kFftSize, samples, bins, FFTW_MEASURE);

  // Expects a full fragment. The signal carries no picture: a host reads IconPixmap in response,
  // which reaches on_message through on_bus, so the drawing has to be done before the signal goes
  // out.
  void publish() {
    // The oldest 2400 - 2048 = 352 frames are left out; the transform sees the newest part of the
    // packet.
    const int skipped = kFragmentFrames - kFftSize;
    for (int i = 0; i < kFftSize; ++i)
      samples[i] = 0.5f * (fragment[(skipped + i) * 2] + fragment[(skipped + i) * 2 + 1]);
    fftwf_execute(plan);
    g_picture.draw(band_levels(bins));
    DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon");
    dbus_connection_send(connection, signal, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(signal);
  }

  // The server's fragments, gathered into whole 50 ms packets.
  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto& meter = *static_cast<Meter*>(self);
    const void* data = nullptr;
    std::size_t size = 0;
    // Drains all that is readable, since one callback may stand for several fragments. The peeked
    // data stays valid only until pa_stream_drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      auto* target = reinterpret_cast<std::uint8_t*>(meter.fragment.data());
      const std::size_t whole = meter.fragment.size() * sizeof(float);
      for (std::size_t done = 0; done < size;) {
        // Packets need not line up with the server's fragments. With 19200 bytes to a packet, two
        // reads of 10000 bytes publish after 9200 of the second, and its last 800 open the next
        // packet.
        const std::size_t taken = std::min(size - done, whole - meter.filled);
        // A null pointer with a size marks a hole in the recording; silence of the same length
        // keeps the timing right.
        if (bytes)
          std::memcpy(target + meter.filled, bytes + done, taken);
        else
          std::memset(target + meter.filled, 0, taken);
        meter.filled += taken;
        done += taken;
        if (meter.filled == whole) {
          meter.publish();
          meter.filled = 0;
        }
      }
      pa_stream_drop(stream);
    }
  }

  // The host's reads, answered as they come, on the same thread.
  static void on_bus(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    DBusConnection* connection = static_cast<Meter*>(self)->connection;
    // A timeout of 0 keeps this from blocking the audio callbacks.
    dbus_connection_read_write(connection, 0);
    // Each dispatch handles one message. Those already read no longer make the socket readable, so
    // the queue is emptied here.
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }

  static void on_context(pa_context* context, void* self) {
    if (pa_context_get_state(context) == PA_CONTEXT_FAILED ||
        pa_context_get_state(context) == PA_CONTEXT_TERMINATED) {
      std::fprintf(stderr, "vexolin-minimal-meter: %s\n", pa_strerror(pa_context_errno(context)));
      _exit(1);
    }
    // The states on the way to ready need nothing; the stream can be created only once the context
    // is ready.
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_stream* stream = pa_stream_new(context, "meter", &spec, nullptr);
    // The fields left at zero matter only for playback. A maxlength of -1 lets the server choose
    // its largest buffer, and fragsize is one packet, 19200 bytes.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = kFragmentFrames * kChannels * sizeof(float);
    pa_stream_set_read_callback(stream, &Meter::on_read, self);
    // ADJUST_LATENCY has the server fit the source's latency to fragsize; the other flag lets an
    // idle device suspend although it is being recorded.
    pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attributes,
                             static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                            PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND));
  }
};

}  // namespace

int main() {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (!connection) {
    std::fprintf(stderr, "vexolin-minimal-meter: %s\n", error.message);
    return 1;
  }
  // Process 4242 asks for org.kde.StatusNotifierItem-4242-1; the pid keeps instances apart.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  dbus_bus_request_name(connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  const DBusObjectPathVTable item{nullptr, &on_message, nullptr, nullptr, nullptr, nullptr};
  // The path is in place before the watcher hears of the item, so a host's first read finds its
  // handler.
  dbus_connection_register_object_path(connection, kItemPath, &item, nullptr);
  DBusMessage* registration =
      dbus_message_new_method_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
  const char* service = name.c_str();
  dbus_message_append_args(registration, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
  dbus_connection_send(connection, registration, nullptr);
  dbus_message_unref(registration);
  dbus_connection_flush(connection);

  Meter meter;
  meter.connection = connection;
  pa_mainloop* loop = pa_mainloop_new();
  pa_mainloop_api* api = pa_mainloop_get_api(loop);
  int bus_socket = -1;
  dbus_connection_get_unix_fd(connection, &bus_socket);
  // Watching the bus socket in PulseAudio's loop is what puts both libraries on one thread.
  api->io_new(api, bus_socket, PA_IO_EVENT_INPUT, &Meter::on_bus, &meter);
  pa_context* context = pa_context_new(api, "vexolin-minimal-meter");
  pa_context_set_state_callback(context, &Meter::on_context, &meter);
  pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
  int status = 0;
  // No callback here quits the loop; a lost context ends the process from on_context.
  pa_mainloop_run(loop, &status);
  return status;
}
