#pragma once
// The audio engine on Windows. The multimedia device API lists the active
// endpoints of one kind (the eMultimedia default marked); WASAPI in shared mode
// captures one endpoint, a recording endpoint directly and a playback endpoint
// as a loopback of what it plays, the engine converting to the streamed format.
//
// Every call that can fail is tested at once: a negative result becomes an
// AudioEngineError with the call's message ("failed to get buffer"...), except
// the creation of the device enumerator, whose failure is a plain error.

#include "service/audio/audio_engine.h"

#include <wtypes.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct IMMDeviceEnumerator;

namespace qv {

namespace wasapi {

// A GUID from its registry form, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
consteval GUID guidOf(std::string_view text) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    throw std::invalid_argument("not a GUID");
  auto hex = [&](std::size_t at, std::size_t digits) {
    unsigned long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : throw std::invalid_argument("not a GUID");
      value = value * 16 + static_cast<unsigned long>(digit);
    }
    return value;
  };
  GUID guid{};
  guid.Data1 = hex(1, 8);
  guid.Data2 = static_cast<unsigned short>(hex(10, 4));
  guid.Data3 = static_cast<unsigned short>(hex(15, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex(20, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex(22, 2));
  for (std::size_t i = 0; i < 6; ++i)
    guid.Data4[2 + i] = static_cast<unsigned char>(hex(25 + 2 * i, 2));
  return guid;
}

inline constexpr GUID clsidMMDeviceEnumerator = guidOf("{bcde0395-e52f-467c-8e3d-c4579291692e}");
inline constexpr GUID iidIMMDeviceEnumerator = guidOf("{a95664d2-9614-4f35-a746-de8db63617e6}");
inline constexpr GUID iidIAudioClient3 = guidOf("{7ed4ee07-8e67-4cd4-8c1a-2b7a5987ad42}");
inline constexpr GUID iidIAudioCaptureClient = guidOf("{c8adbd64-e71e-48a0-a4de-185c395cd317}");
inline constexpr PROPERTYKEY deviceInterfaceFriendlyName{
    guidOf("{026E516E-B814-414B-83CD-856D6FEF4822}"), 2};
inline constexpr PROPERTYKEY deviceFriendlyName{guidOf("{A45C254E-DF1C-4EFD-8020-67D146A850E0}"),
                                                14};

inline constexpr DWORD classContextAll = 23;                  // CLSCTX_ALL
inline constexpr DWORD streamFlagAutoConvertPcm = 0x80000000; // the engine converts
inline constexpr DWORD streamFlagLoopback = 0x00020000;       // what a playback endpoint plays
inline constexpr DWORD bufferFlagSilent = 0x2;                // AUDCLNT_BUFFERFLAGS_SILENT
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): GetDefaultAudioEndpoint without an endpoint.
inline constexpr HRESULT errorNotFound = static_cast<HRESULT>(0x80070490);

// The stream flags of a capture of an endpoint of `type`.
DWORD streamFlagsOf(AudioDeviceType type);
// The engine buffer a capture asks for, in units of 100 ns.
std::int64_t bufferDurationOf(const CaptureConfig &config);
// The listed name: the device friendly name, else the interface friendly
// name, else "Unknown" (an empty name counts as none).
std::string endpointName(const std::optional<std::string> &deviceName,
                         const std::optional<std::string> &interfaceName);
// True for a packet that the engine marks silent.
bool isSilent(DWORD flags);
// The packet GetBuffer gave: its own data, or zeros (kept in `silence`) when
// the engine marks it silent, whatever its buffer holds.
AudioPacket packetOf(const BYTE *data, UINT32 frames, DWORD flags, const WaveFormat &format,
                     std::vector<BYTE> &silence);
// The active endpoints of `type` that `enumerator` lists, the eMultimedia
// default marked; none and no failure when there is no default endpoint.
std::vector<AudioDevicePtr> listEndpoints(IMMDeviceEnumerator &enumerator, AudioDeviceType type);

} // namespace wasapi

class WindowsAudioEngine : public AudioEngine {
public:
  // Joins COM on the calling thread (multithreaded; a thread that already
  // joined it otherwise keeps its apartment, which serves these calls too).
  std::vector<AudioDevicePtr> listDevices(AudioDeviceType type) override;
  // Joins COM on the capture thread for the stream's life.
  std::unique_ptr<AudioCaptureStream> openCapture(const AudioDevice &device,
                                                  const CaptureConfig &config) override;
};

} // namespace qv
