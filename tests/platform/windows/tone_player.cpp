// A program of its own that plays a 440 Hz tone through the default render
// endpoint for as many seconds as its argument says (30 without one), so
// that the audio-session tests see another process's session.

#include <windows.h>
// after windows.h
#include <audioclient.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

using Microsoft::WRL::ComPtr;

int main(int argc, char** argv) {
  // `atof` gives 0 for text that is not a number, and the loop below then ends at once.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioRenderClient> render;
  WAVEFORMATEX* format = nullptr;
  // Each call needs what the one before it produced, so the chain stops at the first failure and
  // the program exits with 1.
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(enumerator.GetAddressOf()))) ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf())) ||
      FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(client.GetAddressOf()))) ||
      FAILED(client->GetMixFormat(&format)) ||
      FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2'000'000, 0, format, nullptr)) ||
      FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(render.GetAddressOf())))) {
    return 1;
  }
  // The shared mix format is float; any other is played as silence.
  const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
  // The longer structure is read only when the tag says extensible, because a plain format does
  // not have its extra fields.
  const bool floating =
      format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
      (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
       IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && format->wBitsPerSample == 32);
  // The 2'000'000 passed to Initialize is in units of 100 ns, so 200 ms; the size granted is read
  // back in frames.
  UINT32 size = 0;
  client->GetBufferSize(&size);
  // The angle to advance per frame: at 48000 frames a second about 0.0576 radians.
  const double step = 2 * std::numbers::pi * 440.0 / format->nSamplesPerSec;
  double phase = 0;
  client->Start();
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (GetTickCount64() < end) {
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) return 1;
    // Only the part not yet played is free: with 9600 frames in all and 8640 waiting, 960 can be
    // written.
    const UINT32 frames = size - padding;
    BYTE* data = nullptr;
    if (frames > 0 && SUCCEEDED(render->GetBuffer(frames, &data))) {
      if (floating) {
        auto* samples = reinterpret_cast<float*>(data);
        // The phase moves once per frame, not per channel, so all channels carry the same sample.
        for (UINT32 frame = 0; frame < frames; ++frame, phase += step) {
          for (WORD channel = 0; channel < format->nChannels; ++channel) {
            *samples++ = static_cast<float>(0.5 * std::sin(phase));
          }
        }
      }
      // With the silent flag the buffer's content is ignored, so it may stay unwritten.
      render->ReleaseBuffer(frames, floating ? 0 : AUDCLNT_BUFFERFLAGS_SILENT);
    }
    // 20 ms is far shorter than the 200 ms buffer, which is refilled before it runs dry.
    Sleep(20);
  }
  client->Stop();
  CoTaskMemFree(format);
  return 0;
}
