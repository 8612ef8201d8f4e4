// Every listing opens the endpoint afresh, so a changed default device is
// followed; a session's controls are held only as long as its object, one
// command. A session shared by several processes reads the first one's id
// (AUDCLNT_S_NO_SINGLE_PROCESS is a success).

#include "platform/windows/audio_sessions_coreaudio.hpp"

#include <windows.h>
// after windows.h
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <psapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/windows/com_support.hpp"
#include "platform/windows/wide_text.hpp"

namespace velko {

// Outside the anonymous namespace: the compiler must not take the interface
// for one that nothing in this file implements.
#if defined(_MSC_VER)
using PeakMeter = IAudioMeterInformation;
inline const IID& peak_meter_iid() { return __uuidof(IAudioMeterInformation); }
#else
// mingw-w64 declares IAudioMeterInformation without its methods. From
// Microsoft's "IAudioMeterInformation interface (endpointvolume.h)": IID
// C02216F6-8C67-4B5B-9D00-D008E73E0064, the methods in vtable order. COM
// objects are released, never deleted through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct PeakMeter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) = 0;
};
#pragma GCC diagnostic pop
inline const IID& peak_meter_iid() {
  static const IID iid = {0xC02216F6, 0x8C67, 0x4B5B, {0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64}};
  return iid;
}
#endif

namespace {

using Microsoft::WRL::ComPtr;

class CoreAudioSession final : public AudioSession {
 public:
  CoreAudioSession(std::string identity, std::uint32_t pid, std::string program, ComPtr<ISimpleAudioVolume> volume,
                   ComPtr<PeakMeter> meter)
      : identity_(std::move(identity)),
        pid_(pid),
        program_(std::move(program)),
        volume_(std::move(volume)),
        meter_(std::move(meter)) {}

  std::string identity() override { return identity_; }
  std::optional<std::uint32_t> pid() override { return pid_; }
  std::string program() override { return program_; }

  std::optional<float> volume() override {
    float level = 0;
    if (FAILED(volume_->GetMasterVolume(&level))) return std::nullopt;
    return level;
  }

  bool set_volume(float volume) override {
    // The session's scale ends at 1, its nominal level.
    const float level = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    return SUCCEEDED(volume_->SetMasterVolume(level, nullptr));
  }

  std::optional<float> peak() override {
    float value = 0;
    if (FAILED(meter_.Get()->GetPeakValue(&value))) return std::nullopt;
    return value;
  }

 private:
  std::string identity_;
  std::uint32_t pid_;
  std::string program_;
  ComPtr<ISimpleAudioVolume> volume_;
  ComPtr<PeakMeter> meter_;
};

std::string instance_identifier(IAudioSessionControl2& control) {
  wchar_t* text = nullptr;
  if (FAILED(control.GetSessionInstanceIdentifier(&text)) || text == nullptr) return {};
  std::string out = win::from_wide(text);
  CoTaskMemFree(text);
  return out;
}

class CoreAudioSessions final : public AudioSessionFacility {
 public:
  std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() override {
    enter_multithreaded_apartment();
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf())))) {
      return std::nullopt;
    }
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf()))) return std::nullopt;
    ComPtr<IAudioSessionManager2> manager;
    if (FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(manager.GetAddressOf())))) {
      return std::nullopt;
    }
    ComPtr<IAudioSessionEnumerator> list;
    if (FAILED(manager->GetSessionEnumerator(list.GetAddressOf()))) return std::nullopt;
    int count = 0;
    if (FAILED(list->GetCount(&count))) return std::nullopt;

    const std::uint32_t own = own_pid();
    std::vector<std::shared_ptr<AudioSession>> out;
    for (int index = 0; index < count; ++index) {
      ComPtr<IAudioSessionControl> control;
      if (FAILED(list->GetSession(index, control.GetAddressOf()))) continue;
      ComPtr<IAudioSessionControl2> control2;
      if (FAILED(control.As(&control2))) continue;
      DWORD pid = 0;
      if (FAILED(control2->GetProcessId(&pid)) || pid == 0 || pid == own) continue;
      ComPtr<ISimpleAudioVolume> volume;
      ComPtr<PeakMeter> meter;
      if (FAILED(control.As(&volume)) ||
          FAILED(control->QueryInterface(peak_meter_iid(), reinterpret_cast<void**>(meter.GetAddressOf())))) {
        continue;
      }
      std::string identity = instance_identifier(*control2.Get());
      // Without an identifier the place in the list stands in for it.
      if (identity.empty()) identity = std::to_string(pid) + "#" + std::to_string(index);
      out.push_back(std::make_shared<CoreAudioSession>(std::move(identity), pid, process_exe_name(pid),
                                                       std::move(volume), std::move(meter)));
    }
    return out;
  }

  std::uint32_t own_pid() override { return GetCurrentProcessId(); }

  // Module names compare exactly: both sides are lower-cased file names.
  bool is_program(std::string_view program, std::string_view windows_exe) override { return program == windows_exe; }
};

}  // namespace

std::string process_exe_name(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t name[260];
  const DWORD units = GetModuleBaseNameW(process, nullptr, name, 260);
  CloseHandle(process);
  if (units == 0) return {};
  return win::from_wide(lower_wide(std::wstring_view(name, units)));
}

std::shared_ptr<AudioSessionFacility> make_coreaudio_sessions() { return std::make_shared<CoreAudioSessions>(); }

}  // namespace velko
