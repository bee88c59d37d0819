/*
 * Implements the PulseAudio engine by opening a PulseConnection of its own for each listing and
 * each capture stream and waiting on it on the calling thread. Listing first asks the server for
 * its default sink or source name, then collects sinks or non-monitor sources into AudioDevice
 * records marked against that name. A capture stream connects a mono float record stream and is
 * polled by nextPacketSize, getPacket and releasePacket in that order, which peek, hand out and
 * drop one fragment of the stream's read buffer. Every failure leaves as AudioEngineError through
 * PulseConnection::fail.
 */
#include "service/audio/pulse_audio_engine.h"

#include "service/audio/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <optional>
#include <vector>

namespace qv {

namespace {

constexpr const char *clientName = "Quorvex AI";
constexpr const char *streamName = "Quorvex AI capture";

constexpr const char *connectFailed = "failed to connect to the sound server";
constexpr const char *defaultFailed = "failed to get default audio device";
constexpr const char *enumerateFailed = "failed to enumerate audio devices";
constexpr const char *deviceFailed = "failed to get audio device";
constexpr const char *streamFailed = "failed to activate audio client";
constexpr const char *connectStreamFailed = "failed to initialize audio client";
constexpr const char *packetSizeFailed = "failed to get next packet size";

// libpulse info fields may be null; null becomes empty text, so the comparisons and the "Unknown"
// fallback work on std::string.
std::string textOf(const char *text) {
  return text ? text : "";
}

// The state of one list query: the libpulse callback reaches it through its userdata pointer and
// fills it while complete iterates the loop on this thread.
struct Listing {
  std::vector<AudioDevicePtr> devices;
  AudioDeviceType type;
  std::string defaultName;
  bool failed = false;
  bool done = false;

  void add(const char *name, const char *description) {
    auto id = textOf(name);
    auto label = textOf(description);
    devices.push_back(std::make_shared<const AudioDevice>(
        AudioDevice{label.empty() ? "Unknown" : label, type, id, id == defaultName}));
  }
  // libpulse ends a list with eol > 0 on success and eol < 0 on error; done tells apart an
  // operation that finished without ever signalling the end.
  void end(int eol) {
    failed = eol < 0;
    done = true;
  }
};

// The server's default sink or source name.
std::string defaultDeviceName(PulseConnection &connection, AudioDeviceType type) {
  std::optional<std::string> name;
  struct Query {
    AudioDeviceType type;
    std::optional<std::string> *name;
  } query{type, &name};
  connection.complete(pa_context_get_server_info(
                          connection.context(),
                          [](pa_context *, const pa_server_info *info, void *data) {
                            auto *q = static_cast<Query *>(data);
                            if (info)
                              *q->name = textOf(q->type == AudioDeviceType::output
                                                    ? info->default_sink_name
                                                    : info->default_source_name);
                          },
                          &query),
                      defaultFailed);
  // fail never returns, so the dereference below only runs with a value.
  if (!name)
    connection.fail(defaultFailed);
  return *name;
}

// The source that carries what a sink plays.
std::string monitorOf(PulseConnection &connection, const std::string &sink) {
  std::optional<std::string> monitor;
  connection.complete(pa_context_get_sink_info_by_name(
                          connection.context(), sink.c_str(),
                          [](pa_context *, const pa_sink_info *info, int, void *data) {
                            if (info)
                              *static_cast<std::optional<std::string> *>(data) =
                                  textOf(info->monitor_source_name);
                          },
                          &monitor),
                      deviceFailed);
  // A sink without a monitor source name cannot be recorded, so an empty name fails like a missing
  // reply.
  if (!monitor || monitor->empty())
    connection.fail(deviceFailed);
  return *monitor;
}

class PulseCaptureStream : public AudioCaptureStream {
public:
  PulseCaptureStream(const AudioDevice &device, const CaptureConfig &config,
                     std::chrono::milliseconds replyTimeout)
      : connection_(clientName, connectFailed, replyTimeout) {
    // Zeroed, then filled as mono 32-bit float at config.sampleRate: blockAlign 4, avgBytesPerSec
    // four times the rate.
    format_ = WaveFormat{};
    getWaveFormat(format_, config);
    const auto source =
        device.type == AudioDeviceType::output ? monitorOf(connection_, device.id) : device.id;

    // The spec mirrors format_, so the server converts the device's own format into exactly the
    // float32 mono layout that resampleAudioData reads.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format_.samplesPerSec,
                              static_cast<std::uint8_t>(format_.channels)};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    stream_ = pa_stream_new(connection_.context(), streamName, &spec, &map);
    if (!stream_)
      connection_.fail(streamFailed);

    // All bits set leaves an attribute to the server; only fragsize is chosen. Example: at 16000
    // per second avgBytesPerSec is 64000, so fragsize is 64000 * 5 / 1000 = 320 bytes, 80 frames.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize =
        static_cast<std::uint32_t>(format_.avgBytesPerSec * PulseAudioEngine::fragmentMs / 1000);
    // DONT_MOVE keeps the stream on this source, so a removed device fails the stream instead of
    // moving it; ADJUST_LATENCY lets the server size its latency from the buffer attributes.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    try {
      if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
        connection_.fail(connectStreamFailed);
      connection_.waitUntil(
          [this] {
            auto state = pa_stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(state))
              connection_.fail(connectStreamFailed);
            return state == PA_STREAM_READY;
          },
          connectStreamFailed);
    } catch (...) {
      // A throwing constructor runs no destructor, so the stream made above is released here;
      // connection_, already built, is torn down by its own destructor afterwards.
      pa_stream_unref(stream_);
      throw;
    }
  }

  // The connection_ member is destroyed only after this body, so the context still lives for both
  // calls.
  ~PulseCaptureStream() override {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  const WaveFormat &format() const override { return format_; }

  // Reads what the server has sent once per drain, when nothing that arrived
  // earlier waits: queries in the middle of a drain cost no system call, and
  // sound that arrives during a drain waits for the next one.
  std::uint32_t nextPacketSize() override {
    query();
    // Example: the first call of a pass peeks 0 bytes, dispatches once, peeks 320 bytes and
    // returns 80 frames; after release, a call that again peeks 0 with dispatched_ set returns 0
    // without dispatching and resets the flag, so the following pass dispatches again.
    if (bytes_ == 0 && !dispatched_) {
      connection_.dispatchPending();
      dispatched_ = true;
      query();
    }
    if (bytes_ == 0)
      dispatched_ = false; // the drain ends here
    return static_cast<std::uint32_t>(bytes_ / format_.blockAlign);
  }

  AudioPacket getPacket() override {
    const auto frames = static_cast<std::uint32_t>(bytes_ / format_.blockAlign);
    if (data_)
      return {data_, frames};
    // A hole in the stream stands for silence of its length.
    hole_.assign(frames, 0.0f);
    // hole_ is reused, so the returned pointer holds only until the next getPacket.
    return {hole_.data(), frames};
  }

  void releasePacket(std::uint32_t) noexcept override {
    // pa_stream_drop may only follow a peek that found data or a hole, which bytes_ > 0 records;
    // the frame count is not used because the whole fragment goes at once.
    if (bytes_ > 0)
      pa_stream_drop(stream_);
    data_ = nullptr;
    bytes_ = 0;
  }

private:
  // The fragment at the read index (the same one until it is dropped). A
  // stream whose device went away has failed; the server's error tells why.
  void query() {
    // Peeking without a drop returns the same fragment again, so repeated queries lose no sound.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY ||
        pa_stream_peek(stream_, &data_, &bytes_) < 0)
      connection_.fail(packetSizeFailed);
  }

  PulseConnection connection_;
  pa_stream *stream_ = nullptr;
  WaveFormat format_;
  bool dispatched_ = false;
  const void *data_ = nullptr;
  std::size_t bytes_ = 0;
  std::vector<float> hole_;
};

} // namespace

std::vector<AudioDevicePtr> PulseAudioEngine::listDevices(AudioDeviceType type) {
  PulseConnection connection(clientName, connectFailed, replyTimeout_);
  Listing listing{{}, type, defaultDeviceName(connection, type)};
  pa_operation *operation = nullptr;
  if (type == AudioDeviceType::output) {
    operation = pa_context_get_sink_info_list(
        connection.context(),
        [](pa_context *, const pa_sink_info *info, int eol, void *data) {
          auto *list = static_cast<Listing *>(data);
          if (eol != 0)
            return list->end(eol);
          list->add(info->name, info->description);
        },
        &listing);
  } else {
    operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context *, const pa_source_info *info, int eol, void *data) {
          auto *list = static_cast<Listing *>(data);
          if (eol != 0)
            return list->end(eol);
          if (info->monitor_of_sink == PA_INVALID_INDEX)
            list->add(info->name, info->description);
        },
        &listing);
  }
  connection.complete(operation, enumerateFailed);
  if (listing.failed || !listing.done)
    connection.fail(enumerateFailed);
  return std::move(listing.devices);
}

std::unique_ptr<AudioCaptureStream> PulseAudioEngine::openCapture(const AudioDevice &device,
                                                                  const CaptureConfig &config) {
  return std::make_unique<PulseCaptureStream>(device, config, replyTimeout_);
}

} // namespace qv
