// The Windows audio service under Wine, against the private PulseAudio server
// that scripts/test.sh starts: sink "Test_Speaker", virtual microphone
// "Test_Mic" fed through the sink "Test_Mic_Feed".

#include "core/asio_loop.h"
#include "service/audio/windows_audio_engine.h"
#include "service/audio/windows_audio_service.h"
#include "support/captured_log.h"
#include "support/sound_analysis.h"
#include "support/temp_dir.h"
#include "windows/support/wine.h"

#include <gtest/gtest.h>

#include <initguid.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Checks that the engine's own copies of the class, interface and property-key ids equal those the
// Windows headers define, so the engine can use them without the system's definitions.
TEST(WindowsAudioIds, AreTheSystemsOwn) {
  EXPECT_EQ(wasapi::clsidMMDeviceEnumerator, __uuidof(MMDeviceEnumerator));
  EXPECT_EQ(wasapi::iidIMMDeviceEnumerator, __uuidof(IMMDeviceEnumerator));
  EXPECT_EQ(wasapi::iidIAudioClient3, __uuidof(IAudioClient3));
  EXPECT_EQ(wasapi::iidIAudioCaptureClient, __uuidof(IAudioCaptureClient));
  EXPECT_EQ(wasapi::deviceInterfaceFriendlyName.fmtid, PKEY_DeviceInterface_FriendlyName.fmtid);
  EXPECT_EQ(wasapi::deviceInterfaceFriendlyName.pid, PKEY_DeviceInterface_FriendlyName.pid);
  EXPECT_EQ(wasapi::deviceFriendlyName.fmtid, PKEY_Device_FriendlyName.fmtid);
  EXPECT_EQ(wasapi::deviceFriendlyName.pid, PKEY_Device_FriendlyName.pid);
  EXPECT_EQ(wasapi::classContextAll, static_cast<DWORD>(CLSCTX_ALL));
}

TEST(WindowsAudioCapture, StreamFlagsAndBufferOfEachKind) {
  // Input streams ask only for PCM conversion; output streams add the loopback flag, because an
  // output endpoint is captured through loopback.
  EXPECT_EQ(wasapi::streamFlagsOf(AudioDeviceType::input), 0x80000000u);
  EXPECT_EQ(wasapi::streamFlagsOf(AudioDeviceType::output), 0x80020000u);
  EXPECT_EQ(wasapi::streamFlagsOf(AudioDeviceType::input),
            static_cast<DWORD>(AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM));
  EXPECT_EQ(wasapi::streamFlagsOf(AudioDeviceType::output),
            static_cast<DWORD>(AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_LOOPBACK));
  EXPECT_EQ(wasapi::bufferDurationOf(CaptureConfig{}), 500000);
}

TEST(WindowsAudioListing, NameOfAnEndpoint) {
  using Name = std::optional<std::string>;
  struct Case {
    Name device, interfaceName;
    std::string listed;
  };
  // The device name wins when set and not empty, else the interface name, else "Unknown"; an empty
  // string counts as missing.
  for (const auto &c :
       {Case{"Speakers (Desk)", "Desk Audio", "Speakers (Desk)"},
        Case{std::nullopt, "Desk Audio", "Desk Audio"}, Case{"", "Desk Audio", "Desk Audio"},
        Case{"", "", "Unknown"}, Case{std::nullopt, "", "Unknown"},
        Case{std::nullopt, std::nullopt, "Unknown"}})
    EXPECT_EQ(wasapi::endpointName(c.device, c.interfaceName), c.listed)
        << c.device.value_or("-") << " / " << c.interfaceName.value_or("-");
}

// The engine may leave the buffer of a packet it marks silent unwritten.
TEST(WindowsAudioCapture, APacketMarkedSilentIsZerosWhateverItsBufferHolds) {
  WaveFormat format{};
  // getWaveFormat fills the format for the default capture config, and its blockAlign sizes the
  // 160-frame buffer.
  getWaveFormat(format, CaptureConfig{});
  // Filled with 0x7f so that buffer content would show through if the silent flag were ignored.
  std::vector<BYTE> buffer(160 * format.blockAlign, 0x7f);
  std::vector<BYTE> silence;
  // A silent packet keeps its frame count but must read as zeros, so its data cannot point at the
  // 0x7f buffer.
  auto silent = wasapi::packetOf(buffer.data(), 160, AUDCLNT_BUFFERFLAGS_SILENT, format, silence);
  ASSERT_EQ(silent.frames, 160u);
  auto *samples = static_cast<const float *>(silent.data);
  EXPECT_TRUE(std::all_of(samples, samples + 160, [](float s) { return s == 0.0f; }));
  auto sound =
      wasapi::packetOf(buffer.data(), 160, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, format, silence);
  EXPECT_EQ(sound.data, buffer.data()) << "other flags leave the data as it is";
}

// An enumerator of a machine without an endpoint of one kind: no endpoint
// active, and no default (the system answers E_NOTFOUND).
class EmptyEnumerator : public IMMDeviceEnumerator, public IMMDeviceCollection {
public:
  explicit EmptyEnumerator(HRESULT defaultResult) : defaultResult_(defaultResult) {}

  // Only the calls the listing makes are answered: QueryInterface refuses every interface, and the
  // reference counts stay fixed at 1 because the fake lives on the stack.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD,
                                               IMMDeviceCollection **devices) override {
    *devices = this;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole,
                                                    IMMDevice **endpoint) override {
    *endpoint = nullptr;
    // The default look-up answers with whatever result the test chose, either not-found or another
    // failure.
    return defaultResult_;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice **device) override {
    *device = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT *count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT, IMMDevice **device) override {
    *device = nullptr;
    return E_INVALIDARG;
  }

private:
  HRESULT defaultResult_;
};

TEST(WindowsAudioListing, NoEndpointOfAKindListsNothingAndDoesNotFail) {
  EmptyEnumerator noMicrophone(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(wasapi::errorNotFound, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // Starts with one null entry so the checks below show that the listing replaced the vector with
  // an empty list.
  std::vector<AudioDevicePtr> devices{nullptr};
  EXPECT_NO_THROW(devices = wasapi::listEndpoints(noMicrophone, AudioDeviceType::input));
  EXPECT_TRUE(devices.empty());

  // Any other failure of the default's look-up is still a failure.
  EmptyEnumerator broken(E_OUTOFMEMORY);
  try {
    wasapi::listEndpoints(broken, AudioDeviceType::input);
    ADD_FAILURE() << "the listing passed a failed call";
  } catch (const AudioEngineError &error) {
    EXPECT_EQ(error.message, "failed to get default audio device");
    // The HRESULT is kept on the error as a signed 32-bit code.
    EXPECT_EQ(error.code, static_cast<std::int32_t>(E_OUTOFMEMORY));
  }
}

struct WindowsAudioServiceTest : ::testing::Test {
  // The library's capture timings for every field except the second, which is set to 200 ms.
  static constexpr CaptureTimings timings{captureStartTimeout, std::chrono::milliseconds(200),
                                          capturePollInterval, captureSilenceHoldOff};

  // The scope makes this loop the current event loop while the fixture lives; the tests drive it
  // through loop->runUntil.
  std::shared_ptr<AsioLoop> loop = std::make_shared<AsioLoop>();
  EventLoop::Scope scope{loop};
  test::TempDir folder;
  test::CapturedLog log;
  std::unique_ptr<WindowsAudioService> service;
  // Each data block is appended to the list for its device id, so a capture's samples collect in
  // arrival order.
  std::map<std::string, std::vector<float>> samples; // by device id
  std::vector<std::string> errors;
  Subscription subscription;

  void SetUp() override {
    // Every test needs the sound server; without it, setup fails with a hint instead of producing
    // obscure audio errors.
    ASSERT_EQ(test::runLinuxShell("pactl info >/dev/null"), 0u)
        << "no sound server: run the tests through scripts/test.sh";
    service = std::make_unique<WindowsAudioService>(timings, &log.logger());
    subscription = service->events.subscribe([this](const AudioStreamEvent &event) {
      if (auto *block = std::get_if<AudioStreamDataEvent>(&event)) {
        auto &list = samples[block->device.id];
        list.insert(list.end(), block->data.begin(), block->data.end());
      } else {
        // Any event that is not a data block is taken to be an AudioStreamError.
        errors.push_back(std::get<AudioStreamError>(event).message);
      }
    });
  }

  bool runUntil(const std::function<bool()> &done, EventLoop::Duration limit = 20s) {
    return loop->runUntil(done, limit);
  }
  void runFor(EventLoop::Duration time) {
    // Runs the loop for a fixed time by waiting on a condition that never becomes true.
    loop->runUntil([] { return false; }, time);
  }
  template <class T> const T &await(const Task<T> &task) {
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
    return task.result();
  }
  std::vector<AudioDevicePtr> list(AudioDeviceType type) {
    return await(service->getDevices(type));
  }
  // Names are matched exactly; a missing device records a failure and returns null so callers can
  // ASSERT on it.
  AudioDevicePtr find(AudioDeviceType type, const std::string &name) {
    for (auto &device : list(type))
      if (device->name == name)
        return device;
    ADD_FAILURE() << "no device " << name;
    return nullptr;
  }
};

std::size_t countDefaults(const std::vector<AudioDevicePtr> &devices) {
  return std::count_if(devices.begin(), devices.end(), [](auto &d) { return d->isDefault; });
}

// Wine adds an endpoint that follows the sound server's default and lists it
// as the default; every sink and source has an endpoint of its own.
TEST_F(WindowsAudioServiceTest, ListsTheSpeakerAndTheVirtualMicrophone) {
  auto outputs = list(AudioDeviceType::output);
  auto inputs = list(AudioDeviceType::input);
  for (const auto *devices : {&outputs, &inputs}) {
    EXPECT_EQ(countDefaults(*devices), 1u);
    std::set<std::string> ids;
    for (auto &device : *devices)
      ids.insert(device->id);
    // A duplicate id would leave the set smaller than the list.
    EXPECT_EQ(ids.size(), devices->size()) << "one endpoint, one id";
  }
  for (auto &device : outputs)
    EXPECT_EQ(device->type, AudioDeviceType::output);
  for (auto &device : inputs)
    EXPECT_EQ(device->type, AudioDeviceType::input);
  ASSERT_TRUE(find(AudioDeviceType::output, "Test_Speaker"));
  ASSERT_TRUE(find(AudioDeviceType::output, "Test_Mic_Feed"));
  ASSERT_TRUE(find(AudioDeviceType::input, "Test_Mic"));
  EXPECT_TRUE(errors.empty());
}

// A window's thread has joined a single-threaded apartment before the
// listing asks for the multithreaded one.
TEST_F(WindowsAudioServiceTest, ListsOnAThreadOfASingleThreadedApartment) {
  HRESULT refused = S_OK;
  std::vector<AudioDevicePtr> devices;
  std::string failure;
  std::thread window([&] {
    // Joining a single-threaded apartment first makes the following multithreaded request return
    // RPC_E_CHANGED_MODE, the case the listing must survive.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    refused = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      devices = WindowsAudioEngine().listDevices(AudioDeviceType::input);
    } catch (const std::exception &error) {
      failure = error.what();
    }
    // One CoUninitialize balances the successful apartment-threaded call; the refused call needs
    // none.
    CoUninitialize();
  });
  window.join();
  EXPECT_EQ(refused, RPC_E_CHANGED_MODE);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                          [](auto &device) { return device->name == "Test_Mic"; }));
}

TEST_F(WindowsAudioServiceTest, ToneIntoTheMicrophoneArrivesThroughTheInputCapture) {
  auto tone = folder / "tone.wav";
  // sox writes 3 s of a 440 Hz sine at half amplitude, 48 kHz stereo, into the temp folder for
  // paplay to play.
  ASSERT_EQ(test::runLinuxShell("sox -n -r 48000 -c 2 -b 16 '" + test::linuxPath(tone) +
                                "' synth 3 sine 440 vol 0.5"),
            0u);
  auto mic = find(AudioDeviceType::input, "Test_Mic");
  ASSERT_TRUE(mic);
  auto handle = await(service->listen(mic));
  ASSERT_TRUE(handle);
  // The first packet comes a second or two after the start.
  ASSERT_TRUE(runUntil([&] { return !samples[mic->id].empty(); })) << "no block from the mic";
  // Samples before this point were captured before the tone played, so the search for the tone
  // starts here.
  const auto start = samples[mic->id].size();

  auto player = std::async(std::launch::async, [&] {
    // paplay runs on another thread because it blocks until playback ends, while this thread keeps
    // the loop running.
    return test::runLinuxShell("paplay -d test_micfeed '" + test::linuxPath(tone) + "'");
  });
  ASSERT_TRUE(runUntil([&] { return player.wait_for(0s) == std::future_status::ready; }, 60s));
  EXPECT_EQ(player.get(), 0u);
  // A little extra run time lets the last captured blocks arrive.
  runFor(300ms);

  const auto &captured = samples[mic->id];
  auto loud = [](float s) { return std::fabs(s) > 0.05f; };
  // first is the index of the first sample above 0.05 in magnitude, taken as the tone's onset.
  auto first =
      std::find_if(captured.begin() + static_cast<std::ptrdiff_t>(start), captured.end(), loud) -
      captured.begin();
  ASSERT_GT(captured.size(), static_cast<std::size_t>(first) + 24000) << "the tone lasted 3 s";
  // Takes samples 8000 to 24000 after the onset, a stretch well inside the tone and clear of its
  // start.
  std::vector<float> second(captured.begin() + first + 8000, captured.begin() + first + 24000);
  // dominantFrequency searches only 400 to 480 Hz, and the peak must lie within 5 Hz of 440.
  EXPECT_NEAR(test::dominantFrequency(second, 400, 480), 440.0, 5.0);
  for (std::size_t at = 0; at + audioBlockLength <= second.size(); at += audioBlockLength) {
    std::span<const float> block(second.data() + at, audioBlockLength);
    // A sine of peak 0.5 has an RMS of 0.5/sqrt(2), about 0.354, which is about -9.0 dB; each full
    // block must read within 1 dB of that.
    EXPECT_NEAR(AudioService::getDbOf(block), 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
  }
  EXPECT_TRUE(errors.empty());

  handle->stop();
  // Stopping completes only as the loop runs; the controller leaves the service's map afterwards.
  ASSERT_TRUE(runUntil([&] { return service->controllers.count(mic) == 0; }, 5s));
  EXPECT_FALSE(handle->isRunning);
}

// Wine 8.0 has no loopback capture: the capture client of a loopback stream
// is refused with AUDCLNT_E_WRONG_ENDPOINT_TYPE.
TEST_F(WindowsAudioServiceTest, OutputCaptureWithoutLoopbackFailsAsAnAudioError) {
  auto speaker = find(AudioDeviceType::output, "Test_Speaker");
  ASSERT_TRUE(speaker);
  auto handle = await(service->listen(speaker));
  ASSERT_TRUE(handle);
  // The failure arrives as a stream error event, while the listen task itself succeeded.
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"[ERR(-2004287485)] failed to get audio capture "
                                             "client, failed to get audio capture client"});
  const std::vector<test::LogLine> logged{
      {'E', "windows audio check error: -2004287485, failed to get audio capture client"}};
  EXPECT_EQ(log.lines(), logged);
  auto &controller = dynamic_cast<EngineAudioDeviceController &>(*handle);
  // The capture thread ends on the error, while the controller and its handle remain.
  EXPECT_TRUE(controller.worker->finishedWithin(5s)) << "the capture thread has ended";

  runFor(300ms);
  EXPECT_EQ(service->controllers.count(speaker), 1u) << "the handle stays until stop";
  EXPECT_TRUE(handle->isRunning);
  EXPECT_EQ(samples.count(speaker->id), 0u);
  // Over the extra 300 ms the failure is still reported only once.
  EXPECT_EQ(errors.size(), 1u);

  handle->stop();
  ASSERT_TRUE(runUntil([&] { return service->controllers.count(speaker) == 0; }, 5s));
  EXPECT_FALSE(handle->isRunning);
}

} // namespace
} // namespace qv
