/*
 * Implements the audio engine on the Windows audio session API over COM. listDevices joins COM for
 * the call, creates a device enumerator and lists the active endpoints of one direction with their
 * names and default flag. openCapture builds a WindowsCaptureStream, which joins COM for its
 * lifetime, overwrites the engine's mix format in place with the requested mono float format,
 * initialises a shared-mode client (loopback for outputs) and starts it. The stream is then polled
 * by nextPacketSize, getPacket and releasePacket in that order, each mapping one capture-client
 * call.
 */
#include "service/audio/windows_audio_engine.h"

#include "service/audio/com_ptr.h"
#include "service/platform/wide_text.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propsys.h>

#include <cstddef>
#include <vector>

namespace qv {

// These checks let a WAVEFORMATEX from the engine be read and written as a WaveFormat through a
// pointer cast.
static_assert(sizeof(WAVEFORMATEX) == sizeof(WaveFormat));
static_assert(offsetof(WAVEFORMATEX, nChannels) == offsetof(WaveFormat, channels));
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == offsetof(WaveFormat, samplesPerSec));
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == offsetof(WaveFormat, avgBytesPerSec));
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == offsetof(WaveFormat, blockAlign));
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == offsetof(WaveFormat, bitsPerSample));
static_assert(offsetof(WAVEFORMATEX, cbSize) == offsetof(WaveFormat, extraSize));

namespace wasapi {

DWORD streamFlagsOf(AudioDeviceType type) {
  // An output endpoint is captured in loopback mode, recording what it renders; auto-convert lets
  // the shared engine accept the requested format in place of its mix format.
  return type == AudioDeviceType::output ? streamFlagAutoConvertPcm | streamFlagLoopback
                                         : streamFlagAutoConvertPcm;
}

std::int64_t bufferDurationOf(const CaptureConfig &config) {
  // Milliseconds to 100-nanosecond units: 20 ms becomes 200000.
  return static_cast<std::int64_t>(config.bufferDurationMs) * 10000;
}

std::string endpointName(const std::optional<std::string> &deviceName,
                         const std::optional<std::string> &interfaceName) {
  // The endpoint's friendly name comes first, then its interface's, then "Unknown"; an empty name
  // counts as missing.
  if (deviceName && !deviceName->empty())
    return *deviceName;
  if (interfaceName && !interfaceName->empty())
    return *interfaceName;
  return "Unknown";
}

bool isSilent(DWORD flags) {
  return (flags & bufferFlagSilent) != 0;
}

AudioPacket packetOf(const BYTE *data, UINT32 frames, DWORD flags, const WaveFormat &format,
                     std::vector<BYTE> &silence) {
  if (!isSilent(flags))
    return AudioPacket{data, frames};
  // The zeros have the packet's byte size: 480 frames at a block of 8 bytes give 3840 bytes. The
  // buffer is reused, so the pointer lasts until the next silent packet.
  silence.assign(static_cast<std::size_t>(frames) * format.blockAlign, 0);
  return AudioPacket{silence.data(), frames};
}

} // namespace wasapi

namespace {

constexpr const char *comFailed = "failed to initialize COM";
constexpr const char *enumerateFailed = "failed to enumerate audio devices";
constexpr const char *defaultFailed = "failed to get default audio device";
constexpr const char *defaultIdFailed = "failed to get default audio device id";
constexpr const char *countFailed = "failed to get audio device count";
constexpr const char *deviceFailed = "failed to get audio device";
constexpr const char *deviceIdFailed = "failed to get audio device id";
constexpr const char *propertyStoreFailed = "failed to open property store";
constexpr const char *propertyValueFailed = "failed to get property value";
constexpr const char *activateFailed = "failed to activate audio client";
constexpr const char *mixFormatFailed = "failed to get mix format";
constexpr const char *initializeFailed = "failed to initialize audio client";
constexpr const char *captureClientFailed = "failed to get audio capture client";
constexpr const char *startFailed = "failed to start audio client";
constexpr const char *packetSizeFailed = "failed to get next packet size";
constexpr const char *bufferFailed = "failed to get buffer";

void check(HRESULT result, const char *message) {
  if (FAILED(result))
    throw AudioEngineError(static_cast<std::int32_t>(result), message);
}

// COM on the calling thread while the object lives, unless the thread is
// already in another apartment (which serves the calls as well).
class JoinedApartment {
public:
  JoinedApartment() : joined_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    // RPC_E_CHANGED_MODE means the thread is in another apartment: not an error, and nothing is
    // joined.
    if (joined_ != RPC_E_CHANGED_MODE)
      check(joined_, comFailed);
  }
  ~JoinedApartment() {
    // Every successful call, including one that found COM already joined the same way, needs its
    // own CoUninitialize.
    if (SUCCEEDED(joined_))
      CoUninitialize();
  }
  JoinedApartment(const JoinedApartment &) = delete;
  JoinedApartment &operator=(const JoinedApartment &) = delete;

private:
  HRESULT joined_;
};

// COM on the calling thread for as long as the object lives.
class ComApartment {
public:
  // Any failure throws, also for a thread already in another apartment; a throwing constructor
  // runs no destructor, so CoUninitialize only follows a successful join.
  ComApartment() { check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), comFailed); }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment &) = delete;
  ComApartment &operator=(const ComApartment &) = delete;
};

ComPtr<IMMDeviceEnumerator> createEnumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT result =
      CoCreateInstance(wasapi::clsidMMDeviceEnumerator, nullptr, wasapi::classContextAll,
                       wasapi::iidIMMDeviceEnumerator, enumerator.putVoid());
  // This failure leaves as a plain runtime_error with the code in its text, not as
  // AudioEngineError.
  if (FAILED(result))
    throw std::runtime_error("failed to create the audio device enumerator (" +
                             std::to_string(static_cast<std::int32_t>(result)) + ")");
  return enumerator;
}

std::string idOf(IMMDevice &device, const char *message) {
  CoTaskMemPtr<wchar_t> id;
  // The id string lives in COM task memory and is freed by the CoTaskMemPtr.
  check(device.GetId(id.put()), message);
  return toUtf8(id.get());
}

class PropVariant {
public:
  PropVariant() { PropVariantInit(&value); }
  ~PropVariant() { PropVariantClear(&value); }
  PropVariant(const PropVariant &) = delete;
  PropVariant &operator=(const PropVariant &) = delete;

  PROPVARIANT value;
};

// The text of a property; none when the property is empty (or holds no text).
std::optional<std::string> getPropValue(IPropertyStore &store, const PROPERTYKEY &key) {
  PropVariant variant;
  check(store.GetValue(key, &variant.value), propertyValueFailed);
  // A property that is unset or holds a non-text type reads as none, so endpointName falls back.
  if (variant.value.vt != VT_LPWSTR || !variant.value.pwszVal)
    return std::nullopt;
  return toUtf8(variant.value.pwszVal);
}

class WindowsCaptureStream : public AudioCaptureStream {
public:
  WindowsCaptureStream(const AudioDevice &device, const CaptureConfig &config) {
    enumerator_ = createEnumerator();
    check(enumerator_->GetDevice(toWide(device.id).c_str(), device_.put()), deviceFailed);
    // IAudioClient3 is asked for and used through its IAudioClient methods.
    check(device_->Activate(wasapi::iidIAudioClient3, wasapi::classContextAll, nullptr,
                            client_.putVoid()),
          activateFailed);
    // mixFormat_ owns the record the engine returns; the next line rewrites it in place, so
    // Initialize below and every later format() see mono 32-bit float at config.sampleRate.
    check(client_->GetMixFormat(mixFormat_.put()), mixFormatFailed);
    getWaveFormat(format(), config);
    check(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, wasapi::streamFlagsOf(device.type),
                              wasapi::bufferDurationOf(config), 0, mixFormat_.get(), nullptr),
          initializeFailed);
    check(client_->GetService(wasapi::iidIAudioCaptureClient, capture_.putVoid()),
          captureClientFailed);
    check(client_->Start(), startFailed);
  }

  const WaveFormat &format() const override {
    return *reinterpret_cast<const WaveFormat *>(mixFormat_.get());
  }

  std::uint32_t nextPacketSize() override {
    UINT32 frames = 0;
    check(capture_->GetNextPacketSize(&frames), packetSizeFailed);
    // The size is in frames of the requested format.
    return frames;
  }

  // A packet that the engine marks silent is silence whatever its buffer
  // holds (the engine need not write it).
  AudioPacket getPacket() override {
    BYTE *data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // The packet stays held until releasePacket, which must come before the next GetBuffer.
    check(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr), bufferFailed);
    return wasapi::packetOf(data, frames, flags, format(), silence_);
  }

  void releasePacket(std::uint32_t frames) noexcept override { capture_->ReleaseBuffer(frames); }

private:
  WaveFormat &format() { return *reinterpret_cast<WaveFormat *>(mixFormat_.get()); }

  // Released in reverse: the interfaces, the mix format, then COM itself.
  ComApartment apartment_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<IMMDevice> device_;
  ComPtr<IAudioClient> client_;
  CoTaskMemPtr<WAVEFORMATEX> mixFormat_;
  ComPtr<IAudioCaptureClient> capture_;
  std::vector<BYTE> silence_; // the zeros of a packet marked silent
};

} // namespace

std::vector<AudioDevicePtr> wasapi::listEndpoints(IMMDeviceEnumerator &enumerator,
                                                  AudioDeviceType type) {
  const EDataFlow flow = type == AudioDeviceType::output ? eRender : eCapture;

  ComPtr<IMMDeviceCollection> collection;
  // Only active endpoints are listed; disabled or unplugged ones are skipped.
  check(enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put()),
        enumerateFailed);
  // A machine without an endpoint of this kind (no microphone) has no
  // default either: that is an empty list, not a failure.
  ComPtr<IMMDevice> defaultDevice;
  HRESULT found = enumerator.GetDefaultAudioEndpoint(flow, eMultimedia, defaultDevice.put());
  std::string defaultId;
  // Any other failure of the default lookup throws and ends the listing.
  if (found != wasapi::errorNotFound) {
    check(found, defaultFailed);
    defaultId = idOf(*defaultDevice.get(), defaultIdFailed);
  }
  UINT count = 0;
  check(collection->GetCount(&count), countFailed);

  std::vector<AudioDevicePtr> devices;
  // Any failing step for one endpoint throws and discards the whole list.
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    check(collection->Item(index, device.put()), deviceFailed);
    auto id = idOf(*device.get(), deviceIdFailed);
    ComPtr<IPropertyStore> store;
    check(device->OpenPropertyStore(STGM_READ, store.put()), propertyStoreFailed);
    auto interfaceName = getPropValue(*store.get(), wasapi::deviceInterfaceFriendlyName);
    auto deviceName = getPropValue(*store.get(), wasapi::deviceFriendlyName);
    devices.push_back(std::make_shared<const AudioDevice>(
        AudioDevice{wasapi::endpointName(deviceName, interfaceName), type, id, id == defaultId}));
  }
  return devices;
}

std::vector<AudioDevicePtr> WindowsAudioEngine::listDevices(AudioDeviceType type) {
  // Listing runs on a thread of its own, which joins COM for the listing and
  // leaves it again. A thread that already joined a single-threaded apartment
  // (a window's thread) is refused a second join, and the calls below work
  // there as well.
  JoinedApartment apartment;
  // The enumerator is released before apartment, since it is declared after it.
  auto enumerator = createEnumerator();
  return wasapi::listEndpoints(*enumerator.get(), type);
}

std::unique_ptr<AudioCaptureStream> WindowsAudioEngine::openCapture(const AudioDevice &device,
                                                                    const CaptureConfig &config) {
  return std::make_unique<WindowsCaptureStream>(device, config);
}

} // namespace qv
