// Every asynchronous operation is waited for in place (winrt_wait.hpp), so
// a player that never answers reads as a failed call. A session object reads its media
// properties once, so one command sees one track.

#include "platform/windows/media_smtc.hpp"

#include <objbase.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/audio_sessions_coreaudio.hpp"
#include "platform/windows/com_support.hpp"
#include "platform/windows/smtc_abi.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/winrt_wait.hpp"

namespace velko {
namespace {

using Microsoft::WRL::ComPtr;
namespace abi = smtc_abi;
using winrt::query;
using winrt::wait_for;

// Owns one WinRT string handle. A null handle is WinRT's empty string, so a default object and a
// failed creation are both valid and can be deleted.
class Hstring {
 public:
  Hstring() = default;
  explicit Hstring(const wchar_t* text) {
    WindowsCreateString(text, static_cast<UINT32>(std::char_traits<wchar_t>::length(text)), &value_);
  }
  ~Hstring() { WindowsDeleteString(value_); }
  Hstring(const Hstring&) = delete;
  Hstring& operator=(const Hstring&) = delete;
  HSTRING get() const { return value_; }
  // For getters that write a new handle. Use it only on an empty object, since the old handle
  // would be overwritten without being released.
  HSTRING* put() { return &value_; }

 private:
  HSTRING value_ = nullptr;
};

// Fetches the activation factory of a runtime class as the given interface, or null. The thread
// needs an initialized apartment, which `request_manager` sees to before its first use.
template <class Interface>
ComPtr<Interface> statics_of(const wchar_t* runtime_class) {
  ComPtr<Interface> statics;
  const Hstring name(runtime_class);
  if (FAILED(RoGetActivationFactory(name.get(), abi::iid_of<Interface>(),
                                    reinterpret_cast<void**>(statics.GetAddressOf())))) {
    return nullptr;
  }
  return statics;
}

// Takes the getter as a member pointer so one function serves title, artist and album. A failed
// getter gives none, whereas a property that is merely empty gives an empty string.
template <class Object>
std::optional<std::string> read_text(Object* object, HRESULT (STDMETHODCALLTYPE Object::*getter)(HSTRING*)) {
  Hstring text;
  if (FAILED((object->*getter)(text.put()))) return std::nullopt;
  return text_of_hstring(text.get());
}

// One player's session. Timeline and playback state are asked anew on each call; the media
// properties are fetched once and shared by `properties` and `thumbnail`.
class SmtcSession final : public MediaSession {
 public:
  explicit SmtcSession(ComPtr<abi::Session> session) : session_(std::move(session)) {}

  std::optional<std::string> app_id() override {
    Hstring text;
    if (FAILED(session_->get_SourceAppUserModelId(text.put()))) return std::nullopt;
    return text_of_hstring(text.get());
  }

  std::optional<MediaProperties> properties() override {
    // The pointer is borrowed from `properties_`, which keeps the object alive as long as the
    // session. Each field below may be missing without affecting the others.
    auto* properties = read_properties();
    if (properties == nullptr) return std::nullopt;
    MediaProperties out;
    out.title = read_text(properties, &abi::MediaProperties::get_Title);
    out.artist = read_text(properties, &abi::MediaProperties::get_Artist);
    out.album = read_text(properties, &abi::MediaProperties::get_AlbumTitle);
    return out;
  }

  std::optional<MediaTimeline> timeline() override {
    ComPtr<abi::Timeline> timeline;
    if (FAILED(session_->GetTimelineProperties(timeline.GetAddressOf())) || !timeline) return std::nullopt;
    MediaTimeline out;
    // Values are passed on in WinRT's unit of 100 ns, so three minutes is 1800000000. A getter
    // that fails leaves its field of `out` as it started.
    abi::TimeSpan span{};
    if (SUCCEEDED(timeline->get_EndTime(&span))) out.end = span.Duration;
    if (SUCCEEDED(timeline->get_Position(&span))) out.position = span.Duration;
    abi::DateTime updated{};
    if (SUCCEEDED(timeline->get_LastUpdatedTime(&updated))) out.last_updated = updated.UniversalTime;
    return out;
  }

  std::optional<bool> playing() override {
    ComPtr<abi::PlaybackInfo> info;
    if (FAILED(session_->GetPlaybackInfo(info.GetAddressOf())) || !info) return std::nullopt;
    abi::PlaybackStatus status{};
    if (FAILED(info->get_PlaybackStatus(&status))) return std::nullopt;
    return is_playing_status(static_cast<int>(status));
  }

  // Goes from the reference to an opened stream, checks the size, then loads the bytes through a
  // DataReader. A failure at any step, or a track without a picture, gives none, never part of a
  // picture.
  std::optional<std::vector<std::uint8_t>> thumbnail(std::uint64_t max_bytes) override {
    auto* properties = read_properties();
    if (properties == nullptr) return std::nullopt;
    ComPtr<abi::StreamReference> reference;
    if (FAILED(properties->get_Thumbnail(reference.GetAddressOf())) || !reference) return std::nullopt;
    ComPtr<abi::StreamOperation> opening;
    ComPtr<abi::StreamWithContentType> opened;
    if (FAILED(reference->OpenReadAsync(opening.GetAddressOf())) ||
        FAILED(wait_for(opening.Get(), opened.GetAddressOf())) || !opened) {
      return std::nullopt;
    }
    // Two interfaces of the same stream object: one knows the size, the other is what the reader
    // takes its bytes from.
    auto stream = query<abi::RandomAccessStream>(opened.Get());
    auto input = query<abi::InputStream>(opened.Get());
    UINT64 size = 0;
    if (!stream || !input || FAILED(stream->get_Size(&size))) {
      return std::nullopt;
    }
    // Told before a byte is read.
    if (!thumbnail_size_fits(size, std::min<std::uint64_t>(max_bytes, UINT32_MAX))) return std::nullopt;
    auto factory = statics_of<abi::DataReaderFactory>(abi::kDataReaderClass);
    ComPtr<abi::DataReader> reader;
    if (!factory || FAILED(factory->CreateDataReader(input.Get(), reader.GetAddressOf())) || !reader) {
      return std::nullopt;
    }
    // The cast loses nothing, because the limit checked above was capped at UINT32_MAX: a
    // `max_bytes` of 5000000000 counts as 4294967295.
    const auto count = static_cast<UINT32>(size);
    ComPtr<abi::LoadOperation> loading;
    UINT32 loaded = 0;
    // LoadAsync may finish with fewer bytes than asked for. ReadBytes needs all `count` of them in
    // the reader's buffer, so a short load is refused.
    if (FAILED(reader->LoadAsync(count, loading.GetAddressOf())) || FAILED(wait_for(loading.Get(), &loaded)) ||
        loaded != count) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(count);
    if (FAILED(reader->ReadBytes(count, bytes.data()))) return std::nullopt;
    return bytes;
  }

  std::expected<void, std::string> play() override { return request(&abi::Session::TryPlayAsync); }
  std::expected<void, std::string> pause() override { return request(&abi::Session::TryPauseAsync); }
  std::expected<void, std::string> next() override { return request(&abi::Session::TrySkipNextAsync); }
  std::expected<void, std::string> previous() override { return request(&abi::Session::TrySkipPreviousAsync); }

 private:
  abi::MediaProperties* read_properties() {
    if (!properties_read_) {
      // Set before the call, so a failed attempt is remembered too: a player that doesn't answer
      // costs one wait per session object, not one for each use.
      properties_read_ = true;
      ComPtr<abi::PropertiesOperation> operation;
      if (SUCCEEDED(session_->TryGetMediaPropertiesAsync(operation.GetAddressOf()))) {
        if (FAILED(wait_for(operation.Get(), properties_.GetAddressOf()))) properties_.Reset();
      }
    }
    return properties_.Get();
  }

  // Whether the player accepted the request is not looked at: only a
  // failed call is an error.
  std::expected<void, std::string> request(HRESULT (STDMETHODCALLTYPE abi::Session::*start)(abi::BoolOperation**)) {
    ComPtr<abi::BoolOperation> operation;
    HRESULT result = (session_.Get()->*start)(operation.GetAddressOf());
    boolean accepted = 0;
    // Waits only if the request could be started. `result` then holds the first failure of the two
    // steps, and its text becomes the error.
    if (SUCCEEDED(result)) result = wait_for(operation.Get(), &accepted);
    if (FAILED(result)) return std::unexpected(hresult_text(result));
    return {};
  }

  ComPtr<abi::Session> session_;
  bool properties_read_ = false;
  ComPtr<abi::MediaProperties> properties_;
};

class SmtcManager final : public MediaSessionManager {
 public:
  explicit SmtcManager(ComPtr<abi::Manager> manager) : manager_(std::move(manager)) {}

  // Null covers both no current session and a failed call. Each call makes a new session object,
  // which is how a later command gets to see a new track's properties.
  std::shared_ptr<MediaSession> current() override {
    ComPtr<abi::Session> session;
    if (FAILED(manager_->GetCurrentSession(session.GetAddressOf())) || !session) return nullptr;
    return std::make_shared<SmtcSession>(std::move(session));
  }

  // None means the list couldn't be read; an empty vector means no player has a session.
  std::optional<std::vector<std::shared_ptr<MediaSession>>> sessions() override {
    ComPtr<abi::SessionList> list;
    UINT32 size = 0;
    if (FAILED(manager_->GetSessions(list.GetAddressOf())) || !list || FAILED(list->get_Size(&size))) {
      return std::nullopt;
    }
    std::vector<std::shared_ptr<MediaSession>> out;
    for (UINT32 index = 0; index < size; ++index) {
      ComPtr<abi::Session> session;
      // A session that can't be fetched, for instance because it ended since the size was read, is
      // skipped, so the result can be shorter than `size`.
      if (FAILED(list->GetAt(index, session.GetAddressOf())) || !session) continue;
      out.push_back(std::make_shared<SmtcSession>(std::move(session)));
    }
    return out;
  }

 private:
  ComPtr<abi::Manager> manager_;
};

class SmtcMedia final : public MediaFacility {
 public:
  std::unique_ptr<MediaSessionManager> request_manager() override {
    // WinRT calls need an apartment on the calling thread, so this comes before the factory is
    // requested.
    enter_multithreaded_apartment();
    auto statics = statics_of<abi::ManagerStatics>(abi::kManagerClass);
    if (!statics) return nullptr;
    ComPtr<abi::ManagerOperation> operation;
    ComPtr<abi::Manager> manager;
    if (FAILED(statics->RequestAsync(operation.GetAddressOf())) ||
        FAILED(wait_for(operation.Get(), manager.GetAddressOf())) || !manager) {
      return nullptr;
    }
    return std::make_unique<SmtcManager>(std::move(manager));
  }

  // The app id names the program on Windows.
  std::optional<std::string> owner_program(std::string_view) override { return std::nullopt; }
};

}  // namespace

// Only the Playing status counts; paused, stopped and every other status read as not playing.
bool is_playing_status(int status) { return status == static_cast<int>(abi::PlaybackStatus::Playing); }

// Both ends are included: with a limit of 1000, sizes 1 and 1000 fit while 0 and 1001 do not. An
// empty stream is no picture.
bool thumbnail_size_fits(std::uint64_t size, std::uint64_t max_bytes) { return size >= 1 && size <= max_bytes; }

// The buffer belongs to the HSTRING, so the text is converted while the caller still holds it.
// Using the reported length keeps any NUL inside the string.
std::string text_of_hstring(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* units = WindowsGetStringRawBuffer(text, &length);
  if (units == nullptr) return {};
  return win::from_wide(std::wstring_view(units, length));
}

std::shared_ptr<MediaFacility> make_smtc_media() { return std::make_shared<SmtcMedia>(); }

// Pairs the media sessions with the Core Audio sessions and leaves it to system_media_backend to
// build the backend from both.
std::expected<std::shared_ptr<MediaBackend>, std::string> make_windows_media_backend() {
  return system_media_backend(make_smtc_media(), make_coreaudio_sessions());
}

}  // namespace velko
